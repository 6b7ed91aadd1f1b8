#include "calib/potential_calibration.h"

#include <optional>

#include "instrument/dac_driver.h"
#include "instrument/ombr_driver.h"
#include "settings/format_fixed.h"
#include "settings/quantity.h"

namespace quellaris {

namespace {

// The current range the potentiostat is set to while its potential is measured: 100 uA.
constexpr long double kCalibrationCurrentRange = 1.0E-4L;
constexpr std::uint8_t kTwoElectrodes = 2;

// The range's gain may lie within these, as the current calibration's full-scale reading must;
// the stored correction is its inverse. The zero may be up to this share of the full scale.
constexpr long double kLowestRangeGain = 0.6L;
constexpr long double kHighestRangeGain = 1.7L;
constexpr long double kLargestZeroShare = 0.1L;

// A corrected value goes into the record only when a Real48 can hold it: a gain of 0 typed into
// the Cal box would otherwise turn the next zero into an infinity.
bool Store(Real48& field, long double value) {
  const auto stored = Real48::FromValue(value);
  if (!stored) return false;
  field = *stored;
  return true;
}

}  // namespace

bool PotentialGainInBounds(long double gain) {
  // Written so that a NaN is out of bounds too.
  return gain >= 1.0L / kHighestRangeGain && gain <= 1.0L / kLowestRangeGain;
}

bool PotentialZeroInBounds(long double zeroVolts, long double fullScaleVolts) {
  return zeroVolts >= -kLargestZeroShare * fullScaleVolts && zeroVolts <= kLargestZeroShare * fullScaleVolts;
}

PotentialCalibration::PotentialCalibration(DacDriver& dac, OmbrDriver& ombr, const CalibrationRecord& calibration)
    : dac_(dac), ombr_(ombr), workingCopy_(calibration) {
  const std::uint8_t first = dac_.DacFirstRange();
  const std::uint8_t last = dac_.DacLastRange();
  const long double limit = ombr_.OmbrPotentialLimit().Value();
  // Each entry keeps its own range number, so a range above the limit between two below it does
  // not shift the entries after it onto the wrong range.
  for (unsigned i = first; i <= last && i < kCalibrationRanges; ++i) {
    const auto range = static_cast<std::uint8_t>(i);
    if (dac_.DacRangeSpan(range).Value() < limit) ranges_.push_back({range, dac_.DacRangeName(range)});
  }
  range_ = ranges_.empty() ? first : ranges_.front().range;
}

void PotentialCalibration::Initialise() {
  zeroStep_ = true;
  testText_.assign(1, '0');  // assigned from a literal, GCC 12 warns of an overlap that cannot happen
  testPotential_ = Real48{};
  entry_ = 0;
  if (ranges_.empty()) return;
  range_ = ranges_.front().range;
  ombr_.OmbrSelectRangeFor(Real48::FromValueOrZero(kCalibrationCurrentRange));
  ombr_.OmbrDisconnect();
  ombr_.OmbrPrepare();
  ombr_.OmbrSetElectrodes(kTwoElectrodes);
  ombr_.OmbrConnect();
  dac_.DacSelectRange(range_);
  dac_.DacSetOutput(Real48::FromValueOrZero(PotentialOutputValue(workingCopy_, 0.0L, range_)));
}

CalibrationProblem PotentialCalibration::StoreBoxes(std::string_view zeroText, std::string_view gainText) {
  if (ranges_.empty()) return CalibrationProblem::None;
  CalibrationProblem problem = CalibrationProblem::None;
  // A box that shows what is stored says nothing new, even where a file brought a value beyond
  // the bounds: the range step can still correct it.
  if (const auto zero = ReadBoxNumber(zeroText, kCalibrationValueChars); zero && zeroText != ZeroText()) {
    if (PotentialZeroInBounds(*zero, FullScale())) {
      (void)Store(workingCopy_.potentialZero[range_], *zero);
    } else {
      problem = CalibrationProblem::InvalidPotential;
    }
  }
  if (const auto gain = ReadBoxNumber(gainText, kCalibrationValueChars); gain && gainText != GainText()) {
    if (PotentialGainInBounds(*gain)) {
      (void)Store(workingCopy_.potentialGain[range_], *gain);
    } else {
      problem = CalibrationProblem::InvalidPotential;
    }
  }
  return problem;
}

long double PotentialCalibration::FullScale() const { return dac_.DacRangeSpan(range_).Value(); }

void PotentialCalibration::ChooseRange(std::size_t entry) {
  if (entry >= ranges_.size()) return;
  entry_ = entry;
  range_ = ranges_[entry].range;
  PutOutTestPoint(StepTestText());
}

void PotentialCalibration::ChooseStep(bool zeroStep) {
  zeroStep_ = zeroStep;
  if (ranges_.empty()) return;
  PutOutTestPoint(StepTestText());
}

std::string PotentialCalibration::StepTestText() const {
  if (zeroStep_ || ranges_.empty()) return "0";
  return FormatFixed(FullScale() * 800.0L, 0, 0);
}

void PotentialCalibration::PutOutTestPoint(const std::string& text) {
  testText_ = text;
  dac_.DacSelectRange(range_);
  testPotential_ = Real48::FromValueOrZero(ReadBoxNumber(text, kMeasuredPotentialChars).value_or(0.0L) / 1000.0L);
  dac_.DacSetOutput(Real48::FromValueOrZero(PotentialOutputValue(workingCopy_, testPotential_.Value(), range_)));
}

CalibrationProblem PotentialCalibration::Execute(std::string_view measuredMillivolts) {
  if (ranges_.empty()) return CalibrationProblem::None;
  const auto millivolts = ReadBoxNumber(measuredMillivolts, kMeasuredPotentialChars);
  if (!millivolts) return CalibrationProblem::InvalidPotential;
  const long double measured = *millivolts / 1000.0L;
  if (!zeroStep_ && measured == 0) return CalibrationProblem::InvalidPotential;

  if (zeroStep_) {
    Real48& zero = workingCopy_.potentialZero[range_];
    const long double corrected = zero.Value() + measured / workingCopy_.potentialGain[range_].Value();
    if (!PotentialZeroInBounds(corrected, FullScale()) || !Store(zero, corrected)) {
      return CalibrationProblem::InvalidPotential;
    }
  } else {
    Real48& gain = workingCopy_.potentialGain[range_];
    const long double corrected = gain.Value() * testPotential_.Value() / measured;
    if (!PotentialGainInBounds(corrected) || !Store(gain, corrected)) return CalibrationProblem::InvalidPotential;
  }
  PutOutTestPoint(StepTestText());
  return CalibrationProblem::None;
}

std::string PotentialCalibration::ZeroText() const {
  return ranges_.empty() ? std::string() : CalibrationValueText(workingCopy_.potentialZero[range_].Value());
}

std::string PotentialCalibration::GainText() const {
  return ranges_.empty() ? std::string() : CalibrationValueText(workingCopy_.potentialGain[range_].Value());
}

}  // namespace quellaris
