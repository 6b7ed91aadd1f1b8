/*
 * Builds the three modal parameter dialogs, carries their texts between record bytes and Qt edits,
 * and decides whether OK may close them. Texts enter through FieldText and leave through
 * QuantityBytes or RecordBytes, cut to kParameterFieldLimit in both directions. Each accept()
 * reads the edits afresh; on a refusal it shows a warning, puts the focus back on a field and
 * returns without QDialog::accept(), which is what keeps the dialog open. ParametersDialog leaves
 * the judging to the check_ callback, while the other two parse their single field themselves.
 */
#include "measure/parameter_dialogs.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include "platform/dialog_buttons.h"
#include "platform/text_codec.h"
#include "settings/quantity.h"

namespace quellaris {

namespace {

// QLineEdit::setMaxLength takes an int, while the shared limit is a std::size_t.
constexpr int kFieldLimit = static_cast<int>(kParameterFieldLimit);

// Record bytes shown as Windows-1252, cut to what a field holds.
QString FieldText(const std::string& recordBytes) {
  // The cut is made on the record bytes, where one byte is one character. Made after the
  // conversion, it could split a character that takes several bytes in UTF-8, such as the micro
  // sign.
  return QString::fromStdString(Windows1252ToUtf8(std::string_view(recordBytes).substr(0, kParameterFieldLimit)));
}

// The typed text as record bytes; a character outside Windows-1252 becomes "?".
std::string RecordBytes(const QLineEdit* edit) {
  std::string bytes = Utf8ToWindows1252(edit->text().toStdString());
  // The edit's maximum length counts UTF-16 units; the record's limit counts bytes, so it is
  // enforced once more on the converted text.
  if (bytes.size() > kParameterFieldLimit) bytes.resize(kParameterFieldLimit);
  return bytes;
}

// A quantity field's text as record bytes, a typed micro sign written "u" as the units are.
std::string QuantityBytes(const QLineEdit* edit) {
  std::string bytes = QuantityTextFromTyped(edit->text().toStdString());
  if (bytes.size() > kParameterFieldLimit) bytes.resize(kParameterFieldLimit);
  return bytes;
}

// The parent owns the returned edit. The id becomes the object name in decimal, and is unique only
// within one dialog: 101 is the minimum time in PARAMETERS but the sole edit in POTENTIAL and
// PERIOD_MS.
QLineEdit* NewField(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  edit->setMaxLength(kFieldLimit);
  // Room for a typical quantity ("-100.5 mV") before the text has to scroll.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 11 + 8);
  return edit;
}

// A field that only shows a text: it can be selected and copied, but not typed into or tabbed to,
// and it takes the window's background so it does not look like an entry.
void MakeShowOnly(QLineEdit* edit) {
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::ClickFocus);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  edit->setPalette(palette);
}

// Runs first in each constructor, before the dialog is visible: changing a window flag on a widget
// already shown would hide it.
void PrepareDialog(QDialog* dialog, const char* name, const QString& caption) {
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setWindowTitle(caption);
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  dialog->setModal(true);
}

}  // namespace

// addGroup also fills fields_, so the code after the three calls can use the edits. Each Field
// below kFieldCount has its row in one of the groups; a new one needs a row too, or its null
// pointer would be dereferenced in setValues().
ParametersDialog::ParametersDialog(QWidget* parent) : QDialog(parent) {
  PrepareDialog(this, "PARAMETERS", QStringLiteral("Measurement parameters"));

  struct Row {
    Field field;
    int id;
    const char* label;
  };
  // Adds labelled fields to a group, `columns` label/field pairs side by side.
  const auto addGroup = [this](const QString& title, std::initializer_list<Row> rows, int columns) {
    auto* group = new QGroupBox(title, this);
    auto* grid = new QGridLayout(group);
    int index = 0;
    for (const Row& row : rows) {
      auto* label = new QLabel(QString::fromLatin1(row.label), group);
      QLineEdit* edit = NewField(group, row.id);
      label->setBuddy(edit);
      const int line = index / columns;
      const int column = (index % columns) * 2;
      grid->addWidget(label, line, column);
      grid->addWidget(edit, line, column + 1);
      fields_[row.field] = edit;
      ++index;
    }
    // Only the odd columns, which hold the edits, take up extra width; the labels keep theirs.
    for (int c = 0; c < columns; ++c) grid->setColumnStretch(c * 2 + 1, 1);
    return group;
  };

  QGroupBox* axes = addGroup(QStringLiteral("Axes"),
                             {{kTimeMin, 101, "Time min:"},
                              {kTimeMax, 102, "Time max:"},
                              {kCurrentMin, 103, "Current min:"},
                              {kCurrentMax, 104, "Current max:"}},
                             1);
  QGroupBox* measurement = addGroup(QStringLiteral("Measurement"),
                                    {{kPotential, 105, "Potential:"},
                                     {kPeriod, 106, "Period [ms]:"},
                                     {kElectrodes, 107, "Electrodes:"}},
                                    1);
  QGroupBox* hardware = addGroup(QStringLiteral("Hardware info"),
                                 {{kAdcInput, 108, "ADC input:"},
                                  {kAdcRange, 109, "ADC range:"},
                                  {kDacRange, 110, "DAC range:"},
                                  {kOmbrRange, 111, "OMBR range:"}},
                                 2);
  for (Field f : {kAdcInput, kAdcRange, kDacRange, kOmbrRange}) MakeShowOnly(fields_[f]);

  // Measurement has a line less than Axes; the buttons fill the room under it.
  auto* right = new QVBoxLayout;
  right->addWidget(measurement);
  right->addStretch(1);
  right->addWidget(MakeDialogButtons(this));

  auto* layout = new QGridLayout(this);
  layout->addWidget(axes, 0, 0);
  layout->addLayout(right, 0, 1);
  layout->addWidget(hardware, 1, 0, 1, 2);
  layout->setColumnStretch(0, 1);
  layout->setColumnStretch(1, 1);

  fields_[kTimeMin]->setFocus();
  FitDialog(this, QSize(200, 134));
}

void ParametersDialog::setValues(const ParameterValues& values) {
  fields_[kTimeMin]->setText(FieldText(values.timeMinText));
  fields_[kTimeMax]->setText(FieldText(values.timeMaxText));
  fields_[kCurrentMin]->setText(FieldText(values.currentMinText));
  fields_[kCurrentMax]->setText(FieldText(values.currentMaxText));
  fields_[kPotential]->setText(FieldText(values.potentialText));
  fields_[kPeriod]->setText(FieldText(values.periodText));
  fields_[kElectrodes]->setText(FieldText(values.electrodesText));
  fields_[kAdcInput]->setText(FieldText(values.hardware.adcInput));
  fields_[kAdcRange]->setText(FieldText(values.hardware.adcRange));
  fields_[kDacRange]->setText(FieldText(values.hardware.dacRange));
  fields_[kOmbrRange]->setText(FieldText(values.hardware.ombrRange));
  // setText leaves the cursor at the end, which would scroll a long text out of view at its
  // beginning.
  for (QLineEdit* field : fields_) field->setCursorPosition(0);
  // The drivers word the hardware lines as they like: each field takes its whole text.
  for (Field f : {kAdcInput, kAdcRange, kDacRange, kOmbrRange}) FitShownText(fields_[f]);
}

// Period and electrodes are plain numbers without a unit, so they skip the micro sign handling.
// The hardware texts are read back from their read-only edits and so are the ones setValues() put
// there, after the cut.
ParameterValues ParametersDialog::values() const {
  return ParameterValues{
      .timeMinText = QuantityBytes(fields_[kTimeMin]),
      .timeMaxText = QuantityBytes(fields_[kTimeMax]),
      .currentMinText = QuantityBytes(fields_[kCurrentMin]),
      .currentMaxText = QuantityBytes(fields_[kCurrentMax]),
      .potentialText = QuantityBytes(fields_[kPotential]),
      .periodText = RecordBytes(fields_[kPeriod]),
      .electrodesText = RecordBytes(fields_[kElectrodes]),
      .hardware = {RecordBytes(fields_[kAdcInput]), RecordBytes(fields_[kAdcRange]),
                   RecordBytes(fields_[kDacRange]), RecordBytes(fields_[kOmbrRange])},
  };
}

// Without a check, OK closes at once. If the check returns only TooManyPoints, the first OK shows
// the warning and remembers the texts; a second OK on the same texts closes. If it returns
// InvalidTime and TooManyPoints, only InvalidTime is shown, and the points warning waits for an OK
// without refusals.
void ParametersDialog::accept() {
  if (!check_) {
    QDialog::accept();
    return;
  }
  const ParameterValues typed = values();
  const std::vector<Message> messages = check_(typed);
  // The field each refusal is about, so the user can mend it at once.
  const auto fieldOf = [](Message message) {
    // InvalidTime and InvalidCurrent don't tell which end of the axis is bad, so the focus goes to
    // the minimum. The default covers the period's own refusal and the points warning.
    switch (message) {
      case Message::InvalidTime: return kTimeMin;
      case Message::InvalidCurrent: return kCurrentMin;
      case Message::InvalidPotential: return kPotential;
      case Message::ElectrodeError: return kElectrodes;
      default: return kPeriod;
    }
  };
  std::vector<Message> refusals;
  for (Message message : messages) {
    if (message != Message::TooManyPoints) refusals.push_back(message);
  }
  // A refused value comes first; the points warning is about values that will be taken.
  const std::vector<Message>& shown = refusals.empty() ? messages : refusals;
  // The whole set of texts is compared, so an edit to any field, even the electrodes, brings the
  // warning up again.
  const bool warnedAlready = warnedValues_ && *warnedValues_ == typed;
  // Past this return shown has at least one message, which shown.front() below relies on.
  if (shown.empty() || (refusals.empty() && warnedAlready)) {
    QDialog::accept();
    return;
  }
  for (Message message : shown) {
    const std::string boxName = "message-" + std::to_string(MessageNumber(message));
    ShowEntryWarning(this, QString::fromLatin1(MessageText(message)), boxName.c_str());
  }
  // Remembered only when the warning was really shown; storing the texts after a refusal would let
  // a held-back warning pass unseen.
  if (refusals.empty()) warnedValues_ = typed;
  QLineEdit* field = fields_[fieldOf(shown.front())];
  field->setFocus();
  field->selectAll();
}

PotentialDialog::PotentialDialog(QWidget* parent) : QDialog(parent) {
  PrepareDialog(this, "POTENTIAL", QStringLiteral("Potential"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Electrode potential"), this));
  auto* line = new QHBoxLayout;
  edit_ = NewField(this, 101);
  line->addWidget(edit_, 1);
  line->addWidget(new QLabel(QStringLiteral("[mV,V]"), this));
  layout->addLayout(line);
  layout->addWidget(MakeDialogButtons(this));
  edit_->setFocus();
  FitDialog(this);
}

void PotentialDialog::setPotentialText(const std::string& recordBytes) {
  edit_->setText(FieldText(recordBytes));
  edit_->selectAll();
}

std::string PotentialDialog::potentialText() const { return QuantityBytes(edit_); }

// The parsed volts serve only as a yes or no; the caller gets the typed text from potentialText().
void PotentialDialog::accept() {
  QuantityText typed;
  typed.Set(potentialText());
  if (!ParsePotential(typed.view())) {
    ShowEntryWarning(this, QString::fromLatin1(MessageText(Message::InvalidPotential)), kInvalidBoxName);
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  QDialog::accept();
}

PeriodDialog::PeriodDialog(QWidget* parent) : QDialog(parent) {
  PrepareDialog(this, "PERIOD_MS", QStringLiteral("Measurement period"));
  auto* layout = new QVBoxLayout(this);
  auto* line = new QHBoxLayout;
  auto* label = new QLabel(QStringLiteral("Period [ms]:"), this);
  edit_ = NewField(this, 101);
  label->setBuddy(edit_);
  line->addWidget(label);
  line->addWidget(edit_, 1);
  layout->addLayout(line);
  layout->addWidget(MakeDialogButtons(this));
  edit_->setFocus();
  // Must follow the creation of edit_, which setPeriod() writes through. It shows the member's
  // initial value until the caller sets a period.
  setPeriod(period_);
  FitDialog(this);
}

// period_ keeps the exact value while the edit shows it rounded: 12.6 ms appears as "13".
void PeriodDialog::setPeriod(const Real48& period) {
  period_ = period;
  edit_->setText(QString::fromStdString(PeriodDialogText(period)));
  edit_->selectAll();
}

// Reads the period from the text, not from period_: "0.5" becomes 0.0005 s. Zero, a negative
// number, text that is no number, or a value too small for a Real48 in seconds is refused and
// leaves period_ untouched.
void PeriodDialog::accept() {
  const auto period = PeriodFromMillisecondsText(RecordBytes(edit_));
  if (!period) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Measurement period"),
                    QStringLiteral("Invalid value of period"), QMessageBox::Ok, this);
    box.setObjectName(QString::fromLatin1(kInvalidBoxName));
    FitCaption(box);
    box.exec();
    edit_->setFocus();
    edit_->selectAll();
    return;
  }
  // Stored before QDialog::accept(), which emits accepted(), so a slot calling period() gets the
  // new value.
  period_ = *period;
  QDialog::accept();
}

}  // namespace quellaris
