// CalibrationRecord: zero and gain of every potential and current range, and the two corrections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/real48.h"

namespace quellaris {

inline constexpr std::size_t kCalibrationRanges = 8;  // range indices 0..7 as the drivers number them
using RangeValues = std::array<Real48, kCalibrationRanges>;

struct CalibrationRecord {
  static constexpr std::size_t kSize = 384;

  RangeValues potentialZero;  // volts, per DAC range
  RangeValues potentialGain;
  RangeValues currentZero;  // volts at the ADC input, per current range
  RangeValues currentGain;
  // Not used by any correction; kept so that every save writes them back as they were read.
  RangeValues spareZero1;
  RangeValues spareGain1;
  RangeValues spareZero2;
  RangeValues spareGain2;

  // Zeros 0.0 and gains 1.0: the corrections change nothing.
  static CalibrationRecord Defaults();

  std::array<std::uint8_t, kSize> Encode() const;
  static CalibrationRecord Decode(std::span<const std::uint8_t, kSize> in);

  friend bool operator==(const CalibrationRecord&, const CalibrationRecord&) = default;
};

// The value for the DAC when E volts are wanted on DAC range p: (E - zero[p]) * gain[p].
// A range index beyond the record's eight (which no driver should report) gets no correction.
long double PotentialOutputValue(const CalibrationRecord& calibration, long double volts, unsigned range);

// The current in amperes for a mean ADC reading v (volts) on current range r with the range's
// conversion factor f: ((v - zero[r]) * f) * gain[r], in that order. A range index beyond the
// record's eight gets no correction (v * f).
long double CalibratedCurrent(const CalibrationRecord& calibration, long double volts, unsigned range,
                              long double rangeFactor);

}  // namespace quellaris
