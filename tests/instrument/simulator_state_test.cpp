// Tests of the simulated instrument's state: a fresh instrument and the text form of the file.
#include "instrument/simulated/simulator_state.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim_state_test_support.h"
#include "support/comma_locale.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::kAdc;
using testing::kDac;
using testing::kOmbr;
using testing::ScopedEnv;
using testing::TempDir;

// ---- Defaults ---------------------------------------------------------------------------------

TEST(SimulatorStateDefaults, AreAFreshInstrumentWithSmallErrorsThatDifferPerRange) {
  // The values checked here are also the baseline for the text tests below: Parse() starts from
  // Defaults(), so a key left out of a file keeps the value seen here.
  const SimulatorState s = SimulatorState::Defaults();
  EXPECT_EQ(s.present, (std::array<bool, kSimModules>{true, true, true, true}));
  for (const SimHolder& h : s.holders) EXPECT_EQ(h, SimHolder{});
  for (const SimHolder& h : s.timerChannels) EXPECT_EQ(h, SimHolder{});
  EXPECT_EQ(s.dacOutput, 0);
  EXPECT_EQ(s.dacRange, 0);
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.electrodes, 2);
  EXPECT_EQ(s.supportedElectrodes, (std::vector<std::uint8_t>{2, 3, 4}));
  EXPECT_EQ(s.cell, SimCell::Dummy);
  EXPECT_EQ(s.resistorOhms, 100e3);
  EXPECT_TRUE(s.errorsOn);
  EXPECT_EQ(s.noiseSeed, 1u);
  EXPECT_EQ(s.noiseVolts, 50e-6);

  // Large enough for a calibration to have something to correct, small enough to be plausible.
  auto check = [](const auto& table, const char* what) {
    // Sets hold exact values, so two ranges sharing a zero or a gain would leave a set smaller
    // than its table. Zeros of opposite sign count as different, though the bounds below look at
    // size alone.
    std::set<double> zeros, gains;
    for (const SimRangeError& e : table) {
      // For example, DAC range 1 defaults to a zero of -0.0034 and a gain of 0.9971: 3.4e-3 lies
      // between 0.5e-3 and 10e-3, and the gain is 0.0029 away from 1, between 0.001 and 0.005.
      EXPECT_GE(std::fabs(e.zero), 0.5e-3) << what;
      EXPECT_LE(std::fabs(e.zero), 10e-3) << what;
      EXPECT_GE(std::fabs(e.gain - 1), 0.001) << what;
      EXPECT_LE(std::fabs(e.gain - 1), 0.005) << what;
      zeros.insert(e.zero);
      gains.insert(e.gain);
    }
    EXPECT_EQ(zeros.size(), table.size()) << what << ": every range has its own zero";
    EXPECT_EQ(gains.size(), table.size()) << what << ": every range has its own gain";
  };
  check(s.dacErrors, "DAC ranges");
  check(s.currentErrors, "current ranges");
}

// ---- Text form --------------------------------------------------------------------------------

struct FieldChange {
  // Label for the failure trace; it is not compared with the text that Serialise() writes.
  const char* what;
  // Edits the state in place, so the same change can be applied to a fresh state and to one that
  // already carries the earlier changes. It must move the field off its default, or the round-trip
  // test stops at its ASSERT_NE.
  std::function<void(SimulatorState&)> change;
};

// One change per field, each to a value that is awkward to write: blanks and parentheses in
// names, doubles with no short decimal form, the extremes of the integers.
const std::vector<FieldChange>& EveryFieldChange() {
  static const std::vector<FieldChange> changes = {
      {"present.adc", [](SimulatorState& s) { s.present[0] = false; }},
      {"present.dac", [](SimulatorState& s) { s.present[1] = false; }},
      {"present.ombr", [](SimulatorState& s) { s.present[2] = false; }},
      {"present.timer", [](SimulatorState& s) { s.present[3] = false; }},
      {"holder.adc",
       [](SimulatorState& s) {
         // The members are name, process number and start time, but the line puts the name last,
         // "holder.adc 1234 98765 Quellaris GUI", so that a name may contain blanks.
         s.holders[kAdc] = {"Quellaris GUI", 1234, 98765};
       }},
      {"holder.dac",
       [](SimulatorState& s) {
         // One blank separates the start time from the name. The two leading blanks and the
         // trailing one belong to the name, and trimming either end would break the round trip.
         s.holders[kDac] = {"  lead (and trail) ) ", 0, 0};
       }},
      {"holder.ombr",
       [](SimulatorState& s) {
         // The longest name that Parse() still takes, with 2^63 - 1 and 2^64 - 1. A reader going
         // through a double, or through a signed type for the start time, would lose these
         // numbers.
         s.holders[kOmbr] = {std::string(kSimHolderNameLimit, 'n'), std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::uint64_t>::max()};
       }},
      {"timer.1",
       [](SimulatorState& s) {
         s.timerChannels[0] = {"t1", 1, 2};
       }},
      {"timer.2",
       [](SimulatorState& s) {
         s.timerChannels[1] = {"two words", 0, 0};
       }},
      {"timer.3",
       [](SimulatorState& s) {
         // Numbers without a name: the line ends after 88 and must still be read back as a holder
         // with an empty name.
         s.timerChannels[2] = {"", 77, 88};
       }},
      {"timer.4",
       [](SimulatorState& s) {
         // A tab separates numbers just as a blank does, but inside a name it has to survive as it
         // is.
         s.timerChannels[3] = {"x\ty", 4, 4};
       }},
      {"dac.output", [](SimulatorState& s) { s.dacOutput = 0.1; }},
      {"dac.range", [](SimulatorState& s) { s.dacRange = 3; }},
      {"ombr.connected", [](SimulatorState& s) { s.connected = true; }},
      {"electrodes", [](SimulatorState& s) { s.electrodes = 4; }},
      {"electrodes.supported",
       [](SimulatorState& s) {
         // Deliberately not ascending: the vectors compare in order, so a writer or reader that
         // sorted the list would fail here.
         s.supportedElectrodes = {4, 2};
       }},
      {"cell", [](SimulatorState& s) { s.cell = SimCell::Open; }},
      {"cell.resistor", [](SimulatorState& s) { s.resistorOhms = 1.0 / 3.0; }},
      {"errors.on", [](SimulatorState& s) { s.errorsOn = false; }},
      {"errors.dac.0",
       [](SimulatorState& s) {
         // 1.0 + 1e-15 differs from 1 in the 15th decimal place; printing with the usual six
         // digits would turn it into 1.
         s.dacErrors[0] = {-1e-300, 1.0 + 1e-15};
       }},
      {"errors.dac.3",
       [](SimulatorState& s) {
         // 5e-324 is the smallest double above zero, and 0.1 + 0.2 is 0.30000000000000004, not
         // 0.3.
         s.dacErrors[3] = {5e-324, 0.1 + 0.2};
       }},
      {"errors.current.0",
       [](SimulatorState& s) {
         s.currentErrors[0] = {1e300, 2.0 / 3.0};
       }},
      {"errors.current.7",
       [](SimulatorState& s) {
         s.currentErrors[7] = {-0.0021, 0.998};
       }},
      {"noise.seed", [](SimulatorState& s) { s.noiseSeed = std::numeric_limits<std::uint64_t>::max(); }},
      {"noise.volts", [](SimulatorState& s) { s.noiseVolts = 1.2345678901234567e-5; }},
  };
  return changes;
}

// Each change is tried alone, which pins a failure to one field, and also piled onto `all`, which
// shows that the fields do not disturb one another when written together.
TEST(SimulatorStateText, EachFieldRoundTripsExactly) {
  SimulatorState all = SimulatorState::Defaults();
  for (const FieldChange& c : EveryFieldChange()) {
    SCOPED_TRACE(c.what);
    SimulatorState one = SimulatorState::Defaults();
    c.change(one);
    c.change(all);
    // Guards the check itself: if the change had no effect, or operator== overlooked the field,
    // the round trip would pass without proving anything.
    ASSERT_NE(one, SimulatorState::Defaults());
    const auto parsed = SimulatorState::Parse(one.Serialise());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, one);
  }
  const std::string text = all.Serialise();
  const auto parsed = SimulatorState::Parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, all);
  // Writing what was read gives the same bytes, so repeated loading and saving does not make the
  // file drift.
  EXPECT_EQ(parsed->Serialise(), text);
}

TEST(SimulatorStateText, WritesOneKeyValueLinePerField) {
  SimulatorState s = SimulatorState::Defaults();
  s.holders[kDac] = {"Quellaris GUI", 1234, 98765};
  s.dacOutput = 0.1;
  s.currentErrors[3] = {0.0021, 0.998};
  s.noiseVolts = 50e-6;
  const std::string text = s.Serialise();
  // These lines mix fields set above with untouched defaults. They also fix the number format:
  // 100e3 is written as 100000 and 50e-6 as 0.00005, without an exponent.
  for (const char* line :
       {"present.adc 1\n", "holder.adc 0 0\n", "holder.dac 1234 98765 Quellaris GUI\n", "timer.2 0 0\n",
        "dac.output 0.1\n", "dac.range 0\n", "ombr.connected 0\n", "electrodes 2\n", "electrodes.supported 2,3,4\n",
        "cell dummy\n", "cell.resistor 100000\n", "errors.on 1\n", "errors.dac.1 -0.0034 0.9971\n",
        "errors.current.3 0.0021 0.998\n", "noise.seed 1\n", "noise.volts 0.00005\n"}) {
    // The newline in front ties the match to the start of a line, as the one at the end does to
    // its end. It also means that present.adc cannot be the first line of the text. The order of
    // the lines is not checked.
    EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line << "in\n" << text;
  }
}

// Serialise() shortens names where Parse() would refuse them or misread them. Written whole, the
// first name would spill "second line" onto a line of its own, to be read as a key; the second is
// 10 bytes over the limit and would make the file unreadable.
TEST(SimulatorStateText, NamesAreKeptToOneLineAndTheLimit) {
  SimulatorState s = SimulatorState::Defaults();
  s.holders[kAdc] = {"first line\nsecond line", 5, 6};
  s.holders[kDac] = {std::string(kSimHolderNameLimit + 10, 'x'), 7, 8};
  const auto parsed = SimulatorState::Parse(s.Serialise());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->holders[kAdc], (SimHolder{"first line", 5, 6}));
  EXPECT_EQ(parsed->holders[kDac], (SimHolder{std::string(kSimHolderNameLimit, 'x'), 7, 8}));
}

struct AcceptedText {
  const char* what;
  const char* text;
  std::function<void(SimulatorState&)> expected;  // applied to Defaults()
};

TEST(SimulatorStateText, ReadsWhatItMayMeetInAFile) {
  // An index past the end, such as timer.9 or errors.current.8, makes the key unknown, and it is
  // skipped. A known key with a bad value is an error instead, as the refusals below show.
  const AcceptedText cases[] = {
      {"empty", "", [](SimulatorState&) {}},
      {"comments, empty lines and unknown keys", "# note\n\nfuture.key 12\ntimer.9 1 2 x\nerrors.current.8 0 1\n",
       [](SimulatorState&) {}},
      {"blanks around numbers", "dac.output   0.25 \t\nerrors.dac.2\t0.001   1.5\n",
       [](SimulatorState& s) {
         s.dacOutput = 0.25;
         s.dacErrors[2] = {0.001, 1.5};
       }},
      {"the last of repeated keys", "dac.range 1\ndac.range 2\n", [](SimulatorState& s) { s.dacRange = 2; }},
      {"no newline at the end", "noise.seed 99", [](SimulatorState& s) { s.noiseSeed = 99; }},
      {"a name with blanks everywhere", "holder.adc 3 4  two  blanks \n",
       [](SimulatorState& s) {
         // The text has two blanks after the 4: the first is the separator, the second starts the
         // name. The trailing blank is kept too.
         s.holders[kAdc] = {" two  blanks ", 3, 4};
       }},
      {"a holder without a name", "holder.ombr 5 6\n",
       [](SimulatorState& s) {
         s.holders[kOmbr] = {"", 5, 6};
       }},
      {"an exponent", "cell.resistor 1e6\n", [](SimulatorState& s) { s.resistorOhms = 1e6; }},
  };
  for (const AcceptedText& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatorState expected = SimulatorState::Defaults();
    c.expected(expected);
    const auto parsed = SimulatorState::Parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Compares the whole state, so a line that also altered some other field would be noticed.
    EXPECT_EQ(*parsed, expected);
  }
}

struct RefusedText {
  const char* line;    // placed on line 2, after a good line
  const char* reason;  // part of the error
};
// Quotes make a trailing blank visible in the test output, as in "electrodes.supported ".
void PrintTo(const RefusedText& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class SimulatorStateRefusal : public ::testing::TestWithParam<RefusedText> {};

TEST_P(SimulatorStateRefusal, NamesTheLineAndWhatIsWrong) {
  const RefusedText& c = GetParam();
  // The good line in front shows that lines are counted from 1, and the good line behind that
  // reading on does not cover up the error.
  const auto parsed = SimulatorState::Parse(std::string("present.adc 0\n") + c.line + "\nnoise.seed 5\n");
  ASSERT_FALSE(parsed.ok()) << c.line;
  // The key ends at the first blank. "present.timer" has none: find() then gives npos, and
  // substr() takes the whole line.
  const std::string key = std::string(c.line).substr(0, std::string(c.line).find(' '));
  EXPECT_NE(parsed.error().find("line 2 (" + key + ")"), std::string::npos) << parsed.error();
  EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
}

// Near misses matter most here. A resistor of 0 is refused, while for the noise 0 would do and
// just a negative value fails. "timer.1  1 2 x" fails on its second blank, although plain numbers
// such as dac.output may have several in front.
const RefusedText kRefused[] = {
    {"present.adc yes", "0 or 1"},
    {"present.timer", "0 or 1"},
    {"dac.output abc", "finite number"},
    {"dac.output 0,5", "finite number"},
    {"dac.output nan", "finite number"},
    {"dac.output 1 2", "finite number"},
    {"dac.range 4", "range 0..3"},
    {"dac.range -1", "range 0..3"},
    {"electrodes 5", "2, 3 or 4"},
    {"electrodes.supported 2,5", "2, 3 or 4"},
    {"electrodes.supported 2,,3", "2, 3 or 4"},
    {"electrodes.supported ", "list"},
    {"electrodes.supported 3,3", "twice"},
    {"holder.adc -5 0 x", "process number"},
    {"holder.dac 12 x name", "start time"},
    {"holder.ombr 12", "start time"},
    {"timer.1  1 2 x", "process number"},
    {"timer.4 1 -2 x", "start time"},
    {"cell wet", "dummy, resistor or open"},
    {"cell.resistor 0", "above 0"},
    {"cell.resistor -1", "above 0"},
    {"errors.on 2", "0 or 1"},
    {"errors.dac.0 0.001", "a zero in volts and a gain"},
    {"errors.current.3 0.001 1 2", "a zero in volts and a gain"},
    {"errors.current.5 x 1", "zero"},
    {"errors.current.5 0 inf", "gain"},
    {"noise.seed -1", "whole number"},
    {"noise.volts -0.001", "0 or more"},
};
// Without a name generator the cases are numbered by their position, so inserting a row renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Lines, SimulatorStateRefusal, ::testing::ValuesIn(kRefused));

// Reading is stricter than writing: Serialise() cuts a long name, whereas Parse() reports it
// rather than silently changing what the file says.
TEST(SimulatorStateText, RefusesANameOverTheLimit) {
  const auto parsed = SimulatorState::Parse("holder.adc 1 2 " + std::string(kSimHolderNameLimit + 1, 'x') + "\n");
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().find("line 1 (holder.adc): the name is longer than 255 bytes"), std::string::npos)
      << parsed.error();
}

// A number written as "0,5" would be refused on reading, so neither direction may follow the
// process's locale.
TEST(SimulatorStateText, IsTheSameUnderACommaLocale) {
  SimulatorState s = SimulatorState::Defaults();
  s.dacOutput = 0.5;
  s.noiseVolts = 1.25e-4;
  const std::string inC = s.Serialise();
  // Declared outside the block because the results are compared after the locale object has gone
  // out of scope.
  std::string inGerman, printed;
  std::optional<Result<SimulatorState, std::string>> parsed;
  {
    testing::CommaLocale locale;
    if (!locale.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
    char buffer[16];
    // printf-style output does follow the locale, so this shows whether the decimal comma was
    // really in force.
    std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
    printed = buffer;
    inGerman = s.Serialise();
    // Parsed inside the block as well, since reading "0.5" under a comma locale could stop at the
    // point.
    parsed.emplace(SimulatorState::Parse(inGerman));
  }
  // Checked first: had the locale not taken effect, the comparisons below would pass without
  // testing anything.
  ASSERT_EQ(printed, "0,5") << "the locale did not take effect";
  EXPECT_EQ(inGerman, inC);
  ASSERT_TRUE(parsed->ok()) << parsed->error();
  EXPECT_EQ(parsed->value(), s);
}


}  // namespace
}  // namespace quellaris
