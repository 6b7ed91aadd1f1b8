// The ADC input dialog and the module test: direct looks at the instrument outside a run.
#pragma once

#include <QDialog>

#include <cstdint>
#include <optional>

class QComboBox;
class QLabel;
class QTimer;

namespace quellaris {

class AdcDriver;
struct Instrument;

// "ADC_INPUT": chooses the ADC input that runs measure. Neither dialog claims the instrument;
// both only ask what the drivers answer while another program holds the modules.
class AdcInputDialog : public QDialog {
  Q_OBJECT
 public:
  AdcInputDialog(AdcDriver& adc, std::uint8_t adcInput, QWidget* parent = nullptr);
  // The chosen input; empty when no entry is selected (a stored input the driver does not have),
  // in which case OK keeps the stored one.
  std::optional<std::uint8_t> chosenInput() const;

 private:
  QComboBox* list_ = nullptr;
  std::uint8_t first_ = 0;
};

// "DEVICE_TEST_0": the identification and presence of the four modules, refreshed every 400 ms.
class ModuleTestDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kRefreshMilliseconds = 400;
  ModuleTestDialog(Instrument& instrument, QWidget* parent = nullptr);
  // Refreshes all eight fields now (the timer does it every 400 ms).
  void Refresh();

 private:
  Instrument& instrument_;
  QLabel* fields_[8] = {};
  QTimer* timer_ = nullptr;
};

}  // namespace quellaris
