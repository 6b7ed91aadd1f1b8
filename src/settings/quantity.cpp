/*
 * Turns typed quantity texts into numbers in base units, and axis limits back into texts. Most
 * parsers strip the blanks, take a unit name out of the text, read what remains as a plain number
 * and multiply by the unit's factor. Failure at any step gives an empty optional, so a partly
 * valid text yields no value. Numbers stay in extended precision until a result is stored as a
 * Real48.
 */
#include "settings/quantity.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "platform/text_codec.h"
#include "settings/format_fixed.h"

namespace quellaris {

namespace {

// strtold in the "C" locale, whatever locale the GUI has set for the process.
long double StrToLongDoubleC(const char* text) {
  // Created on the first call and kept for the life of the process, so later calls pay nothing for
  // it.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtold_l(text, nullptr, cLocale);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string WithoutBlanks(std::string_view text) {
  // The cut comes before the blanks are dropped, so blanks count towards the limit.
  text = text.substr(0, kQuantityTextLimit);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != ' ') out += c;
  }
  return out;
}

// The first unit, searching from the last index down, whose name occurs anywhere in the text.
// Removes that first occurrence from the text.
const Unit* TakeUnit(std::string& text, std::span<const Unit> units) {
  // Going backwards, the later of two matching names wins. A name that contains another, as "ms"
  // contains "s", must therefore stand after it in the table; otherwise "5ms" would lose its "s"
  // and leave "5m", which is no number.
  for (std::size_t i = units.size(); i-- > 0;) {
    // find reports an empty name at position 0 of every text, so it would match anything.
    if (units[i].name.empty()) continue;
    const std::size_t at = text.find(units[i].name);
    if (at != std::string::npos) {
      text.erase(at, units[i].name.size());
      // Points into the caller's table, which must outlive the result.
      return &units[i];
    }
  }
  return nullptr;
}

struct Quantity {
  long double bare = 0;         // the number as typed
  const Unit* unit = nullptr;   // null when the text was a plain number
};

// Takes its text by value because TakeUnit cuts the unit out of it: "500ms" becomes "500" with the
// unit ms.
std::optional<Quantity> ParseWithUnit(std::string text, std::span<const Unit> units) {
  const Unit* unit = TakeUnit(text, units);
  if (unit == nullptr) return std::nullopt;
  const auto bare = ParseNumber(text);
  if (!bare) return std::nullopt;
  return Quantity{*bare, unit};
}

}  // namespace

std::optional<long double> ParseNumber(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // The sign is kept apart, so the range tests below work on a magnitude.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  // Rebuilt in a form strtold reads the same way in every case: "0" + digits [. digits] [e exp].
  std::string clean = "0";
  bool anyMantissa = false;
  while (i < text.size() && IsDigit(text[i])) {
    clean += text[i++];
    anyMantissa = true;
  }
  // The point alone counts as a mantissa: ".5" becomes "0.5", "5." is accepted, and "." reads as
  // 0.
  if (i < text.size() && text[i] == '.') {
    clean += text[i++];
    anyMantissa = true;
    while (i < text.size() && IsDigit(text[i])) clean += text[i++];
  }
  if (!anyMantissa) return std::nullopt;

  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    if (i >= text.size() || !IsDigit(text[i])) return std::nullopt;
    long exponent = 0;
    while (i < text.size() && IsDigit(text[i])) {
      // The cap keeps a long run of digits from overflowing, while staying far above the limit
      // tested next.
      exponent = std::min(exponent * 10 + (text[i++] - '0'), 100000L);
    }
    if (exponent > 4998) return std::nullopt;
    clean += expNegative ? "e-" : "e";
    clean += std::to_string(exponent);
  }
  // Anything left over, even a trailing blank, makes the text invalid.
  if (i != text.size()) return std::nullopt;

  long double value = StrToLongDoubleC(clean.c_str());
  // An accepted exponent can still exceed long double, as in "1e4998", which strtold turns into
  // infinity.
  if (!std::isfinite(value) || value > Real48Max()) return std::nullopt;
  if (value < std::ldexp(1.0L, -128)) value = 0;
  return negative ? -value : value;
}

std::optional<AxisRange> ParseAxisRange(std::string_view minText, std::string_view maxText,
                                        std::span<const Unit> units) {
  Quantity minimum;
  const std::string minClean = WithoutBlanks(minText);
  // A bare number is tried first; its unit stays null until the maximum's unit is known.
  if (const auto plain = ParseNumber(minClean)) {
    minimum.bare = *plain;
  } else if (const auto withUnit = ParseWithUnit(minClean, units)) {
    minimum = *withUnit;
  } else {
    return std::nullopt;
  }

  const auto maximum = ParseWithUnit(WithoutBlanks(maxText), units);
  if (!maximum) return std::nullopt;

  // Decimals follow the numbers as typed, before scaling: "0" to "100 s" has largest 100 and gets
  // 1 decimal, "-1" to "1 uA" gets 3. From 1000 up there are none.
  const long double largest = std::max(std::fabs(minimum.bare), std::fabs(maximum->bare));
  std::uint8_t decimals = 0;
  if (largest < 1) {
    decimals = 4;
  } else if (largest < 10) {
    decimals = 3;
  } else if (largest < 100) {
    decimals = 2;
  } else if (largest < 1000) {
    decimals = 1;
  }

  const Unit& minUnit = minimum.unit ? *minimum.unit : *maximum->unit;
  const auto scaledMin = Real48::FromValue(minimum.bare * minUnit.factor.Value());
  const auto scaledMax = Real48::FromValue(maximum->bare * maximum->unit->factor.Value());
  if (!scaledMin || !scaledMax) return std::nullopt;
  // Compared after rounding to Real48, so limits that differ only beyond its 40 bits are refused
  // too. A minimum above the maximum passes.
  if (scaledMin->Value() == scaledMax->Value()) return std::nullopt;

  AxisRange axis;
  axis.minimum = *scaledMin;
  axis.maximum = *scaledMax;
  axis.decimals = decimals;
  axis.unitFactor = maximum->unit->factor;
  axis.unitName = std::string(maximum->unit->name);
  // These conversions cannot come back empty: the absolute value of a Real48 is itself a Real48.
  axis.magnitude = std::fabs(scaledMin->Value()) > std::fabs(scaledMax->Value())
                       ? *Real48::FromValue(std::fabs(scaledMin->Value()))
                       : *Real48::FromValue(std::fabs(scaledMax->Value()));
  return axis;
}

std::optional<AxisRange> ParseTimeAxis(std::string_view minText, std::string_view maxText) {
  return ParseAxisRange(minText, maxText, TimeUnits());
}

std::optional<AxisRange> ParseCurrentAxis(std::string_view minText, std::string_view maxText) {
  return ParseAxisRange(minText, maxText, CurrentUnits());
}

std::optional<long double> ParseTime(std::string_view text) {
  const auto time = ParseWithUnit(WithoutBlanks(text), TimeUnits());
  if (!time) return std::nullopt;
  const long double factor = time->unit->factor.Value();
  // A Real48 holds 0.001 only approximately, so 1 / factor lands next to 1000 and round restores
  // it; 500 / 1000 is then exactly 0.5.
  if (factor < 1) return time->bare / std::round(1 / factor);
  return time->bare * factor;
}

std::string QuantityTextFromTyped(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const std::string_view rest = utf8.substr(i);
    // Replaced before the conversion, which would keep U+00B5 as its own byte and turn U+03BC into
    // "?". Both are two bytes long in UTF-8, hence the extra step of i.
    if (rest.starts_with("\xC2\xB5") || rest.starts_with("\xCE\xBC")) {
      text += 'u';
      ++i;
    } else {
      text += utf8[i];
    }
  }
  return Utf8ToWindows1252(text);
}

std::optional<Real48> ParsePotential(std::string_view text) {
  const auto potential = ParseWithUnit(WithoutBlanks(text), PotentialUnits());
  if (!potential) return std::nullopt;
  const long double volts = potential->bare * potential->unit->factor.Value();
  // Tested in volts after scaling, so the limit is the same for every unit; exactly 15 passes.
  if (std::fabs(volts) > 15.0L) return std::nullopt;
  return Real48::FromValue(volts);
}

std::optional<long double> ReadBoxNumber(std::string_view text, std::size_t limit) {
  text = text.substr(0, limit);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto value = ParseNumber(text);
  // Real48 serves only as a range test here; the caller gets the unrounded value.
  if (!value || !Real48::FromValue(*value)) return std::nullopt;
  return value;
}

std::optional<Real48> ParseResistance(std::string_view text) {
  const auto resistance = ParseWithUnit(WithoutBlanks(text), ResistanceUnits());
  // The sign is tested on the typed number; zero is accepted.
  if (!resistance || resistance->bare < 0) return std::nullopt;
  return Real48::FromValue(resistance->bare * resistance->unit->factor.Value());
}

// Takes the limits in base units. With the axis of "0" to "100 s", limits 0 and 50 give "0.0" and
// "50.0 s".
AxisTexts AxisTextsFor(long double minimum, long double maximum, const AxisRange& axis) {
  const long double factor = DisplayFactor(axis);
  AxisTexts texts;
  texts.minText = FormatFixed(minimum / factor, 0, axis.decimals);
  texts.maxText = FormatFixed(maximum / factor, 0, axis.decimals) + " " + axis.unitName;
  return texts;
}

}  // namespace quellaris
