// The graph setup dialog GRAPH_SETUP: grid mark type, axis partition, the graph's colours.
#pragma once

#include <QDialog>

#include "settings/display_settings.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QTimer;

namespace quellaris {

// Edits a copy of a GraphStyle. values() is the style setValues() gave until OK accepts the
// edited copy (with the typed partition), and stays so after Cancel, whatever was chosen
// meanwhile. OK refuses a partition outside 2..255 with its own box and stays open.
//
// The preview ("preview", an image of 98 x 90 pixels in the "Colors" group) is first drawn half a
// second after the dialog is first shown, and again after every change of mark type or colour.
class GraphSetupDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr const char* kInvalidBoxName = "parts-invalid";
  static constexpr const char* kPreviewName = "preview";
  static constexpr const char* kColourDialogName = "colour";
  static constexpr int kPreviewDelayMs = 500;

  explicit GraphSetupDialog(QWidget* parent = nullptr);

  // Box 101 gets the partition, the radio button of the mark style is checked (none for a stored
  // number that no button stands for).
  void setValues(const GraphStyle& style);
  GraphStyle values() const { return committed_; }

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ChooseColour(ColourRef GraphStyle::*colour);
  void DrawPreview();

  GraphStyle committed_;
  GraphStyle editedStyle_;
  QLineEdit* partition_ = nullptr;
  QButtonGroup* marks_ = nullptr;
  QLabel* preview_ = nullptr;
  QTimer* previewTimer_ = nullptr;
  bool opened_ = false;
};

// Runs the dialog modally on a copy of `target`; after OK the target holds the edited style
// (true), after Cancel it is unchanged (false).
bool RunGraphSetup(QWidget* owner, GraphStyle& target);

}  // namespace quellaris
