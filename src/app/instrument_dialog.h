// InstrumentDialog: the instruments that can be chosen, a field to type one, and a test that asks it who it is.
#pragma once

#include <QDialog>

#include "app/instrument_dialog_values.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quellaris {

// Selecting an entry puts its connection text into the field; any text may be typed there. OK
// is refused, with the reason shown, for a text the registry does not accept.
class InstrumentDialog : public QDialog {
  Q_OBJECT

 public:
  explicit InstrumentDialog(InstrumentTest test, QWidget* parent = nullptr);

  void setValues(const InstrumentDialogValues& values);
  InstrumentDialogValues values() const;

  void accept() override;

 private:
  // The entry selected in the list; -1 when none is.
  int SelectedRow() const;
  void ShowSelected();
  void Test();

  InstrumentTest test_;
  std::vector<InstrumentListing> listings_;
  QListWidget* list_ = nullptr;
  QLabel* details_ = nullptr;
  QLineEdit* connection_ = nullptr;
  QPushButton* testButton_ = nullptr;
  QLabel* answer_ = nullptr;
};

}  // namespace quellaris
