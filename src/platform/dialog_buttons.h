// The OK and Cancel buttons every dialog of the program has, and the sizing all dialogs share.
#pragma once

#include <QDialog>
#include <QDialogButtonBox>
#include <QFont>
#include <QRect>
#include <QSize>

class QLineEdit;
class QMessageBox;

namespace quellaris {

// OK (id 1, the default button) and, unless left out, Cancel (id 2), wired to the dialog's accept
// and reject.
QDialogButtonBox* MakeDialogButtons(QDialog* dialog, bool withCancel = true);

// Dialog units of a font, in which the dialogs were designed: x in quarters of the average letter
// width, y in eighths of the font's height, so a dialog keeps its proportions with any font.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font);
  QRect ToPixels(const QRect& units) const;
  QSize ToPixels(const QSize& units) const { return ToPixels(QRect(QPoint(0, 0), units)).size(); }

 private:
  int unitWidth_ = 0;   // average letter width, pixels
  int unitHeight_ = 0;  // font height, pixels
};

// The width a window needs for its whole caption to show in the title bar: the caption in a bold
// title font, the window menu and three buttons beside it, and the frame, with some room to spare.
int CaptionFitWidth(const QWidget* window);

// Makes a message box at least CaptionFitWidth wide when it is shown, so the window manager does
// not cut its caption ("Potentia... bration"); the texts may change until then.
void FitCaption(QMessageBox& box);

// Sizes a dialog once its controls are in place: its designed size in dialog units (if it has
// one), at least what its layout needs, and wider where its caption needs it.
void FitDialog(QDialog* dialog, const QSize& designedUnits = QSize());

// The warning a dialog shows on a bad entry before it stays open: `text` with the exclamation icon
// and an OK button, over `dialog`, captioned as the dialog is. The box is named `boxName` so tests
// can tell it from others.
void ShowEntryWarning(QDialog* dialog, const QString& text, const char* boxName);

// Widens a line edit that only shows a text so the whole text fits inside its frame.
void FitShownText(QLineEdit* edit);

}  // namespace quellaris
