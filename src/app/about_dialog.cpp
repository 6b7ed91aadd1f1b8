#include "app/about_dialog.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

// The resources live in the static GUI library; naming their initialiser here makes the linker keep
// them in every program that shows this dialog. It must sit outside any namespace.
static void LoadQuellarisResources() { Q_INIT_RESOURCE(quellaris); }

namespace quellaris {

namespace {

constexpr int kIconPixels = 32;  // an icon keeps its pixel size whatever the dialog font

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent), units_(font()) {
  LoadQuellarisResources();
  setObjectName(QStringLiteral("ABOUT"));
  setWindowTitle(QStringLiteral("Quellaris"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);
  setWindowIcon(QIcon(QStringLiteral(":/icons/ICON_1.png")));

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

  // As designed, unless the caption needs more width.
  const QSize designed = FromDialogUnits(QRect(0, 0, 141, 106)).size();
  setFixedSize(std::max(designed.width(), CaptionFitWidth(this)), designed.height());
}

QRect AboutDialog::FromDialogUnits(const QRect& units) const { return units_.ToPixels(units); }

}  // namespace quellaris
