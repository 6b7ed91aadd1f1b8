/*
 * Converts the calibration to and from its 384-byte image and applies it to single values. Encode
 * and Decode walk the same array list, so the field order cannot differ between them. Both
 * corrections check the range before indexing, so an index of 8 or more never reaches the arrays.
 */
#include "calib/calibration_record.h"

#include "settings/real48_field.h"

namespace quellaris {

namespace {

constexpr Real48 kOne = Real48::FromBytes({0x81, 0, 0, 0, 0, 0});

// The arrays in file order, each 8 x 6 bytes.
template <class Record>
auto Arrays(Record& r) {
  return std::array{&r.potentialZero, &r.potentialGain, &r.currentZero, &r.currentGain,
                    &r.spareZero1,    &r.spareGain1,    &r.spareZero2,  &r.spareGain2};
}

}  // namespace

CalibrationRecord CalibrationRecord::Defaults() {
  CalibrationRecord c;
  for (RangeValues* gains : {&c.potentialGain, &c.currentGain, &c.spareGain1, &c.spareGain2}) gains->fill(kOne);
  return c;
}

// Eight arrays of eight six-byte values fill the image exactly; potentialGain[2] starts at 48 + 2
// * 6 = 60.
std::array<std::uint8_t, CalibrationRecord::kSize> CalibrationRecord::Encode() const {
  std::array<std::uint8_t, kSize> out{};
  std::size_t at = 0;
  for (const RangeValues* values : Arrays(*this)) {
    for (const Real48& v : *values) {
      PutReal48(out, at, v);
      at += 6;
    }
  }
  return out;
}

CalibrationRecord CalibrationRecord::Decode(std::span<const std::uint8_t, kSize> in) {
  CalibrationRecord c;
  std::size_t at = 0;
  for (RangeValues* values : Arrays(c)) {
    for (Real48& v : *values) {
      v = GetReal48(in, at);
      at += 6;
    }
  }
  return c;
}

// For 1.0 V with zero 0.002 and gain 1.01 the result is 0.998 * 1.01 = 1.00798.
long double PotentialOutputValue(const CalibrationRecord& calibration, long double volts, unsigned range) {
  if (range >= kCalibrationRanges) return volts;
  return (volts - calibration.potentialZero[range].Value()) * calibration.potentialGain[range].Value();
}

long double CalibratedCurrent(const CalibrationRecord& calibration, long double volts, unsigned range,
                              long double rangeFactor) {
  if (range >= kCalibrationRanges) return volts * rangeFactor;
  return (volts - calibration.currentZero[range].Value()) * rangeFactor * calibration.currentGain[range].Value();
}

}  // namespace quellaris
