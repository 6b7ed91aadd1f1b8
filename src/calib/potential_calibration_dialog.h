// PotentialCalibrationDialog: "CALIBR_POTENTIAL", the zero and gain of the potential ranges.
#pragma once

#include "calib/calibration_dialog.h"
#include "calib/potential_calibration.h"

class QComboBox;
class QRadioButton;

namespace quellaris {

struct Instrument;

// Works on an instrument the caller has opened and releases after the dialog: it puts out the
// test points while it is open. The user measures the real potential, types it into box 103 and
// presses Execute, which corrects the zero (step 101) or the gain (step 102) of the chosen range.
class PotentialCalibrationDialog : public CalibrationDialog {
  Q_OBJECT
 public:
  PotentialCalibrationDialog(Instrument& instrument, const CalibrationRecord& calibration,
                             CalibrationDialogHooks hooks = {}, QWidget* parent = nullptr);

  const CalibrationRecord& workingCopy() const override { return calibration_.workingCopy(); }

  void accept() override;

 protected:
  void StoreValueBoxes() override;
  void Execute() override;

 private:
  // The Zero and Cal boxes stored; false when a value was refused, which the user has been shown.
  bool StoreTypedValues();
  // What controls 101, 102 and 104 do, whichever of them the user clicked.
  void OnStepOrRange(int control);
  void ShowValues();

  PotentialCalibration calibration_;
  QComboBox* ranges_ = nullptr;
  QRadioButton* zeroStep_ = nullptr;
  QRadioButton* rangeStep_ = nullptr;
  QLineEdit* measured_ = nullptr;
  QLineEdit* zero_ = nullptr;
  QLineEdit* gain_ = nullptr;
};

}  // namespace quellaris
