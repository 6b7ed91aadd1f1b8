/*
 * Builds both method dialogs from one shared layout: the prompt labels, a single line edit and the
 * button row, stacked vertically. Callers fill and read the edit through the accessors, which only
 * convert between Qt strings and std::string. The widgets are children of the dialog, so Qt
 * deletes them with it and edit_ is never freed here.
 */
#include "settings/method_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/dialog_buttons.h"
#include "platform/text_codec.h"
#include "settings/settings_record.h"

namespace quellaris {

namespace {

// The edit 101 with OK (1) and Cancel (2) under the given labels.
QLineEdit* BuildDialog(QDialog* dialog, const QString& title, const QStringList& labels, int maxLength) {
  dialog->setWindowTitle(title);
  dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(dialog);
  for (const QString& text : labels) layout->addWidget(new QLabel(text, dialog));
  auto* edit = new QLineEdit(dialog);
  edit->setObjectName(QStringLiteral("101"));
  // 0 keeps QLineEdit's own limit, as for the method number.
  if (maxLength > 0) edit->setMaxLength(maxLength);
  layout->addWidget(edit);
  layout->addWidget(MakeDialogButtons(dialog));
  edit->setFocus();
  FitDialog(dialog);
  return edit;
}

}  // namespace

MethodInsertDialog::MethodInsertDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("METHOD_INSERT"));
  edit_ = BuildDialog(this, QStringLiteral("Insert method"), {QStringLiteral("Name of the method:")},
                      static_cast<int>(MethodName::kCapacity));
}

std::string MethodInsertDialog::name() const { return Utf8ToWindows1252(edit_->text().toStdString()); }

// Reverses name(): fromStdString expects UTF-8, so a record byte above 0x7F has to be decoded
// first or the character would be lost.
void MethodInsertDialog::setName(const std::string& recordBytes) {
  edit_->setText(QString::fromStdString(Windows1252ToUtf8(recordBytes)));
}

MethodDeleteDialog::MethodDeleteDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("METHOD_DELETE"));
  // Each label gets its own row, so the two strings read as one prompt over two lines.
  edit_ = BuildDialog(this, QStringLiteral("Delete method"),
                      {QStringLiteral("Number of the"), QStringLiteral("method deleted")}, 0);
}

std::string MethodDeleteDialog::numberText() const { return edit_->text().toStdString(); }

void MethodDeleteDialog::setNumberText(const std::string& text) { edit_->setText(QString::fromStdString(text)); }

}  // namespace quellaris
