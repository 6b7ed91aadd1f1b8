#include "settings/real48.h"

#include <cmath>

namespace quellaris {

std::optional<Real48> Real48::FromValue(long double value) {
  if (!std::isfinite(value)) return std::nullopt;
  const bool negative = std::signbit(value);
  const long double magnitude = std::fabs(value);
  // 2^-128 is the smallest normal Real48 (exponent byte 1); anything below is stored as zero.
  if (magnitude < std::ldexp(1.0L, -128)) return Real48{};

  int exponent = 0;  // magnitude = m * 2^exponent with m in [0.5, 1)
  const long double m = std::frexp(magnitude, &exponent);
  // 64 significant bits as an integer, leading bit at bit 63; exact for the 80-bit type.
  const std::uint64_t significand = static_cast<std::uint64_t>(std::ldexp(m, 64));
  // Keep 40 bits and add the first dropped one: rounds to nearest, ties away from zero.
  std::uint64_t kept = (significand >> 24) + ((significand >> 23) & 1u);
  int biased = exponent - 1 + 129;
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

long double Real48::Value() const {
  if (bytes_[0] == 0) return 0.0L;
  std::uint64_t fraction = 0;
  for (int i = 0; i < 5; ++i) fraction |= std::uint64_t{bytes_[1 + i]} << (8 * i);
  fraction &= (std::uint64_t{1} << 39) - 1;
  const std::uint64_t significand = fraction | (std::uint64_t{1} << 39);
  const long double magnitude = std::ldexp(static_cast<long double>(significand), bytes_[0] - 129 - 39);
  return (bytes_[5] & 0x80) ? -magnitude : magnitude;
}

long double Real48Max() { return std::ldexp(static_cast<long double>((std::uint64_t{1} << 40) - 1), 126 - 39); }

}  // namespace quellaris
