// The description dialog DESCRIPTION_0: the ten description lines of the working method.
#pragma once

#include <QDialog>

#include <array>

#include "settings/method_record.h"

class QLabel;
class QLineEdit;

namespace quellaris {

using DescriptionLines = std::array<DescriptionLine, kDescriptionLines>;

// Edits a copy of the ten lines: line i in box 101 + i, the first four labelled "Date:", "Time:",
// "Name:" and "Operator:", the other six full width. values() is what setValues() gave until OK
// takes the boxes' texts, and stays so after Cancel. OK takes every text as typed, blanks and
// all, as record bytes (a character outside Windows-1252 becomes "?") cut to 63 bytes; nothing is
// refused. While a box holds such characters, a note under the boxes (kUnstorableNoteName) names
// them, as they are typed, so nobody finds "?" in the file, the print or the export unwarned.
class DescriptionDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kUnstorableNoteName = "unstorable";

  explicit DescriptionDialog(QWidget* parent = nullptr);

  void setValues(const DescriptionLines& lines);
  DescriptionLines values() const { return lines_; }

  void accept() override;

 private:
  void UpdateUnstorableNote();

  DescriptionLines lines_{};
  std::array<QLineEdit*, kDescriptionLines> boxes_{};
  QLabel* unstorableNote_ = nullptr;
};

// Runs the dialog modally on a copy of `target`; after OK the target holds the edited lines
// (true), after Cancel it is unchanged (false).
bool RunDescriptionDialog(QWidget* owner, DescriptionLines& target);

}  // namespace quellaris
