#include "app/about_dialog.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

// The resources live in the static GUI library; naming their initialiser here makes the linker keep
// them in every program that shows this dialog. It must sit outside any namespace.
static void LoadQuellarisResources() { Q_INIT_RESOURCE(quellaris); }

namespace quellaris {

namespace {

constexpr int kIconPixels = 32;  // an icon keeps its pixel size whatever the dialog font

// Rounds to nearest, as dialog units are converted on the system the box comes from.
int Scale(int units, int base, int divisor) {
  const int product = units * base;
  return product >= 0 ? (product + divisor / 2) / divisor : -((-product + divisor / 2) / divisor);
}

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
  LoadQuellarisResources();
  setObjectName(QStringLiteral("ABOUT"));
  setWindowTitle(QStringLiteral("Quellaris"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
  setWindowIcon(QIcon(QStringLiteral(":/icons/ICON_1.png")));

  // The average width of the 52 letters, rounded the way dialog units were always taken from a
  // font; a font's own average width figure runs narrower and would crowd the icons into the texts.
  const QFontMetrics metrics(font());
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  unitWidth_ = (letters / 26 + 1) / 2;
  unitHeight_ = metrics.height();

  const auto addIcon = [this](const QString& path, int x, int y) {
    auto* label = new QLabel(this);
    label->setPixmap(QIcon(path).pixmap(QSize(kIconPixels, kIconPixels), devicePixelRatioF()));
    label->setGeometry(QRect(FromDialogUnits(QRect(x, y, 0, 0)).topLeft(), QSize(kIconPixels, kIconPixels)));
  };
  addIcon(QStringLiteral(":/icons/ICON_1.png"), 19, 71);
  addIcon(QStringLiteral(":/icons/ICON_2.png"), 97, 55);

  const auto addText = [this](const QString& text, int x, int y) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->move(FromDialogUnits(QRect(x, y, 0, 0)).topLeft());
    label->adjustSize();
  };
  addText(QStringLiteral("Measuring system"), 39, 9);
  addText(QStringLiteral("and program \"Quellaris\""), 12, 20);
  addText(QStringLiteral("v. 1.2"), 39, 75);

  auto* ok = new QPushButton(QStringLiteral("&OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setDefault(true);
  ok->setGeometry(FromDialogUnits(QRect(79, 80, 48, 14)));
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  ok->setFocus();

  setFixedSize(FromDialogUnits(QRect(0, 0, 141, 106)).size());
}

QRect AboutDialog::FromDialogUnits(const QRect& units) const {
  return QRect(Scale(units.x(), unitWidth_, 4), Scale(units.y(), unitHeight_, 8),
               Scale(units.width(), unitWidth_, 4), Scale(units.height(), unitHeight_, 8));
}

}  // namespace quellaris
