/*
 * Drives the simulated instrument through its ADC, DAC, OMBR and timer drivers and checks both the
 * readings and the state they share on disk. A typical test changes the state with Update, makes
 * an Instrument on the same store, calls the drivers and then compares ADC codes or reads the
 * state back. For a measurement the order counts: the state comes first, then range and output,
 * then the connection, and a trigger before each reading. The later tests open and release the
 * whole instrument, and check who holds each module, what a refusal says and that a refused open
 * leaves no claim behind.
 */
#include "instrument/instrument.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/simulated/cell_model.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/state_store.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

// The result is dereferenced without a check, so pass values that a Real48 can hold.
Real48 R(long double value) { return *Real48::FromValue(value); }

// The monotonic clock does not jump when the system time is set. Seconds are widened to 64 bits
// before the multiplication, so the product cannot overflow a narrower time type.
std::int64_t Nanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A holder with process number 0 still counts as live, although no process of that number is
// looked for in these tests. That lets a test put another program in the state without starting
// one.
const SimHolder kOutsider{"Other program", 0, 0};

// Every test gets an instrument of its own: a fresh state directory, also named in the
// environment, so tests running at once never see each other's claims.
class StoreFixture {
 protected:
  StoreFixture() {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir_.path().c_str(), 1);
    // A constructor cannot use the ASSERT macros, so a failure leaves `store_` empty and the tests
    // check HaveStore() before they touch the store.
    auto opened = StateStore::OpenIn(dir_.path());
    if (opened) store_.emplace(*opened);
  }

  bool HaveStore() const { return store_.has_value(); }
  const StateStore& store() const { return *store_; }
  // Each call makes a separate instrument on the same state, which is how tests let two of them
  // compete for a module or a channel.
  Instrument Make() const { return MakeSimulatedInstrument(*store_); }
  // No range errors and no noise, so a reading is exactly what the cell gives.
  void Ideal() const {
    // Call this before the instrument is set up: the errors are taken over at set-up, so a later
    // change would not reach a connected cell.
    store().Update([](SimulatorState& s) {
      s.errorsOn = false;
      s.noiseVolts = 0;
    });
  }

  // Declared before the store, so the directory exists first and is destroyed last.
  testing::TempDir dir_;
  std::optional<StateStore> store_;
};

class InstrumentTest : public StoreFixture, public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running. The parameterized fixtures have no
  // such step and check HaveStore() at the top of each test instead.
  void SetUp() override { ASSERT_TRUE(HaveStore()); }
};

// --- ranges --------------------------------------------------------------------------------------

struct DacRangeCase {
  long double volts;
  std::uint8_t range;
  const char* name;
};
void PrintTo(const DacRangeCase& c, std::ostream* os) { *os << static_cast<double>(c.volts) << " V"; }

// The limits are inclusive and the sign does not matter: 1.0 stays in range 0, 1.0001 moves to
// range 1, and -2.5 still fits range 1. The names are split after \xB1 because a hex escape takes
// in every hex digit that follows it and would swallow the next figure.
const DacRangeCase kDacRanges[] = {
    {0, 0, "\xB1" "1 V"},       {1.0L, 0, "\xB1" "1 V"},     {-1.0L, 0, "\xB1" "1 V"},
    {1.0001L, 1, "\xB1" "2.5 V"}, {0.11L, 0, "\xB1" "1 V"},  {1.1L, 1, "\xB1" "2.5 V"},
    {-2.5L, 1, "\xB1" "2.5 V"}, {2.6L, 2, "\xB1" "5 V"},     {5.0L, 2, "\xB1" "5 V"},
    {5.5L, 3, "\xB1" "15 V"},   {15.0L, 3, "\xB1" "15 V"},   {16.0L, 3, "\xB1" "15 V"},  // beyond: the largest
    {-1e6L, 3, "\xB1" "15 V"},
};

class DacRangeTest : public StoreFixture, public ::testing::TestWithParam<DacRangeCase> {};

// The range is found by the free function, by the text lookup and by the selection itself, and the
// three must agree. The selected range must also reach the shared state, where other instruments
// can see it.
TEST_P(DacRangeTest, SmallestSpanHoldingTheValue) {
  ASSERT_TRUE(HaveStore());
  const DacRangeCase c = GetParam();
  Instrument in = Make();
  EXPECT_EQ(SimDacRangeFor(static_cast<double>(c.volts)), c.range);
  EXPECT_EQ(in.dac->DacRangeText(R(c.volts)), c.name);
  in.dac->DacSelectRangeFor(R(c.volts));
  EXPECT_EQ(in.dac->DacRange(), c.range);
  EXPECT_EQ(in.dac->DacRangeName(c.range), c.name);
  EXPECT_EQ(store().Read().dacRange, c.range);
}

INSTANTIATE_TEST_SUITE_P(Edges, DacRangeTest, ::testing::ValuesIn(kDacRanges));

struct CurrentRangeCase {
  long double amperes;
  std::uint8_t range;
  const char* name;
};
void PrintTo(const CurrentRangeCase& c, std::ostream* os) { *os << static_cast<double>(c.amperes) << " A"; }

// As with the DAC, a current equal to full scale still fits: 1e-8 A stays on 10 nA, while 1.01e-8
// A goes to 100 nA. Currents beyond 100 mA keep the largest range.
const CurrentRangeCase kCurrentRanges[] = {
    {0, 0, "10 nA"},        {1e-8L, 0, "10 nA"},    {1.01e-8L, 1, "100 nA"}, {-1e-7L, 1, "100 nA"},
    {0.5e-6L, 2, "1 uA"},   {1e-6L, 2, "1 uA"},     {2e-6L, 3, "10 uA"},     {1e-4L, 4, "100 uA"},
    {1e-3L, 5, "1 mA"},     {-5e-3L, 6, "10 mA"},   {0.1L, 7, "100 mA"},     {0.2L, 7, "100 mA"},  // beyond
    {10.0L, 7, "100 mA"},
};

class CurrentRangeTest : public StoreFixture, public ::testing::TestWithParam<CurrentRangeCase> {};

TEST_P(CurrentRangeTest, SmallestFullScaleHoldingTheCurrent) {
  ASSERT_TRUE(HaveStore());
  const CurrentRangeCase c = GetParam();
  Instrument in = Make();
  EXPECT_EQ(SimCurrentRangeFor(static_cast<double>(c.amperes)), c.range);
  EXPECT_EQ(in.ombr->OmbrRangeText(R(c.amperes)), c.name);
  in.ombr->OmbrSelectRangeFor(R(c.amperes));
  EXPECT_EQ(in.ombr->OmbrRange(), c.range);
  EXPECT_EQ(in.ombr->OmbrRangeName(c.range), c.name);
  // Full scale gives 1 V at the ADC.
  EXPECT_EQ(in.ombr->OmbrRangeFactor(), in.ombr->OmbrRangeSpan(c.range));
}

INSTANTIATE_TEST_SUITE_P(Edges, CurrentRangeTest, ::testing::ValuesIn(kCurrentRanges));

TEST_F(InstrumentTest, RangeTablesAndThePotentialLimit) {
  Instrument in = Make();
  ASSERT_EQ(in.dac->DacFirstRange(), 0);
  ASSERT_EQ(in.dac->DacLastRange(), 3);
  const long double spans[] = {1.0L, 2.5L, 5.0L, 15.0L};
  // The limit has to lie above 5 V and no higher than 15 V, so the first three DAC spans stay
  // below it and the last one does not.
  const long double limit = in.ombr->OmbrPotentialLimit().Value();
  for (std::uint8_t r = 0; r <= 3; ++r) {
    EXPECT_EQ(in.dac->DacRangeSpan(r).Value(), spans[r]);
    EXPECT_EQ(in.dac->DacRangeSpan(r).Value() < limit, r < 3) << "range " << int(r);
  }
  ASSERT_EQ(in.ombr->OmbrFirstRange(), 0);
  ASSERT_EQ(in.ombr->OmbrLastRange(), 7);
  for (std::uint8_t r = 0; r <= 7; ++r) {
    // Each range is ten times the one before, starting at 10 nA. The tolerance is a fraction of
    // the span, so the smallest range is checked as strictly as the largest.
    EXPECT_NEAR(static_cast<double>(in.ombr->OmbrRangeSpan(r).Value()), 1e-8 * std::pow(10.0, r), 1e-8 * std::pow(10.0, r) * 1e-11);
  }
  // One past the last range gives an empty name.
  EXPECT_EQ(in.dac->DacRangeName(4), "");
  EXPECT_EQ(in.ombr->OmbrRangeName(8), "");

  ASSERT_EQ(in.adc->AdcFirstInput(), 1);
  ASSERT_EQ(in.adc->AdcLastInput(), 4);
  // ADC inputs count from 1, unlike the ranges, which count from 0.
  for (std::uint8_t k = 1; k <= 4; ++k) {
    EXPECT_FALSE(in.adc->AdcInputName(k).empty());
    EXPECT_EQ(in.adc->AdcRangeText(k, R(2.0L)), "\xB1" "2 V, 16 bit");
  }
}

// --- ADC codes -----------------------------------------------------------------------------------

struct CodeCase {
  double volts;
  std::uint16_t code;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.volts << " V"; }

// The code is (volts + 2) / 4 * 65535, rounded to the nearest whole number. For 1 V that is
// 49151.25, so 49151; for -1 V it is 16383.75, so 16384. Values outside the span stop at 0 or
// 65535, and NaN must give 0.
const CodeCase kCodes[] = {
    {-2.0, 0},       {2.0, 65535},  {0.0, 32768},  // 32767.5 rounds up
    {1.0, 49151},    {-1.0, 16384}, {0.5, 40959},  {1e-4, 32769},
    {-2.5, 0},       {3.0, 65535},  {1e9, 65535},  {-1e9, 0},       {NAN, 0},  // clipped at the ends
};

class AdcCodeTest : public ::testing::TestWithParam<CodeCase> {};

TEST_P(AdcCodeTest, SixteenBitsOverPlusMinusTwoVolts) { EXPECT_EQ(SimAdcCode(GetParam().volts), GetParam().code); }

INSTANTIATE_TEST_SUITE_P(Codes, AdcCodeTest, ::testing::ValuesIn(kCodes));

// The counts may be a fraction because the mean of several conversions is converted as well:
// 49151.25 * 4 / 65535 - 2 is 1 V.
TEST_F(InstrumentTest, CountsToVoltsForWholeAndMeanCodes) {
  Instrument in = Make();
  const struct {
    long double counts, volts;
  } cases[] = {{0, -2}, {65535, 2}, {32767.5L, 0}, {49151.25L, 1}, {16383.75L, -1}};
  for (const auto& c : cases) {
    EXPECT_NEAR(static_cast<double>(in.adc->AdcCountsToVolts(R(c.counts)).Value()), static_cast<double>(c.volts), 1e-11)
        << static_cast<double>(c.counts);
  }
}

TEST_F(InstrumentTest, ReferenceAndGroundAndClippedCurrent) {
  Ideal();
  store().Update([](SimulatorState& s) {
    s.cell = SimCell::Resistor;
    s.resistorOhms = 1e3;
  });
  Instrument in = Make();
  // The input is chosen before the trigger, and the code read afterwards belongs to that
  // conversion.
  const auto read = [&](std::uint8_t input) {
    in.adc->AdcSetInput(input, R(2.0L));
    in.adc->AdcTrigger();
    return in.adc->AdcReadCounts();
  };
  // Input 4 gives a 1 V reference and input 3 ground, so both have known codes whatever the cell
  // does.
  EXPECT_EQ(read(4), 49151);
  // One code is 4 / 65535 V, about 61 microvolts. Code 49151 stands for about 0.999985 V, which is
  // within one step of the reference.
  EXPECT_NEAR(static_cast<double>(in.adc->AdcReadVolts().Value()), 1.0, 4.0 / 65535);
  EXPECT_EQ(read(3), 32768);
  // Zero volts falls between two codes and rounds up to 32768, which converts back to about 30
  // microvolts. The comparison is therefore with that code's voltage and not with 0.
  EXPECT_EQ(in.adc->AdcReadVolts(), R(SimAdcVolts(32768)));

  // 1 V on 1 kOhm is 1 mA: far beyond the 1 uA range, so the ADC sits at its ends.
  in.dac->DacSelectRangeFor(R(1.1L));
  in.ombr->OmbrSelectRange(2);
  in.dac->DacSetOutput(R(1.0L));
  in.ombr->OmbrConnect();
  // 1 mA on a range of 1 uA per volt would be 1000 V at the converter, so the code stops at 65535,
  // and at 0 for the opposite sign.
  EXPECT_EQ(read(2), 65535);
  in.dac->DacSetOutput(R(-1.0L));
  EXPECT_EQ(read(2), 0);
}

// --- built-in errors, set-up and noise -----------------------------------------------------------

class ErrorsTest : public StoreFixture, public ::testing::TestWithParam<bool> {};

TEST_P(ErrorsTest, ShiftPotentialAndCurrentUnlessSwitchedOff) {
  ASSERT_TRUE(HaveStore());
  const bool errorsOn = GetParam();
  // The fields are zero and gain, in that order, and apply as value * gain + zero. An output of
  // 0.8 V becomes 0.8 * 1.003 + 0.004 = 0.8064 V at the electrodes.
  const SimRangeError dacError{0.004, 1.003};
  const SimRangeError currentError{0.002, 0.995};
  store().Update([&](SimulatorState& s) {
    s.errorsOn = errorsOn;
    s.noiseVolts = 0;
    s.cell = SimCell::Resistor;
    s.resistorOhms = 1e6;
    // Each range has its own error, so the test must select DAC range 1 and current range 2 below
    // for these two to apply.
    s.dacErrors[1] = dacError;
    s.currentErrors[2] = currentError;
  });
  Instrument in = Make();
  in.adc->AdcSetInput(1, R(2.0L));
  in.adc->AdcInit();
  in.dac->DacSelectRange(1);
  in.dac->DacSetOutput(R(0.8L));
  in.ombr->OmbrSelectRange(2);
  in.adc->AdcTrigger();
  // The output is already set to 0.8 V, but input 1 follows the electrodes and not the DAC, so it
  // reads zero until the connection.
  EXPECT_EQ(in.adc->AdcReadCounts(), 32768) << "nothing at the electrodes before the cell is connected";
  in.ombr->OmbrConnect();

  const double out = static_cast<double>(R(0.8L).Value());  // 0.8 as the Real48 carries it
  const double real = errorsOn ? out * dacError.gain + dacError.zero : out;
  EXPECT_DOUBLE_EQ(store().Read().ElectrodeVolts(), real);  // what a voltmeter on the cell reads
  in.adc->AdcTrigger();
  EXPECT_EQ(in.adc->AdcReadCounts(), SimAdcCode(real));

  // 0.8 V on 1 MOhm is 0.8 uA: 0.8 V at the ADC on the 1 uA range, before the range's own error.
  const double monitor = errorsOn ? (real / 1e6) / 1e-6 * currentError.gain + currentError.zero : out;
  // With the errors on, 0.8064 V drives 0.8064 uA, and the current range turns that into 0.8064 *
  // 0.995 + 0.002, about 0.8044 V.
  in.adc->AdcSetInput(2, R(2.0L));
  in.adc->AdcTrigger();
  EXPECT_EQ(in.adc->AdcReadCounts(), SimAdcCode(monitor));
  if (errorsOn) {
    // The two errors together move the reading by about 4.4 mV, or some 72 codes, so 50 is passed
    // with room to spare.
    EXPECT_GT(std::abs(in.adc->AdcReadCounts() - SimAdcCode(0.8)), 50) << "visibly off";
  }

  // With the cell switched out only the zero error is left: what the current calibration zeroes.
  in.ombr->OmbrDisconnect();
  in.adc->AdcTrigger();
  // Without current the gain has nothing to act on. The zero error of 0.002 V is left and gives
  // code 32800 instead of 32768.
  EXPECT_EQ(in.adc->AdcReadCounts(), SimAdcCode(errorsOn ? currentError.zero : 0.0));
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, ErrorsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

TEST_F(InstrumentTest, CellAndErrorsAreTakenAtSetUpNotPerConversion) {
  Ideal();
  store().Update([](SimulatorState& s) {
    s.cell = SimCell::Resistor;
    s.resistorOhms = 1e6;
  });
  Instrument in = Make();
  in.adc->AdcSetInput(2, R(2.0L));
  in.ombr->OmbrSelectRange(2);
  in.dac->DacSetOutput(R(0.5L));
  in.ombr->OmbrConnect();
  in.adc->AdcTrigger();
  ASSERT_EQ(in.adc->AdcReadCounts(), SimAdcCode(0.5));

  // The state is changed behind a connected instrument. The next trigger must still show 0.5 V, so
  // one measurement cannot mix two cells or two sets of errors.
  store().Update([](SimulatorState& s) {
    s.cell = SimCell::Open;
    s.errorsOn = true;
    s.currentErrors[2] = {0.1, 1.0};
  });
  in.adc->AdcTrigger();
  EXPECT_EQ(in.adc->AdcReadCounts(), SimAdcCode(0.5));
  in.ombr->OmbrDisconnect();
  // Disconnecting, preparing and connecting again is a new set-up, and by its end the new cell and
  // errors are in use.
  in.ombr->OmbrPrepare();
  in.ombr->OmbrConnect();
  in.adc->AdcTrigger();
  // The open cell carries no current, so just the new zero error of 0.1 V is seen.
  EXPECT_EQ(in.adc->AdcReadCounts(), SimAdcCode(0.1));
}

// Input 3 is ground, so the codes contain nothing but noise. AdcInit restarts the noise sequence,
// which makes two calls with the same seed comparable code by code.
std::vector<std::uint16_t> GroundCodes(Instrument& in, int count) {
  in.adc->AdcSetInput(3, R(2.0L));
  in.adc->AdcInit();
  std::vector<std::uint16_t> codes;
  for (int k = 0; k < count; ++k) {
    in.adc->AdcTrigger();
    codes.push_back(in.adc->AdcReadCounts());
  }
  return codes;
}

TEST_F(InstrumentTest, NoiseIsGaussianOfTheSetLevelAndRepeatsWithItsSeed) {
  constexpr double rms = 1e-3;
  store().Update([&](SimulatorState& s) {
    s.noiseVolts = rms;
    s.noiseSeed = 42;
  });
  Instrument first = Make();
  Instrument second = Make();
  // 1 mV of noise spreads over about 16 codes, wide enough for the rounding to whole codes to
  // matter little in the statistics below.
  const std::vector<std::uint16_t> codes = GroundCodes(first, 20000);
  EXPECT_EQ(GroundCodes(second, 20000), codes);
  EXPECT_EQ(GroundCodes(first, 20000), codes) << "set-up starts the sequence again";

  double sum = 0, squares = 0, beyond = 0;
  for (const std::uint16_t c : codes) {
    const double v = static_cast<double>(SimAdcVolts(c));
    sum += v;
    squares += v * v;
    if (std::fabs(v) > 2 * rms) ++beyond;
  }
  const double mean = sum / codes.size();
  // The mean of 20000 readings scatters by about 1 mV / sqrt(20000), or 7 microvolts, so the bound
  // is about four times that. With a fixed seed the result is the same on each run.
  EXPECT_NEAR(mean, 0, 3e-5);
  EXPECT_NEAR(std::sqrt(squares / codes.size() - mean * mean), rms, 0.03 * rms);
  EXPECT_NEAR(beyond / codes.size(), 0.0445, 0.005);  // a Gaussian's share beyond two sigma (and half a code)

  // The new seed must take effect at the next AdcInit of an existing instrument, without making
  // another one.
  store().Update([](SimulatorState& s) { s.noiseSeed = 43; });
  EXPECT_NE(GroundCodes(first, 20000), codes);
}

TEST_F(InstrumentTest, DummyCellCurrentFollowsTheModelFromTheMomentOfConnection) {
  Ideal();
  Instrument in = Make();
  in.adc->AdcSetInput(2, R(2.0L));
  in.adc->AdcInit();
  in.dac->DacSelectRangeFor(R(0.11L));
  in.dac->DacSetOutput(R(0.1L));
  in.ombr->OmbrDisconnect();
  in.ombr->OmbrSelectRangeFor(R(0.5e-6L));
  ASSERT_EQ(in.ombr->OmbrRange(), 2);
  in.ombr->OmbrPrepare();
  // The moment of connection lies somewhere inside OmbrConnect and cannot be seen from outside, so
  // the clock is read on both sides of it. The trigger below is bracketed in the same way.
  const std::int64_t beforeConnect = Nanoseconds();
  in.ombr->OmbrConnect();
  const std::int64_t afterConnect = Nanoseconds();
  // The waits add up: the readings come right after the connection, then at least 200 ms and at
  // least 500 ms later.
  for (const int waitMs : {0, 200, 300}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    const std::int64_t beforeTrigger = Nanoseconds();
    in.adc->AdcTrigger();
    const std::int64_t afterTrigger = Nanoseconds();
    // The current falls with time, so the reading lies between the currents at the longest and the
    // shortest time the conversion can have been after the connection.
    const double longest = (afterTrigger - beforeConnect) * 1e-9;
    const double shortest = (beforeTrigger - afterConnect) * 1e-9;
    const double perVolt = 1e6;  // 1 uA range: 1 V at full scale
    // SimAdcCode clips the bounds just as it clips the reading, so the check also holds right
    // after the connection, when the current may be beyond full scale.
    EXPECT_GE(in.adc->AdcReadCounts(), SimAdcCode(DummyCellCurrent(DummyCell{}, longest, 0.1) * perVolt));
    EXPECT_LE(in.adc->AdcReadCounts(), SimAdcCode(DummyCellCurrent(DummyCell{}, shortest, 0.1) * perVolt));
    if (waitMs > 0) {
      EXPECT_LT(in.adc->AdcReadCounts(), SimAdcCode(2.0)) << "past the charging spike";
    }
  }
}

// --- presence, holders, opening and releasing ----------------------------------------------------

struct ModuleCase {
  SimModule module;
  const char* name;
};
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }
const ModuleCase kModules[] = {
    {SimModule::Adc, "Adc"}, {SimModule::Dac, "Dac"}, {SimModule::Ombr, "Ombr"}, {SimModule::Timer, "Timer"}};

// The switch has no default, so a compiler can warn when a module is added to the enum and not
// here. The last return serves values outside the enum.
bool Present(Instrument& in, SimModule module) {
  switch (module) {
    case SimModule::Adc:
      return in.adc->AdcPresent();
    case SimModule::Dac:
      return in.dac->DacPresent();
    case SimModule::Ombr:
      return in.ombr->OmbrPresent();
    case SimModule::Timer:
      return in.timer->TimerPresent();
  }
  return false;
}

std::string Ident(Instrument& in, SimModule module) {
  switch (module) {
    case SimModule::Adc:
      return in.adc->AdcIdent();
    case SimModule::Dac:
      return in.dac->DacIdent();
    case SimModule::Ombr:
      return in.ombr->OmbrIdent();
    case SimModule::Timer:
      return in.timer->TimerIdent();
  }
  return {};
}

class UnplugTest : public StoreFixture, public ::testing::TestWithParam<ModuleCase> {};

TEST_P(UnplugTest, SeenAtOnceByAnInstrumentMadeBefore) {
  ASSERT_TRUE(HaveStore());
  const SimModule module = GetParam().module;
  Instrument in = Make();
  const std::string ident = Ident(in, module);
  EXPECT_TRUE(Present(in, module));
  // The module's enum value is its index in the state's `present` array, and the holder array
  // follows the same order.
  store().Update([&](SimulatorState& s) { s.present[static_cast<std::size_t>(module)] = false; });
  EXPECT_FALSE(Present(in, module));
  // The identification does not depend on presence, so a missing module can still be named.
  EXPECT_EQ(Ident(in, module), ident);
  EXPECT_FALSE(ident.empty());
  EXPECT_LE(ident.size(), 20u) << "the module test shows 20 characters";
  const OpenOutcome refused = OpenInstrument(in);
  EXPECT_EQ(refused.message, Message::SystemNotReady);
  // The detail names the module that is missing, as the module test does.
  const char* const shownName[] = {"ADC", "DAC", "OMBR", "timer"};  // in SimModule order
  EXPECT_EQ(refused.detail, std::string("the ") + shownName[static_cast<std::size_t>(module)] + " module does not answer");
  store().Update([&](SimulatorState& s) { s.present[static_cast<std::size_t>(module)] = true; });
  EXPECT_TRUE(Present(in, module));
}

INSTANTIATE_TEST_SUITE_P(Modules, UnplugTest, ::testing::ValuesIn(kModules));

struct OpenCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(SimulatorState&);
  // 0 means the open succeeds, 1 that a module does not answer, 2 that a module or the timer
  // channels are held by others.
  int message;
  const char* detail = "";  // what the message box and the command line add to the message
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// The rows also fix the order of the checks. Presence comes before holders, so a missing OMBR is
// reported even while the ADC is held; among held modules the ADC is named before the OMBR. Three
// held channels do not stop an open, since the third one is still free.
const OpenCase kOpenCases[] = {
    {"Free", [](SimulatorState&) {}, 0},
    {"AdcHeld", [](SimulatorState& s) { s.holders[0] = kOutsider; }, 2, "the ADC module is held by Other program"},
    {"DacHeld", [](SimulatorState& s) { s.holders[1] = kOutsider; }, 2, "the DAC module is held by Other program"},
    {"OmbrHeld", [](SimulatorState& s) { s.holders[2] = kOutsider; }, 2, "the OMBR module is held by Other program"},
    {"AdcBeforeOmbr",
     [](SimulatorState& s) {
       s.holders[2] = SimHolder{"Lab logger", 0, 0};
       s.holders[0] = kOutsider;
     },
     2, "the ADC module is held by Other program"},
    {"ThreeChannelsHeld", [](SimulatorState& s) { s.timerChannels = {kOutsider, kOutsider, SimHolder{}, kOutsider}; }, 0},
    {"AllChannelsHeld", [](SimulatorState& s) { s.timerChannels.fill(kOutsider); }, 2,
     "every timer channel is held by other programs"},
    {"UnpluggedBeforeHeld",
     [](SimulatorState& s) {
       s.present[2] = false;
       s.holders[0] = kOutsider;
     },
     1, "the OMBR module does not answer"},
};

class OpenTest : public StoreFixture, public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenTest, MessageAndClaims) {
  ASSERT_TRUE(HaveStore());
  const OpenCase c = GetParam();
  // Update returns the state with the change applied, which is the state that a refused open must
  // leave exactly as it was.
  const SimulatorState before = store().Update(c.change);
  Instrument in = Make();
  const OpenOutcome outcome = OpenInstrument(in);
  EXPECT_EQ(MessageNumber(outcome.message), c.message);
  EXPECT_EQ(outcome.detail, c.detail);
  const SimulatorState after = store().Read();
  if (c.message != 0) {
    EXPECT_EQ(after, before) << "a refused open claims nothing";
    return;
  }
  ASSERT_GE(outcome.timerChannel, 1);
  ASSERT_LE(outcome.timerChannel, 4);
  // Channel numbers start at 1 and the array at 0. With channels 1, 2 and 4 held the open gets
  // channel 3, found at index 2; the loop below then checks that each lower channel had a live
  // holder.
  EXPECT_EQ(before.timerChannels[outcome.timerChannel - 1], SimHolder{}) << "the first free channel";
  for (std::size_t k = 0; k + 1 < outcome.timerChannel; ++k) EXPECT_FALSE(LiveHolderName(before.timerChannels[k]).empty());
  for (const SimHolder& holder : {after.holders[0], after.holders[1], after.holders[2],
                                  after.timerChannels[outcome.timerChannel - 1]}) {
    EXPECT_EQ(holder.name, "Quellaris");
    EXPECT_EQ(holder.pid, ::getpid());
  }
  EXPECT_EQ(in.adc->AdcUser(), "Quellaris");
  EXPECT_EQ(in.dac->DacUser(), "Quellaris");
  EXPECT_EQ(in.ombr->OmbrUser(), "Quellaris");

  // What a run does between opening and releasing.
  in.dac->DacSelectRangeFor(R(0.11L));
  in.dac->DacSetOutput(R(0.1L));
  in.ombr->OmbrDisconnect();
  in.ombr->OmbrPrepare();
  in.ombr->OmbrConnect();
  ASSERT_TRUE(store().Read().connected);
  // 0.1 changes slightly when it becomes a Real48, so the expected value takes the same way
  // instead of being the plain double.
  ASSERT_EQ(store().Read().dacOutput, static_cast<double>(R(0.1L).Value()));

  // Releasing must do more than drop the claims: the output goes back to 0 V and the cell is
  // disconnected, so no potential is left on the electrodes.
  ReleaseInstrument(in, outcome.timerChannel);
  const SimulatorState released = store().Read();
  EXPECT_EQ(released.dacOutput, 0.0);
  EXPECT_FALSE(released.connected);
  EXPECT_EQ(released.ElectrodeVolts(), 0.0);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(released.holders[k], SimHolder{});
  EXPECT_EQ(released.timerChannels, before.timerChannels) << "only our channel was freed";
  EXPECT_EQ(in.adc->AdcUser(), "");
}

INSTANTIATE_TEST_SUITE_P(States, OpenTest, ::testing::ValuesIn(kOpenCases));

TEST_F(InstrumentTest, HoldersClaimForThisProcessAndReleaseWithAnEmptyName) {
  Instrument in = Make();
  EXPECT_EQ(in.dac->DacUser(), "");
  in.dac->DacSetUser("Quellaris");
  EXPECT_EQ(in.dac->DacUser(), "Quellaris");
  // The holder records the process as well as the name; that is what later lets a release tell its
  // own claim from another program's.
  EXPECT_EQ(store().Read().holders[1], ThisProcessHolder("Quellaris"));
  EXPECT_EQ(Make().dac->DacUser(), "Quellaris") << "seen by another instrument on the same state";
  in.dac->DacSetUser("");
  EXPECT_EQ(in.dac->DacUser(), "");
  EXPECT_EQ(store().Read().holders[1], SimHolder{});

  store().Update([](SimulatorState& s) { s.holders[2] = kOutsider; });
  EXPECT_EQ(in.ombr->OmbrUser(), "Other program");
}

TEST_F(InstrumentTest, TimerChannelsAreReservedAtAllocation) {
  Instrument first = Make();
  Instrument second = Make();
  EXPECT_EQ(first.timer->TimerAllocate(), 1);
  EXPECT_EQ(second.timer->TimerAllocate(), 2) << "taken before any user name is assigned";
  first.timer->TimerAssignUser(1, "Quellaris");
  store().Update([](SimulatorState& s) { s.timerChannels[3] = kOutsider; });
  // Channels 1 and 2 are allocated and 4 is held from outside, so 3 is the last one. After that, 0
  // means that no channel is left.
  EXPECT_EQ(second.timer->TimerAllocate(), 3);
  EXPECT_EQ(first.timer->TimerAllocate(), 0) << "none left";
  // Channel 2 was allocated through the other instrument, but a claim belongs to the process and
  // not to the Instrument object, so this one may free it. The freed number is then handed out
  // again.
  first.timer->TimerAssignUser(2, "");
  EXPECT_EQ(store().Read().timerChannels[1], SimHolder{});
  EXPECT_EQ(first.timer->TimerAllocate(), 2);
}

TEST_F(InstrumentTest, TimerElapsedCountsMonotonicSecondsFromBegin) {
  Instrument in = Make();
  const std::uint8_t channel = in.timer->TimerAllocate();
  ASSERT_NE(channel, 0);
  in.timer->TimerConfigure(R(1.0L));
  in.timer->TimerDuration(channel, R(100.0L));
  in.timer->TimerClear(channel);
  EXPECT_EQ(in.timer->TimerElapsed(channel).Value(), 0.0L) << "cleared and not begun";
  // The readings are bracketed by the monotonic clock read around them, so a preempted test
  // thread moves the bounds with the reading instead of failing.
  const std::int64_t beforeBegin = Nanoseconds();
  in.timer->TimerBegin(channel);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const long double first = in.timer->TimerElapsed(channel).Value();
  const std::int64_t afterFirst = Nanoseconds();
  // sleep_for waits at least the time asked for, so 30 ms is a firm lower bound, while the upper
  // one comes from the clock and allows a microsecond for rounding.
  EXPECT_GE(first, 0.030L);
  EXPECT_LE(first, (afterFirst - beforeBegin) * 1e-9L + 1e-6L);
  long double previous = first;
  for (int k = 0; k < 1000; ++k) {
    const long double now = in.timer->TimerElapsed(channel).Value();
    ASSERT_GE(now, previous);
    previous = now;
  }
  in.timer->TimerClear(channel);
  const std::int64_t beforeRestart = Nanoseconds();
  in.timer->TimerBegin(channel);
  const long double restarted = in.timer->TimerElapsed(channel).Value();
  // The clock is read after the timer, so the difference cannot be shorter than the true time. A
  // timer that had kept its old start would be at least 30 ms too high.
  EXPECT_LE(restarted, (Nanoseconds() - beforeRestart) * 1e-9L + 1e-6L) << "restarted";
}

TEST_F(InstrumentTest, ElectrodesFromTheSupportedSetAndRecorded) {
  // The supported numbers form a set and not a range: 3 lies between 2 and 4 and is still refused.
  store().Update([](SimulatorState& s) { s.supportedElectrodes = {2, 4}; });
  Instrument in = Make();
  EXPECT_TRUE(in.ombr->OmbrSupportsElectrodes(2));
  EXPECT_FALSE(in.ombr->OmbrSupportsElectrodes(3));
  EXPECT_TRUE(in.ombr->OmbrSupportsElectrodes(4));
  EXPECT_FALSE(in.ombr->OmbrSupportsElectrodes(5));
  in.ombr->OmbrSetElectrodes(4);
  EXPECT_EQ(store().Read().electrodes, 4);
}

// --- claims are this program's own and taken as one step -----------------------------------------

constexpr auto kDac = static_cast<std::size_t>(SimModule::Dac);

// One row describes a holder before the call, the name passed in and who must hold it afterwards.
// `Unchanged` stands for whatever `before` was.
struct UserCase {
  const char* name;
  SimHolder before;  // ThisProcessHolder("Quellaris") where `mine` is set
  bool mine;
  const char* user;  // what DacSetUser / TimerAssignUser is told
  enum { Free, Me, Unchanged } after;
};
void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }

// A name claims, an empty name gives back. The dead holder has a process number above the highest
// Linux gives out, so its claim may be taken. The last row has our name and process number but
// another third value, and so must not pass for our own claim.
const UserCase kUserCases[] = {
    {"FreeIsTaken", {}, false, "Quellaris", UserCase::Me},
    {"DeadHolderIsTaken", {"Gone", std::int64_t{1} << 30, 0}, false, "Quellaris", UserCase::Me},
    {"OwnIsKept", {}, true, "Quellaris", UserCase::Me},
    {"OutsideHolderIsNotReplaced", kOutsider, false, "Quellaris", UserCase::Unchanged},
    {"OwnIsGivenBack", {}, true, "", UserCase::Free},
    {"OutsideHolderIsNotCleared", kOutsider, false, "", UserCase::Unchanged},
    {"AnEarlierProcessWithOurNumberIsNotCleared", {"Quellaris", ::getpid(), 1}, false, "", UserCase::Unchanged},
};

class UserTest : public StoreFixture, public ::testing::TestWithParam<UserCase> {};

TEST_P(UserTest, TakesOnlyWhatIsFreeAndGivesBackOnlyItsOwn) {
  ASSERT_TRUE(HaveStore());
  const UserCase& c = GetParam();
  const SimHolder before = c.mine ? ThisProcessHolder("Quellaris") : c.before;
  const SimHolder expected = c.after == UserCase::Free ? SimHolder{}
                             : c.after == UserCase::Me ? ThisProcessHolder("Quellaris")
                                                       : before;
  // The same holder goes into the DAC and into timer channel 3, because both calls must follow the
  // same rule.
  store().Update([&](SimulatorState& s) {
    s.holders[kDac] = before;
    s.timerChannels[2] = before;
  });
  Instrument in = Make();
  in.dac->DacSetUser(c.user);
  in.timer->TimerAssignUser(3, c.user);
  EXPECT_EQ(store().Read().holders[kDac], expected);
  EXPECT_EQ(store().Read().timerChannels[2], expected);
}

INSTANTIATE_TEST_SUITE_P(Holders, UserTest, ::testing::ValuesIn(kUserCases));

TEST_F(InstrumentTest, AReleaseLeavesAClaimThatAnotherProgramTookOver) {
  Instrument in = Make();
  const OpenOutcome outcome = OpenInstrument(in);
  ASSERT_TRUE(outcome.opened());
  // quellaris-sim release dac, then hold dac, while the run still measures.
  store().Update([](SimulatorState& s) { s.holders[kDac] = kOutsider; });
  // The release goes claim by claim: the DAC now belongs to the other program and stays as it is,
  // while the remaining claims of this process are still freed.
  ReleaseInstrument(in, outcome.timerChannel);
  const SimulatorState after = store().Read();
  EXPECT_EQ(after.holders[kDac], kOutsider);
  EXPECT_EQ(after.holders[0], SimHolder{});
  EXPECT_EQ(after.holders[2], SimHolder{});
  EXPECT_EQ(after.timerChannels[outcome.timerChannel - 1], SimHolder{});
}

// True when some process waits for the flock of `path` (a line "N: -> FLOCK ..." in /proc/locks).
bool SomeoneWaitsForTheLock(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return false;
  std::istringstream locks(testing::ReadWholeFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("-> FLOCK") == std::string::npos) continue;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      const std::size_t colon = word.rfind(':');
      // The word with exactly two colons holds the device's two numbers and the inode, so the part
      // after the last colon is compared: "08:01:1234" gives "1234". Other words, such as the
      // leading number with its one colon, are passed over.
      if (std::count(word.begin(), word.end(), ':') == 2 && word.substr(colon + 1) == std::to_string(st.st_ino)) {
        return true;
      }
    }
  }
  return false;
}

// A timer that runs `meddle` once when a channel is asked for: after the open has checked the
// holders and before it claims.
class MeddlingTimer final : public TimerDriver {
 public:
  // Takes over the real timer, so the instrument keeps a single owner for it and the other calls
  // are simply passed on.
  MeddlingTimer(std::unique_ptr<TimerDriver> inner, std::function<void()> meddle)
      : inner_(std::move(inner)), meddle_(std::move(meddle)) {}
  bool TimerPresent() override { return inner_->TimerPresent(); }
  std::string TimerIdent() override { return inner_->TimerIdent(); }
  std::uint8_t TimerAllocate() override {
    // The exchange empties `meddle_` before the old function runs, so a second allocation does not
    // run it again. The real allocation follows after it.
    if (meddle_) std::exchange(meddle_, nullptr)();
    return inner_->TimerAllocate();
  }
  void TimerAssignUser(std::uint8_t channel, std::string_view user) override { inner_->TimerAssignUser(channel, user); }
  void TimerConfigure(const Real48& value) override { inner_->TimerConfigure(value); }
  void TimerDuration(std::uint8_t channel, const Real48& seconds) override { inner_->TimerDuration(channel, seconds); }
  void TimerClear(std::uint8_t channel) override { inner_->TimerClear(channel); }
  void TimerBegin(std::uint8_t channel) override { inner_->TimerBegin(channel); }
  Real48 TimerElapsed(std::uint8_t channel) override { return inner_->TimerElapsed(channel); }

 private:
  std::unique_ptr<TimerDriver> inner_;
  std::function<void()> meddle_;
};

// Another program holds the DAC (as quellaris-sim hold does: only when it is free) in the middle
// of an open. Either it waits for the open and is refused, or the open is refused: never both hold.
TEST_F(InstrumentTest, AHoldInTheMiddleOfAnOpenNeverSharesTheModule) {
  Instrument in = Make();
  std::atomic<bool> done{false};
  bool took = false;
  std::thread other;
  // The old timer is moved into the new one before the result is assigned back to `in.timer`. The
  // lambda refers to local variables of the test, which live until the open and the join below are
  // over.
  in.timer = std::make_unique<MeddlingTimer>(std::move(in.timer), [&] {
    other = std::thread([&] {
      const StateStore store = *StateStore::OpenIn(dir_.path());
      (void)store.TryUpdate([&](SimulatorState& s) {
        // Looking and claiming happen inside one update, so nobody can claim the DAC between the
        // two.
        took = LiveHolderName(s.holders[kDac]).empty();
        if (took) s.holders[kDac] = kOutsider;
      });
      done = true;
    });
    // Until the other program has held the DAC, or waits for the open to let go of the state.
    testing::WaitUntil([&] { return done.load() || SomeoneWaitsForTheLock(dir_.File("instrument.lock")); },
                       std::chrono::seconds(20));
  });
  const OpenOutcome outcome = OpenInstrument(in);
  // `took` is a plain bool written by the other thread, so it may be read only after the join.
  other.join();
  // Exactly one side may win. Both true would mean a shared module, both false that each had given
  // way to the other.
  EXPECT_NE(outcome.opened(), took) << "opened " << outcome.opened() << ", the other program took the DAC " << took;
  const SimulatorState after = store().Read();
  if (outcome.opened()) {
    for (const SimHolder& holder : after.holders) EXPECT_EQ(holder, ThisProcessHolder("Quellaris"));
    ReleaseInstrument(in, outcome.timerChannel);
  } else {
    EXPECT_EQ(after.holders[kDac], kOutsider);
    EXPECT_EQ(after.holders[0], SimHolder{});
    EXPECT_EQ(after.holders[2], SimHolder{});
  }
}

TEST_F(InstrumentTest, ADamagedStateIsNotReadyAndSaysWhereAndFreesNothing) {
  const std::string damaged = "holder.dac 0 0 Other program\ndac.range 9\n";
  std::ofstream(store().path(), std::ios::binary | std::ios::trunc) << damaged;
  Instrument in = Make();
  const OpenOutcome outcome = OpenInstrument(in);
  EXPECT_EQ(outcome.message, Message::SystemNotReady);
  EXPECT_NE(outcome.detail.find(store().path()), std::string::npos) << outcome.detail;
  EXPECT_NE(outcome.detail.find("line 2 (dac.range)"), std::string::npos) << outcome.detail;
  EXPECT_FALSE(in.adc->AdcPresent());
  // Neither a release nor a claim may write here: either would replace the damaged text, and with
  // it the other program's claim on the first line.
  ReleaseInstrument(in, 1);
  in.dac->DacSetUser("Quellaris");
  EXPECT_EQ(testing::ReadWholeFile(store().path()), damaged) << "nothing written over it";
}

TEST_F(InstrumentTest, AClaimThatCannotBeRecordedRefusesTheOpen) {
  Instrument in = Make();
  OpenOutcome outcome;
  {
    // The limit ends with this block, so the checks and the second open below can write again. The
    // outcome is declared outside to outlive it.
    testing::FileSizeLimit full(256);  // the state is larger: its writing fails
    outcome = OpenInstrument(in);
  }
  EXPECT_EQ(outcome.message, Message::SystemNotReady);
  EXPECT_NE(outcome.detail.find("cannot be recorded"), std::string::npos) << outcome.detail;
  EXPECT_NE(outcome.detail.find(dir_.path()), std::string::npos) << outcome.detail;
  // A claim that failed halfway would show up here as a leftover holder and would block the open
  // that follows.
  for (const SimHolder& holder : store().Read().holders) EXPECT_EQ(holder, SimHolder{});
  for (const SimHolder& holder : store().Read().timerChannels) EXPECT_EQ(holder, SimHolder{});
  const OpenOutcome again = OpenInstrument(in);
  EXPECT_TRUE(again.opened()) << "nothing was left claimed";
  ReleaseInstrument(in, again.timerChannel);
}

// --- the one place that chooses ------------------------------------------------------------------

TEST_F(InstrumentTest, MakeInstrumentUsesTheStateDirectoryOfTheEnvironment) {
  // MakeInstrument takes no store and finds the directory through the environment variable set by
  // the fixture. The claim showing up in the fixture's own store proves that both use the same
  // one.
  Instrument in = MakeInstrument();
  const OpenOutcome outcome = OpenInstrument(in);
  ASSERT_TRUE(outcome.opened());
  EXPECT_EQ(store().Read().holders[0].name, "Quellaris");
  ReleaseInstrument(in, outcome.timerChannel);
  EXPECT_EQ(store().Read().holders[0], SimHolder{});
}

TEST_F(InstrumentTest, WithoutAUsableStateDirectoryNothingAnswers) {
  // A plain file stands where a folder is needed, so the directory named below it can neither be
  // opened nor made.
  testing::WriteBytes(dir_.File("plain-file"), std::vector<std::uint8_t>{'x'});
  ::setenv("QUELLARIS_INSTRUMENT_DIR", dir_.File("plain-file/instrument").c_str(), 1);
  Instrument in = MakeInstrument();
  for (const ModuleCase& m : kModules) {
    EXPECT_FALSE(Present(in, m.module)) << m.name;
    // The modules report themselves absent but keep their names, so the caller still has something
    // to show.
    EXPECT_FALSE(Ident(in, m.module).empty()) << m.name;
  }
  EXPECT_EQ(in.timer->TimerAllocate(), 0);
  const OpenOutcome outcome = OpenInstrument(in);
  EXPECT_EQ(outcome.message, Message::SystemNotReady);
  // The detail must give the full path and the system's reason, so the user can see which setting
  // to change.
  EXPECT_NE(outcome.detail.find("instrument directory " + dir_.File("plain-file/instrument") + ": Not a directory"),
            std::string::npos)
      << outcome.detail;
  EXPECT_FALSE(in.ombr->OmbrSupportsElectrodes(2));
}

}  // namespace
}  // namespace quellaris
