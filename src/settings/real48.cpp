#include "settings/real48.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace quellaris {

// Conversions work on the bits of the x87 80-bit format (a 64-bit significand with an explicit
// leading bit, then 15 exponent bits with bias 16383 and the sign): the run reads its timer as a
// Real48 between conversions, and the library's frexp/ldexp cost several times more than this.
static_assert(std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384,
              "Real48 conversions expect the x87 80-bit long double");

namespace {

constexpr int kExtendedBias = 16383;
constexpr int kRealBias = 129;

}  // namespace

std::optional<Real48> Real48::Round(std::uint64_t significand, int bits, int unbiased, bool negative) {
  // Keep 40 bits and add the first dropped one: rounds to nearest, ties away from zero.
  const int dropped = bits - 40;
  std::uint64_t kept = (significand >> dropped) + ((significand >> (dropped - 1)) & 1u);
  int biased = unbiased + kRealBias;
  if (kept >> 40) {  // rounding carried into a 41st bit
    kept >>= 1;
    ++biased;
  }
  if (biased > 255) return std::nullopt;

  Real48 r;
  r.bytes_[0] = static_cast<std::uint8_t>(biased);
  const std::uint64_t fraction = kept & ((std::uint64_t{1} << 39) - 1);
  for (int i = 0; i < 5; ++i) r.bytes_[1 + i] = static_cast<std::uint8_t>(fraction >> (8 * i));
  if (negative) r.bytes_[5] |= 0x80;
  return r;
}

std::optional<Real48> Real48::FromValue(long double value) {
  std::uint64_t significand = 0;
  std::uint16_t signAndExponent = 0;
  std::memcpy(&significand, &value, 8);
  std::memcpy(&signAndExponent, reinterpret_cast<const unsigned char*>(&value) + 8, 2);
  const bool negative = (signAndExponent & 0x8000) != 0;
  const int exponent = signAndExponent & 0x7FFF;
  if (exponent == 0x7FFF) return std::nullopt;  // infinity or NaN
  // Zero and the x87's denormals lie far below 2^-128, the smallest normal Real48 (exponent byte
  // 1); anything below it is stored as zero.
  if (exponent == 0 || significand == 0) return Real48{};
  if ((significand >> 63) == 0) return std::nullopt;  // an encoding the processor itself refuses
  const int unbiased = exponent - kExtendedBias;
  if (unbiased < -128) return Real48{};

  return Round(significand, 64, unbiased, negative);
}

std::optional<Real48> Real48::FromDouble(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (exponent == 0x7FF) return std::nullopt;  // infinity or NaN
  if (exponent == 0) return Real48{};          // zero and the subnormals, far below 2^-128
  const int unbiased = exponent - 1023;
  if (unbiased < -128) return Real48{};

  // 53 significant bits with the leading one.
  const std::uint64_t significand = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  return Round(significand, 53, unbiased, negative);
}

namespace {

// 2^(e - 129 - 39) for every exponent byte e: the value of the 40-bit significand's unit. Built by
// halving and doubling, which is exact, and at compile time, so it is ready before any static
// initialiser elsewhere reads a Real48.
struct UnitTable {
  long double unit[256] = {};
  constexpr UnitTable() {
    long double p = 1.0L;  // 2^0 belongs to e = 168
    for (int e = 168; e < 256; ++e, p *= 2) unit[e] = p;
    p = 1.0L;
    for (int e = 168; e >= 1; --e, p /= 2) unit[e] = p;
  }
};
constexpr UnitTable kUnits;

}  // namespace

long double Real48::Value() const {
  if (bytes_[0] == 0) return 0.0L;
  const std::uint64_t significand = Fraction() | (std::uint64_t{1} << 39);
  // Built with an integer load and one multiplication by a power of two: assembling the 80-bit
  // bytes in memory instead stalls the processor, and curves and exports read thousands of these.
  const long double magnitude = static_cast<long double>(static_cast<std::int64_t>(significand)) * kUnits.unit[bytes_[0]];
  return (bytes_[5] & 0x80) ? -magnitude : magnitude;
}

long double Real48Max() { return std::ldexp(static_cast<long double>((std::uint64_t{1} << 40) - 1), 126 - 39); }

}  // namespace quellaris
