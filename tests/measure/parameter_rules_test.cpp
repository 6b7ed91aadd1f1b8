/*
 * Tests the rules behind the measurement parameters without a window: typed texts go in, and a new
 * state with a list of messages comes out. Most checks are tables whose rows a parameterised test
 * runs one by one. ApplyParameters is compared against the state from DefaultState, group by
 * group, so a refusal in one group must leave the others free to change. Further tables cover
 * periods read and written in milliseconds and the points limit, and single tests cover the field
 * texts and the hardware query. Expected numbers go through R48, so they are rounded like the
 * stored ones.
 */
#include "measure/parameter_rules.h"
#include "support/parsed_into.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quellaris {

using testing::Into;
namespace {

Real48 R48(long double v) { return *Real48::FromValue(v); }

// The default method ("0" .. "100 s", "-1" .. "1 uA", "100 mV", 0.01 s), parsed, two electrodes.
ParameterState DefaultState() {
  ParameterState s;
  s.method = MethodRecord::Defaults();
  // EXPECT and not ASSERT: GoogleTest's fatal macros use a plain return and so cannot stand in a
  // function with a result.
  EXPECT_TRUE(Into(s.timeAxis, ParseTimeAxis(s.method.timeMinText.view(), s.method.timeMaxText.view())));
  EXPECT_TRUE(Into(s.currentAxis, ParseCurrentAxis(s.method.currentMinText.view(), s.method.currentMaxText.view())));
  s.potentialSetpoint = *ParsePotential(s.method.potentialText.view());
  s.electrodeCount = 2;
  return s;
}

// ---- ApplyParameters ----------------------------------------------------------------------------

struct ApplyCase {
  const char* name;
  const char* timeMin;
  const char* timeMax;
  const char* currentMin;
  const char* currentMax;
  const char* potential;
  const char* period;
  const char* electrodes;
  std::vector<int> messages;
  // False means that the group stays as it was, either because it was refused or because the row
  // repeats the default texts, as HalfAMillisecond does for current and potential. True also asks
  // for a value that differs from the default.
  bool timeApplied, currentApplied, potentialApplied;
  long double periodSeconds;  // the period afterwards
  int asked;                  // the count the potentiostat was asked about
  int electrodeCount;         // the count afterwards
};
// GoogleTest finds this by the argument's type and names the failing row with it instead of
// dumping the struct's bytes.
void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// The messages by their catalogue numbers, as the cases list them.
std::vector<int> Numbers(const std::vector<Message>& messages) {
  std::vector<int> numbers;
  for (Message m : messages) numbers.push_back(MessageNumber(m));
  return numbers;
}

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTable, AppliesEachGroupOnItsOwn) {
  const ApplyCase& c = GetParam();
  const ParameterState before = DefaultState();
  const ParameterValues values{c.timeMin, c.timeMax, c.currentMin, c.currentMax, c.potential, c.period,
                               c.electrodes, {}};
  // Stays -1 if the potentiostat is not asked. No row expects that, so the question has to come
  // even when other groups are refused.
  int asked = -1;
  const auto supports = [&asked](std::uint8_t n) {
    asked = n;
    return n == 2 || n == 4;  // a potentiostat without the three-electrode set-up
  };
  const ParameterOutcome out = ApplyParameters(values, before, supports);
  const ParameterState& s = out.state;

  EXPECT_EQ(Numbers(out.messages), c.messages);

  // Texts are stored as the record keeps them: at most 20 bytes.
  const auto cut = [](const char* text) { return std::string(text).substr(0, 20); };
  if (c.timeApplied) {
    EXPECT_EQ(s.method.timeMinText.str(), cut(c.timeMin));
    EXPECT_EQ(s.method.timeMaxText.str(), cut(c.timeMax));
    // Guards the row itself: texts equal to the defaults would pass the comparisons above without
    // anything having been applied.
    EXPECT_NE(s.timeAxis, before.timeAxis);
  } else {
    EXPECT_EQ(s.method.timeMinText, before.method.timeMinText);
    EXPECT_EQ(s.method.timeMaxText, before.method.timeMaxText);
    EXPECT_EQ(s.timeAxis, before.timeAxis);
  }
  if (c.currentApplied) {
    EXPECT_EQ(s.method.currentMinText.str(), cut(c.currentMin));
    EXPECT_EQ(s.method.currentMaxText.str(), cut(c.currentMax));
    EXPECT_NE(s.currentAxis, before.currentAxis);
  } else {
    EXPECT_EQ(s.method.currentMinText, before.method.currentMinText);
    EXPECT_EQ(s.method.currentMaxText, before.method.currentMaxText);
    EXPECT_EQ(s.currentAxis, before.currentAxis);
  }
  if (c.potentialApplied) {
    EXPECT_EQ(s.method.potentialText.str(), cut(c.potential));
    // The expected value is parsed from the cut text, so storing 20 bytes but parsing the full
    // text would not pass.
    EXPECT_EQ(s.potentialSetpoint, *ParsePotential(cut(c.potential)));
    EXPECT_NE(s.potentialSetpoint, before.potentialSetpoint);
  } else {
    EXPECT_EQ(s.method.potentialText, before.method.potentialText);
    EXPECT_EQ(s.potentialSetpoint, before.potentialSetpoint);
  }
  EXPECT_EQ(s.method.period, R48(c.periodSeconds));
  EXPECT_EQ(asked, c.asked);
  EXPECT_EQ(s.electrodeCount, c.electrodeCount);
  EXPECT_EQ(s.method.description, before.method.description);
}

// Messages come in a fixed order: 5 for time, 6 current, 7 potential, 10 period, 9 too many
// points, 11 electrodes. Message 9 is a warning and the period is still stored: 100 s at 5 ms are
// 20000 points. After the refused period "abc", the old 0.01 s meets the new 1000 s, which makes
// 100000 points and so 10, then 9. The electrode number is reduced to one byte before the
// question: 300 - 256 = 44 is refused, while 260 - 256 = 4 and -252 + 256 = 4 are taken. A text
// that is no number asks about 0.
const ApplyCase kApplyCases[] = {
    {"AllValid", "0", "50 s", "-2", "2 uA", "200 mV", "20", "4", {}, true, true, true, 0.02L, 4, 4},
    {"BadTimeStillAppliesThePeriod", "0", "100 x", "-2", "2 uA", "200 mV", "20", "2", {5}, false, true, true,
     0.02L, 2, 2},
    {"HalfAMillisecond", "0", "5 s", "-1", "1 uA", "100 mV", "0.5", "2", {}, true, false, false, 0.0005L, 2, 2},
    {"PeriodWithAUnitIsRefused", "0", "50 s", "-1", "1 uA", "100 mV", "5 ms", "2", {10}, true, false, false,
     0.01L, 2, 2},
    {"PeriodWithLeadingBlanks", "0", "20 s", "-1", "1 uA", "100 mV", "  2.5", "2", {}, true, false, false,
     0.0025L, 2, 2},
    {"ZeroPeriodIsRefused", "0", "50 s", "-1", "1 uA", "100 mV", "0", "2", {10}, true, false, false, 0.01L, 2, 2},
    {"TooManyPointsWarnsAndKeepsThePeriod", "0", "100 s", "-1", "1 uA", "100 mV", "5", "2", {9}, false, false,
     false, 0.005L, 2, 2},
    // A refused period leaves the old one, against which the new, longer time axis is checked.
    {"WarningUsesTheNewTimeAndTheOldPeriod", "0", "1000 s", "-1", "1 uA", "100 mV", "abc", "2", {10, 9}, true,
     false, false, 0.01L, 2, 2},
    {"UnsupportedElectrodeCount", "0", "50 s", "-1", "1 uA", "100 mV", "10", "3", {11}, true, false, false,
     0.01L, 3, 2},
    {"ElectrodesTakeTheLowByte300", "0", "50 s", "-1", "1 uA", "100 mV", "10", "300", {11}, true, false, false,
     0.01L, 44, 2},
    {"ElectrodesTakeTheLowByte260", "0", "50 s", "-1", "1 uA", "100 mV", "10", "260", {}, true, false, false,
     0.01L, 4, 4},
    {"ElectrodesNegativeWrap", "0", "50 s", "-1", "1 uA", "100 mV", "10", "-252", {}, true, false, false, 0.01L,
     4, 4},
    {"ElectrodesNotANumberAsksForZero", "0", "50 s", "-1", "1 uA", "100 mV", "10", "4x", {11}, true, false,
     false, 0.01L, 0, 2},
    {"SeveralFailuresInOrder", "1 s", "1 s", "x", "1 uA", "20 V", "-1", "3", {5, 6, 7, 10, 11}, false, false,
     false, 0.01L, 3, 2},
    {"FailuresBetweenValidGroups", "0", "oops", "-5", "5 nA", "-0.5 V", "1 ms", "4", {5, 10}, false, true, true,
     0.01L, 4, 4},
    {"MoreFailuresBetweenValidGroups", "0", "20 s", "1", "1", "1.5", "2", "5", {6, 7, 11}, true, false, false,
     0.002L, 5, 2},
    // Only the first 20 bytes of a field count: what follows them, here a 21st character that
    // would make the text invalid (a Windows-1252 letter of one byte, two in UTF-8), is never read.
    {"TextsAreCutTo20Bytes", "0", "60 s" "                " "xyz", "-1", "1 uA", "200 mV" "              " "zz",
     "10." "00000000000000000" "x", "2", {}, true, false, true, 0.01L, 2, 2},
    {"MinimumTextsAreCutTo20Bytes", "0" "                   " "\xB5", "50 s", "-2" "                  " "\xE9",
     "2 uA", "100 mV", "10", "2", {}, true, true, false, 0.01L, 2, 2},
    {"CurrentMaxIsCutTo20Bytes", "0", "50 s", "-1", "5 uA" "                " "\x80", "100 mV", "10", "2", {}, true,
     true, false, 0.01L, 2, 2},
    // 19 zeros and a 4 are the count 4; with the 21st digit they would be 47.
    {"ElectrodesAreCutTo20Bytes", "0", "50 s", "-1", "1 uA", "100 mV", "10", "0000000000000000000" "4" "7", {},
     true, false, false, 0.01L, 4, 4},
};
INSTANTIATE_TEST_SUITE_P(Table, ApplyTable, ::testing::ValuesIn(kApplyCases));

TEST(ApplyParameters, NoElectrodeAnswerRefusesTheCount) {
  const ParameterState before = DefaultState();
  // The texts come from the same method, so they change nothing: the period goes out as 10.00 and
  // reads back as 0.01 s. The count 4 is the single difference, and with no one to ask it is
  // refused, so the whole state has to equal the one before.
  ParameterValues values = ParameterValuesFor(before.method, 4, {});
  const ParameterOutcome out = ApplyParameters(values, before, nullptr);
  EXPECT_EQ(out.messages, std::vector<Message>{Message::ElectrodeError});
  EXPECT_EQ(out.state, before);
}

// ---- Period texts -------------------------------------------------------------------------------

struct PeriodTextCase {
  const char* text;
  bool ok;
  long double seconds = 0;
};
void PrintTo(const PeriodTextCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PeriodTextTable : public ::testing::TestWithParam<PeriodTextCase> {};

TEST_P(PeriodTextTable, ReadsAPositivePlainNumber) {
  const auto& c = GetParam();
  const auto period = PeriodFromMillisecondsText(c.text);
  ASSERT_EQ(period.has_value(), c.ok);
  if (c.ok) {
    EXPECT_EQ(*period, R48(c.seconds));
  }
}

// Blanks are allowed before the number but not after it, so "   2.5" is read and "2.5 " is
// refused. Sign and exponent are fine: "+1e1" is 10 ms, stored as 0.01 s. A comma does not serve
// as the decimal point.
const PeriodTextCase kPeriodTexts[] = {
    {"10", true, 0.01L},   {"0.5", true, 0.0005L}, {"   2.5", true, 0.0025L}, {"+1e1", true, 0.01L},
    {" -2", false},        {".", false},           {"5 ms", false},          {"2.5 ", false},
    {"", false},           {"   ", false},         {"0,5", false},           {"0", false},
    {"1e999", false},      // no Real48 holds it
    {"1e-37", false},      // positive, but a thousandth of it is stored as a zero period
};
INSTANTIATE_TEST_SUITE_P(Table, PeriodTextTable, ::testing::ValuesIn(kPeriodTexts));

struct ShownPeriodCase {
  long double seconds;
  const char* field;   // PARAMETERS 106
  const char* dialog;  // PERIOD_MS 101
};
void PrintTo(const ShownPeriodCase& c, std::ostream* os) { *os << static_cast<double>(c.seconds) << " s"; }

class ShownPeriodTable : public ::testing::TestWithParam<ShownPeriodCase> {};

TEST_P(ShownPeriodTable, WritesMilliseconds) {
  const auto& c = GetParam();
  EXPECT_EQ(PeriodFieldText(R48(c.seconds)), c.field);
  EXPECT_EQ(PeriodDialogText(R48(c.seconds)), c.dialog);
}

// The field text has two decimals throughout. The dialog text has none from 10 ms up in these rows
// and one decimal below, and that choice is made before rounding: 9.99 ms becomes "10.0", while 10
// ms becomes "10".
const ShownPeriodCase kShownPeriods[] = {
    {0.01L, "10.00", "10"},       {0.0126L, "12.60", "13"},    {0.0005L, "0.50", "0.5"},
    {0.00999L, "9.99", "10.0"},   {0.00004L, "0.04", "0.0"},   {2.5L, "2500.00", "2500"},
};
INSTANTIATE_TEST_SUITE_P(Table, ShownPeriodTable, ::testing::ValuesIn(kShownPeriods));

TEST(PeriodTexts, TheDialogTextReadsBackToTheRoundedPeriod) {
  // 12.6 ms shows as 13, so OK without editing stores 13 ms.
  EXPECT_EQ(PeriodFromMillisecondsText(PeriodDialogText(R48(0.0126L))), R48(0.013L));
  // Two decimals hold 12.60 exactly, so this text, unlike the dialog's, loses nothing.
  EXPECT_EQ(PeriodFromMillisecondsText(PeriodFieldText(R48(0.0126L))), R48(0.0126L));
}

// ---- Points warning -----------------------------------------------------------------------------

struct PointsCase {
  const char* timeMax;
  long double periodSeconds;
  bool tooMany;
};
void PrintTo(const PointsCase& c, std::ostream* os) {
  *os << c.timeMax << " / " << static_cast<double>(c.periodSeconds) << " s";
}

class PointsTable : public ::testing::TestWithParam<PointsCase> {};

TEST_P(PointsTable, WarnsAbove16000) {
  const auto& c = GetParam();
  AxisRange time;
  ASSERT_TRUE(Into(time, ParseTimeAxis("-1", c.timeMax)));
  const Real48 period = c.periodSeconds == 0 ? Real48{} : R48(c.periodSeconds);
  EXPECT_EQ(TooManyPoints(time, period), c.tooMany);
}

// The period 0.0009765625 s is 1/1024 s, a binary fraction, so 15.625 s gives exactly 16000
// without rounding. The axis in the test starts at -1, yet this row must not warn: the count runs
// from zero to the maximum and leaves the negative part out.
const PointsCase kPoints[] = {
    {"100 s", 0.005L, true},           {"100 s", 0.01L, false},          {"161 s", 0.01L, true},
    {"15.625 s", 0.0009765625L, false},  // exactly 16000 points is still allowed
    {"15.626 s", 0.0009765625L, true},
    {"1 s", 0, true},         {"0 s", 0, false},  // a zero period never divides
};
INSTANTIATE_TEST_SUITE_P(Table, PointsTable, ::testing::ValuesIn(kPoints));

// ---- Opening PARAMETERS -------------------------------------------------------------------------

TEST(ParameterValuesFor, FillsTheFieldsFromTheMethod) {
  MethodRecord method = MethodRecord::Defaults();
  const HardwareTexts hardware{"Current", "+-2 V", "+-1 V", "1 uA"};
  ParameterValues v = ParameterValuesFor(method, 3, hardware);
  EXPECT_EQ(v, (ParameterValues{"0", "100 s", "-1", "1 uA", "100 mV", "10.00", "3", hardware}));

  method.timeMaxText.Set("\xB5s max text");  // bytes as the record holds them
  method.period = R48(0.0005L);
  v = ParameterValuesFor(method, 4, {});
  // The byte B5 comes through as the record holds it; turning it into u is left to the dialog's
  // read-back.
  EXPECT_EQ(v.timeMaxText, "\xB5s max text");
  EXPECT_EQ(v.periodText, "0.50");
  EXPECT_EQ(v.electrodesText, "4");
}

TEST(HardwareQueryFor, AsksWithTheRunsArguments) {
  AxisRange current;
  // The bound that is larger in size sets the magnitude: -3 .. 1 uA gives 3 uA, and half of that,
  // 1.5 uA, goes into the query.
  ASSERT_TRUE(Into(current, ParseCurrentAxis("-3", "1 uA")));
  const HardwareQuery q = HardwareQueryFor(2, R48(-0.5L), current);
  EXPECT_EQ(q.adcInput, 2);
  EXPECT_EQ(q.adcLevel.Value(), 2.0L);
  // -0.5 V times 1.1 is -0.55 V. The product is formed in extended precision and then rounded to
  // Real48, so the comparison can be exact.
  EXPECT_EQ(q.dacVolts, R48(R48(-0.5L).Value() * 1.1L));
  EXPECT_EQ(q.ombrAmperes, R48(current.magnitude.Value() / 2));
  // The line above leans on the parsed magnitude; this one fixes the plain figure, so a wrongly
  // parsed axis would show as well.
  EXPECT_NEAR(static_cast<double>(q.ombrAmperes.Value()), 1.5e-6, 1e-15);
}

}  // namespace
}  // namespace quellaris
