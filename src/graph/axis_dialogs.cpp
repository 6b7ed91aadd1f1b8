/*
 * Lets the user edit the minimum and maximum of one graph axis as text and hands the result back
 * only when the pair is accepted. RunAxisDialog copies the caller's values in with setValues, runs
 * the dialog modally and copies values() out after OK. Both dialogs share one class whose kind
 * picks the texts and the parser, and accept is where typed text becomes new values.
 */
#include "graph/axis_dialogs.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/dialog_buttons.h"
#include "platform/text_codec.h"
#include "settings/quantity.h"

namespace quellaris {

namespace {

QLineEdit* NewLimitField(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  edit->setMaxLength(static_cast<int>(kGraphDialogFieldLimit));
  // Room for a typical limit ("-100.5 uA") before the text has to scroll.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 11 + 8);
  return edit;
}

// The cut is made on the record bytes, where one byte is one character. After the conversion a
// character above ASCII takes two or three bytes, and a cut could split it.
QString Shown(const std::string& recordBytes) {
  return QString::fromStdString(Windows1252ToUtf8(std::string_view(recordBytes).substr(0, kGraphDialogFieldLimit)));
}

// The typed text as record bytes, a micro sign written "u"; another character outside
// Windows-1252 becomes "?".
std::string Typed(const QLineEdit* edit) { return QuantityTextFromTyped(edit->text().toStdString()); }

template <class Dialog>
bool RunAxisDialog(QWidget* owner, AxisDialogValues& target) {
  Dialog dialog(owner);
  dialog.setValues(target);
  if (dialog.exec() != QDialog::Accepted) return false;
  target = dialog.values();
  return true;
}

}  // namespace

AxisDialog::AxisDialog(AxisDialogKind kind, QWidget* parent) : QDialog(parent), kind_(kind) {
  const AxisDialogTexts& texts = TextsOf(kind);
  setObjectName(QString::fromLatin1(texts.resource));
  setWindowTitle(QString::fromLatin1(texts.caption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  min_ = NewLimitField(this, 101);
  max_ = NewLimitField(this, 102);
  auto* minLabel = new QLabel(QStringLiteral("min"), this);
  auto* maxLabel = new QLabel(QStringLiteral("max"), this);
  minLabel->setBuddy(min_);
  maxLabel->setBuddy(max_);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QString::fromLatin1(texts.quantity), this), 0, 0, 1, 2);
  grid->addWidget(new QLabel(QString::fromLatin1(texts.unitHint), this), 0, 2, Qt::AlignRight);
  grid->addWidget(minLabel, 1, 0);
  grid->addWidget(min_, 1, 1, 1, 2);
  grid->addWidget(maxLabel, 2, 0);
  grid->addWidget(max_, 2, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(MakeDialogButtons(this));
  min_->setFocus();
  FitDialog(this);
}

void AxisDialog::setValues(const AxisDialogValues& values) {
  values_ = values;
  min_->setText(Shown(values.minText));
  max_->setText(Shown(values.maxText));
  min_->setCursorPosition(0);
  max_->setCursorPosition(0);
  // Moving the cursor drops a selection, so selectAll has to come after it. The first key typed
  // then replaces the whole minimum.
  min_->selectAll();
}

void AxisDialog::accept() {
  const std::optional<AxisDialogValues> accepted = AcceptAxisDialog(kind_, Typed(min_), Typed(max_));
  if (!accepted) {
    ShowEntryWarning(this, QString::fromLatin1(TextsOf(kind_).invalidValue), kInvalidBoxName);
    return;
  }
  // values_ changes before the base class closes the dialog, so the caller waiting in exec reads
  // the accepted pair. A refused pair has returned earlier and left values_ as it was.
  values_ = *accepted;
  QDialog::accept();
}

bool RunTimeAxisDialog(QWidget* owner, AxisDialogValues& target) { return RunAxisDialog<TimeAxisDialog>(owner, target); }

bool RunCurrentAxisDialog(QWidget* owner, AxisDialogValues& target) {
  return RunAxisDialog<CurrentAxisDialog>(owner, target);
}

}  // namespace quellaris
