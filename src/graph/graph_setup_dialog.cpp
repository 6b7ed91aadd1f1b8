/*
 * Edits a graph style (mark type, grid partition and colours) beside a small preview. Two copies
 * of the style keep Cancel from having an effect: radio buttons and colour choices change
 * editedStyle_ and redraw the preview, while committed_ changes only in setValues and accept. The
 * partition stays text in its box until OK, so typing a number does not touch editedStyle_.
 * RunGraphSetup writes to the caller's style only after OK.
 */
#include "graph/graph_setup_dialog.h"

#include <array>

#include <QButtonGroup>
#include <QColorDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "graph/graph_dialog_rules.h"
#include "platform/dialog_buttons.h"
#include "platform/qt_canvas.h"
#include "platform/text_codec.h"

namespace quellaris {

GraphSetupDialog::GraphSetupDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("GRAPH_SETUP"));
  setWindowTitle(QStringLiteral("Graph setup"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setModal(true);

  auto* markGroup = new QGroupBox(QStringLiteral("Mark type"), this);
  markGroup->setObjectName(QStringLiteral("102"));
  auto* markLayout = new QVBoxLayout(markGroup);
  marks_ = new QButtonGroup(this);
  const char* const kMarkTexts[] = {"none", "dots", "dash line", "solid line"};
  for (int id = kFirstMarkRadio; id <= kLastMarkRadio; ++id) {
    auto* radio = new QRadioButton(QString::fromLatin1(kMarkTexts[id - kFirstMarkRadio]), markGroup);
    radio->setObjectName(QString::number(id));
    marks_->addButton(radio, id);
    markLayout->addWidget(radio);
  }
  // idClicked comes from user clicks, not from setChecked. Filling the dialog in setValues
  // therefore writes no mark style back, and a stored number without a button survives until the
  // user picks one.
  connect(marks_, &QButtonGroup::idClicked, this, [this](int id) {
    if (const std::optional<std::int16_t> style = MarkStyleOfRadio(id)) editedStyle_.markStyle = *style;
    DrawPreview();
  });

  // The partition sits in a black frame of its own below the mark types.
  auto* partitionFrame = new QFrame(this);
  partitionFrame->setFrameShape(QFrame::Box);
  QPalette framePalette = partitionFrame->palette();
  framePalette.setColor(QPalette::WindowText, Qt::black);
  partitionFrame->setPalette(framePalette);
  auto* partitionLayout = new QVBoxLayout(partitionFrame);
  auto* partitionLabel = new QLabel(QStringLiteral("Axis partition"), partitionFrame);
  partition_ = new QLineEdit(partitionFrame);
  partition_->setObjectName(QStringLiteral("101"));
  partition_->setMaxLength(static_cast<int>(kGraphDialogFieldLimit));
  partitionLabel->setBuddy(partition_);
  partitionLayout->addWidget(partitionLabel);
  partitionLayout->addWidget(partition_);

  auto* colourGroup = new QGroupBox(QStringLiteral("Colors"), this);
  colourGroup->setObjectName(QStringLiteral("110"));
  auto* colourLayout = new QHBoxLayout(colourGroup);
  preview_ = new QLabel(colourGroup);
  preview_->setObjectName(QString::fromLatin1(kPreviewName));
  preview_->setFixedSize(kPreviewRect.right - kPreviewRect.left, kPreviewRect.bottom - kPreviewRect.top);
  colourLayout->addWidget(preview_, 0, Qt::AlignTop);
  auto* buttons = new QVBoxLayout;
  struct ColourButton {
    int id;
    const char* text;
    ColourRef GraphStyle::*colour;
  };
  const ColourButton kColourButtons[] = {{107, "&Line", &GraphStyle::curveColour},
                                         {108, "&Mark", &GraphStyle::markColour},
                                         {109, "&Background", &GraphStyle::backgroundColour}};
  for (const ColourButton& b : kColourButtons) {
    auto* button = new QPushButton(QString::fromLatin1(b.text), colourGroup);
    button->setObjectName(QString::number(b.id));
    // A push button in a dialog is auto-default unless told otherwise: with the focus on it, Enter
    // would open the colour dialog.
    button->setAutoDefault(false);
    // The lambda keeps its own copy of the member pointer, as the table is a local that is gone by
    // the time of a click.
    connect(button, &QPushButton::clicked, this, [this, colour = b.colour] { ChooseColour(colour); });
    buttons->addWidget(button);
  }
  buttons->addStretch(1);
  colourLayout->addLayout(buttons);

  auto* left = new QVBoxLayout;
  left->addWidget(markGroup);
  left->addWidget(partitionFrame);
  left->addStretch(1);
  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addWidget(colourGroup, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(MakeDialogButtons(this));

  // Until the first drawing the preview shows the plain dialog background.
  previewTimer_ = new QTimer(this);
  previewTimer_->setSingleShot(true);
  previewTimer_->setInterval(kPreviewDelayMs);
  connect(previewTimer_, &QTimer::timeout, this, &GraphSetupDialog::DrawPreview);

  // This needs the radio buttons, the partition box and the preview label to exist already. The
  // label has no pixmap yet, so nothing is drawn here.
  setValues(committed_);
  partition_->setFocus();
  FitDialog(this);
}

void GraphSetupDialog::setValues(const GraphStyle& style) {
  committed_ = style;
  editedStyle_ = style;
  partition_->setText(QString::number(style.axisPartition));
  partition_->selectAll();
  if (const std::optional<int> id = MarkRadioOf(style.markStyle)) {
    marks_->button(*id)->setChecked(true);
  } else {
    // An exclusive group keeps one button checked; clearing them all needs it lifted for a moment.
    marks_->setExclusive(false);
    for (QAbstractButton* radio : marks_->buttons()) radio->setChecked(false);
    marks_->setExclusive(true);
  }
  // A preview already drawn follows the new values at once.
  if (!preview_->pixmap().isNull()) DrawPreview();
}

void GraphSetupDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first showing starts the delayed drawing; a dialog hidden and shown again keeps the
  // pixmap it has.
  if (!opened_) previewTimer_->start();
  opened_ = true;
}

void GraphSetupDialog::accept() {
  // The typed number joins the edited style only here. When it is refused, say 1 or 256,
  // committed_ and editedStyle_ both stay as they were and the dialog remains open for another
  // try.
  const std::optional<GraphStyle> committed =
      AcceptGraphSetup(editedStyle_, Utf8ToWindows1252(partition_->text().toStdString()));
  if (!committed) {
    ShowEntryWarning(this, QStringLiteral("Invalid value of parts"), kInvalidBoxName);
    return;
  }
  committed_ = *committed;
  QDialog::accept();
}

void GraphSetupDialog::ChooseColour(ColourRef GraphStyle::*colour) {
  // The colour dialog's custom colours are one set for the whole program; they are loaded from
  // the edited style for each choice and taken back afterwards, so the style carries them.
  // A stored colour is taken back only where the user changed it: the stored number may carry
  // bits above the colour that a round trip through the dialog would drop.
  std::array<QRgb, 16> offered{};
  // The loop stops at 16, the size of offered, even if Qt has more custom colour slots. offered
  // keeps each colour as the dialog gets it, for the comparison afterwards.
  for (int i = 0; i < QColorDialog::customCount() && i < 16; ++i) {
    offered[i] = ToQColor(editedStyle_.customColours[i]).rgb();
    QColorDialog::setCustomColor(i, QColor(offered[i]));
  }
  QColorDialog dialog(ToQColor(editedStyle_.*colour), this);
  dialog.setObjectName(QString::fromLatin1(kColourDialogName));
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  const bool chosen = dialog.exec() == QDialog::Accepted;
  // This runs after Cancel as well: custom colours changed in the colour dialog stay in the edited
  // style, whereas the selected colour is taken only after OK. Both reach committed_ only if this
  // dialog is then accepted.
  for (int i = 0; i < QColorDialog::customCount() && i < 16; ++i) {
    const QColor now = QColorDialog::customColor(i);
    if (now.rgb() != offered[i]) editedStyle_.customColours[i] = FromQColor(now);
  }
  if (chosen) editedStyle_.*colour = FromQColor(dialog.selectedColor());
  DrawPreview();
}

void GraphSetupDialog::DrawPreview() {
  // A click may draw the preview before the delay is over; stopping the timer spares a second
  // drawing.
  previewTimer_->stop();
  const qreal ratio = devicePixelRatioF();
  // The image is sized in device pixels but drawn in logical ones: at a ratio of 1.5 the 98 x 90
  // label gets 147 x 135 pixels. The ratio has to be set before the canvas is opened, so that
  // DrawStylePreview can still work in 98 x 90.
  QImage image(preview_->size() * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(palette().color(QPalette::Window));
  {
    QtCanvas canvas(&image, font());
    DrawStylePreview(canvas, editedStyle_);
  }
  preview_->setPixmap(QPixmap::fromImage(image));
}

bool RunGraphSetup(QWidget* owner, GraphStyle& target) {
  GraphSetupDialog dialog(owner);
  dialog.setValues(target);
  if (dialog.exec() != QDialog::Accepted) return false;
  target = dialog.values();
  return true;
}

}  // namespace quellaris
