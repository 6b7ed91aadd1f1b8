// The description dialog DESCRIPTION_0: the ten description lines of the working method.
#pragma once

#include <QDialog>

#include <array>

#include "settings/method_record.h"

class QLineEdit;

namespace quellaris {

using DescriptionLines = std::array<DescriptionLine, kDescriptionLines>;

// Edits a copy of the ten lines: line i in box 101 + i, the first four labelled "Date:", "Time:",
// "Name:" and "Operator:", the other six full width. values() is what setValues() gave until OK
// takes the boxes' texts, and stays so after Cancel. OK takes every text as typed, blanks and
// all, as record bytes (a character outside Windows-1252 becomes "?") cut to 63 bytes; nothing is
// refused.
class DescriptionDialog : public QDialog {
  Q_OBJECT
 public:
  explicit DescriptionDialog(QWidget* parent = nullptr);

  void setValues(const DescriptionLines& lines);
  DescriptionLines values() const { return lines_; }

  void accept() override;

 private:
  DescriptionLines lines_{};
  std::array<QLineEdit*, kDescriptionLines> boxes_{};
};

// Runs the dialog modally on a copy of `target`; after OK the target holds the edited lines
// (true), after Cancel it is unchanged (false).
bool RunDescriptionDialog(QWidget* owner, DescriptionLines& target);

}  // namespace quellaris
