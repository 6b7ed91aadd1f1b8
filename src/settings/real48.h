// Real48: the 6-byte real number of every record and file the program keeps.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quellaris {

// Byte 0 is the exponent with bias 129 (0 means the value 0), bytes 1..5 hold a 39-bit fraction,
// least significant byte first, and bit 7 of byte 5 is the sign. The bytes are kept as read, so a
// value round-trips bit for bit even when a zero carries stray fraction bits.
class Real48 {
 public:
  using Bytes = std::array<std::uint8_t, 6>;

  constexpr Real48() = default;
  static constexpr Real48 FromBytes(const Bytes& bytes) {
    Real48 r;
    r.bytes_ = bytes;
    return r;
  }

  // Rounds to 40 significant bits, ties away from zero; magnitudes below 2^-128 become zero.
  // Empty when the rounded magnitude is 2^127 or more, or for infinities and NaN.
  static std::optional<Real48> FromValue(long double value);
  // The same rounding from a double, without the trip through an 80-bit value (which the processor
  // hands over through memory, slowly): the run reads its timer this way between conversions.
  static std::optional<Real48> FromDouble(double value);
  // FromValue where an overflow cannot come from what a user typed, only from arithmetic on values
  // already checked (a scale, a mean of ADC codes, a calibrated current): a result beyond a Real48
  // (2^127 and more, infinities, NaN) becomes 0 rather than stopping a run or a driver call.
  // Texts a user types are parsed with their own checks and never go through this.
  static Real48 FromValueOrZero(long double value) { return FromValue(value).value_or(Real48{}); }

  // Exact in extended precision.
  long double Value() const;
  // Exact as well (40 significant bits and exponents of +-128 fit a double), built from the bits
  // without going through the x87 unit.
  double ToDouble() const {
    if (bytes_[0] == 0) return 0.0;
    const std::uint64_t bits = (std::uint64_t{bytes_[5] & 0x80u} << 56) |
                               ((std::uint64_t{bytes_[0]} + 1023 - 129) << 52) | (Fraction() << 13);
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }  // every 6-byte image is a valid Real48
  bool IsZero() const { return bytes_[0] == 0; }

  // A whole number that orders Real48s as their values do (every zero gives 0), so a loop can
  // compare readings without turning them into 80-bit values.
  std::int64_t OrderKey() const {
    if (bytes_[0] == 0) return 0;
    // The exponent above the 39 fraction bits orders magnitudes; a negative value goes below zero.
    const std::int64_t key = (std::int64_t{bytes_[0]} << 39) | static_cast<std::int64_t>(Fraction());
    return (bytes_[5] & 0x80) ? -key : key;
  }

  // Bit-for-bit equality; compare Value() for numeric equality.
  friend bool operator==(const Real48&, const Real48&) = default;

 private:
  // The 39 fraction bits of bytes 1..5, without the sign.
  std::uint64_t Fraction() const {
    std::uint64_t fraction = bytes_[5] & 0x7F;
    for (int i = 4; i >= 1; --i) fraction = (fraction << 8) | bytes_[i];
    return fraction;
  }
  // A significand of `bits` bits (leading one included) with its unbiased exponent, rounded to
  // 40 bits; empty when that overflows.
  static std::optional<Real48> Round(std::uint64_t significand, int bits, int unbiased, bool negative);

  Bytes bytes_{};
};

// The largest magnitude a Real48 holds: 2^126 * (2 - 2^-39), about 1.7e38.
long double Real48Max();

}  // namespace quellaris
