#include "platform/dialog_buttons.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

namespace quellaris {

namespace {

// Rounds to nearest, as dialog units were always converted.
int Scale(int units, int base, int divisor) {
  const int product = units * base;
  return product >= 0 ? (product + divisor / 2) / divisor : -((-product + divisor / 2) / divisor);
}

// The space a line edit keeps beside its text: the frame and the small margins inside it, on both
// sides, and a pixel for the cursor.
int LineEditChrome(const QLineEdit* edit) {
  constexpr int kInnerMargin = 2;  // the edit's own margin left and right of its text
  constexpr int kProbeWidth = 1000;
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = QRect(0, 0, kProbeWidth, edit->height());
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  const QMargins text = edit->textMargins();
  return kProbeWidth - contents.width() + text.left() + text.right() + 2 * kInnerMargin + 1;
}

}  // namespace

QDialogButtonBox* MakeDialogButtons(QDialog* dialog, bool withCancel) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  if (withCancel) {
    QPushButton* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("2"));
  }
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

DialogUnits::DialogUnits(const QFont& font) {
  // The average width of the 52 letters, rounded the way dialog units were always taken from a
  // font; a font's own average width figure runs narrower and would crowd the controls.
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  unitWidth_ = (letters / 26 + 1) / 2;
  unitHeight_ = metrics.height();
}

QRect DialogUnits::ToPixels(const QRect& units) const {
  return QRect(Scale(units.x(), unitWidth_, 4), Scale(units.y(), unitHeight_, 8), Scale(units.width(), unitWidth_, 4),
               Scale(units.height(), unitHeight_, 8));
}

int CaptionFitWidth(const QWidget* window) {
  // The window manager draws the title bar in a font of its own, commonly a bold one of the
  // desktop's size; measured that way, or in the title font the platform names where it is the
  // larger, the caption is never narrower than it will be shown.
  QFont titleFont = QApplication::font();
  titleFont.setBold(true);
  QFont platformTitle = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  platformTitle.setBold(true);
  if (QFontMetrics(platformTitle).horizontalAdvance(window->windowTitle()) >
      QFontMetrics(titleFont).horizontalAdvance(window->windowTitle())) {
    titleFont = platformTitle;
  }
  const QFontMetrics metrics(titleFont);
  // Each title bar button, and the window menu, takes about the bar's height in width.
  const int bar = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window),
                           metrics.height() + 8);
  constexpr int kFrames = 2 * 8;
  return metrics.horizontalAdvance(window->windowTitle()) + 4 * bar + kFrames + 2 * metrics.averageCharWidth();
}

namespace {

// Puts the room for the caption into a message box's layout as it is shown. QMessageBox builds its
// layout anew when a text changes and fixes its own size from that layout when shown, so a
// minimum width set beforehand would be lost; a spacer across the layout is not.
class CaptionRoom : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) Widen(*box);
    }
    return false;
  }

 private:
  void Widen(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    const int width = CaptionFitWidth(&box);
    if (grid == nullptr) {
      box.setMinimumWidth(std::max(box.minimumWidth(), width));
      return;
    }
    // A layout built anew has no room yet; the marker goes with the layout it is set on.
    if (grid->property(kRoomMarker).toBool()) return;
    const QMargins margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(std::max(0, width - margins.left() - margins.right()), 0, QSizePolicy::Fixed,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
    grid->setProperty(kRoomMarker, true);
  }

  static constexpr const char* kRoomMarker = "quellarisCaptionRoom";
};

}  // namespace

void FitCaption(QMessageBox& box) { box.installEventFilter(new CaptionRoom(&box)); }

void FitDialog(QDialog* dialog, const QSize& designedUnits) {
  if (QLayout* layout = dialog->layout()) layout->activate();
  QSize size = dialog->sizeHint().expandedTo(dialog->minimumSizeHint());
  if (designedUnits.isValid()) size = size.expandedTo(DialogUnits(dialog->font()).ToPixels(designedUnits));
  size.setWidth(std::max(size.width(), CaptionFitWidth(dialog)));
  dialog->resize(size);
}

void ShowEntryWarning(QDialog* dialog, const QString& text, const char* boxName) {
  QMessageBox box(QMessageBox::Warning, dialog->windowTitle(), text, QMessageBox::Ok, dialog);
  box.setObjectName(QString::fromLatin1(boxName));
  FitCaption(box);
  box.exec();
}

void FitShownText(QLineEdit* edit) {
  const int needed = edit->fontMetrics().horizontalAdvance(edit->text()) + LineEditChrome(edit);
  edit->setMinimumWidth(std::max(edit->minimumWidth(), needed));
}

}  // namespace quellaris
