/*
 * Finds the zero and the gain of one current range at a time by driving the DAC, switching the
 * cell and averaging ADC readings, with the results going into a private copy of the calibration
 * record. Initialise and Choose set the range that the boxes, the resistor check and the
 * measurement then share. In a full calibration CheckResistor leaves a ratio behind that Measure
 * divides by, so it has to pass for the chosen range before Measure runs.
 */
#include "calib/current_calibration.h"

#include <chrono>
#include <thread>

#include "instrument/adc_driver.h"
#include "instrument/dac_driver.h"
#include "instrument/ombr_driver.h"
#include "settings/quantity.h"

namespace quellaris {

namespace {

constexpr int kPresenceCallsPerReading = 10;
constexpr std::uint8_t kTwoElectrodes = 2;
// The DAC range is chosen for a little more than the potential it will put out.
constexpr long double kZeroRangeVolts = 0.1L;
constexpr long double kFullScaleRangeVolts = 1.1L;
constexpr long double kFullScaleVolts = 1.0L;
// The resistor must lie within these times the one the range needs, and the full-scale reading
// (about 1 V for a range whose monitor gives 1 V at full scale) within these volts.
constexpr long double kLowestRatio = 0.67L;
constexpr long double kHighestRatio = 1.5L;
// A resistor that passes the ratio check puts 1 / 1.5 = 0.67 V to 1 / 0.67 = 1.49 V on an exact
// monitor, so this window leaves room for error on both sides.
constexpr long double kLowestReading = 0.6L;
constexpr long double kHighestReading = 1.7L;

}  // namespace

// sleep_for waits at least the time it is given, so the added millisecond makes the wait strictly
// longer than asked: 200 becomes 201.
void WaitMoreThan(int milliseconds) {
  // Sleeping rather than polling the clock: nothing happens meanwhile either way, and a sleep
  // leaves the processor to the rest of the program.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds + 1));
}

long double AveragedReading(AdcDriver& adc, OmbrDriver& ombr) {
  Real48 sum;
  for (int k = 0; k < kAveragedReadings; ++k) {
    for (int call = 0; call < kPresenceCallsPerReading; ++call) (void)ombr.OmbrPresent();
    adc.AdcTrigger();
    sum = Real48::FromValueOrZero(sum.Value() + adc.AdcReadVolts().Value());
  }
  return sum.Value() / kAveragedReadings;
}

CurrentCalibration::CurrentCalibration(AdcDriver& adc, DacDriver& dac, OmbrDriver& ombr,
                                       const CalibrationRecord& calibration, CalibrationWait wait)
    : adc_(adc), dac_(dac), ombr_(ombr), workingCopy_(calibration), wait_(std::move(wait)) {
  const std::uint8_t first = ombr_.OmbrFirstRange();
  const std::uint8_t last = ombr_.OmbrLastRange();
  // The second bound makes each offered range a valid index into the record's currentZero and
  // currentGain.
  for (unsigned i = first; i <= last && i < kCalibrationRanges; ++i) {
    const auto range = static_cast<std::uint8_t>(i);
    ranges_.push_back({range, ombr_.OmbrRangeName(range)});
  }
  // With an empty list this may be a number the record has no room for, which is why the methods
  // that index the record with range_ test ranges_.empty() first.
  range_ = ranges_.empty() ? first : ranges_.front().range;
}

void CurrentCalibration::Initialise() {
  fullCalibration_ = false;
  resistorText_.clear();
  entry_ = 0;
  if (ranges_.empty()) return;
  range_ = ranges_.front().range;
  ombr_.OmbrSelectRange(range_);
}

// Writes to the range chosen last, so it has to run before Choose moves on, or the typed values
// land on the new range.
void CurrentCalibration::StoreBoxes(std::string_view zeroText, std::string_view gainText) {
  if (ranges_.empty()) return;
  if (const auto zero = ReadBoxNumber(zeroText, kCalibrationValueChars)) {
    workingCopy_.currentZero[range_] = Real48::FromValueOrZero(*zero);
  }
  if (const auto gain = ReadBoxNumber(gainText, kCalibrationValueChars)) {
    workingCopy_.currentGain[range_] = Real48::FromValueOrZero(*gain);
  }
}

void CurrentCalibration::Choose(std::size_t entry, bool fullCalibration) {
  fullCalibration_ = fullCalibration;
  if (entry < ranges_.size()) {
    entry_ = entry;
    range_ = ranges_[entry].range;
    ombr_.OmbrSelectRange(range_);
  }
  // For a 100 uA range this gives 1 / 0.0001 = 10000 ohm, shown as "10.0 k".
  resistorText_ = fullCalibration_ && !ranges_.empty() ? SuggestedResistorText(FullScale()) : std::string();
}

long double CurrentCalibration::FullScale() const { return ombr_.OmbrRangeSpan(range_).Value(); }

CalibrationProblem CurrentCalibration::CheckResistor(std::string_view resistorText) {
  const auto ohms = ParseResistance(resistorText.substr(0, kResistorChars));
  if (!ohms) return CalibrationProblem::ResistanceError;
  // Ohms times full-scale amperes is the voltage across the resistor at full scale. On a 100 uA
  // range 10 k gives 1.0 and passes, 4.7 k gives 0.47 and is too low, 22 k gives 2.2 and is too
  // high.
  const long double ratio = ohms->Value() * FullScale();
  if (ratio < kLowestRatio) return CalibrationProblem::ResistanceLow;
  if (ratio > kHighestRatio) return CalibrationProblem::ResistanceHigh;
  // Kept only on success; a refused text leaves the resistance and ratio of the last one that
  // passed.
  referenceResistance_ = *ohms;
  resistorRatio_ = ratio;
  return CalibrationProblem::None;
}

CalibrationProblem CurrentCalibration::Measure() {
  if (ranges_.empty()) return CalibrationProblem::None;
  ombr_.OmbrSelectRange(range_);
  ombr_.OmbrDisconnect();
  ombr_.OmbrPrepare();
  dac_.DacSelectRangeFor(Real48::FromValueOrZero(kZeroRangeVolts));
  // The correction depends on the DAC range in use, so the range is selected and read back before
  // the output value is worked out.
  std::uint8_t dacRange = dac_.DacRange();
  dac_.DacSetOutput(Real48::FromValueOrZero(PotentialOutputValue(workingCopy_, 0.0L, dacRange)));
  wait_(kZeroSettleMilliseconds);
  Real48& zero = workingCopy_.currentZero[range_];
  zero = Real48::FromValueOrZero(AveragedReading(adc_, ombr_));
  if (!fullCalibration_) return CalibrationProblem::None;

  dac_.DacSelectRangeFor(Real48::FromValueOrZero(kFullScaleRangeVolts));
  dacRange = dac_.DacRange();
  dac_.DacSetOutput(Real48::FromValueOrZero(PotentialOutputValue(workingCopy_, kFullScaleVolts, dacRange)));
  ombr_.OmbrConnect();
  ombr_.OmbrSetElectrodes(kTwoElectrodes);
  wait_(kFullScaleSettleMilliseconds);
  // The zero just measured is taken off, so the monitor's offset does not end up in the gain.
  const long double reading = AveragedReading(adc_, ombr_) - zero.Value();
  // Disconnecting before the check leaves the cell off whether the reading is accepted or refused.
  ombr_.OmbrDisconnect();
  if (reading < kLowestReading || reading > kHighestReading) return CalibrationProblem::ReferenceResistor;
  // The monitor should show 1 / ratio volts, and the gain is what brings the reading there. With
  // 12 k on a 100 uA range the ratio is 1.2, so 0.833 V is expected; a reading of 0.8 V gives 1 /
  // (1.2 * 0.8) = 1.042.
  workingCopy_.currentGain[range_] = Real48::FromValueOrZero(1.0L / (resistorRatio_ * reading));
  return CalibrationProblem::None;
}

std::optional<std::uint8_t> CurrentCalibration::UncalibratedPotentialRange() {
  const std::uint8_t before = dac_.DacRange();
  // Asks with the same voltage as the full-scale step of Measure, so the answer is the range that
  // step will get.
  dac_.DacSelectRangeFor(Real48::FromValueOrZero(kFullScaleRangeVolts));
  const std::uint8_t range = dac_.DacRange();
  dac_.DacSelectRange(before);
  // A range beyond the record gets no correction at all (PotentialOutputValue).
  const bool defaults = range >= kCalibrationRanges || (workingCopy_.potentialZero[range].Value() == 0.0L &&
                                                        workingCopy_.potentialGain[range].Value() == 1.0L);
  if (!defaults) return std::nullopt;
  return range;
}

std::string CurrentCalibration::UncalibratedPotentialNote(bool fullCalibration) {
  // Only zeroing returns before the DAC is asked, so its range is not switched for nothing.
  if (!fullCalibration) return {};
  const auto range = UncalibratedPotentialRange();
  if (!range) return {};
  return "The potential range " + dac_.DacRangeName(*range) +
         " that puts out the 1 V is not calibrated (zero 0, gain 1): the DAC's own error goes into the gain. "
         "Calibrate the potential first.";
}

std::string CurrentCalibration::ZeroText() const {
  return ranges_.empty() ? std::string() : CalibrationValueText(workingCopy_.currentZero[range_].Value());
}

std::string CurrentCalibration::GainText() const {
  return ranges_.empty() ? std::string() : CalibrationValueText(workingCopy_.currentGain[range_].Value());
}

}  // namespace quellaris
