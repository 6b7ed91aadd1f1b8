#include "print/page_setup_dialog.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

#include "platform/dialog_buttons.h"
#include "platform/qt_canvas.h"
#include "platform/text_codec.h"
#include "print/page_setup_rules.h"
#include "print/print_font.h"

namespace quellaris {

namespace {

constexpr int kFontButton = 105;
constexpr int kLineColourButton = 106;

QLineEdit* NewSizeBox(QWidget* parent, int id) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::number(id));
  // Room for "24.0" and a few more digits before the text has to scroll.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8 + 8);
  return edit;
}

QString Shown(const std::string& recordBytes) { return QString::fromStdString(Windows1252ToUtf8(recordBytes)); }
std::string Typed(const QLineEdit* edit) { return Utf8ToWindows1252(edit->text().toStdString()); }

// The colour dialog on `stored`; the colour chosen, or nothing on Cancel. Its custom colours are
// white at every opening: they are not remembered from one choice to the next. A stored number
// whose colour the user confirms unchanged keeps any bits above the colour.
std::optional<ColourRef> ChooseColour(QWidget* owner, ColourRef stored, const QString& title, const char* name) {
  for (int i = 0; i < QColorDialog::customCount(); ++i) QColorDialog::setCustomColor(i, QColor(Qt::white));
  QColorDialog dialog(ToQColor(stored), owner);
  dialog.setObjectName(QString::fromLatin1(name));
  dialog.setWindowTitle(title);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const ColourRef chosen = FromQColor(dialog.selectedColor());
  return chosen == (stored & 0x00FFFFFFu) ? stored : chosen;
}

}  // namespace

PageSetupDialog::PageSetupDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PAGE_SETUP"));
  setWindowTitle(QStringLiteral("Page setup"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  width_ = NewSizeBox(this, 101);
  height_ = NewSizeBox(this, 102);
  left_ = NewSizeBox(this, 103);
  top_ = NewSizeBox(this, 104);
  auto label = [this](const char* text, QLineEdit* buddy) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    if (buddy != nullptr) l->setBuddy(buddy);
    return l;
  };

  // The frame's size on the left, its margins on the right, each under its heading.
  auto* grid = new QGridLayout;
  grid->addWidget(label("Size of frame [cm]:", nullptr), 0, 0, 1, 2);
  grid->addWidget(label("width", width_), 1, 0);
  grid->addWidget(width_, 1, 1);
  grid->addWidget(label("height", height_), 2, 0);
  grid->addWidget(height_, 2, 1);
  grid->setColumnMinimumWidth(2, fontMetrics().averageCharWidth() * 3);
  grid->addWidget(label("Margins [cm]:", nullptr), 0, 3, 1, 2);
  grid->addWidget(label("left", left_), 1, 3);
  grid->addWidget(left_, 1, 4);
  grid->addWidget(label("top", top_), 2, 3);
  grid->addWidget(top_, 2, 4);

  auto* choices = new QHBoxLayout;
  const std::pair<int, const char*> kChoiceButtons[] = {{kFontButton, "&Select font"},
                                                        {kLineColourButton, "&Line color"}};
  for (const auto& [id, text] : kChoiceButtons) {
    auto* button = new QPushButton(QString::fromLatin1(text), this);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false);
    choices->addWidget(button);
    if (id == kFontButton) {
      connect(button, &QPushButton::clicked, this, &PageSetupDialog::ChooseFont);
    } else {
      connect(button, &QPushButton::clicked, this, &PageSetupDialog::ChooseLineColour);
    }
  }
  choices->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addLayout(choices);
  layout->addWidget(MakeDialogButtons(this));
  setValues(committed_);
  width_->setFocus();
  FitDialog(this);
}

void PageSetupDialog::setValues(const PageLayout& layout) {
  committed_ = layout;
  edited_ = layout;
  const PageSetupTexts shown = PageSetupFieldsOf(layout);
  width_->setText(Shown(shown.frameWidth));
  height_->setText(Shown(shown.frameHeight));
  left_->setText(Shown(shown.marginLeft));
  top_->setText(Shown(shown.marginTop));
  width_->selectAll();
}

void PageSetupDialog::accept() {
  committed_ = AcceptPageSetup(edited_, {Typed(width_), Typed(height_), Typed(left_), Typed(top_)});
  QDialog::accept();
}

void PageSetupDialog::ChooseFont() {
  QFontDialog dialog(this);
  dialog.setObjectName(QString::fromLatin1(kFontDialogName));
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  QFont shown = ToQFont(edited_.printFont);
  // The dialog lists only the faces the system has and shows any other as its own default face; a
  // stored face the system lacks ("Times New Roman") is shown as the face that prints in its place.
  shown.setFamily(QFontInfo(shown).family());
  dialog.setCurrentFont(shown);
  // The font as the dialog shows it (its nearest face and size): what the user did not change.
  const QFont offered = dialog.currentFont();
  if (dialog.exec() != QDialog::Accepted) return;
  edited_.printFont = WithChosenFont(edited_.printFont, offered, dialog.selectedFont());
  if (const auto colour = ChooseColour(this, edited_.printTextColour, QStringLiteral("Text color"),
                                       kTextColourDialogName)) {
    edited_.printTextColour = *colour;
  }
}

void PageSetupDialog::ChooseLineColour() {
  if (const auto colour = ChooseColour(this, edited_.printLineColour, QStringLiteral("Line color"),
                                       kLineColourDialogName)) {
    edited_.printLineColour = *colour;
  }
}

bool RunPageSetup(QWidget* owner, PageLayout& target) {
  PageSetupDialog dialog(owner);
  dialog.setValues(target);
  if (dialog.exec() != QDialog::Accepted) return false;
  target = dialog.values();
  return true;
}

}  // namespace quellaris
