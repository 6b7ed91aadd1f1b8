#include "print/description_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/dialog_buttons.h"
#include "platform/text_codec.h"

namespace quellaris {

namespace {

constexpr int kFirstBox = 101;
constexpr int kLabelledLines = 4;
const char* const kLabels[kLabelledLines] = {"Date:", "Time:", "Name:", "Operator:"};
// Wide enough for a line of ordinary text before it has to scroll.
constexpr int kBoxWidthInCharacters = 52;

}  // namespace

DescriptionDialog::DescriptionDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("DESCRIPTION_0"));
  setWindowTitle(QStringLiteral("Measurement description"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  auto* grid = new QGridLayout;
  for (std::size_t i = 0; i < kDescriptionLines; ++i) {
    auto* box = new QLineEdit(this);
    box->setObjectName(QString::number(kFirstBox + static_cast<int>(i)));
    // Typing stops where the record's line ends; OK still cuts whatever gets longer.
    box->setMaxLength(static_cast<int>(DescriptionLine::kCapacity));
    boxes_[i] = box;
    const int row = static_cast<int>(i);
    if (i < kLabelledLines) {
      auto* label = new QLabel(QString::fromLatin1(kLabels[i]), this);
      label->setBuddy(box);
      grid->addWidget(label, row, 0);
      grid->addWidget(box, row, 1);
    } else {
      grid->addWidget(box, row, 0, 1, 2);
    }
  }
  boxes_[0]->setMinimumWidth(boxes_[0]->fontMetrics().averageCharWidth() * kBoxWidthInCharacters);
  grid->setColumnStretch(1, 1);

  unstorableNote_ = new QLabel(this);
  unstorableNote_->setObjectName(QString::fromLatin1(kUnstorableNoteName));
  unstorableNote_->setWordWrap(true);
  unstorableNote_->hide();
  for (QLineEdit* box : boxes_) connect(box, &QLineEdit::textChanged, this, [this] { UpdateUnstorableNote(); });

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(unstorableNote_);
  layout->addWidget(MakeDialogButtons(this));
  boxes_[0]->setFocus();
  FitDialog(this);
}

void DescriptionDialog::setValues(const DescriptionLines& lines) {
  lines_ = lines;
  for (std::size_t i = 0; i < kDescriptionLines; ++i) {
    boxes_[i]->setText(QString::fromStdString(Windows1252ToUtf8(lines[i].view())));
    boxes_[i]->setCursorPosition(0);
  }
}

void DescriptionDialog::UpdateUnstorableNote() {
  // The lines are stored in Windows-1252, the character set of the files and of every other
  // program that reads them; what is not in it is stored as "?".
  std::string all;
  for (const QLineEdit* box : boxes_) all += box->text().toStdString();
  const std::vector<std::string> lost = CharactersOutsideWindows1252(all);
  if (lost.empty()) {
    unstorableNote_->hide();
    unstorableNote_->clear();
    return;
  }
  QStringList shown;
  for (const std::string& c : lost) shown << QString::fromStdString(c);
  unstorableNote_->setText(
      QStringLiteral("These characters cannot be stored and will become \"?\": %1").arg(shown.join(QLatin1Char(' '))));
  unstorableNote_->show();
}

void DescriptionDialog::accept() {
  for (std::size_t i = 0; i < kDescriptionLines; ++i) {
    const std::string typed = Utf8ToWindows1252(boxes_[i]->text().toStdString());
    // A line left as it was keeps its bytes, also any a file held after its end.
    if (typed != lines_[i].view()) lines_[i].Set(typed);
  }
  QDialog::accept();
}

bool RunDescriptionDialog(QWidget* owner, DescriptionLines& target) {
  DescriptionDialog dialog(owner);
  dialog.setValues(target);
  if (dialog.exec() != QDialog::Accepted) return false;
  target = dialog.values();
  return true;
}

}  // namespace quellaris
