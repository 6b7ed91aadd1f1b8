// The potential and current calibration procedures on the fake instrument, and their texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calib/calibration_texts.h"
#include "settings/quantity.h"
#include "calib/current_calibration.h"
#include "calib/potential_calibration.h"
#include "support/fake_instrument.h"

namespace quellaris {
namespace {

using testing::FakeBench;
using testing::MakeFakeInstrument;

// Runs each procedure the way a user would: initialise it, choose a range and a step, type an
// answer, then compare the working copy of the calibration record with values worked out by hand.
// The fake bench holds the state both sides share: a test sets limits and ADC codes in it and
// reads back the output, the selected ranges and a log of instrument calls. Range limits are set
// before a procedure is built. Expected values go through Real48 as the record's do, so many
// comparisons can be exact; the conversion is dereferenced unchecked, so its input must fit that
// type.
Real48 R(long double v) { return *Real48::FromValue(v); }

// ---- Texts --------------------------------------------------------------------------------------

struct BoxCase {
  const char* text;
  // How many leading characters of the text are read; what follows them cannot make it invalid.
  std::size_t limit;
  bool valid;
  // Compared only when valid is true; the refused cases just fill it with 0.
  long double value;
};
// GoogleTest finds this by argument-dependent lookup and prints it on a failure in place of the
// raw bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) { *os << '"' << c.text << "\" limit " << c.limit; }

class BoxNumber : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxNumber, LeadingBlanksOnlyAndNoUnit) {
  const BoxCase& c = GetParam();
  const auto value = ReadBoxNumber(c.text, c.limit);
  // An assertion, so that a wrongly refused text ends the test before the empty optional is
  // dereferenced below.
  ASSERT_EQ(value.has_value(), c.valid);
  if (c.valid) {
    // Exact on purpose: 1234567890123456789 needs 61 significant bits, so where long double is
    // wider than double, a detour through double would show here.
    EXPECT_EQ(*value, c.value);
  }
}

// Blanks may stand in front of a number but not behind it, and blanks alone are no number, so an
// empty box is not read as 0.
const BoxCase kBoxCases[] = {
    {"0", 20, true, 0},
    {"   790", 20, true, 790},
    {"-2.5", 20, true, -2.5L},
    {"1.5E-3", 19, true, 1.5E-3L},
    {"", 20, false, 0},
    {"    ", 20, false, 0},
    {"790 ", 20, false, 0},     // a trailing blank
    {"790 mV", 20, false, 0},   // a unit
    {"abc", 20, false, 0},
    {"1e300", 19, false, 0},     // more than a Real48 holds
    // Only the first characters are read: the twentieth of the Zero box is never seen.
    {"1234567890123456789x", 19, true, 1234567890123456789.0L},
    {"1234567890123456789x", 20, false, 0},
};
INSTANTIATE_TEST_SUITE_P(Calibration, BoxNumber, ::testing::ValuesIn(kBoxCases));

struct ResistorSuggestion {
  long double fullScale;
  const char* text;
};

// The resistor is 1 V divided by the full scale, in three significant digits with a prefix: 1 /
// 1e-6 A gives 1.00 M, 1 / (1 / 4700) A gives 4.70 k. Under one ohm two decimals remain, as 1 / 2
// A gives 0.50 ohm. A zero or negative full scale gives an empty text.
TEST(CalibrationTexts, SuggestedResistorCarriesFullScaleAtOneVolt) {
  const ResistorSuggestion cases[] = {
      {1e-9L, "1.00 G"}, {1e-8L, "100 M"},  {1e-7L, "10.0 M"},  {1e-6L, "1.00 M"}, {1e-5L, "100 k"},
      {1e-4L, "10.0 k"}, {1e-3L, "1.00 k"}, {1e-2L, "100 ohm"}, {1e-1L, "10.0 ohm"},
      {1.0L / 4.7e3L, "4.70 k"}, {2.0L, "0.50 ohm"}, {0.0L, ""}, {-1e-6L, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SuggestedResistorText(c.fullScale), c.text) << static_cast<double>(c.fullScale);
    // The drivers hand the full scale over as a Real48, a little off its decimal value.
    if (c.fullScale > 0) {
      // With a rounded full scale the quotient can fall just below a power of ten; it must still
      // read 1.00 M and not 1000 k.
      EXPECT_EQ(SuggestedResistorText(R(c.fullScale).Value()), c.text);
    }
  }
}

TEST(CalibrationTexts, ValuesShowSixDecimals) {
  EXPECT_EQ(CalibrationValueText(0), "0.000000");
  EXPECT_EQ(CalibrationValueText(1), "1.000000");
  EXPECT_EQ(CalibrationValueText(-0.0021L), "-0.002100");
}

// ---- Potential calibration ------------------------------------------------------------------------

struct PotentialBench {
  FakeBench bench;
  // Built from bench, so bench has to stay declared above it: members are initialised in the order
  // of their declaration.
  Instrument instrument = MakeFakeInstrument(bench);
};

// Reduces the entries to their hardware range numbers. A position in the list and the range it
// stands for differ as soon as the first range is not 0.
std::vector<std::uint8_t> RangesOf(const std::vector<CalibrationRangeEntry>& entries) {
  std::vector<std::uint8_t> ranges;
  for (const auto& e : entries) ranges.push_back(e.range);
  return ranges;
}

TEST(PotentialCalibration, OffersTheRangesBelowThePotentiostatsLimit) {
  struct Case {
    std::uint8_t first, last;
    long double limit;
    std::vector<std::uint8_t> ranges;
  };
  // The spans are 1, 2.5, 5 and 15 V for ranges 0 to 3, and a range is offered only if its span is
  // strictly below the limit. With a limit of 5 V the 5 V range therefore drops out and 0 and 1
  // remain.
  const Case cases[] = {
      {0, 3, 10, {0, 1, 2}},  // not the 15 V range
      {0, 3, 5, {0, 1}},      // a span at the limit is not below it
      {0, 3, 100, {0, 1, 2, 3}},
      {2, 3, 10, {2}},        // entry 0 stands for range 2
      {0, 3, 1, {}},
      {3, 2, 10, {}},         // first above last: no range
  };
  for (const Case& c : cases) {
    PotentialBench b;
    b.bench.dacFirstRange = c.first;
    b.bench.dacLastRange = c.last;
    b.bench.potentialLimit = c.limit;
    PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
    EXPECT_EQ(RangesOf(calibration.ranges()), c.ranges) << int(c.first) << ".." << int(c.last) << " below "
                                                        << static_cast<double>(c.limit);
    if (!c.ranges.empty()) {
      // The name follows the range number, not the list position: for ranges 2 to 3 below 10 V,
      // entry 0 is called "dac 2".
      EXPECT_EQ(calibration.ranges()[0].name, "dac " + std::to_string(c.ranges[0]));
    }
  }
}

TEST(PotentialCalibration, InitialisationConnectsTwoElectrodesAndPutsOutTheCorrectedZero) {
  PotentialBench b;
  CalibrationRecord record = CalibrationRecord::Defaults();
  // The corrected output is (wanted - zero) * gain, here (0 - 0.002) * 1.01 = -0.00202 V, the
  // value expected at the end of the log.
  record.potentialZero[0] = R(0.002L);
  record.potentialGain[0] = R(1.01L);
  // Starts away from range 0, so that the check further down proves Initialise selected it.
  b.bench.dacRange = 3;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, record);
  calibration.Initialise();
  // The whole log is compared, so order counts: the cell is disconnected and prepared first, and
  // the two-electrode setting is made before it is connected again.
  const std::vector<std::string> expected = {"OmbrSelectRangeFor(0.0001)", "OmbrDisconnect", "OmbrPrepare",
                                             "OmbrSetElectrodes(2)", "OmbrConnect", "DacSetOutput(-0.00202)"};
  EXPECT_EQ(b.bench.log, expected);
  EXPECT_EQ(b.bench.dacRange, 0);
  EXPECT_TRUE(b.bench.connected);
  EXPECT_TRUE(calibration.zeroStep());
  EXPECT_EQ(calibration.testText(), "0");
  EXPECT_EQ(calibration.ZeroText(), "0.002000");
  EXPECT_EQ(calibration.GainText(), "1.010000");
}

TEST(PotentialCalibration, WithoutRangesNothingIsPutOutOrChanged) {
  PotentialBench b;
  // Below the smallest span, 1 V, so the list is empty and index 0 names no entry. Every call that
  // follows must cope with that.
  b.bench.potentialLimit = 0.5L;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  calibration.ChooseStep(false);
  calibration.ChooseRange(0);
  calibration.StoreBoxes("5", "5");
  // Nothing is judged without a range. On range 0 the same answer in the range step would be
  // refused, since 800 / 12 asks for a gain of about 67.
  EXPECT_EQ(calibration.Execute("12"), CalibrationProblem::None);
  EXPECT_TRUE(b.bench.log.empty());
  EXPECT_EQ(calibration.workingCopy(), CalibrationRecord::Defaults());
  EXPECT_EQ(calibration.ZeroText(), "");
  EXPECT_EQ(calibration.GainText(), "");
}

TEST(PotentialCalibration, ZeroStepAddsTheMeasuredOffsetAndAcceptsZero) {
  PotentialBench b;
  CalibrationRecord record = CalibrationRecord::Defaults();
  record.potentialZero[1] = R(0.001L);
  // A gain other than 1 shows whether the measured offset is divided by it: the electrodes see the
  // stored zero multiplied by the gain.
  record.potentialGain[1] = R(2.0L);
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, record);
  calibration.Initialise();
  calibration.ChooseRange(1);
  // (0 - 0.001) * 2 = -0.002 V; choosing a range puts its test point out at once, with that
  // range's own correction.
  EXPECT_EQ(b.bench.dacOutput, R(-0.002L).Value());

  // A measured 0 changes nothing and puts out the same corrected 0 V again.
  b.bench.log.clear();
  EXPECT_EQ(calibration.Execute("0"), CalibrationProblem::None);
  EXPECT_EQ(calibration.workingCopy().potentialZero[1], R(0.001L));
  EXPECT_EQ(b.bench.log, std::vector<std::string>{"DacSetOutput(-0.002)"});

  // 3 mV measured at the electrodes: the zero moves by 3 mV / gain.
  EXPECT_EQ(calibration.Execute("3"), CalibrationProblem::None);
  // Repeats the rounding of the procedure: the stored 0.001 is already a Real48, 3 mV / 2 = 0.0015
  // is added in long double, and the sum is rounded once more. Adding the decimals directly could
  // differ in the last bit.
  EXPECT_EQ(calibration.workingCopy().potentialZero[1], R(R(0.001L).Value() + 0.0015L));
  EXPECT_EQ(calibration.ZeroText(), "0.002500");
  EXPECT_EQ(calibration.testText(), "0");
  EXPECT_EQ(b.bench.dacRange, 1);
}

TEST(PotentialCalibration, RangeStepPutsOutEightyPercentAndScalesTheGain) {
  PotentialBench b;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  // false selects the range step. Its test point is 80 % of the span, 0.8 V on the 1 V range, and
  // is shown in millivolts.
  calibration.ChooseStep(false);
  EXPECT_EQ(calibration.testText(), "800");
  EXPECT_EQ(calibration.testPotential(), R(0.8L));
  EXPECT_EQ(b.bench.dacOutput, R(0.8L).Value());

  EXPECT_EQ(calibration.Execute("790"), CalibrationProblem::None);
  // The new gain is the old one times wanted over measured: 1 * 0.8 / 0.79, about 1.01266. Reading
  // too little raises the gain.
  EXPECT_EQ(calibration.workingCopy().potentialGain[0], R(R(0.8L).Value() / 0.79L));
  // The text keeps the wanted potential, while the output below moves to about 0.8101 V through
  // the new gain. Another answer is then measured against the same 800 mV.
  EXPECT_EQ(calibration.testText(), "800");
  EXPECT_EQ(b.bench.dacOutput, R(R(0.8L).Value() * calibration.workingCopy().potentialGain[0].Value()).Value());

  calibration.ChooseRange(1);  // +-2.5 V: 2000 mV
  EXPECT_EQ(calibration.testText(), "2000");
  calibration.ChooseRange(2);
  EXPECT_EQ(calibration.testText(), "4000");
}

TEST(PotentialCalibration, BadMeasuredValuesChangeNothing) {
  for (const bool zeroStep : {true, false}) {
    // The range step divides by the measured value, so 0 is refused there, while in the zero step
    // it is the answer of an instrument with no offset. " 5 " fails on its trailing blank.
    for (const char* text : {"", "abc", "5 mV", " 5 ", "0"}) {
      if (zeroStep && std::string(text) == "0") continue;  // accepted in the zero step
      PotentialBench b;
      PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
      calibration.Initialise();
      calibration.ChooseStep(zeroStep);
      // Initialise and ChooseStep have already put test points out; clearing the log here leaves
      // only what Execute does.
      b.bench.log.clear();
      EXPECT_EQ(calibration.Execute(text), CalibrationProblem::InvalidPotential) << '"' << text << '"';
      EXPECT_EQ(calibration.workingCopy(), CalibrationRecord::Defaults());
      EXPECT_TRUE(b.bench.log.empty()) << "nothing new is put out";
    }
  }
}

TEST(PotentialCalibration, TypedZeroAndGainAreKeptWhenTheyAreNumbers) {
  PotentialBench b;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  // The two boxes are judged separately: the readable zero is stored although the gain beside it
  // is no number. The zero box is in volts, whereas Execute takes millivolts.
  calibration.StoreBoxes("0.004", "gain?");
  EXPECT_EQ(calibration.ZeroText(), "0.004000");
  EXPECT_EQ(calibration.GainText(), "1.000000");
  calibration.ChooseRange(1);  // the values stay with range 0
  EXPECT_EQ(calibration.ZeroText(), "0.000000");
  calibration.ChooseRange(0);
  EXPECT_EQ(calibration.ZeroText(), "0.004000");
  // Coming back to range 0 puts its zero out with the typed value applied: (0 - 0.004) * 1.
  EXPECT_EQ(b.bench.dacOutput, R(-0.004L).Value());
}

TEST(PotentialCalibration, AZeroGainCannotTurnTheZeroIntoAnInfinity) {
  PotentialBench b;
  CalibrationRecord record = CalibrationRecord::Defaults();
  record.potentialZero[0] = R(0.001L);
  // The zero step would add 5 mV / 0 to the stored zero. The answer must be refused and the zero
  // left at 0.001.
  record.potentialGain[0] = R(0);
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, record);
  calibration.Initialise();
  EXPECT_EQ(calibration.Execute("5"), CalibrationProblem::InvalidPotential);
  EXPECT_EQ(calibration.workingCopy().potentialZero[0], R(0.001L));
}

// What the user answers, measured or typed into the Zero and Cal boxes, on range 0 (+-1 V) of an
// uncalibrated instrument. The range's gain may be 0.6 .. 1.7 (the stored correction is its
// inverse), its zero a tenth of full scale: anything else is a slip that would put many times the
// method's potential on the cell.
struct PotentialAnswer {
  const char* what;
  bool zeroStep;
  const char* measured;  // for Execute; nullptr: the boxes instead
  const char* zeroBox;
  const char* gainBox;
  // False means a problem is reported, not that the working copy is unchanged: with boxes, the one
  // that passes its own check is still stored.
  bool accepted;
  long double zero, gain;  // what the working copy then holds
};
void PrintTo(const PotentialAnswer& c, std::ostream* os) { *os << c.what; }

class PotentialAnswers : public ::testing::TestWithParam<PotentialAnswer> {};
TEST_P(PotentialAnswers, AreBounded) {
  const PotentialAnswer& c = GetParam();
  PotentialBench b;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  calibration.ChooseStep(c.zeroStep);
  // Taken after ChooseStep, which puts a test point out itself; a later difference can only come
  // from the answer.
  const long double outputBefore = b.bench.dacOutput;
  const CalibrationProblem problem =
      c.measured != nullptr ? calibration.Execute(c.measured) : calibration.StoreBoxes(c.zeroBox, c.gainBox);
  EXPECT_EQ(problem, c.accepted ? CalibrationProblem::None : CalibrationProblem::InvalidPotential);
  // The record rounds to a Real48, about 1e-12 relative, so the tolerances leave room for that but
  // not for a wrong formula.
  EXPECT_NEAR(static_cast<double>(calibration.workingCopy().potentialZero[0].Value()), static_cast<double>(c.zero), 1e-12);
  EXPECT_NEAR(static_cast<double>(calibration.workingCopy().potentialGain[0].Value()), static_cast<double>(c.gain), 1e-9);
  if (!c.accepted) {
    EXPECT_EQ(b.bench.dacOutput, outputBefore) << "a refused answer puts nothing new out";
  }
}
// The bounds apply to the stored correction, from 1 / 1.7 = 0.588 to 1 / 0.6 = 1.667. So 490 mV
// for 800 gives 1.633 and passes, 470 gives 1.702 and fails; 1350 gives 0.593 and passes, 1370
// gives 0.584 and fails. The zero may reach 0.1 V on this range: 99 mV passes, 101 does not. In
// the boxes "1e27" and "1.0023" the zero is refused and the gain still stored.
const PotentialAnswer kPotentialAnswers[] = {
    {"zero step, 2.1 mV", true, "2.1", nullptr, nullptr, true, 0.0021L, 1},
    {"zero step, 99 mV", true, "99", nullptr, nullptr, true, 0.099L, 1},
    {"zero step, 101 mV", true, "101", nullptr, nullptr, false, 0, 1},
    {"zero step, -150 mV", true, "-150", nullptr, nullptr, false, 0, 1},
    {"zero step, 1e27 V", true, "1e30", nullptr, nullptr, false, 0, 1},
    {"range step, 800 of 800 mV", false, "800", nullptr, nullptr, true, 0, 1},
    {"range step, 790 mV", false, "790", nullptr, nullptr, true, 0, 800.0L / 790.0L},
    {"range step, 80.0 for 800", false, "80.0", nullptr, nullptr, false, 0, 1},
    {"range step, 8000 mV", false, "8000", nullptr, nullptr, false, 0, 1},
    {"range step, -800 mV", false, "-800", nullptr, nullptr, false, 0, 1},
    {"range step, 1e-30 mV", false, "1e-30", nullptr, nullptr, false, 0, 1},
    {"range step, gain 1.63", false, "490", nullptr, nullptr, true, 0, 800.0L / 490.0L},
    {"range step, gain 1.70", false, "470", nullptr, nullptr, false, 0, 1},
    {"range step, gain 0.593", false, "1350", nullptr, nullptr, true, 0, 800.0L / 1350.0L},
    {"range step, gain 0.584", false, "1370", nullptr, nullptr, false, 0, 1},
    {"boxes, a real calibration", true, nullptr, "0.0021", "1.0023", true, 0.0021L, 1.0023L},
    {"boxes, zero 1e27 V", true, nullptr, "1e27", "1.0023", false, 0, 1.0023L},
    {"boxes, zero -0.2 V", true, nullptr, "-0.2", "1", false, 0, 1},
    {"boxes, gain 8e32", true, nullptr, "0.001", "8e32", false, 0.001L, 1},
    {"boxes, gain 0", true, nullptr, "0", "0", false, 0, 1},
    {"boxes, gain -1", true, nullptr, "0", "-1", false, 0, 1},
    {"boxes, gain 10", true, nullptr, "0", "10", false, 0, 1},
};
INSTANTIATE_TEST_SUITE_P(Calibration, PotentialAnswers, ::testing::ValuesIn(kPotentialAnswers));

// A value beyond the bounds that came with the file is shown as it is and is no new answer; the
// range step then brings it back.
TEST(PotentialCalibration, AStoredOddGainCanBeMended) {
  PotentialBench b;
  CalibrationRecord record = CalibrationRecord::Defaults();
  record.potentialGain[0] = R(10);
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, record);
  calibration.Initialise();
  // Leaving the boxes as shown must not raise a problem, though a gain of 10 lies outside the
  // bounds for a new answer.
  EXPECT_EQ(calibration.StoreBoxes(calibration.ZeroText(), calibration.GainText()), CalibrationProblem::None);
  calibration.ChooseStep(false);
  EXPECT_EQ(b.bench.dacOutput, R(8).Value());  // 800 mV out through the gain of 10
  // The bounds are checked on the resulting gain, 10 * 800 / 8000 = 1, and not on the ratio of 0.1
  // alone, which would be refused.
  EXPECT_EQ(calibration.Execute("8000"), CalibrationProblem::None);
  EXPECT_NEAR(static_cast<double>(calibration.workingCopy().potentialGain[0].Value()), 1.0, 1e-9);
}

TEST(PotentialCalibration, TheSameStepAgainPutsItsTestPointOutAgain) {
  PotentialBench b;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  b.bench.log.clear();
  // Initialise already left the zero step chosen, so neither call changes the step; each must put
  // its 0 V out all the same.
  calibration.ChooseStep(true);
  calibration.ChooseStep(true);
  EXPECT_EQ(std::count(b.bench.log.begin(), b.bench.log.end(), "DacSetOutput(0)"), 2);
}

// An instrument whose real potential is (output * gain) + zero: two passes of zero and range steps,
// each typing the real potential in millivolts as a voltmeter with 3 decimals shows it, bring every
// test point to within a few microvolts.
TEST(PotentialCalibration, TwoPassesRemoveAZeroAndAGainError) {
  struct Error {
    long double zero, gain;
  };
  // Indexed by the bench's DAC range, one entry for each of the ranges 0 to 2. If the bench
  // offered range 3 as well, this table would need a fourth entry.
  const Error errors[] = {{0.0021L, 1.0023L}, {-0.0034L, 0.9971L}, {0.0040L, 1.0035L}};
  PotentialBench b;
  PotentialCalibration calibration(*b.instrument.dac, *b.instrument.ombr, CalibrationRecord::Defaults());
  calibration.Initialise();
  // Reads the bench at the moment of the call, so the step must have put its test point out before
  // this is asked.
  const auto realVolts = [&] {
    const Error& e = errors[b.bench.dacRange];
    return b.bench.dacOutput * e.gain + e.zero;
  };
  const auto typed = [](long double volts) {
    char text[32];
    // Three decimals of a millivolt, so each typed answer is off by up to 0.5 uV; the final
    // tolerance has to allow for it.
    std::snprintf(text, sizeof text, "%.3Lf", volts * 1000);
    return std::string(text);
  };
  for (std::size_t entry = 0; entry < calibration.ranges().size(); ++entry) {
    calibration.ChooseRange(entry);
    // Each step relies on the other's correction. On range 0 the first zero step stores 0.0021
    // with the gain still 1, and the real potential is then 0.0021 - 0.0021 * 1.0023, about -4.8
    // uV. The second pass works with the corrected gain and takes up such remainders.
    for (int pass = 0; pass < 2; ++pass) {
      calibration.ChooseStep(true);
      ASSERT_EQ(calibration.Execute(typed(realVolts())), CalibrationProblem::None);
      calibration.ChooseStep(false);
      ASSERT_EQ(calibration.Execute(typed(realVolts())), CalibrationProblem::None);
    }
  }
  for (std::uint8_t range = 0; range < 3; ++range) {
    // 0 V and 80 % of the span are the points that were calibrated; 0.1 V lies between them and
    // shows that the correction holds elsewhere on the range.
    for (const long double wanted : {0.0L, 0.1L, 0.8L * static_cast<long double>(testing::kFakeDacSpans[range])}) {
      b.bench.dacRange = range;
      // Sets the bench directly and bypasses the procedure, so only the finished record and the
      // conversion that applies it are under test.
      b.bench.dacOutput = PotentialOutputValue(calibration.workingCopy(), wanted, range);
      EXPECT_NEAR(static_cast<double>(realVolts()), static_cast<double>(wanted), 5e-6)
          << "range " << int(range) << " at " << static_cast<double>(wanted) << " V";
    }
  }
}

// ---- Current calibration --------------------------------------------------------------------------

struct CurrentBench {
  FakeBench bench;
  Instrument instrument = MakeFakeInstrument(bench);
  // The settling times asked for, in milliseconds and in order.
  std::vector<int> waits;
  CurrentCalibration Make(const CalibrationRecord& record = CalibrationRecord::Defaults()) {
    // Records the wait instead of sleeping. The callback captures this, so the bench must stay in
    // place for as long as the procedure is used.
    return CurrentCalibration(*instrument.adc, *instrument.dac, *instrument.ombr, record,
                              [this](int ms) { waits.push_back(ms); });
  }
  // The zero's 2000 conversions read `zero`, the full-scale reading's 2000 read `full` (codes in mV).
  void Readings(std::uint16_t zero, std::uint16_t full) {
    // Replaces any codes queued before. The zero's block has to come first because Measure reads
    // the zero before the full scale.
    bench.codes.assign(kAveragedReadings, zero);
    bench.codes.insert(bench.codes.end(), kAveragedReadings, full);
  }
};

TEST(CurrentCalibration, FullCalibrationSuggestsTheResistorAndOnlyZeroingClearsIt) {
  CurrentBench b;
  CurrentCalibration calibration = b.Make();
  calibration.Initialise();
  EXPECT_EQ(b.bench.currentRange, 0);
  EXPECT_EQ(calibration.resistorText(), "");
  // Entry 2 has a full scale of 1 uA, so 1 V needs 1 M; entry 5 is 1 mA and needs 1 k. The second
  // argument selects a full calibration, and false, zeroing alone, needs no resistor and clears
  // the text.
  calibration.Choose(2, true);
  EXPECT_EQ(calibration.resistorText(), "1.00 M");
  EXPECT_EQ(b.bench.currentRange, 2);
  calibration.Choose(5, true);
  EXPECT_EQ(calibration.resistorText(), "1.00 k");
  calibration.Choose(5, false);
  EXPECT_EQ(calibration.resistorText(), "");
  EXPECT_EQ(calibration.ranges().size(), 8u);
  EXPECT_EQ(calibration.ranges()[7].name, "current 7");
}

TEST(CurrentCalibration, ResistorMustReadAndSuitTheRange) {
  struct Case {
    const char* text;
    CalibrationProblem problem;
  };
  // On 1 uA the ideal is 1 M: 0.7 M and 1.45 M still pass, while 0.5 M is too low and 2 M too
  // high. A number without a unit is an error, not a low value, and so is "5 mohm": the small m is
  // not taken for mega.
  const Case cases[] = {
      {"1 M", CalibrationProblem::None},         {"1Mohm", CalibrationProblem::None},
      {"1 Mohm", CalibrationProblem::None},      {"1000 k", CalibrationProblem::None},
      {"1000", CalibrationProblem::ResistanceError}, {"5 mohm", CalibrationProblem::ResistanceError},
      {"", CalibrationProblem::ResistanceError},  {"-1 M", CalibrationProblem::ResistanceError},
      {"0.5 M", CalibrationProblem::ResistanceLow}, {"2 M", CalibrationProblem::ResistanceHigh},
      {"0.7 M", CalibrationProblem::None},       {"1.45 M", CalibrationProblem::None},
  };
  for (const Case& c : cases) {
    CurrentBench b;
    CurrentCalibration calibration = b.Make();
    calibration.Initialise();
    calibration.Choose(2, true);  // 1 uA
    EXPECT_EQ(calibration.CheckResistor(c.text), c.problem) << c.text;
    // Empty even after Initialise and Choose: these set the current range on the bench without an
    // entry in the log.
    EXPECT_TRUE(b.bench.log.empty()) << "the instrument is not touched";
  }
  CurrentBench b;
  CurrentCalibration calibration = b.Make();
  calibration.Choose(2, true);
  ASSERT_EQ(calibration.CheckResistor("1000 k"), CalibrationProblem::None);
  // An accepted text also leaves its resistance behind, in ohms, and the full calibration computes
  // the gain from it. CheckResistor therefore comes before Measure.
  EXPECT_EQ(calibration.referenceResistance(), R(1e6L));
}

TEST(CurrentCalibration, ZeroingMeasuresWithZeroVoltsAndTheCellDisconnected) {
  CurrentBench b;
  CalibrationRecord record = CalibrationRecord::Defaults();
  record.potentialZero[0] = R(0.001L);
  record.currentGain[3] = R(1.2L);
  CurrentCalibration calibration = b.Make(record);
  calibration.Initialise();
  calibration.Choose(3, false);
  // Zeroing must use only the first block. If it read on into the codes of 1005, the conversion
  // count below would be above 2000.
  b.Readings(5, 1005);
  b.bench.log.clear();
  EXPECT_EQ(calibration.Measure(), CalibrationProblem::None);
  EXPECT_NEAR(static_cast<double>(calibration.workingCopy().currentZero[3].Value()), 0.005, 1e-11);
  // Zeroing replaces the zero alone; the range keeps its gain.
  EXPECT_EQ(calibration.workingCopy().currentGain[3], R(1.2L));
  EXPECT_EQ(calibration.ZeroText(), "0.005000");
  EXPECT_EQ(b.waits, std::vector<int>{kZeroSettleMilliseconds});
  EXPECT_EQ(b.bench.conversions, static_cast<std::size_t>(kAveragedReadings));

  std::vector<std::string> calls;
  for (const auto& entry : b.bench.log) {
    // The presence check is logged ten times for each conversion, 20000 entries in all. They are
    // left out here so that the remaining calls can be compared in order, and counted on their own
    // below.
    if (entry != "OmbrPresent") calls.push_back(entry);
  }
  // Disconnecting comes first, so the cell is off before the DAC range and the output change. The
  // range chosen for 0.1 V is range 0, whose stored zero gives (0 - 0.001) * 1.
  const std::vector<std::string> expected = {"OmbrDisconnect", "OmbrPrepare", "DacSelectRangeFor(0.1)", "DacRange",
                                             "DacSetOutput(-0.001)"};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(std::count(b.bench.log.begin(), b.bench.log.end(), "OmbrPresent"), 10 * kAveragedReadings);
  EXPECT_FALSE(b.bench.connected);
}

TEST(CurrentCalibration, FullCalibrationSetsTheGainFromTheReferenceResistor) {
  struct Case {
    const char* resistor;
    std::uint16_t zero, full;  // mV at the ADC
    CalibrationProblem problem;
    long double gain;
  };
  // The gain is the expected current over the measured one: 1 / (resistance * full scale * (full -
  // zero)). For 1.2 M on 1 uA and 0.8 V that is 1 / (1.2 * 0.8), about 1.042. The zero is
  // subtracted first, so codes 2 and 1000 give 1 / 0.998. Differences of 0.5 V and 1.75 V are too
  // far from 1 V to blame on the gain and report the resistor instead.
  const Case cases[] = {
      {"1.00 M", 2, 1002, CalibrationProblem::None, 1.0L},
      {"1.00 M", 2, 1000, CalibrationProblem::None, 1.0L / 0.998L},
      {"1.2 M", 0, 800, CalibrationProblem::None, 1.0L / (1.2L * 0.8L)},
      {"1.00 M", 2, 502, CalibrationProblem::ReferenceResistor, 1.5L},  // 0.5 V: the gain stays
      {"1.00 M", 2, 1752, CalibrationProblem::ReferenceResistor, 1.5L},
  };
  for (const Case& c : cases) {
    CurrentBench b;
    CalibrationRecord record = CalibrationRecord::Defaults();
    // An old gain that no accepted case results in: it must drop out of the new gain, and it must
    // still stand when the resistor is refused.
    record.currentGain[2] = R(1.5L);
    // The correction sits on DAC range 1, the one selected for 1.1 V; on range 0 it would have no
    // effect on the output checked below.
    record.potentialZero[1] = R(0.01L);
    record.potentialGain[1] = R(1.1L);
    CurrentCalibration calibration = b.Make(record);
    calibration.Initialise();
    calibration.Choose(2, true);
    ASSERT_EQ(calibration.CheckResistor(c.resistor), CalibrationProblem::None);
    b.Readings(c.zero, c.full);
    b.bench.log.clear();
    EXPECT_EQ(calibration.Measure(), c.problem) << c.resistor << " " << c.full;
    // The running sum is a Real48, so 2000 additions leave a few units in the tenth digit.
    EXPECT_NEAR(static_cast<double>(calibration.workingCopy().currentZero[2].Value()), c.zero / 1000.0, 1e-11)
        << "the new zero is kept";
    EXPECT_NEAR(static_cast<double>(calibration.workingCopy().currentGain[2].Value()), static_cast<double>(c.gain),
                1e-9)
        << c.resistor << " " << c.full;
    // Both waits also happen in the refused cases, since the resistor can only be judged after the
    // full-scale reading.
    EXPECT_EQ(b.waits, (std::vector<int>{kZeroSettleMilliseconds, kFullScaleSettleMilliseconds}));
    // A corrected 1 V, (1 - 0.01) * 1.1, on the range chosen for 1.1 V; the cell connected for the
    // reading only.
    EXPECT_NE(std::find(b.bench.log.begin(), b.bench.log.end(), "DacSetOutput(1.089)"), b.bench.log.end());
    const auto connect = std::find(b.bench.log.begin(), b.bench.log.end(), "OmbrConnect");
    ASSERT_NE(connect, b.bench.log.end());
    EXPECT_EQ(*(connect + 1), "OmbrSetElectrodes(2)");
    // Also holds when the resistor is refused: the cell does not stay connected after a failed
    // measurement.
    EXPECT_EQ(b.bench.log.back(), "OmbrDisconnect");
  }
}

TEST(CurrentCalibration, TheAveragedReadingIsTheMeanOfTwoThousandConversions) {
  FakeBench bench;
  Instrument instrument = MakeFakeInstrument(bench);
  bench.codes.clear();
  // Codes 1 to 2000 mV add up to 2001000, so the mean is 1000.5 mV. As each code is different, a
  // conversion dropped or read twice would shift the mean, which equal codes would hide.
  for (int k = 1; k <= kAveragedReadings; ++k) bench.codes.push_back(static_cast<std::uint16_t>(k));
  EXPECT_NEAR(static_cast<double>(AveragedReading(*instrument.adc, *instrument.ombr)), 1.0005, 1e-12);
  EXPECT_EQ(bench.conversions, static_cast<std::size_t>(kAveragedReadings));
}

TEST(CurrentCalibration, WithoutRangesNothingIsMeasured) {
  CurrentBench b;
  // First above last leaves no range, so index 0 below names no entry. Measure then returns None
  // without waiting, converting or touching the record.
  b.bench.currentFirstRange = 5;
  b.bench.currentLastRange = 4;
  CurrentCalibration calibration = b.Make();
  calibration.Initialise();
  calibration.Choose(0, true);
  EXPECT_EQ(calibration.resistorText(), "");
  EXPECT_EQ(calibration.Measure(), CalibrationProblem::None);
  EXPECT_TRUE(b.bench.log.empty());
  EXPECT_TRUE(b.waits.empty());
  EXPECT_EQ(calibration.workingCopy(), CalibrationRecord::Defaults());
}

}  // namespace
}  // namespace quellaris
