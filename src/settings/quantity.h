// Parsing of the quantity texts the user types ("100 s", "-1", "1 uA", "100 mV", "100 kohm").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/real48.h"
#include "settings/units.h"

namespace quellaris {

// Quantity texts are at most 20 characters in their records; parsing reads no more than 21.
inline constexpr std::size_t kQuantityTextLimit = 21;

// The parsed form of one axis, in base units (seconds or amperes).
struct AxisRange {
  Real48 minimum;
  Real48 maximum;
  Real48 magnitude;          // the larger of |minimum| and |maximum|
  std::uint8_t decimals = 0;  // 0..4, decimals used when values of this axis are written as text
  Real48 unitFactor;         // factor of the unit written in the maximum text
  std::string unitName;      // that unit's name, at most 10 characters

  friend bool operator==(const AxisRange&, const AxisRange&) = default;
};

// The number syntax: an optional blank and sign, digits with an optional point, an optional
// exponent in -4998..4998, nothing after. Empty when invalid or too large for a Real48; a
// magnitude below 2^-128 reads as 0. The value is in extended precision.
[[nodiscard]] std::optional<long double> ParseNumber(std::string_view text);

// A dialog box's plain number: its first `limit` characters, leading blanks skipped, the rest a
// number as above (no unit, nothing after it). Empty when it is not one, or when a Real48 cannot
// hold it (it could never be stored).
[[nodiscard]] std::optional<long double> ReadBoxNumber(std::string_view text, std::size_t limit);

// A quantity text as typed (UTF-8) in the records' bytes (Windows-1252), with the micro sign
// written as the unit tables name it: "µ" (U+00B5, the sign a keyboard gives) and the Greek letter
// "μ" (U+03BC) both become "u", so "5 µA" is stored and shown as "5 uA". Any other character outside
// Windows-1252 becomes "?".
std::string QuantityTextFromTyped(std::string_view utf8);

// Parses a minimum and maximum text against a unit table; empty when they do not make an axis.
[[nodiscard]] std::optional<AxisRange> ParseAxisRange(std::string_view minText, std::string_view maxText,
                                                      std::span<const Unit> units);
[[nodiscard]] std::optional<AxisRange> ParseTimeAxis(std::string_view minText, std::string_view maxText);
[[nodiscard]] std::optional<AxisRange> ParseCurrentAxis(std::string_view minText, std::string_view maxText);

// One time with its unit ("500 ms", "2 s", "1 min"), read as a time axis reads its maximum, in
// seconds. A unit below the second divides by its power of ten rather than multiply by the table's
// nearest-Real48 factor, so "500 ms" is 0.5 s exactly. Empty without a time unit or a number.
[[nodiscard]] std::optional<long double> ParseTime(std::string_view text);

// Volts, within -15..15 V; empty when the text is not a valid potential (the caller shows message 7).
[[nodiscard]] std::optional<Real48> ParsePotential(std::string_view text);

// Ohms, not negative, with a unit; empty when invalid.
[[nodiscard]] std::optional<Real48> ParseResistance(std::string_view text);

// The texts an axis change writes back: the minimum without a unit, the maximum with the axis's
// unit, both in that unit and with the axis's decimals; ParseAxisRange reads them back to the same axis.
struct AxisTexts {
  std::string minText;
  std::string maxText;
};
// The factor that turns base units into the axis's display unit. An axis that never parsed has no
// unit; it shows base units rather than divide by zero.
inline long double DisplayFactor(const AxisRange& axis) {
  return axis.unitFactor.IsZero() ? 1.0L : axis.unitFactor.Value();
}

AxisTexts AxisTextsFor(long double minimum, long double maximum, const AxisRange& axis);

}  // namespace quellaris
