/*
 * Checks how typed quantity texts become numbers, axis ranges, potentials, resistances and times,
 * and how an axis is written back as text. Most checks are tables of cases: a parser gets the
 * text, acceptance is compared first, and the value is looked at just for accepted texts. Axis,
 * potential and resistance results are compared after rounding to Real48, while plain numbers and
 * single times are compared unrounded. Expected values are partly built from the unit tables' own
 * factors, picked by position, so the order of those tables matters here. The last tests cover the
 * length limit and the character set of typed texts.
 */
#include "settings/quantity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "settings/format_fixed.h"
#include "support/parsed_into.h"

namespace quellaris {

using testing::Into;
namespace {

// Rounds an expected value the way a stored one is rounded, so that the comparisons can be exact.
// The optional is dereferenced unchecked, so v must be in Real48 range.
long double R48(long double v) { return Real48::FromValue(v)->Value(); }

TEST(Units, FactorsAreTheNearestReal48) {
  // The bytes of the nearest 40-bit value to each exact decimal factor.
  const Real48::Bytes ms = {0x77, 0x8D, 0x97, 0x6E, 0x12, 0x03};
  const Real48::Bytes us = {0x6D, 0xAF, 0x05, 0xBD, 0x37, 0x06};
  const Real48::Bytes ns = {0x63, 0x37, 0x41, 0x5F, 0x70, 0x09};
  const Real48::Bytes ps = {0x59, 0x6F, 0x09, 0xCC, 0xBC, 0x0C};
  // Units are picked by position, here and in the constants for the axis table, so inserting or
  // reordering a unit means changing these indexes too. Milliseconds, milliamperes and millivolts
  // must share one image of a thousandth.
  EXPECT_EQ(TimeUnits()[3].factor.bytes(), ms);
  EXPECT_EQ(TimeUnits()[4].factor.bytes(), us);
  EXPECT_EQ(TimeUnits()[5].factor.bytes(), ns);
  EXPECT_EQ(TimeUnits()[6].factor.bytes(), ps);
  EXPECT_EQ(CurrentUnits()[1].factor.bytes(), ms);
  EXPECT_EQ(CurrentUnits()[4].factor.bytes(), ps);
  EXPECT_EQ(PotentialUnits()[1].factor.bytes(), ms);
  // Whole factors such as 3600 and 1e9 fit in 40 bits, so they can be compared as values without
  // any rounding.
  EXPECT_EQ(TimeUnits()[2].factor.Value(), 3600.0L);
  EXPECT_EQ(ResistanceUnits()[7].factor.Value(), 1e9L);
}

struct NumberCase {
  const char* text;
  bool ok;
  long double value = 0;
};
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of the
// case type. It makes a failing case show its text.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseNumberTable : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTable, ReadsTheSyntax) {
  const auto& c = GetParam();
  const auto v = ParseNumber(c.text);
  // ASSERT leaves the test on a mismatch, so an empty optional is not dereferenced below.
  ASSERT_EQ(v.has_value(), c.ok);
  if (c.ok) {
    // No R48 here: 1e-3 has no exact 40-bit form, so a result already rounded to Real48 would
    // fail.
    EXPECT_EQ(*v, c.value);
  }
}

// One leading blank is accepted, but two, or a trailing one, are not. A lone point reads as 0.
// Real48's range already applies: 1e-50 becomes 0, while 2e38 is refused because the limit 2^127
// is about 1.7e38. The written exponent has a bound of its own, as 1e-4998 still reads as 0 but
// 1e-4999 is refused.
const NumberCase kNumbers[] = {
    {"0", true, 0},          {"100", true, 100},          {"-1", true, -1},       {"+2.5", true, 2.5},
    {" 7", true, 7},         {" -7", true, -7},           {".", true, 0},         {"5.", true, 5},
    {".5", true, 0.5},       {"1.5e2", true, 150},        {"1E-3", true, 1e-3L},  {"2e+3", true, 2000},
    {"1e-4998", true, 0},    {"1e-50", true, 0},          {"1e38", true, 1e38L},
    {"", false},             {" ", false},                {"+", false},           {"-", false},
    {"e5", false},           {"1e", false},               {"1e+", false},         {"0,5", false},
    {"1.2.3", false},        {"1a", false},               {"  7", false},         {"7 ", false},
    {"--1", false},          {"1e4999", false},           {"1e-4999", false},     {"1e4998", false},
    {"1e50", false},         {"2e38", false},             {"1e999999999999", false},
};
INSTANTIATE_TEST_SUITE_P(Table, ParseNumberTable, ::testing::ValuesIn(kNumbers));

// lo and hi are in seconds or amperes, before rounding to Real48. Refused cases leave them and the
// fields after them at their defaults, which are not read.
struct AxisCase {
  const char* min;
  const char* max;
  bool time;  // else current
  bool ok;
  long double lo = 0, hi = 0;
  int decimals = 0;
  const char* unit = "";
};
void PrintTo(const AxisCase& c, std::ostream* os) { *os << '"' << c.min << "\" .. \"" << c.max << '"'; }

class AxisTable : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisTable, ParsesOrLeavesTheAxisAlone) {
  const auto& c = GetParam();
  AxisRange axis;
  // Starts from a range that no table case produces, so a refused parse that changed a compared
  // field would show up against `before`.
  ASSERT_TRUE(Into(axis, ParseTimeAxis("-3", "7 h")));
  const AxisRange before = axis;
  const bool ok = c.time ? Into(axis, ParseTimeAxis(c.min, c.max)) : Into(axis, ParseCurrentAxis(c.min, c.max));
  ASSERT_EQ(ok, c.ok);
  if (!c.ok) {
    EXPECT_EQ(axis, before);
    return;
  }
  EXPECT_EQ(axis.minimum.Value(), R48(c.lo));
  EXPECT_EQ(axis.maximum.Value(), R48(c.hi));
  // The magnitude is the larger absolute end, whichever side it is on: for 10 s to 1 s it comes
  // from the minimum.
  EXPECT_EQ(axis.magnitude.Value(), std::max(std::fabs(axis.minimum.Value()), std::fabs(axis.maximum.Value())));
  EXPECT_EQ(axis.decimals, c.decimals);
  EXPECT_EQ(axis.unitName, c.unit);
}

// Both constants must stay above kAxes: objects at namespace scope in one file are initialised
// from top to bottom, and the table reads them.
const long double kMs = TimeUnits()[3].factor.Value();
const long double kUa = CurrentUnits()[2].factor.Value();

// A bare minimum takes the maximum's unit, so "-1" with "1 uA" is minus one microampere. The axis
// keeps the maximum's unit name even when the minimum has its own. Decimals follow the larger bare
// number, whatever the units: 0.5 gives 4, 1 gives 3, 10 gives 2, 150 gives 1 and 1000 gives 0.
const AxisCase kAxes[] = {
    {"0", "100 s", true, true, 0, 100, 1, "s"},
    {"-1", "1 uA", false, true, -kUa, kUa, 3, "uA"},
    {"500 ms", "2 s", true, true, 500 * kMs, 2, 1, "s"},  // decimals from the bare 500
    {"1 u A", "2u A", false, true, kUa, 2 * kUa, 3, "uA"},
    {"0", "5 min", true, true, 0, 300, 3, "min"},
    {"0", "1.5e2 ms", true, true, 0, 150 * kMs, 1, "ms"},
    {"1 s", "1000 ms", true, true, 1, 1000 * kMs, 0, "ms"},
    {"10 s", "1 s", true, true, 10, 1, 2, "s"},  // a minimum above the maximum is accepted
    {"0", "0.5 s", true, true, 0, 0.5, 4, "s"},
    {"-2", "10 mA", false, true, -2 * CurrentUnits()[1].factor.Value(), 10 * CurrentUnits()[1].factor.Value(), 2, "mA"},
    {"1 ns", "1 ps", true, true, TimeUnits()[5].factor.Value(), TimeUnits()[6].factor.Value(), 3, "ps"},
    {"0", "2", true, false},            // a maximum needs a unit
    {"60 s", "1 min", true, false},     // equal after scaling
    {"0", "0 s", true, false},
    {"0", "1e50 s", true, false},       // too large for a Real48
    {"0", "1e38 h", true, false},       // too large once scaled
    {"0,5", "1 s", true, false},        // a comma is no decimal point
    {"0", "1 mV", false, false},        // a unit from another table
    {"1 s", "2", true, false},          // a unit only on the minimum
    {"1 x", "2 s", true, false},
    {"", "2 s", true, false},
    {"0", "s", true, false},
    {"0", "2 sec", true, false},
};
INSTANTIATE_TEST_SUITE_P(Table, AxisTable, ::testing::ValuesIn(kAxes));

// The stored millisecond is slightly below 0.001, so 1000 of them fall about 5.5e-13 short of 1.
// Real48s just below 1 are 2^-40 apart, about 9.1e-13, and the nearest one is 1 - 2^-40. This is
// why "1 s" to "1000 ms" passes as a range while "60 s" to "1 min" is refused as equal.
TEST(Axis, ThousandMillisecondsIsNotQuiteOneSecond) {
  AxisRange axis;
  ASSERT_TRUE(Into(axis, ParseTimeAxis("1 s", "1000 ms")));
  EXPECT_NE(axis.maximum.Value(), 1.0L);
  EXPECT_EQ(FormatFixed(axis.maximum.Value(), 0, 14), "0.99999999999909");
}

TEST(Axis, WrittenTextsReadBackToTheSameAxis) {
  const struct {
    const char* min;
    const char* max;
    long double newMin, newMax;
  } cases[] = {{"0", "100 s", 12.5L, 48.25L}, {"-1", "1 uA", -0.5e-6L, 0.25e-6L}, {"0", "5 min", 30, 150}};
  for (const auto& c : cases) {
    AxisRange axis;
    // The time parser refuses "1 uA", so that case falls through to the current parser.
    ASSERT_TRUE(Into(axis, ParseTimeAxis(c.min, c.max)) || Into(axis, ParseCurrentAxis(c.min, c.max)));
    const AxisTexts texts = AxisTextsFor(c.newMin, c.newMax, axis);
    AxisRange back = axis;
    ASSERT_TRUE(Into(back, ParseAxisRange(texts.minText, texts.maxText,
                               axis.unitName.back() == 'A' ? CurrentUnits() : TimeUnits())))
        << texts.minText << " " << texts.maxText;
    EXPECT_EQ(back.unitName, axis.unitName);
    EXPECT_EQ(back.unitFactor, axis.unitFactor);
    // Within half a unit of the last decimal written.
    const double tolerance = 0.5 * std::pow(10.0, -axis.decimals) * static_cast<double>(axis.unitFactor.Value());
    EXPECT_NEAR(static_cast<double>(back.minimum.Value()), static_cast<double>(c.newMin), tolerance);
    EXPECT_NEAR(static_cast<double>(back.maximum.Value()), static_cast<double>(c.newMax), tolerance);
  }
  AxisRange axis;
  ASSERT_TRUE(Into(axis, ParseTimeAxis("0", "100 s")));
  const AxisTexts texts = AxisTextsFor(12.5L, 48.25L, axis);
  // The minimum is written without a unit and relies on the parser lending it the maximum's. With
  // one decimal, 48.25 lies half way and goes up to 48.3.
  EXPECT_EQ(texts.minText, "12.5");
  EXPECT_EQ(texts.maxText, "48.3 s");
}

// Shared by the potential, resistance and time tables; value is in volts, ohms or seconds.
struct TextCase {
  const char* text;
  bool ok;
  long double value = 0;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PotentialTable : public ::testing::TestWithParam<TextCase> {};
TEST_P(PotentialTable, ParsesVoltsWithin15) {
  const auto& c = GetParam();
  const auto v = ParsePotential(c.text);
  ASSERT_EQ(v.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(v->Value(), R48(c.value));
  }
}
// The limit of 15 V is inclusive on both sides. 15000 mV passes too, since the rounded millivolt
// factor puts it just under 15. Blanks are ignored even between sign, digits and point.
const TextCase kPotentials[] = {
    {"100 mV", true, 100 * PotentialUnits()[1].factor.Value()},
    {"15 V", true, 15},
    {"-15 V", true, -15},
    {"15000 mV", true, 15000 * PotentialUnits()[1].factor.Value()},
    {" - 0 . 5 V", true, -0.5},
    {"15.1 V", false},
    {"-15.0001V", false},
    {"100", false},
    {"100 uV", false},
    {"1e50 V", false},
    {"", false},
};
INSTANTIATE_TEST_SUITE_P(Table, PotentialTable, ::testing::ValuesIn(kPotentials));

class ResistanceTable : public ::testing::TestWithParam<TextCase> {};
TEST_P(ResistanceTable, ParsesOhmsWithAUnit) {
  const auto& c = GetParam();
  const auto v = ParseResistance(c.text);
  ASSERT_EQ(v.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(v->Value(), R48(c.value));
  }
}
// Prefix case matters: "Mohm" is accepted and "mohm" is not. The "ohm" may be left off after a
// prefix, but a bare number is refused. Zero is allowed, a negative resistance is not.
const TextCase kResistances[] = {
    {"100 kohm", true, 1e5},  {"100 k", true, 1e5}, {"1 Mohm", true, 1e6}, {"2.2M", true, 2.2e6L},
    {"1 G", true, 1e9},       {"47 ohm", true, 47},  {"0 ohm", true, 0},   {"100", false},
    {"-5 ohm", false},        {"5 mohm", false},     {"", false},          {"1e40 Gohm", false},
};
INSTANTIATE_TEST_SUITE_P(Table, ResistanceTable, ::testing::ValuesIn(kResistances));

// A single time is exact where its decimal text is: 500 ms is the double 0.5, not 500 times the
// table's rounded millisecond.
class TimeTable : public ::testing::TestWithParam<TextCase> {};
TEST_P(TimeTable, ReadsSecondsFromAUnit) {
  const auto& c = GetParam();
  const auto v = ParseTime(c.text);
  ASSERT_EQ(v.has_value(), c.ok);
  if (c.ok) {
    // Compared without R48, because 0.3 and 250e-6 would not survive rounding to 40 bits.
    EXPECT_EQ(*v, c.value);
  }
}
const TextCase kTimes[] = {
    {"500 ms", true, 0.5L}, {"2 s", true, 2},         {"1 min", true, 60},      {"1.5 h", true, 5400},
    {"250 us", true, 250e-6L}, {"300ms", true, 0.3L}, {"0 s", true, 0},         {"-2 s", true, -2},
    {"2", false},           {"2 V", false},           {"ms", false},            {"", false},
};
INSTANTIATE_TEST_SUITE_P(Table, TimeTable, ::testing::ValuesIn(kTimes));

TEST(QuantityTexts, OnlyTheFirst21CharactersCount) {
  AxisRange axis;
  // 21 characters of blanks then a unit the parser must not see.
  EXPECT_FALSE(Into(axis, ParseTimeAxis("0", "1                    s")));
  // With one blank fewer the "s" is the 21st character, the last that counts. Above it is the
  // 22nd, which leaves a maximum without a unit.
  EXPECT_TRUE(Into(axis, ParseTimeAxis("0", "1                   s")));
}

// A typed micro sign, either of the two, is stored as the "u" the unit tables know; other
// characters go into the records' character set as they always did.
TEST(QuantityTexts, TypedMicroSignsAreStoredAsU) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // The literals are split before "A" because a hex escape takes in as many hex digits as follow,
  // and A is one; "s" is not, so it can follow directly.
  const Case cases[] = {
      {"5 \xC2\xB5" "A", "5 uA"},       // U+00B5 MICRO SIGN
      {"5 \xCE\xBC" "A", "5 uA"},       // U+03BC GREEK SMALL LETTER MU
      {"500 \xC2\xB5s", "500 us"},
      {"1 uA", "1 uA"},
      {"\xC3\xA9", "\xE9"},            // another Windows-1252 character keeps its byte
      {"\xE2\x82\xAC", "\x80"},        // the euro sign too
      {"\xCE\xB1", "?"},               // a Greek letter that is no micro sign cannot be stored
  };
  for (const Case& c : cases) EXPECT_EQ(QuantityTextFromTyped(c.typed), c.stored) << c.typed;
  AxisRange axis;
  EXPECT_TRUE(Into(axis, ParseCurrentAxis("-1", QuantityTextFromTyped("1 \xC2\xB5" "A"))));
  EXPECT_EQ(axis.unitName, "uA");
}

}  // namespace
}  // namespace quellaris
