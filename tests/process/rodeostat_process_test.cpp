// The real programs on an emulated Rodeostat: a run, a refused period, signals, an unplug, a second program, a calibration.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "calib/calibration_record.h"
#include "calib/device_calibration.h"
#include "support/board_query.h"
#include "support/child_process.h"
#include "support/run_outcome.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ChildStatus;
using testing::ReadWholeFile;
using testing::WaitUntil;

// Generous: the programs start under AddressSanitizer on a loaded machine.
constexpr auto kStartLimit = 60s;
// A stop is to end the run within about a tenth of a second; a loaded machine gets far more.
constexpr auto kStopLimit = 5s;
// An unplug hangs the link up at once: the run is to end within this of it.
constexpr auto kUnplugLimit = 2s;
// The DAC's read-back at 0 V: half a code below, for the board's 12-bit converter.
constexpr long double kZeroVoltsReadBack = -0.000244L;
// A current axis whose span the board's 10 µA range holds, and no smaller one.
const std::vector<std::string> kRangeArgs = {"--current-min", "-10 uA", "--current-max", "10 uA"};
constexpr double kRangeMicroamps = 10;

std::optional<long> NumberAfter(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}
std::optional<long> SamplesIn(const std::string& text) { return NumberAfter(text, "samples: "); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

struct TextSample {
  double seconds;
  double microamps;
};

// The samples of a text export: lines of two numbers, time in s and current in the current axis's
// unit (µA for every axis here); other lines (a header) are passed over.
std::vector<TextSample> TextSamples(const std::string& text) {
  std::vector<TextSample> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    TextSample s{};
    if (fields >> s.seconds >> s.microamps) samples.push_back(s);
  }
  return samples;
}

// Each test has a directory of its own with a home, configuration and state there, and the
// emulated board in a process of its own on a link in that directory.
class RodeostatProcessTest : public ::testing::Test {
 protected:
  RodeostatProcessTest() : link_(dir_.File("rodeostat")) {}

  void StartBoard(const std::vector<std::string>& extra = {"--cell", "resistor", "--resistor", "200k"}) {
    std::vector<std::string> args = {"rodeostat", "--link", link_, "--device-id", "7"};
    args.insert(args.end(), extra.begin(), extra.end());
    ChildOptions options;
    options.stdoutPath = dir_.File("board.out");
    options.stderrPath = dir_.File("board.err");
    board_ = std::make_unique<ChildProcess>(QUELLARIS_SIM_BINARY, args, options);
    const bool up = WaitUntil(
        [&] { return board_->Poll().has_value() || ReadWholeFile(dir_.File("board.out")).find(" -> ") != std::string::npos; },
        kStartLimit);
    ASSERT_TRUE(up && !board_->Poll()) << ReadWholeFile(dir_.File("board.err"));
  }

  std::string Connection() const { return "rodeostat:" + link_; }

  ChildOptions Options(const std::string& name) const {
    ChildOptions options;
    options.directory = dir_.path();
    options.env["HOME"] = dir_.path();
    options.env["XDG_CONFIG_HOME"] = dir_.File("config");
    options.env["XDG_STATE_HOME"] = dir_.File("state");
    options.env["QUELLARIS_INSTRUMENT"] = std::nullopt;
    options.env["QUELLARIS_INSTRUMENT_DIR"] = dir_.File("instrument");
    options.stdoutPath = dir_.File(name + ".out");
    options.stderrPath = dir_.File(name + ".err");
    return options;
  }
  std::string Out(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".out")); }
  std::string Err(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".err")); }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const std::string& name) const {
    return std::make_unique<ChildProcess>(QUELLARIS_BINARY, args, Options(name));
  }
  std::optional<ChildStatus> Finish(const std::vector<std::string>& args, const std::string& name) const {
    ChildProcess child(QUELLARIS_BINARY, args, Options(name));
    return child.WaitFor(kStartLimit);
  }

  // A run every 10 ms at 500 mV to `timeMax`, saved as NAME.qls and NAME.txt.
  std::vector<std::string> RunArgs(const std::string& name, const std::string& timeMax,
                                    const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {"run",         "--instrument", Connection(), "--out",      name + ".qls",
                                     "--txt",       name + ".txt",  "--period-ms", "10",        "--time-max",
                                     timeMax,       "--potential",  "500 mV"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  std::string JournalFolder() const { return dir_.File("state") + "/quellaris"; }
  // The size of the run's journal: it grows with every sample the run takes.
  std::uintmax_t JournalSize() const {
    std::error_code ec;
    std::uintmax_t size = 0;
    for (const auto& entry : std::filesystem::directory_iterator(JournalFolder(), ec)) {
      if (entry.path().extension() == ".journal") size = std::max(size, entry.file_size(ec));
    }
    return size;
  }
  bool JournalGone() const {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(JournalFolder(), ec)) {
      if (entry.path().extension() == ".journal") return false;
    }
    return true;
  }
  // Waits until the run has stored samples (its journal grew after it appeared).
  bool Measuring(ChildProcess& run) const {
    std::uintmax_t first = 0;
    return WaitUntil(
        [&] {
          if (run.Poll()) return true;
          const std::uintmax_t now = JournalSize();
          if (first == 0) first = now;
          return first > 0 && now > first;
        },
        kStartLimit) &&
           !run.Poll();
  }

  std::optional<long double> BoardVolts() const { return testing::AskBoard(link_, "getVolt", "v"); }

  testing::TempDir dir_;
  std::string link_;
  std::unique_ptr<ChildProcess> board_;
};

// --- a whole run --------------------------------------------------------------------------------------

struct WholeRunCase {
  const char* potential;
  const char* currentMax;  // the axis -X .. X, which chooses the board's current range
  double volts;
};
void PrintTo(const WholeRunCase& c, std::ostream* os) { *os << c.potential << " on +-" << c.currentMax; }

class WholeRunTest : public RodeostatProcessTest, public ::testing::WithParamInterface<WholeRunCase> {};

// A short run on the 200 kΩ resistor: every sample, the first one period after the step, the
// currents of the resistor on the range the axis chose, and the device named on the summary's first line.
TEST_P(WholeRunTest, RunsAndSavesEverySample) {
  const WholeRunCase& c = GetParam();
  StartBoard();
  std::vector<std::string> args =
      RunArgs("a", "1 s", {"--current-min", std::string("-") + c.currentMax, "--current-max", c.currentMax});
  args[12] = c.potential;
  ASSERT_EQ(Finish(args, "run"), (ChildStatus{0, 0})) << Err("run") << Out("run");
  const std::string summary = Out("run");
  EXPECT_NE(summary.find("\noverloaded samples: 0 "), std::string::npos) << summary;
  // The device paces: every sample at its time on the device's clock.
  EXPECT_NE(summary.find("\nlateness: median 0.0 us, p99 0.0 us, max 0.0 us\n"), std::string::npos) << summary;
  EXPECT_EQ(FirstLine(summary), "instrument: " + Connection() + " (Rodeostat 10V_microAmpV0.2, FW0.0.9, device id 7)");
  EXPECT_EQ(SamplesIn(summary), 100) << summary;
  EXPECT_EQ(summary.find("lost samples:"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\njournal: holds 100 of 100 samples"), std::string::npos) << summary;

  const std::vector<TextSample> samples = TextSamples(ReadWholeFile(dir_.File("a.txt")));
  ASSERT_EQ(samples.size(), 100u) << ReadWholeFile(dir_.File("a.txt"));
  EXPECT_NEAR(samples.front().seconds, 0.010, 1e-6);
  EXPECT_NEAR(samples.back().seconds, 1.000, 1e-6);
  const double expected = c.volts / 200e3 * 1e6;  // µA
  for (const TextSample& s : samples) {
    EXPECT_NEAR(s.microamps, expected, std::fabs(expected) * 0.03) << "at " << s.seconds << " s";
  }

  ASSERT_EQ(Finish({"info", "a.qls"}, "info"), (ChildStatus{0, 0})) << Err("info");
  EXPECT_EQ(SamplesIn(Out("info")), 100) << Out("info");
  EXPECT_TRUE(JournalGone());
}
const WholeRunCase kWholeRuns[] = {
    {"500 mV", "10 uA", 0.5},
    {"-3 V", "100 uA", -3.0},  // the other sign, a wider potential and current range
};
INSTANTIATE_TEST_SUITE_P(Runs, WholeRunTest, ::testing::ValuesIn(kWholeRuns));

// --- a method the board cannot run ---------------------------------------------------------------------

struct RefusedCase {
  const char* periodMs;
  const char* timeMax;
  const char* said;  // in the refusal
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.periodMs << " ms to " << c.timeMax; }

class RefusedMethodTest : public RodeostatProcessTest, public ::testing::WithParamInterface<RefusedCase> {};

// Refused as a wrong value before anything is sent: the board answers afterwards, at 0 V.
TEST_P(RefusedMethodTest, RefusedBeforeAnythingIsSent) {
  StartBoard();
  std::vector<std::string> args = RunArgs("a", GetParam().timeMax);
  args[8] = GetParam().periodMs;
  const auto ended = Finish(args, "run");
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ChildStatus{2, 0})) << Err("run") << Out("run");
  EXPECT_NE(Err("run").find(GetParam().said), std::string::npos) << Err("run");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("a.qls")));
  const auto volts = BoardVolts();
  ASSERT_TRUE(volts);
  EXPECT_NEAR(static_cast<double>(*volts), static_cast<double>(kZeroVoltsReadBack), 1e-4);
}
const RefusedCase kRefused[] = {
    {"0.5", "1 s", "1 to 1000 ms"},
    {"1.5", "1 s", "1 to 1000 ms"},
    // The board's first sample is one period after the step: none fits before the maximum.
    {"1000", "0.5 s", "at least one period"},
    {"10", "4 ms", "at least one period"},
};
INSTANTIATE_TEST_SUITE_P(Methods, RefusedMethodTest, ::testing::ValuesIn(kRefused));

// --- signals ------------------------------------------------------------------------------------------------

struct SignalCase {
  int signal;
  const char* said;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.said; }

class RodeostatSignalTest : public RodeostatProcessTest, public ::testing::WithParamInterface<SignalCase> {};

// The signal stops the run at once; the samples so far are saved and the board is back at 0 V,
// the cell disconnected.
TEST_P(RodeostatSignalTest, StopsSavesAndLeavesZeroVolts) {
  StartBoard();
  auto run = Start(RunArgs("a", "60 s"), "run");
  ASSERT_TRUE(Measuring(*run)) << Err("run");
  run->Signal(GetParam().signal);
  const auto ended = run->WaitFor(kStopLimit);
  ASSERT_TRUE(ended) << "still running after the signal";
  const std::string summary = Out("run");
  EXPECT_TRUE(ended->exited() && testing::EndedAs(ended->exitCode, summary, 3)) << Err("run");
  EXPECT_NE(summary.find(std::string("stopped: by ") + GetParam().said + "\n"), std::string::npos) << summary;
  const std::optional<long> measured = SamplesIn(summary);
  ASSERT_TRUE(measured && *measured > 0) << summary;
  ASSERT_EQ(Finish({"info", "a.qls"}, "info"), (ChildStatus{0, 0})) << Err("info");
  EXPECT_EQ(SamplesIn(Out("info")), measured) << Out("info");
  EXPECT_EQ(static_cast<long>(TextSamples(ReadWholeFile(dir_.File("a.txt"))).size()), *measured);

  const auto volts = BoardVolts();
  ASSERT_TRUE(volts) << "the board does not answer after the run";
  EXPECT_NEAR(static_cast<double>(*volts), static_cast<double>(kZeroVoltsReadBack), 1e-4);
  EXPECT_EQ(testing::AskBoard(link_, "getAllElectConnected", "connected"), 0.0L);
}

const SignalCase kSignals[] = {{SIGINT, "Ctrl+C (SIGINT)"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
INSTANTIATE_TEST_SUITE_P(Signals, RodeostatSignalTest, ::testing::ValuesIn(kSignals),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(sigabbrev_np(info.param.signal));
                         });

// --- an unplug ----------------------------------------------------------------------------------------------

// The board goes away a while into a long run: the run ends soon after, says the instrument was
// lost, saves the samples before it and removes its journal.
TEST_F(RodeostatProcessTest, UnplugEndsTheRunWithTheSamplesSaved) {
  StartBoard();
  auto run = Start(RunArgs("a", "60 s"), "run");
  ASSERT_TRUE(Measuring(*run)) << Err("run");
  board_->Signal(SIGTERM);
  ASSERT_TRUE(board_->WaitFor(kStartLimit));
  const auto ended = run->WaitFor(kUnplugLimit);
  ASSERT_TRUE(ended) << "still running " << kUnplugLimit.count() << " s after the unplug";
  const std::string summary = Out("run");
  EXPECT_EQ(*ended, (ChildStatus{1, 0})) << Err("run") << summary;
  EXPECT_NE(summary.find("outcome: the instrument was lost (exit 1)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\nerror: "), std::string::npos) << summary;
  const std::optional<long> measured = SamplesIn(summary);
  ASSERT_TRUE(measured && *measured > 0) << summary;
  ASSERT_EQ(Finish({"info", "a.qls"}, "info"), (ChildStatus{0, 0})) << Err("info");
  EXPECT_EQ(SamplesIn(Out("info")), measured) << Out("info");
  EXPECT_EQ(static_cast<long>(TextSamples(ReadWholeFile(dir_.File("a.txt"))).size()), *measured);
  EXPECT_TRUE(JournalGone());
}

// --- a crash --------------------------------------------------------------------------------------------------

// A run killed outright leaves its journal; recovering it gives the samples it stored, counted
// against the samples the device was to take (none at the step itself).
TEST_F(RodeostatProcessTest, AKilledRunIsRecoveredFromItsJournal) {
  StartBoard();
  auto run = Start(RunArgs("a", "60 s"), "run");
  ASSERT_TRUE(Measuring(*run)) << Err("run");
  run->Signal(SIGKILL);
  ASSERT_TRUE(run->WaitFor(kStartLimit));
  ASSERT_EQ(Finish({"recover", "rec.qls"}, "recover"), (ChildStatus{0, 0})) << Err("recover");
  const std::optional<long> recovered = NumberAfter(Out("recover"), ", ");
  ASSERT_TRUE(recovered && *recovered > 0) << Out("recover");
  EXPECT_NE(Out("recover").find(" of 6000 samples"), std::string::npos) << Out("recover");
  ASSERT_EQ(Finish({"info", "rec.qls"}, "info"), (ChildStatus{0, 0})) << Err("info");
  EXPECT_EQ(SamplesIn(Out("info")), recovered) << Out("info");
  EXPECT_NE(Out("info").find("firstTime: 0.010000 s"), std::string::npos) << Out("info");
}

// A run killed outright leaves the board running its test with the cell at the potential: every
// command refuses it as busy, until `instrument stop` takes it, stops it and leaves it at 0 V.
TEST_F(RodeostatProcessTest, AKilledRunsTestIsStoppedByInstrumentStop) {
  StartBoard();
  auto run = Start(RunArgs("a", "60 s"), "run");
  ASSERT_TRUE(Measuring(*run)) << Err("run");
  run->Signal(SIGKILL);
  ASSERT_TRUE(run->WaitFor(kStartLimit));
  EXPECT_EQ(Finish(RunArgs("b", "1 s"), "busy"), (ChildStatus{1, 0})) << Out("busy");
  EXPECT_NE(Err("busy").find("running a test of its own"), std::string::npos) << Err("busy");

  ASSERT_EQ(Finish({"instrument", "stop", "--instrument", Connection()}, "stop"), (ChildStatus{0, 0})) << Err("stop");
  EXPECT_NE(Out("stop").find("stopped, at 0 V"), std::string::npos) << Out("stop");
  const std::optional<long double> volts = BoardVolts();
  ASSERT_TRUE(volts);
  EXPECT_NEAR(static_cast<double>(*volts), 0.0, 1e-3);
  EXPECT_EQ(testing::AskBoard(link_, "getAllElectConnected", "connected"), 0.0L);
  const auto again = Finish(RunArgs("c", "1 s"), "again");
  ASSERT_TRUE(again);
  EXPECT_TRUE(testing::EndedAs(again->exitCode, Out("again"), 0)) << Err("again");
}

// --- a second program ---------------------------------------------------------------------------------------

// While one run measures, a second run is refused at once and `instrument show` answers or says the
// device is in use; the first run goes on unharmed to its end.
TEST_F(RodeostatProcessTest, SecondProgramLeavesTheRunAlone) {
  StartBoard();
  // Long enough for two more programs to start on a loaded machine while it measures.
  auto run = Start(RunArgs("a", "8 s"), "run");
  ASSERT_TRUE(Measuring(*run)) << Err("run");

  const auto second = Finish(RunArgs("b", "1 s"), "second");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (ChildStatus{1, 0})) << Err("second");
  EXPECT_NE(Err("second").find("used by another program"), std::string::npos) << Err("second");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("b.qls")));

  const auto show = Finish({"instrument", "show", "--instrument", Connection()}, "show");
  ASSERT_TRUE(show);
  ASSERT_TRUE(show->exited()) << Err("show");
  if (show->exitCode != 0) {
    EXPECT_NE(Err("show").find("used by another program"), std::string::npos) << Err("show");
  }

  ASSERT_FALSE(run->Poll()) << "the run ended while the second program tried: " << Out("run");
  const auto ended = run->WaitFor(kStartLimit);
  ASSERT_TRUE(ended);
  const std::string summary = Out("run");
  EXPECT_TRUE(ended->exited() && testing::EndedAs(ended->exitCode, summary, 0)) << Err("run");
  EXPECT_EQ(SamplesIn(summary), 800) << summary;
  EXPECT_EQ(summary.find("lost samples:"), std::string::npos) << summary;
}

// --- calibration ----------------------------------------------------------------------------------------------

// The zeros measured on the open cell go to the device's own file and ombr.cal stays as it is; a
// following run corrects its currents by the zero stored there.
TEST_F(RodeostatProcessTest, ZeroCalibrationIsTheDevicesOwnAndApplied) {
  StartBoard({"--cell", "open"});
  // The module instrument's calibration, with a zero of its own that must not reach the device.
  CalibrationRecord modules = CalibrationRecord::Defaults();
  for (Real48& zero : modules.currentZero) zero = Real48::FromValueOrZero(0.25L);
  testing::WriteBytes(dir_.File("ombr.cal"), modules.Encode());
  const std::string ombr = ReadWholeFile(dir_.File("ombr.cal"));
  const auto calibrated = Finish({"calibrate", "current", "--zero-only", "--yes", "--instrument", Connection()}, "calibrate");
  ASSERT_TRUE(calibrated);
  ASSERT_EQ(*calibrated, (ChildStatus{0, 0})) << Err("calibrate") << Out("calibrate");
  const std::string file = dir_.File("config") + "/quellaris/calibration/rodeostat-7.cal";
  auto loaded = LoadDeviceCalibration(file);
  ASSERT_TRUE(loaded && loaded->path == file) << Out("calibrate");
  EXPECT_EQ(ReadWholeFile(dir_.File("ombr.cal")), ombr);
  // The open cell's zeros: noise only, a small share of each range's full scale.
  for (const Real48& zero : loaded->calibration.currentZero) EXPECT_LT(std::fabs(static_cast<double>(zero.Value())), 0.002);

  // With those zeros the open cell reads about nothing.
  ASSERT_EQ(Finish(RunArgs("a", "0.5 s", kRangeArgs), "run"), (ChildStatus{0, 0})) << Err("run");
  std::vector<TextSample> samples = TextSamples(ReadWholeFile(dir_.File("a.txt")));
  ASSERT_EQ(samples.size(), 50u);
  for (const TextSample& s : samples) EXPECT_NEAR(s.microamps, 0.0, 0.02 * kRangeMicroamps) << "at " << s.seconds << " s";

  // A zero of a tenth of full scale on every range moves every current by a tenth of the range.
  CalibrationRecord shifted = loaded->calibration;
  for (Real48& zero : shifted.currentZero) zero = Real48::FromValueOrZero(0.1L);
  ASSERT_TRUE(WriteDeviceCalibration(file, shifted));
  ASSERT_EQ(Finish(RunArgs("b", "0.5 s", kRangeArgs), "run"), (ChildStatus{0, 0})) << Err("run");
  samples = TextSamples(ReadWholeFile(dir_.File("b.txt")));
  ASSERT_EQ(samples.size(), 50u);
  for (const TextSample& s : samples) {
    EXPECT_NEAR(s.microamps, -0.1 * kRangeMicroamps, 0.02 * kRangeMicroamps) << "at " << s.seconds << " s";
  }
  EXPECT_EQ(ReadWholeFile(dir_.File("ombr.cal")), ombr);
}

// The board goes away while the calibration waits for the user to connect the resistor: the
// answers after it are not taken as a wrong resistor, the loss is said, and nothing is saved.
TEST_F(RodeostatProcessTest, UnplugDuringCalibrationSavesNothing) {
  StartBoard();
  const std::string answers = dir_.File("answers");
  ASSERT_EQ(::mkfifo(answers.c_str(), 0600), 0);
  ChildOptions options = Options("calibrate");
  options.stdinPath = answers;
  ChildProcess calibrate(QUELLARIS_BINARY, {"calibrate", "current", "--ranges", "1", "--yes", "--instrument", Connection()},
                         options);
  // Non-blocking: refused until the program has opened its end, and never stuck if it did not.
  int writer = -1;
  ASSERT_TRUE(WaitUntil([&] { return (writer = ::open(answers.c_str(), O_WRONLY | O_NONBLOCK)) >= 0 || calibrate.Poll(); },
                        kStartLimit));
  ASSERT_TRUE(WaitUntil([&] { return Out("calibrate").find("Resistor [") != std::string::npos || calibrate.Poll(); },
                        kStartLimit));
  ASSERT_FALSE(calibrate.Poll()) << Err("calibrate");

  board_->Signal(SIGTERM);
  ASSERT_TRUE(board_->WaitFor(kStartLimit));
  // Empty answers take the suggested resistor, as a user pressing Enter again and again.
  const std::string enter = "\n\n\n";
  EXPECT_EQ(::write(writer, enter.data(), enter.size()), static_cast<ssize_t>(enter.size()));
  ::close(writer);
  const auto ended = calibrate.WaitFor(kStartLimit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ChildStatus{1, 0})) << Err("calibrate");
  EXPECT_NE(Err("calibrate").find("went away); nothing saved"), std::string::npos) << Err("calibrate");
  EXPECT_EQ(Err("calibrate").find("Reference resistor error"), std::string::npos) << Err("calibrate");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("config") + "/quellaris/calibration/rodeostat-7.cal"));
}

}  // namespace
}  // namespace quellaris
