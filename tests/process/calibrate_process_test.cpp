// The real `quellaris calibrate` answered by the real bench tools: the simulated instrument's
// built-in errors are gone afterwards, and signals or the end of input give the instrument back.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calib/calibration_file.h"
#include "calib/calibration_texts.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/state_store.h"
#include "measure/run_engine.h"
#include "process/sim_session.h"
#include "process/dialogue_child.h"
#include "settings/format_fixed.h"
#include "settings/quantity.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ChildStatus;
using testing::DialogueChild;
using testing::ReadWholeFile;
using testing::WaitUntil;

// Generous: the programs start under AddressSanitizer on a loaded machine, and the current
// calibration measures for most of a second per range.
constexpr auto kStepLimit = 60s;
constexpr auto kStopLimit = 10s;

// The bounds the calibrated instrument must keep.
constexpr double kPotentialBoundMillivolts = 0.2;
constexpr double kCurrentBoundPercent = 0.05;  // of E/R
constexpr double kOpenBoundPercent = 0.02;     // of full scale
// The potential of the current runs: half the full-scale current through the suggested resistor.
constexpr long double kRunVolts = 0.5L;

class CalibrateProcessTest : public testing::SimSessionTest {
 protected:
  bool Claimed() const { return LiveHolderName(store_->Read().holders[0]) == "Quellaris"; }

  void ExpectReleased() const {
    const SimulatorState s = store_->Read();
    for (const SimHolder& holder : s.holders) EXPECT_EQ(LiveHolderName(holder), "");
    for (const SimHolder& channel : s.timerChannels) EXPECT_EQ(LiveHolderName(channel), "");
    EXPECT_EQ(s.dacOutput, 0);
    EXPECT_FALSE(s.connected);
  }
};

// ---- quellaris-sim voltmeter mV ----------------------------------------------------------------

struct MillivoltCase {
  bool connected;
  double output;
  std::uint8_t range;
  bool errorsOn;
  const char* reads;
};
void PrintTo(const MillivoltCase& c, std::ostream* os) { *os << c.output << " V on range " << int(c.range); }

class VoltmeterMillivoltsTest : public CalibrateProcessTest, public ::testing::WithParamInterface<MillivoltCase> {};

// The number alone, as the potential calibration asks for it; worked out by hand from the
// built-in table: volts = output * gain + zero.
TEST_P(VoltmeterMillivoltsTest, ReadsTheElectrodesInMillivolts) {
  const MillivoltCase& c = GetParam();
  store_->Update([&](SimulatorState& s) {
    s.connected = c.connected;
    s.dacOutput = c.output;
    s.dacRange = c.range;
    s.errorsOn = c.errorsOn;
  });
  EXPECT_EQ(Sim({"voltmeter", "mV"}), std::string(c.reads) + "\n");
}
const MillivoltCase kMillivolts[] = {
    {false, 1.0, 0, true, "0.000"},      {true, 0.1, 0, true, "102.330"},   // 0.1 * 1.0023 + 0.0021
    {true, 0.0, 1, true, "-3.400"},      {true, -0.5, 3, true, "-504.600"},  // -0.5 * 0.9962 - 0.0065
    {true, -4e-7, 0, false, "0.000"},    // no "-0.000"
    {true, 0.8, 0, false, "800.000"},
};
INSTANTIATE_TEST_SUITE_P(Table, VoltmeterMillivoltsTest, ::testing::ValuesIn(kMillivolts));

// ---- Ending early ---------------------------------------------------------------------------------

struct EndCase {
  int signal;  // 0: the input ends instead
  const char* says;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << (c.signal == 0 ? "end of input" : sigabbrev_np(c.signal)); }

class CalibrateEndTest : public CalibrateProcessTest, public ::testing::WithParamInterface<EndCase> {};

// While the first question waits, with the cell connected and the test point out: the program
// ends at once, saves nothing and gives the instrument back.
TEST_P(CalibrateEndTest, WhileAQuestionWaitsReleasesAndSavesNothing) {
  auto calibrate = Calibrate({"potential", "--yes"}, "calibrate");
  const auto question = calibrate->NextQuestion(kStepLimit);
  ASSERT_TRUE(question) << Err("calibrate");
  EXPECT_EQ(*question, "range 0 (+-1 V), zero step, 0 mV is out. Real potential [mV]: ");
  ASSERT_TRUE(Claimed());
  EXPECT_TRUE(store_->Read().connected);

  if (GetParam().signal == 0) {
    calibrate->CloseInput();
  } else {
    calibrate->process().Signal(GetParam().signal);
  }
  const auto ended = calibrate->process().WaitFor(kStopLimit);
  ASSERT_TRUE(ended) << "still running " << kStopLimit.count() << " s later";
  EXPECT_EQ(*ended, (ChildStatus{1, 0})) << Err("calibrate");
  EXPECT_EQ(Err("calibrate"), std::string("quellaris: ") + GetParam().says + "; nothing saved\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("ombr.cal")));
  ExpectReleased();
}
const EndCase kEnds[] = {
    {0, "the input ended before the calibration was done"},
    {SIGINT, "calibration stopped by Ctrl+C (SIGINT)"},
    {SIGTERM, "calibration stopped by SIGTERM"},
    {SIGHUP, "calibration stopped by SIGHUP"},
};
INSTANTIATE_TEST_SUITE_P(Table, CalibrateEndTest, ::testing::ValuesIn(kEnds));

// A signal while the current calibration measures ends it after that range's readings.
TEST_F(CalibrateProcessTest, ASignalWhileMeasuringReleasesAndSavesNothing) {
  auto calibrate = Calibrate({"current", "--zero-only", "--yes"}, "calibrate");
  ASSERT_TRUE(WaitUntil([&] { return calibrate->process().Poll().has_value() || Claimed(); }, kStepLimit));
  ASSERT_FALSE(calibrate->process().Poll()) << Err("calibrate");
  calibrate->process().Signal(SIGTERM);
  const auto ended = calibrate->process().WaitFor(kStepLimit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ChildStatus{1, 0})) << Err("calibrate");
  EXPECT_EQ(Err("calibrate"), "quellaris: calibration stopped by SIGTERM; nothing saved\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("ombr.cal")));
  ExpectReleased();
}

// ---- The proof ----------------------------------------------------------------------------------

// What the instrument does with a calibration record, measured on the simulated instrument
// of the test through the drivers, as a run would use them.
class Bench {
 public:
  explicit Bench(const StateStore& store) : store_(store) {}

  // The potential at the electrodes in volts, for `volts` wanted on DAC range `range`.
  double ElectrodeVolts(const CalibrationRecord& calibration, std::uint8_t range, long double volts) {
    Instrument instrument = MakeSimulatedInstrument(store_);
    const OpenOutcome opened = OpenInstrument(instrument);
    EXPECT_TRUE(opened.opened()) << opened.detail;
    instrument.dac->DacSelectRange(range);
    instrument.dac->DacSetOutput(Real48::FromValueOrZero(PotentialOutputValue(calibration, volts, range)));
    instrument.ombr->OmbrConnect();
    const double measured = store_.Read().ElectrodeVolts();
    ReleaseInstrument(instrument, opened.timerChannel);
    return measured;
  }

  // The mean current of a short run (0.2 s at 1 ms) at `volts` on current range `range`.
  double MeanRunAmperes(const CalibrationRecord& calibration, std::uint8_t range, long double volts) {
    RunPlan plan;
    plan.period = Real48::FromValueOrZero(0.001L);
    plan.timeAxis.maximum = Real48::FromValueOrZero(0.2L);
    // The run takes the smallest range that holds half the axis.
    plan.currentAxis.magnitude = Real48::FromValueOrZero(kSimCurrentSpans[range]);
    plan.potentialSetpoint = Real48::FromValueOrZero(volts);
    plan.electrodeCount = 2;
    plan.adcInput = static_cast<std::uint8_t>(SimAdcInput::CurrentMonitor);
    plan.calibration = calibration;
    Instrument instrument = MakeSimulatedInstrument(store_);
    Listener listener;
    const std::atomic<bool> never{false};
    const RunResult result = RunMeasurementCore(instrument, plan, listener, never, never);
    EXPECT_TRUE(result.opened) << result.detail;
    EXPECT_GT(result.points.count(), 100u);
    long double sum = 0;
    for (std::size_t k = 0; k < result.points.count(); ++k) sum += result.points[k].current.Value();
    return result.points.count() == 0 ? 0.0 : static_cast<double>(sum / result.points.count());
  }

 private:
  class Listener final : public RunListener {
    void OnSample(int, const DataPoint&) override {}
  };
  const StateStore& store_;
};

// One range's figures before and after calibration.
struct Figures {
  std::vector<double> potentialErrorsMillivolts;  // at 0 V, 100 mV and 80 % of full scale
  double resistorErrorPercent = 0;                // of E/R
  double openErrorPercent = 0;                    // of full scale
};

double Worst(const std::vector<double>& values) {
  double worst = 0;
  for (double v : values) worst = std::max(worst, std::fabs(v));
  return worst;
}

// With its sign, at a fixed width; a value that rounds to zero shows as zero, without a sign.
std::string Signed(double value, int decimals, int width) {
  const std::string digits = FormatFixed(std::fabs(value), 0, decimals);
  const bool zero = digits.find_first_not_of("0.") == std::string::npos;
  std::string text = (zero ? " " : value < 0 ? "-" : "+") + digits;
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(text.size()))), ' ') + text;
}

// The whole session a user would have on the bench, on the real programs: the potential
// calibration answered with the voltmeter, the current calibration with the suggested resistors.
// Afterwards, with the ombr.cal it wrote, the potential and the currents are right within the
// bounds on every range; with the defaults, the same figures show the built-in errors.
TEST_F(CalibrateProcessTest, CalibrationRemovesTheBuiltInErrors) {
  Bench bench(*store_);
  const std::uint8_t potentialRanges = 3;  // those below the potentiostat's limit
  const CalibrationRecord neutral = CalibrationRecord::Defaults();
  auto measure = [&](const CalibrationRecord& calibration) {
    std::vector<Figures> potential(potentialRanges);
    for (std::uint8_t r = 0; r < potentialRanges; ++r) {
      for (long double volts : {0.0L, 0.1L, 0.8L * kSimDacSpans[r]}) {
        potential[r].potentialErrorsMillivolts.push_back(
            (bench.ElectrodeVolts(calibration, r, volts) - static_cast<double>(volts)) * 1000.0);
      }
    }
    std::vector<Figures> current(kCurrentRanges);
    for (std::uint8_t r = 0; r < kCurrentRanges; ++r) {
      const double ohms = static_cast<double>(ParseResistance(SuggestedResistorText(kSimCurrentSpans[r]))->Value());
      store_->Update([&](SimulatorState& s) {
        s.cell = SimCell::Resistor;
        s.resistorOhms = ohms;
      });
      const double expected = static_cast<double>(kRunVolts) / ohms;
      current[r].resistorErrorPercent = (bench.MeanRunAmperes(calibration, r, kRunVolts) / expected - 1) * 100;
      store_->Update([](SimulatorState& s) { s.cell = SimCell::Open; });
      current[r].openErrorPercent = bench.MeanRunAmperes(calibration, r, kRunVolts) / kSimCurrentSpans[r] * 100;
    }
    return std::pair{potential, current};
  };
  const auto [potentialBefore, currentBefore] = measure(neutral);
  const testing::SimCommand sim = SimTool();

  // The potential: each question answered with what the voltmeter reads at that moment.
  {
    auto calibrate = Calibrate({"potential", "--yes"}, "potential");
    const int asked = AnswerWithTheVoltmeter(*calibrate, sim, kStepLimit);
    ASSERT_EQ(calibrate->process().WaitFor(kStepLimit), (ChildStatus{0, 0}))
        << calibrate->transcript() << Err("potential");
    EXPECT_EQ(asked, potentialRanges * 2 * 2) << calibrate->transcript();  // two passes of two steps
  }
  // The current: before each range the suggested resistor goes in, and Enter takes it.
  {
    store_->Update([](SimulatorState& s) { s.cell = SimCell::Open; });
    auto calibrate = Calibrate({"current", "--yes"}, "current");
    const int asked = AnswerWithTheSuggestedResistors(*calibrate, sim, kStepLimit);
    ASSERT_EQ(calibrate->process().WaitFor(kStepLimit), (ChildStatus{0, 0}))
        << calibrate->transcript() << Err("current");
    EXPECT_EQ(asked, static_cast<int>(kCurrentRanges)) << calibrate->transcript();
    EXPECT_EQ(Err("current"), "");
  }
  ExpectReleased();
  auto loaded = LoadCalibration(dir_.path());
  ASSERT_TRUE(loaded) << loaded.error().Text();
  ASSERT_FALSE(loaded->path.empty()) << "no ombr.cal written";
  const auto [potentialAfter, currentAfter] = measure(loaded->calibration);

  std::ostringstream table;
  table << "Potential at the electrodes minus the set value, mV, at 0 V / 100 mV / 80 % of full scale\n"
        << "range   before                          after\n";
  for (std::uint8_t r = 0; r < potentialRanges; ++r) {
    table << "  " << int(r) << "  ";
    for (const auto* figures : {&potentialBefore[r], &potentialAfter[r]}) {
      for (double e : figures->potentialErrorsMillivolts) table << Signed(e, 4, 10);
      table << "  ";
    }
    table << '\n';
  }
  table << "Current ranges: a 0.5 V run on R = 1 / full scale, mean minus E/R in % of E/R;\n"
        << "open cell, mean in % of full scale\n"
        << "range   resistor before     after   open before     after\n";
  for (std::uint8_t r = 0; r < kCurrentRanges; ++r) {
    table << "  " << int(r) << "  " << Signed(currentBefore[r].resistorErrorPercent, 4, 16)
          << Signed(currentAfter[r].resistorErrorPercent, 5, 10) << Signed(currentBefore[r].openErrorPercent, 4, 14)
          << Signed(currentAfter[r].openErrorPercent, 5, 10) << '\n';
  }
  std::cout << table.str() << std::flush;

  for (std::uint8_t r = 0; r < potentialRanges; ++r) {
    EXPECT_LE(Worst(potentialAfter[r].potentialErrorsMillivolts), kPotentialBoundMillivolts)
        << "potential range " << int(r) << " after calibration\n" << table.str();
    // The built-in errors are there to be removed: without calibration the bound does not hold.
    EXPECT_GT(Worst(potentialBefore[r].potentialErrorsMillivolts), kPotentialBoundMillivolts) << int(r);
  }
  for (std::uint8_t r = 0; r < kCurrentRanges; ++r) {
    EXPECT_LE(std::fabs(currentAfter[r].resistorErrorPercent), kCurrentBoundPercent)
        << "current range " << int(r) << " on its resistor after calibration\n" << table.str();
    EXPECT_LE(std::fabs(currentAfter[r].openErrorPercent), kOpenBoundPercent)
        << "current range " << int(r) << " open after calibration\n" << table.str();
    EXPECT_GT(std::fabs(currentBefore[r].resistorErrorPercent), kCurrentBoundPercent) << int(r);
    EXPECT_GT(std::fabs(currentBefore[r].openErrorPercent), kOpenBoundPercent) << int(r);
  }
}

}  // namespace
}  // namespace quellaris
