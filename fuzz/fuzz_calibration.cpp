// Fuzzes the calibration record reader and both corrections over every range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "calib/calibration_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellaris;
  if (size < CalibrationRecord::kSize) return 0;
  const std::span<const std::uint8_t, CalibrationRecord::kSize> image(data, CalibrationRecord::kSize);
  const CalibrationRecord record = CalibrationRecord::Decode(image);
  const auto back = record.Encode();
  if (!std::equal(back.begin(), back.end(), image.begin())) std::abort();
  // Range numbers come from the drivers unchecked; out-of-record ones must be harmless too.
  for (unsigned range = 0; range < 16; ++range) {
    (void)PotentialOutputValue(record, 0.1L, range);
    (void)CalibratedCurrent(record, 1.25L, range, 1e-6L);
  }
  return 0;
}
