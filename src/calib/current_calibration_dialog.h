// CurrentCalibrationDialog: "CALIBR_CURRENT", the zero and gain of the current ranges.
#pragma once

#include <QPointer>

#include <thread>

#include "calib/calibration_dialog.h"
#include "calib/current_calibration.h"

class QCloseEvent;
class QComboBox;
class QLabel;
class QRadioButton;
class QWidget;

namespace quellaris {

struct Instrument;

// Works on an instrument the caller has opened, with the ADC on the current input, and releases
// after the dialog. Execute measures on a thread of its own (200 ms and 2000 readings, twice for
// a full calibration): meanwhile the dialog repaints and shows "Processing ..." under a busy
// cursor, but takes no input and cannot be closed, and nothing else touches the instrument.
class CurrentCalibrationDialog : public CalibrationDialog {
  Q_OBJECT
 public:
  // Under the boxes in a full calibration, while the potential range of its 1 V is not calibrated.
  static constexpr const char* kPotentialNoteName = "potential-note";

  CurrentCalibrationDialog(Instrument& instrument, const CalibrationRecord& calibration,
                           CalibrationDialogHooks hooks = {}, QWidget* parent = nullptr,
                           CalibrationWait wait = WaitMoreThan);
  // Waits for a measurement still running (the dialog may be torn down by the program ending).
  ~CurrentCalibrationDialog() override;

  const CalibrationRecord& workingCopy() const override { return calibration_.workingCopy(); }
  bool measuring() const { return worker_.joinable(); }

 public slots:
  void accept() override;
  void reject() override;

 protected:
  void StoreValueBoxes() override;
  void Execute() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // What controls 101, 102 and 104 do, whichever of them the user clicked.
  void OnStepOrRange();
  void ShowValues();
  void ShowPotentialNote();
  void SetMeasuring(bool measuring);
  // On the dialog's thread once the measurement has ended.
  void FinishMeasuring();

  CurrentCalibration calibration_;
  QWidget* body_ = nullptr;  // every control; the heading stays outside
  QComboBox* ranges_ = nullptr;
  QRadioButton* zeroOnly_ = nullptr;
  QRadioButton* full_ = nullptr;
  QLineEdit* resistor_ = nullptr;
  QLineEdit* zero_ = nullptr;
  QLineEdit* gain_ = nullptr;
  QLabel* potentialNote_ = nullptr;

  std::thread worker_;
  CalibrationProblem measured_ = CalibrationProblem::None;  // written by the worker before it ends
  QPointer<QWidget> focusBefore_;
  bool busyCursor_ = false;
};

}  // namespace quellaris
