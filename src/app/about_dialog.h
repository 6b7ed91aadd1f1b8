// AboutDialog: the "ABOUT" box of the Help menu with the program's name, version and icons.
#pragma once

#include <QDialog>
#include <QRect>

#include "platform/dialog_buttons.h"

namespace quellaris {

// Laid out in dialog units, as the box was designed: x in quarters of the dialog font's average
// letter width, y in eighths of its height, so it keeps its proportions with any font.
class AboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDialog(QWidget* parent = nullptr);

  // A rectangle in dialog units, in this dialog's pixels (its font as it was when built).
  QRect FromDialogUnits(const QRect& units) const;

 private:
  DialogUnits units_;  // of its font as it was when built
};

}  // namespace quellaris
