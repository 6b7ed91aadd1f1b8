// The page setup dialog PAGE_SETUP: frame size and margins of the printed page, its font and colours.
#pragma once

#include <QDialog>

#include "settings/display_settings.h"

class QLineEdit;

namespace quellaris {

// Edits a copy of a PageLayout. values() is what setValues() gave until OK takes the boxes (by
// AcceptPageSetup) together with a font and colours chosen meanwhile; after Cancel it stays so,
// whatever the font and colour dialogs returned.
//
// "&Select font" (105) opens the font dialog ("font") on the printed texts' font and, when it is
// confirmed, the colour dialog "Text color" ("text-colour") for their colour: the font dialog
// has no colour of its own. Cancelling the colour dialog keeps the font just chosen and the old
// colour. "&Line color" (106) opens the colour dialog "Line color" ("line-colour") for the printed
// curve. Both colour dialogs open with sixteen white custom colours every time.
class PageSetupDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kFontDialogName = "font";
  static constexpr const char* kTextColourDialogName = "text-colour";
  static constexpr const char* kLineColourDialogName = "line-colour";

  explicit PageSetupDialog(QWidget* parent = nullptr);

  // Boxes 101..104 show the sizes with one decimal.
  void setValues(const PageLayout& layout);
  PageLayout values() const { return committed_; }

  void accept() override;

 private:
  void ChooseFont();
  void ChooseLineColour();

  PageLayout committed_;
  PageLayout edited_;
  QLineEdit* width_ = nullptr;
  QLineEdit* height_ = nullptr;
  QLineEdit* left_ = nullptr;
  QLineEdit* top_ = nullptr;
};

// Runs the dialog modally on a copy of `target`; after OK the target holds the edited layout
// (true), after Cancel it is unchanged (false).
bool RunPageSetup(QWidget* owner, PageLayout& target);

}  // namespace quellaris
