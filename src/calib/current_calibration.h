// CurrentCalibration: the zero of each current range, and its gain from a reference resistor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calib/calibration_record.h"
#include "calib/calibration_texts.h"
#include "calib/potential_calibration.h"
#include "settings/real48.h"

namespace quellaris {

class AdcDriver;
class DacDriver;
class OmbrDriver;

// How many ADC readings one averaged reading takes, and the settling waits before the zero and
// before the full-scale reading, in milliseconds.
inline constexpr int kAveragedReadings = 2000;
inline constexpr int kZeroSettleMilliseconds = 200;
inline constexpr int kFullScaleSettleMilliseconds = 400;

// Waits more than that many milliseconds. The instrument is not touched meanwhile.
using CalibrationWait = std::function<void(int milliseconds)>;
void WaitMoreThan(int milliseconds);

// The mean of kAveragedReadings conversions in volts, each preceded by ten presence calls to the
// potentiostat (which give the input time to settle between conversions); the running sum is kept
// as a Real48 after every addition.
long double AveragedReading(AdcDriver& adc, OmbrDriver& ombr);

// The procedure behind CALIBR_CURRENT and `quellaris calibrate current`, on an instrument that is
// already open, with the ADC set up on the current input. It works on a copy of the calibration;
// the caller takes workingCopy() on OK. Only zeroing measures the zero with 0 V applied and the
// cell disconnected; a full calibration then applies a corrected 1 V to the reference resistor
// and sets the gain from the current it must carry.
class CurrentCalibration {
 public:
  CurrentCalibration(AdcDriver& adc, DacDriver& dac, OmbrDriver& ombr, const CalibrationRecord& calibration,
                     CalibrationWait wait = WaitMoreThan);

  // The potentiostat's current ranges in range order. Ranges the record has no room for (above 7)
  // are not offered. May be empty: then Measure does nothing.
  const std::vector<CalibrationRangeEntry>& ranges() const { return ranges_; }

  // Only zeroing, on the first range (selected on the potentiostat), no resistor text.
  void Initialise();

  // The zero and gain boxes' texts into the working copy for the current range; a text that is not
  // a number leaves its value as it was.
  void StoreBoxes(std::string_view zeroText, std::string_view gainText);
  // The step and the list entry as the dialog's controls now have them: the range is selected on
  // the potentiostat and the resistor box gets the range's suggestion (full calibration) or nothing.
  void Choose(std::size_t entry, bool fullCalibration);
  // What the resistor box shows after Choose.
  const std::string& resistorText() const { return resistorText_; }

  // The first step of Execute in a full calibration: the resistor text read (up to 20 characters)
  // and held against the range's full-scale current. ResistanceError, ResistanceLow or
  // ResistanceHigh: nothing else may happen. Does not touch the instrument.
  CalibrationProblem CheckResistor(std::string_view resistorText);
  // The measuring steps of Execute, after CheckResistor passed in a full calibration: the zero,
  // and in a full calibration the gain. At least 200 ms and 2000 readings, in a full calibration
  // 400 ms and 2000 readings more. It may run on a thread of its own while nothing else uses this
  // object or the instrument. ReferenceResistor: the full-scale reading was outside 0.6..1.7 V and
  // the gain stays as it was; the new zero is kept either way.
  CalibrationProblem Measure();

  std::string ZeroText() const;
  std::string GainText() const;

  // The DAC range a full calibration puts its 1 V out on, when its zero and gain in the working
  // copy are still 0 and 1: that 1 V is then as far off as the DAC is, and the error goes into the
  // gain. (The zero is measured with the cell disconnected, so its 0 V needs no calibration.) The
  // DAC is asked which range it would choose and is left on the range it had.
  std::optional<std::uint8_t> UncalibratedPotentialRange();
  // What the dialog and the command line say about that range in a full calibration, with the
  // driver's range name (record bytes); empty when there is nothing to say.
  std::string UncalibratedPotentialNote(bool fullCalibration);

  const CalibrationRecord& workingCopy() const { return workingCopy_; }
  std::uint8_t range() const { return range_; }
  std::size_t entry() const { return entry_; }
  bool fullCalibration() const { return fullCalibration_; }
  const Real48& referenceResistance() const { return referenceResistance_; }

 private:
  long double FullScale() const;

  AdcDriver& adc_;
  DacDriver& dac_;
  OmbrDriver& ombr_;
  CalibrationRecord workingCopy_;
  CalibrationWait wait_;
  std::vector<CalibrationRangeEntry> ranges_;
  std::uint8_t range_ = 0;
  std::size_t entry_ = 0;
  bool fullCalibration_ = false;
  Real48 referenceResistance_;
  long double resistorRatio_ = 0;  // the resistor's voltage at full-scale current, from CheckResistor
  std::string resistorText_;
};

}  // namespace quellaris
