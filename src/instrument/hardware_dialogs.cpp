#include "instrument/hardware_dialogs.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "instrument/instrument.h"
#include "platform/dialog_buttons.h"
#include "platform/text_codec.h"

namespace quellaris {

namespace {

// The dialogs' text buffers hold 20 characters; a longer driver text is cut to them.
QString Shown(const std::string& driverText) {
  // The cut is made on the Windows-1252 bytes, where one byte is one character. After the
  // conversion a character can take several bytes, and a cut could split it.
  return QString::fromStdString(Windows1252ToUtf8(std::string_view(driverText).substr(0, 20)));
}

}  // namespace

AdcInputDialog::AdcInputDialog(AdcDriver& adc, std::uint8_t adcInput, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ADC_INPUT"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowTitle(Shown(adc.AdcIdent()));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select input"), this));
  list_ = new QComboBox(this);
  list_->setObjectName(QStringLiteral("101"));
  first_ = adc.AdcFirstInput();
  const std::uint8_t last = adc.AdcLastInput();
  // The counter is an int so that the loop also ends when the last input is 255; an 8-bit counter
  // would wrap to 0 and go on.
  for (int k = first_; k <= last; ++k) list_->addItem(Shown(adc.AdcInputName(static_cast<std::uint8_t>(k))));
  // With a first input of 1, stored input 3 becomes entry 2, and stored input 0 becomes -1. The
  // index is set to -1 explicitly for an unknown input, because a combo box selects its first
  // entry by itself once items are added.
  const int entry = static_cast<int>(adcInput) - first_;
  list_->setCurrentIndex(entry >= 0 && entry < list_->count() ? entry : -1);
  layout->addWidget(list_);
  layout->addWidget(MakeDialogButtons(this));
  // The caption is the driver's, and may be far wider than the list.
  FitDialog(this);
}

std::optional<std::uint8_t> AdcInputDialog::chosenInput() const {
  if (list_->currentIndex() < 0) return std::nullopt;
  // Undoes the constructor's subtraction: entry 2 with a first input of 1 is input 3 again.
  return static_cast<std::uint8_t>(list_->currentIndex() + first_);
}

ModuleTestDialog::ModuleTestDialog(Instrument& instrument, QWidget* parent) : QDialog(parent), instrument_(instrument) {
  setObjectName(QStringLiteral("DEVICE_TEST_0"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowTitle(QStringLiteral("Test of modules used"));
  auto* layout = new QVBoxLayout(this);
  auto* frame = new QFrame(this);
  frame->setFrameShape(QFrame::Box);
  auto* grid = new QGridLayout(frame);
  const char* rows[] = {"ADC module:", "DAC module:", "OMBR module:", "Timer module:"};
  for (int row = 0; row < 4; ++row) {
    grid->addWidget(new QLabel(QString::fromLatin1(rows[row]), frame), row, 0);
    for (int column = 0; column < 2; ++column) {
      auto* field = new QLabel(frame);
      // Names run from 101 to 108 row by row, in step with the index in fields_: row 2 has 105 and
      // 106, kept at 4 and 5.
      field->setObjectName(QString::number(101 + 2 * row + column));
      grid->addWidget(field, row, 1 + column);
      fields_[2 * row + column] = field;
    }
  }
  // Room for the 20 characters a driver text is cut to, and for "not ready", before the first
  // tick fills the fields; a wider text widens its column when it comes.
  const int letter = fontMetrics().averageCharWidth();
  grid->setColumnMinimumWidth(1, letter * 20);
  grid->setColumnMinimumWidth(2, letter * 9);
  layout->addWidget(frame);
  layout->addWidget(MakeDialogButtons(this, false));
  FitDialog(this);
  // The fields stay empty until the first tick.
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMilliseconds);
  connect(timer_, &QTimer::timeout, this, &ModuleTestDialog::Refresh);
  timer_->start();
}

// Runs on the dialog's own thread, so a driver that is slow to answer holds up the window for that
// long.
void ModuleTestDialog::Refresh() {
  Instrument& in = instrument_;
  // The order must match the row labels in the constructor, since an answer finds its field by row
  // number alone.
  const std::pair<std::string, bool> rows[] = {{in.adc->AdcIdent(), in.adc->AdcPresent()},
                                               {in.dac->DacIdent(), in.dac->DacPresent()},
                                               {in.ombr->OmbrIdent(), in.ombr->OmbrPresent()},
                                               {in.timer->TimerIdent(), in.timer->TimerPresent()}};
  for (int row = 0; row < 4; ++row) {
    fields_[2 * row]->setText(Shown(rows[row].first));
    fields_[2 * row + 1]->setText(rows[row].second ? QStringLiteral("OK") : QStringLiteral("not ready"));
  }
}

}  // namespace quellaris
