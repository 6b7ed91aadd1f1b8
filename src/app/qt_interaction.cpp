/*
 * Puts the program's questions and notices to the user as Qt dialogs and message boxes parented to
 * one owner window. Apart from the analysis, an editing call runs a dialog on the current values
 * and returns the edited ones, or nullopt when the user cancels; applying and storing them is left
 * to the caller. exec() runs a nested event loop, so timers such as a run's draw timer still fire
 * while a call waits. Between calls the object keeps the chosen printer, the last PDF name offered
 * and the count of busy cursors; folders and the file type are the caller's, passed by reference.
 */
#include "app/qt_interaction.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>

#include <cstdio>

#include "app/about_dialog.h"
#include "app/analysis_dialog.h"
#include "app/help_window.h"
#include "app/instrument_dialog.h"
#include "calib/current_calibration_dialog.h"
#include "calib/potential_calibration_dialog.h"
#include "graph/axis_dialogs.h"
#include "graph/graph_setup_dialog.h"
#include "instrument/hardware_dialogs.h"
#include "measure/parameter_dialogs.h"
#include "platform/dialog_buttons.h"
#include "print/description_dialog.h"
#include "print/page_setup_dialog.h"
#include "settings/method_dialogs.h"

namespace quellaris {

namespace {

// A warning with only OK, named `name` for whoever looks for it.
void ShowNote(QWidget* owner, const QString& title, const QString& name, const std::string& text) {
  QMessageBox box(QMessageBox::Warning, title, QString::fromStdString(text), QMessageBox::Ok, owner);
  box.setObjectName(name);
  FitCaption(box);
  box.exec();
}

// IsTextFilter looks for the pattern "(*.txt)" inside the second text, so a change of that pattern
// must be made in both places. The words before it are free to change.
const QString kExperimentFilter = QStringLiteral("Experiment data (*.qls)");
const QString kTextFilter = QStringLiteral("Text file data   (*.txt)");

// The file dialog hands back its filter texts with the blanks normalised, so a chosen filter is
// recognised by its pattern, never by its whole text.
bool IsTextFilter(const QString& filter) { return filter.contains(QStringLiteral("(*.txt)")); }

// The Save as dialog: a name typed without extension gets the extension of the type chosen when
// the name is accepted, so the dialog asks about overwriting the file that will really be written,
// however the type was chosen (a click in its box, the keys, or set before it opened).
class SaveFileDialog : public QFileDialog {
 public:
  // Sets no filters itself: ChooseSaveFile adds them before exec(), and accept() depends on the
  // one selected there.
  SaveFileDialog(QWidget* owner, const QString& directory) : QFileDialog(owner, QStringLiteral("Save as"), directory) {}

  void accept() override {
    // The suffix must be set before the base accept(), which uses it to complete the name and then
    // checks whether that file exists. With the text filter "run1" becomes "run1.txt", with the
    // other "run1.qls"; a name that has an extension, such as "run1.dat", keeps it.
    setDefaultSuffix(IsTextFilter(selectedNameFilter()) ? QStringLiteral("txt") : QStringLiteral("qls"));
    QFileDialog::accept();
  }
};

// The calibration help opens over the dialog, so it stays usable while the dialog is open.
CalibrationDialogHooks HooksFor(const CalibrationSave& save) {
  return {save, [](QWidget* dialog) { ShowHelpIndex(dialog, HelpFile::Calibration); }};
}

// Shared by both calibrations. Dialog must offer this constructor and workingCopy(). The record
// leaves by two separate ways: through the save hook the dialog is given, and as the return value,
// which exists only when the dialog was accepted.
template <class Dialog>
std::optional<CalibrationRecord> RunCalibration(QWidget* owner, Instrument& instrument,
                                                const CalibrationRecord& calibration, const CalibrationSave& save) {
  Dialog dialog(instrument, calibration, HooksFor(save), owner);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.workingCopy();
}

}  // namespace

// Shows the catalogue's text with its icon and buttons, and the detail beneath. A message without
// a catalogue entry shows no box and answers None, so a caller must be ready for an answer that is
// neither a button nor a cancel.
MessageAnswer QtInteraction::ShowMessageWithDetail(Message message, const std::string& detail) {
  const CatalogueEntry* entry = FindMessage(message);
  if (entry == nullptr) return MessageAnswer::None;
  QMessageBox box(entry->icon == MessageIcon::Stop ? QMessageBox::Critical : QMessageBox::Warning,
                  QString::fromLatin1(kMessageCaption), QString::fromLatin1(entry->text),
                  entry->buttons == MessageButtons::YesNoCancel
                      ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel
                      : QMessageBox::StandardButtons(QMessageBox::Ok),
                  owner_);
  // The number makes each message's box recognisable: number 7 gives "message-7".
  box.setObjectName(QStringLiteral("message-%1").arg(MessageNumber(message)));
  // The detail starts lower case, as it follows the message on the command line.
  if (!detail.empty()) {
    QString informative = QString::fromStdString(detail);
    // Reached only for a non-empty detail, as there must be a first character to raise. The full
    // stop is added below, so details come without one: "no answer" is shown as "No answer."
    informative[0] = informative[0].toUpper();
    box.setInformativeText(informative + QLatin1Char('.'));
  }
  FitCaption(box);
  switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Ok: return MessageAnswer::Ok;
    // A result that is none of the four buttons becomes Cancel where the box offered it and Ok
    // otherwise, so the caller gets no answer the box did not have.
    default: return entry->buttons == MessageButtons::YesNoCancel ? MessageAnswer::Cancel : MessageAnswer::Ok;
  }
}

void QtInteraction::ShowIoError(const IoError& error) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageCaption),
                  QStringLiteral("I/O error %1").arg(error.number), QMessageBox::Ok, owner_);
  box.setObjectName(QStringLiteral("io-error"));
  FitCaption(box);
  box.setInformativeText(QString::fromStdString(error.Text()));
  box.exec();
}

void QtInteraction::ShowOpenFailure(const std::string& text) {
  // Also on stderr, for the shell that started the program; a launch from the file manager has
  // only the box.
  const std::string line = "quellaris: " + text + "\n";
  // Written by length and not as a format, so a percent sign in a path comes out as it is. The
  // line is flushed before the box opens, because exec() then waits for the user.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageCaption),
                  QStringLiteral("The experiment cannot be opened."), QMessageBox::Ok, owner_);
  box.setObjectName(QStringLiteral("open-failure"));
  FitCaption(box);
  box.setInformativeText(QString::fromStdString(text));
  box.exec();
}

// `directory` goes in as the folder to start in and comes back as the folder last shown. The
// result is nullopt on Cancel.
std::optional<std::string> QtInteraction::ChooseOpenFile(std::string& directory) {
  QFileDialog dialog(owner_, QStringLiteral("Open"), QString::fromStdString(directory), kExperimentFilter);
  dialog.setObjectName(QStringLiteral("open-file"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QStringLiteral("qls"));
  // The check for an empty list protects front() below.
  const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  // Taken before the return for a cancelled dialog, so the folder the user browsed to is
  // remembered even when no file was chosen.
  directory = dialog.directory().absolutePath().toStdString();
  if (!accepted) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

// Both references are updated on Cancel too: the next Save as opens with the folder and type last
// selected.
std::optional<SaveChoice> QtInteraction::ChooseSaveFile(std::string& directory, int& fileType) {
  SaveFileDialog dialog(owner_, QString::fromStdString(directory));
  dialog.setObjectName(QStringLiteral("save-file"));
  // Qt's own dialog asks about overwriting within accept(), the step SaveFileDialog overrides to
  // set the extension first.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({kExperimentFilter, kTextFilter});
  // Must follow setNameFilters, since a filter can be selected only once it is in the list. Any
  // type other than kTextFileType selects the experiment filter.
  dialog.selectNameFilter(fileType == kTextFileType ? kTextFilter : kExperimentFilter);
  const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  // The type follows the filter, not the name: "run1.txt" typed under the experiment filter is
  // returned with kExperimentFileType.
  fileType = IsTextFilter(dialog.selectedNameFilter()) ? kTextFileType : kExperimentFileType;
  directory = dialog.directory().absolutePath().toStdString();
  if (!accepted) return std::nullopt;
  return SaveChoice{dialog.selectedFiles().front().toStdString(), fileType};
}

// With one file type the suffix is fixed, so a plain QFileDialog does where ChooseSaveFile needs
// its subclass.
std::optional<std::string> QtInteraction::ChooseCsvFile(std::string& directory) {
  QFileDialog dialog(owner_, QStringLiteral("Export as CSV"), QString::fromStdString(directory));
  dialog.setObjectName(QStringLiteral("export-csv"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({QStringLiteral("CSV files (*.csv)")});
  // The ending is added before the dialog asks about overwriting, so it asks about the real file.
  dialog.setDefaultSuffix(QStringLiteral("csv"));
  const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
  directory = dialog.directory().absolutePath().toStdString();
  if (!accepted) return std::nullopt;
  return dialog.selectedFiles().front().toStdString();
}

// nullopt means cancelled; an accepted name is returned as the dialog gives it, without a check
// here.
std::optional<std::string> QtInteraction::AskMethodName() {
  MethodInsertDialog dialog(owner_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.name();
}

// The number stays text; reading it as a slot is the caller's work.
std::optional<std::string> QtInteraction::AskMethodNumber() {
  MethodDeleteDialog dialog(owner_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.numberText();
}

// The check is handed to the dialog and not applied here, so accepted values go back untested by
// this method.
std::optional<ParameterValues> QtInteraction::EditParameters(const ParameterValues& values,
                                                             const ParameterCheck& check) {
  ParametersDialog dialog(owner_);
  dialog.setValues(values);
  dialog.setCheck(check);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.values();
}

std::optional<std::string> QtInteraction::EditPotential(const std::string& potentialText) {
  PotentialDialog dialog(owner_);
  dialog.setPotentialText(potentialText);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.potentialText();
}

std::optional<Real48> QtInteraction::EditPeriod(const Real48& period) {
  PeriodDialog dialog(owner_);
  dialog.setPeriod(period);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.period();
}

// The dialog function edits a copy by reference. On Cancel the copy is dropped, so a half-edited
// value never reaches the caller; the current axis, graph style, description and page layout work
// the same way.
std::optional<AxisDialogValues> QtInteraction::EditTimeAxis(const AxisDialogValues& limits) {
  AxisDialogValues edited = limits;
  if (!RunTimeAxisDialog(owner_, edited)) return std::nullopt;
  return edited;
}

std::optional<AxisDialogValues> QtInteraction::EditCurrentAxis(const AxisDialogValues& limits) {
  AxisDialogValues edited = limits;
  if (!RunCurrentAxisDialog(owner_, edited)) return std::nullopt;
  return edited;
}

std::optional<GraphStyle> QtInteraction::EditGraphStyle(const GraphStyle& style) {
  GraphStyle edited = style;
  if (!RunGraphSetup(owner_, edited)) return std::nullopt;
  return edited;
}

// Has no nullopt: values come back however the dialog ended, so the caller cannot tell a cancel
// from the result alone. The samples are a view, whose storage must stay unchanged until this
// returns.
AnalysisDialogValues QtInteraction::EditAnalysis(const AnalysisDialogValues& values, std::span<const DataPoint> points) {
  return RunAnalysisDialog(owner_, points, values);
}

std::optional<std::array<DescriptionLine, kDescriptionLines>> QtInteraction::EditDescription(
    const std::array<DescriptionLine, kDescriptionLines>& lines) {
  DescriptionLines edited = lines;
  if (!RunDescriptionDialog(owner_, edited)) return std::nullopt;
  return edited;
}

std::optional<PageLayout> QtInteraction::EditPageLayout(const PageLayout& layout) {
  PageLayout edited = layout;
  if (!RunPageSetup(owner_, edited)) return std::nullopt;
  return edited;
}

std::optional<std::uint8_t> QtInteraction::ChooseAdcInput(AdcDriver& adc, std::uint8_t adcInput) {
  AdcInputDialog dialog(adc, adcInput, owner_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.chosenInput();
}

void QtInteraction::ShowModuleTest(Instrument& instrument) {
  ModuleTestDialog dialog(instrument, owner_);
  dialog.exec();
}

// Hands back just the connection text of the dialog's values. Saving the choice and switching to
// it happen in the caller.
std::optional<std::string> QtInteraction::EditInstrument(const InstrumentDialogValues& values,
                                                         const InstrumentTest& test) {
  InstrumentDialog dialog(test, owner_);
  dialog.setValues(values);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.values().connection;
}

void QtInteraction::ShowAnalysisNote(const std::string& text) {
  ShowNote(owner_, QStringLiteral("Analysis"), QStringLiteral("analysis-note"), text);
}

void QtInteraction::ShowInstrumentNote(const std::string& text) {
  ShowNote(owner_, QStringLiteral("Instrument"), QStringLiteral("instrument-note"), text);
}

// Expects an instrument that is ready for use: MainWindow::Calibrate opens it before this call and
// releases it afterwards.
std::optional<CalibrationRecord> QtInteraction::CalibratePotential(Instrument& instrument,
                                                                  const CalibrationRecord& calibration,
                                                                  const CalibrationSave& save) {
  return RunCalibration<PotentialCalibrationDialog>(owner_, instrument, calibration, save);
}

std::optional<CalibrationRecord> QtInteraction::CalibrateCurrent(Instrument& instrument,
                                                                const CalibrationRecord& calibration,
                                                                const CalibrationSave& save) {
  return RunCalibration<CurrentCalibrationDialog>(owner_, instrument, calibration, save);
}

// Returns the one printer this object creates on first use and keeps, so its settings last from
// one print to the next. The pointer stays owned here: the caller must not delete it. nullptr
// means cancelled.
QPrinter* QtInteraction::ChoosePrinter(const std::string& pdfFile) {
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  // Printing to a file offers the experiment's own name until the user has named another file;
  // a printer chosen before stays chosen (naming a file on it would turn it into a PDF writer).
  const QString offered = QString::fromStdString(pdfFile);
  // True while the file name is empty or still the one offered last. After "a.pdf" was offered and
  // kept, the next experiment offers "b.pdf"; had the user typed "c.pdf", it differs from
  // offeredPdf_ and stays.
  const bool offer = printer_->outputFileName().isEmpty() || printer_->outputFileName() == offeredPdf_;
  if (offer && printer_->outputFormat() == QPrinter::PdfFormat) printer_->setOutputFileName(offered);
  // A new dialog on the same printer opens with what was chosen last, the print range included.
  QPrintDialog dialog(printer_.get(), owner_);
  if (offer) {
    // The dialog's own file box, shown when "Print to File" is chosen.
    if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("filename"))) name->setText(offered);
    // Remembered even if the dialog is then cancelled, so the next call can tell an offered name
    // from one the user typed.
    offeredPdf_ = offered;
  }
  dialog.setOption(QAbstractPrintDialog::PrintSelection, true);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
  if (dialog.exec() != QDialog::Accepted) return nullptr;
  return printer_.get();
}

void QtInteraction::ShowPrintFailure(const std::string& printer) {
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kMessageCaption),
                  QStringLiteral("The page could not be printed on %1.").arg(QString::fromStdString(printer)),
                  QMessageBox::Ok, owner_);
  box.setObjectName(QStringLiteral("print-failure"));
  FitCaption(box);
  box.exec();
}

bool QtInteraction::AskRecoverRun(const std::string& question) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Recover measurement"), QString::fromStdString(question),
                  QMessageBox::Yes | QMessageBox::No, owner_);
  box.setObjectName(QStringLiteral("recover-run"));
  FitCaption(box);
  // Enter recovers: the samples are what the user will want, and No loses nothing.
  box.setDefaultButton(QMessageBox::Yes);
  // Anything but Yes counts as No, closing the box included; OfferRecovery then leaves the journal
  // where it is.
  return box.exec() == QMessageBox::Yes;
}

MessageAnswer QtInteraction::AskWriteSettings(const std::string& path, const std::vector<std::string>& changes) {
  QStringList changed;
  for (const std::string& change : changes) changed << QString::fromStdString(change);
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kMessageCaption),
                  QStringLiteral("The settings have changed (%1). Write them for the next start?")
                      .arg(changed.join(QStringLiteral(", "))),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner_);
  box.setObjectName(QStringLiteral("write-settings"));
  box.setInformativeText(QStringLiteral("Yes writes them to %1, as Config write does; No leaves that file as it is.")
                             .arg(QString::fromStdString(path)));
  // Enter writes: what was set up in this session is what the user will want back.
  box.setDefaultButton(QMessageBox::Yes);
  switch (box.exec()) {
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    default: return MessageAnswer::Cancel;
  }
}

void QtInteraction::ShowSettingsWritten(const std::string& path) {
  QMessageBox box(QMessageBox::Information, QString::fromLatin1(kMessageCaption),
                  QStringLiteral("The settings are written to %1.").arg(QString::fromStdString(path)), QMessageBox::Ok,
                  owner_);
  box.setObjectName(QStringLiteral("settings-written"));
  box.exec();
}

// The run goes on behind this box: the window's draw timer fires inside exec() and may even finish
// the run. A caller must therefore look again whether a run is in progress before it acts on Yes.
bool QtInteraction::AskStopRun() {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Stop measurement"),
                  QStringLiteral("A measurement is running.\nStop it and close Quellaris?\n\n"
                                 "No lets it measure on."),
                  QMessageBox::Yes | QMessageBox::No, owner_);
  box.setObjectName(QStringLiteral("stop-run"));
  // Enter keeps measuring: a run cut short cannot be taken again.
  box.setDefaultButton(QMessageBox::No);
  FitCaption(box);
  return box.exec() == QMessageBox::Yes;
}

void QtInteraction::ShowAbout() {
  AboutDialog dialog(owner_);
  dialog.exec();
}

// The owner is not owned: it becomes the parent of the dialogs and must outlive the calls made
// here.
QtInteraction::QtInteraction(QWidget* owner) : owner_(owner) {}

// Defined where QPrinter is a complete type, which destroying printer_ requires.
QtInteraction::~QtInteraction() = default;

// The qualified name is needed: inside the class, the plain one finds this member, which hides the
// free function.
void QtInteraction::ShowHelpIndex() { quellaris::ShowHelpIndex(owner_, HelpFile::Program); }

// Qt stacks override cursors, so every true needs its own false. After true, true, false the depth
// is 1 and the wait cursor stays; the next false restores the pointer. A further false finds depth
// 0 and does nothing, so it cannot take away a cursor set elsewhere.
void QtInteraction::SetBusy(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ++busyDepth_;
  } else if (busyDepth_ > 0) {
    QApplication::restoreOverrideCursor();
    --busyDepth_;
  }
}

}  // namespace quellaris
