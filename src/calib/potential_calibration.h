// PotentialCalibration: the zero and gain of each potential range from potentials the user measures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "calib/calibration_record.h"
#include "calib/calibration_texts.h"
#include "settings/real48.h"

namespace quellaris {

class DacDriver;
class OmbrDriver;

// What a potential calibration may store for a range, bounded as the current calibration bounds
// its gain (a full-scale reading of 0.6 .. 1.7 V where 1 V is due): the range's own gain, the
// inverse of the stored correction, within 0.6 .. 1.7, and the zero within a tenth of the range's
// full scale. Beyond them lies a typing slip (80.0 for 800) or a fault, never a calibration, and
// storing it would put many times the method's potential on the cell.
bool PotentialGainInBounds(long double gain);
bool PotentialZeroInBounds(long double zeroVolts, long double fullScaleVolts);

// One entry of a calibration dialog's range list: the driver's range number and its name.
struct CalibrationRangeEntry {
  std::uint8_t range = 0;
  std::string name;  // driver text (Windows-1252)
};

// The procedure behind CALIBR_POTENTIAL and `quellaris calibrate potential`, on an instrument that
// is already open. It works on a copy of the calibration; the caller takes workingCopy() on OK.
// The user works range by range: the zero step puts out 0 V, the range step 80 % of full scale;
// the user measures the real potential at the electrodes, and Execute corrects the zero or the
// gain so that the corrected test point is put out at once.
class PotentialCalibration {
 public:
  PotentialCalibration(DacDriver& dac, OmbrDriver& ombr, const CalibrationRecord& calibration);

  // The ranges whose full scale lies below the potentiostat's limit, in range order. Ranges the
  // record has no room for (above 7) are not offered. May be empty: then nothing is put out and
  // Execute does nothing.
  const std::vector<CalibrationRangeEntry>& ranges() const { return ranges_; }

  // The potentiostat switched for the calibration (two electrodes, the cell connected) and the
  // corrected 0 V put out on the first offered range, in the zero step.
  void Initialise();

  // The zero and gain boxes' texts into the working copy for the current range; a text that is not
  // a number leaves its value as it was. InvalidPotential: a box holds a number outside the bounds
  // above, which is not stored either (a box that still shows the stored value is no new answer).
  CalibrationProblem StoreBoxes(std::string_view zeroText, std::string_view gainText);
  // Another list entry, or the same again: the test point of the current step is put out anew.
  void ChooseRange(std::size_t entry);
  // The zero (true) or range (false) step, then its test point put out.
  void ChooseStep(bool zeroStep);

  // Computes the correction from the measured potential in millivolts and puts out the corrected
  // test point. InvalidPotential: not a number, 0 in the range step, or a correction outside the
  // bounds above; nothing is changed.
  CalibrationProblem Execute(std::string_view measuredMillivolts);

  // "0" in the zero step, 80 % of full scale in whole millivolts ("800") in the range step.
  std::string StepTestText() const;
  // The test point as last put out, in millivolts, as the Real potential box shows it.
  const std::string& testText() const { return testText_; }
  // The current range's zero and gain as their boxes show them; empty when no range is offered.
  std::string ZeroText() const;
  std::string GainText() const;

  const CalibrationRecord& workingCopy() const { return workingCopy_; }
  std::uint8_t range() const { return range_; }
  // The list entry of the current range; 0 when there is none.
  std::size_t entry() const { return entry_; }
  bool zeroStep() const { return zeroStep_; }
  const Real48& testPotential() const { return testPotential_; }

 private:
  void PutOutTestPoint(const std::string& text);
  // The current range's full scale in volts.
  long double FullScale() const;

  DacDriver& dac_;
  OmbrDriver& ombr_;
  CalibrationRecord workingCopy_;
  std::vector<CalibrationRangeEntry> ranges_;
  std::uint8_t range_ = 0;
  std::size_t entry_ = 0;
  bool zeroStep_ = true;
  Real48 testPotential_;
  std::string testText_ = "0";
};

}  // namespace quellaris
