/*
 * Builds the widgets the calibration dialogs share and runs their common closing sequence. A
 * derived dialog calls the Make functions to lay itself out, and supplies the working copy, the
 * storing of the boxes and the Execute step. Button clicks come back to those virtual functions,
 * while saving and help leave through the hooks. Typed and Shown convert between box text and
 * record bytes.
 */
#include "calib/calibration_dialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

#include <utility>

#include "platform/dialog_buttons.h"
#include "platform/text_codec.h"

namespace quellaris {

// The title is kept as a pointer, not copied, so its text must outlive the dialog; string literals
// do.
CalibrationDialog::CalibrationDialog(const char* resource, const char* title, CalibrationDialogHooks hooks,
                                     QWidget* parent)
    : QDialog(parent), title_(title), hooks_(std::move(hooks)) {
  setObjectName(QString::fromLatin1(resource));
  setWindowTitle(QString::fromLatin1(kCalibrationCaption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
}

// Also sets heading_, which is null until this has run.
QLabel* CalibrationDialog::MakeHeading(int id) {
  heading_ = new QLabel(QString::fromLatin1(title_), this);
  heading_->setObjectName(QString::number(id));
  heading_->setAlignment(Qt::AlignCenter);
  QFont font = heading_->font();
  font.setBold(true);
  heading_->setFont(font);
  // Wide enough for the longer of the two texts it shows, so it does not jump while working.
  const QFontMetrics metrics(font);
  heading_->setMinimumWidth(std::max(metrics.horizontalAdvance(QString::fromLatin1(title_)),
                                     metrics.horizontalAdvance(QString::fromLatin1(kCurrentProcessing))));
  return heading_;
}

// Sets execute_, null until then. An empty help hook leaves the Help button without effect.
QWidget* CalibrationDialog::MakeButtons(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto add = [row, layout](const char* text, int id) {
    auto* button = new QPushButton(QString::fromLatin1(text), row);
    button->setObjectName(QString::number(id));
    // Return measures: the user types a value and presses it, again and again.
    button->setAutoDefault(false);
    layout->addWidget(button);
    return button;
  };
  // The two buttons of the work on the left, the two that close on the right.
  execute_ = add("&Execute", kCalibrationExecuteId);
  QPushButton* help = add("&Help", kCalibrationHelpId);
  layout->addStretch(1);
  QPushButton* ok = add("&OK", 1);
  QPushButton* cancel = add("&Cancel", 2);
  // With auto-default off on all four buttons, Return presses Execute even while another of them
  // has the focus.
  execute_->setDefault(true);
  connect(execute_, &QPushButton::clicked, this, [this] { Execute(); });
  connect(help, &QPushButton::clicked, this, [this] {
    if (hooks_.help) hooks_.help(this);
  });
  // The call through &QDialog::accept is virtual, so OK runs the override below, with its storing
  // and its question.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  return row;
}

// Eleven digit widths leave two spare for a nine-character value: with 7-pixel digits the minimum
// is 7 * 11 + 8 = 85 pixels.
QLineEdit* CalibrationDialog::MakeBox(int id, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(QString::number(id));
  // Room for a six-decimal value ("-0.001234", "1.012658") or a resistor ("4.70 kohm").
  box->setMinimumWidth(box->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 11 + 8);
  return box;
}

// The grid comes back without a parent, so the caller must install it in a layout or widget.
// Neither step is checked yet; the caller selects the starting one.
CalibrationDialog::CommonControls CalibrationDialog::MakeCommonControls(
    QWidget* parent, const char* rangeLabel, int rangeListId, const std::vector<CalibrationRangeEntry>& entries,
    StepButton first, StepButton second, int zeroId, int gainId) {
  CommonControls c{};
  c.grid = new QGridLayout;
  c.ranges = new QComboBox(parent);
  c.ranges->setObjectName(QString::number(rangeListId));
  // Items are added in order, so the list index is also the index into entries.
  for (const CalibrationRangeEntry& entry : entries) c.ranges->addItem(Shown(entry.name));
  auto* listLabel = new QLabel(QString::fromLatin1(rangeLabel), parent);
  listLabel->setBuddy(c.ranges);
  c.grid->addWidget(listLabel, 0, 0, 1, 2);
  c.grid->addWidget(c.ranges, 1, 0, 1, 2);

  auto* steps = new QGroupBox(parent);
  auto* stepLayout = new QVBoxLayout(steps);
  auto* group = new QButtonGroup(this);
  // The pointers into c let one loop make both buttons. Each is grouped under its step id, so the
  // group's checkedId() gives the chosen step.
  for (const auto& [button, step] : {std::pair{&c.first, first}, std::pair{&c.second, second}}) {
    *button = new QRadioButton(QString::fromLatin1(step.text), steps);
    (*button)->setObjectName(QString::number(step.id));
    stepLayout->addWidget(*button);
    group->addButton(*button, step.id);
  }
  c.grid->addWidget(steps, 2, 0, 2, 1);

  c.zero = MakeBox(zeroId, parent);
  c.gain = MakeBox(gainId, parent);
  auto* values = new QGridLayout;
  auto* zeroLabel = new QLabel(QStringLiteral("Zero"), parent);
  auto* gainLabel = new QLabel(QStringLiteral("Cal"), parent);
  zeroLabel->setBuddy(c.zero);
  gainLabel->setBuddy(c.gain);
  values->addWidget(zeroLabel, 0, 0);
  values->addWidget(c.zero, 0, 1);
  values->addWidget(gainLabel, 1, 0);
  values->addWidget(c.gain, 1, 1);
  c.grid->addLayout(values, 2, 1, 2, 1);
  return c;
}

// Accepts None as well, so a caller can pass on a check's result untested.
void CalibrationDialog::ShowProblem(CalibrationProblem problem) {
  if (problem == CalibrationProblem::None) return;
  QMessageBox box(QMessageBox::Warning, QString::fromLatin1(title_),
                  QString::fromLatin1(CalibrationProblemText(problem)), QMessageBox::Ok, this);
  box.setObjectName(QString::fromLatin1(kCalibrationWarningName));
  FitCaption(box);
  box.exec();
}

// The boxes are stored first, so that the save and the caller both get the latest values. After
// No, a changed gain is still in workingCopy() but not in the file.
void CalibrationDialog::accept() {
  StoreValueBoxes();
  QMessageBox question(QMessageBox::Question, QString::fromLatin1(title_), QString::fromLatin1(kSaveCalibrationQuestion),
                       QMessageBox::Yes | QMessageBox::No, this);
  question.setObjectName(QString::fromLatin1(kCalibrationQuestionName));
  FitCaption(question);
  question.setDefaultButton(QMessageBox::Yes);
  // Closed without an answer (Escape, the window's close): nothing is written, as with No.
  if (question.exec() == QMessageBox::Yes && hooks_.save) hooks_.save(workingCopy());
  // Qualified on purpose: a plain accept() would call this override again without end.
  QDialog::accept();
}

std::string CalibrationDialog::Typed(const QLineEdit* box) { return Utf8ToWindows1252(box->text().toStdString()); }

// The bytes must become UTF-8 first, as fromStdString expects it: a micro sign is the single byte
// B5 in the record but C2 B5 in UTF-8.
QString CalibrationDialog::Shown(const std::string& recordBytes) {
  return QString::fromStdString(Windows1252ToUtf8(recordBytes));
}

}  // namespace quellaris
