// The axis dialogs TIME_AXIS and CURRENT_AXIS: the two limit texts of one axis and the axis they make.
#pragma once

#include <QDialog>

#include "graph/graph_dialog_rules.h"

class QLineEdit;

namespace quellaris {

// What both axis dialogs share. The dialog works on a copy: values() is what setValues() gave
// until OK accepts the typed pair, and stays so after Cancel. OK refuses a pair its parser does
// not take with its own warning box and stays open with the typed texts.
class AxisDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kInvalidBoxName = "axis-invalid";

  // Edits 101 and 102 get the texts (record bytes, cut to 20 characters); the axis is kept as given.
  void setValues(const AxisDialogValues& values);
  AxisDialogValues values() const { return values_; }

  void accept() override;

 protected:
  AxisDialog(AxisDialogKind kind, QWidget* parent);

 private:
  AxisDialogKind kind_;
  QLineEdit* min_ = nullptr;
  QLineEdit* max_ = nullptr;
  AxisDialogValues values_;
};

// "TIME_AXIS": the time axis, read by ParseTimeAxis.
class TimeAxisDialog final : public AxisDialog {
  Q_OBJECT
 public:
  explicit TimeAxisDialog(QWidget* parent = nullptr) : AxisDialog(AxisDialogKind::Time, parent) {}
};

// "CURRENT_AXIS": the current axis, read by ParseCurrentAxis.
class CurrentAxisDialog final : public AxisDialog {
  Q_OBJECT
 public:
  explicit CurrentAxisDialog(QWidget* parent = nullptr) : AxisDialog(AxisDialogKind::Current, parent) {}
};

// Run the dialog modally on a copy of `target`; after OK the target holds the typed texts and the
// axis parsed from them (true), after Cancel it is unchanged (false).
bool RunTimeAxisDialog(QWidget* owner, AxisDialogValues& target);
bool RunCurrentAxisDialog(QWidget* owner, AxisDialogValues& target);

}  // namespace quellaris
