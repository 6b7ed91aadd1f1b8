// The real program under termination signals, without a display, and with Qt's remarks kept off stderr.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/simulated/state_store.h"
#include "process/sim_session.h"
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

// Generous: the program starts under AddressSanitizer on a loaded machine.
constexpr auto kStartLimit = 60s;
// A stop is promised within 0.1 s; the test allows a loaded machine far more, and still far less
// than the 20 s period an old stop waited for.
constexpr auto kStopLimit = 2s;

// The number after "samples: " in a summary or a description; nothing when there is none.
std::optional<long> SamplesIn(const std::string& text) {
  const std::string key = "samples: ";
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + key.size(), nullptr, 10);
}

long Lines(const std::string& text) { return static_cast<long>(std::count(text.begin(), text.end(), '\n')); }

// Each test works in a directory of its own, with an instrument, a home and files of its own.
class ProcessTest : public testing::SimSessionTest {
 protected:
  // Runs the program to its end (bounded), for the steps around the one under test.
  std::optional<ChildStatus> Finish(const std::vector<std::string>& args, const std::string& name) {
    ChildProcess child(QUELLARIS_BINARY, args, Options(name));
    return child.WaitFor(kStartLimit);
  }

  SimulatorState Instrument() const { return store_ ? store_->Read() : SimulatorState{}; }
};

// --- quellaris run under a signal ---------------------------------------------------------------------

struct SignalCase {
  int signal;
  const char* periodMs;  // chooses the variant: live from 100, plot from 10, fast below
  bool twice;            // the signal again at once, as an impatient user would
  const char* said;      // the summary's name for it
};
void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.said << " at " << c.periodMs << " ms" << (c.twice ? ", twice" : "");
}

class RunSignalTest : public ProcessTest, public ::testing::WithParamInterface<SignalCase> {};

// Once the cell is connected the run is measuring; the signal ends it at once, whatever the period,
// with the samples so far saved as after a normal end and the instrument released.
TEST_P(RunSignalTest, StopsPromptlySavesAndReleases) {
  const SignalCase& c = GetParam();
  ChildProcess run(QUELLARIS_BINARY,
                   {"run", "--out", "run.qls", "--txt", "run.txt", "--period-ms", c.periodMs, "--time-max", "100 s"},
                   Options("run"));
  const bool measuring = WaitUntil(
      [&] {
        const SimulatorState s = Instrument();
        return run.Poll().has_value() || (LiveHolderName(s.holders[0]) == "Quellaris" && s.connected);
      },
      kStartLimit);
  ASSERT_TRUE(measuring && !run.Poll()) << Err("run");

  run.Signal(c.signal);
  if (c.twice) run.Signal(c.signal);
  const std::optional<ChildStatus> ended = run.WaitFor(kStopLimit);
  ASSERT_TRUE(ended) << "still running " << kStopLimit.count() << " s after the signal";
  const std::string summary = Out("run");
  // Stopped early, what was measured saved.
  EXPECT_TRUE(ended->exited() && testing::EndedAs(ended->exitCode, summary, 3)) << Err("run");

  EXPECT_NE(summary.find(std::string("stopped: by ") + c.said + "\n"), std::string::npos) << summary;
  const std::optional<long> measured = SamplesIn(summary);
  // The cell is connected just before the sample at 0 s, so the signal may come before it.
  ASSERT_TRUE(measured) << summary;

  ASSERT_EQ(Finish({"info", "run.qls"}, "info"), (ChildStatus{0, 0})) << Err("info");
  EXPECT_EQ(SamplesIn(Out("info")), measured) << Out("info");
  EXPECT_GE(Lines(ReadWholeFile(dir_.File("run.txt"))), *measured);

  const SimulatorState after = Instrument();
  for (const SimHolder& holder : after.holders) EXPECT_EQ(LiveHolderName(holder), "");
  for (const SimHolder& channel : after.timerChannels) EXPECT_EQ(LiveHolderName(channel), "");
  EXPECT_EQ(after.dacOutput, 0);
  EXPECT_FALSE(after.connected);
}

const SignalCase kSignals[] = {
    {SIGINT, "20000", false, "Ctrl+C (SIGINT)"}, {SIGTERM, "20000", false, "SIGTERM"},
    {SIGHUP, "20000", false, "SIGHUP"},          {SIGINT, "20000", true, "Ctrl+C (SIGINT)"},
    {SIGINT, "50", false, "Ctrl+C (SIGINT)"},    {SIGTERM, "50", false, "SIGTERM"},
    {SIGHUP, "50", false, "SIGHUP"},             {SIGINT, "8", false, "Ctrl+C (SIGINT)"},
    {SIGTERM, "8", true, "SIGTERM"},             {SIGHUP, "8", false, "SIGHUP"},
};
INSTANTIATE_TEST_SUITE_P(Signals, RunSignalTest, ::testing::ValuesIn(kSignals));

#ifdef QUELLARIS_TEST_WINDOW

// --- the window -----------------------------------------------------------------------------------------

// True once the process catches `signal` (its SigCgt mask in /proc), so a signal sent then is
// the program's to handle.
bool Catches(pid_t pid, int signal) {
  std::istringstream status(ReadWholeFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
      return ((mask >> (signal - 1)) & 1) != 0;
    }
  }
  return false;
}

class WindowSignalTest : public ProcessTest, public ::testing::WithParamInterface<int> {};

// The idle window ends by itself, cleanly, on a termination signal.
TEST_P(WindowSignalTest, IdleWindowQuitsCleanly) {
  ChildOptions options = Options("window");
  options.env["QT_QPA_PLATFORM"] = "offscreen";
  ChildProcess window(QUELLARIS_BINARY, {}, options);
  ASSERT_TRUE(WaitUntil([&] { return window.Poll().has_value() || Catches(window.pid(), GetParam()); }, kStartLimit));
  ASSERT_FALSE(window.Poll()) << Err("window");
  window.Signal(GetParam());
  const std::optional<ChildStatus> ended = window.WaitFor(kStartLimit);
  ASSERT_TRUE(ended) << "the window still runs after the signal";
  EXPECT_EQ(*ended, (ChildStatus{0, 0})) << Err("window");
}
INSTANTIATE_TEST_SUITE_P(Signals, WindowSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(sigabbrev_np(info.param)); });

// A display number nobody serves: no socket in the file system nor in the abstract namespace.
std::string UnservedDisplay() {
  const std::string sockets = ReadWholeFile("/proc/net/unix");
  for (int n = 4242;; ++n) {
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    if (!std::filesystem::exists(socket) && !std::filesystem::exists(lock) &&
        sockets.find(socket + "\n") == std::string::npos) {
      return ":" + std::to_string(n);
    }
  }
}

struct DisplayCase {
  const char* name;
  bool unserved;  // DISPLAY names a display that does not answer; else no display variable at all
};
void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplayTest : public ProcessTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(NoDisplayTest, SaysSoInOneLineAndExits1) {
  ChildOptions options = Options("window");
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.env["QT_QPA_PLATFORM"] = std::nullopt;
  const std::string display = GetParam().unserved ? UnservedDisplay() : "";
  options.env["DISPLAY"] = GetParam().unserved ? std::optional<std::string>(display) : std::nullopt;
  ChildProcess window(QUELLARIS_BINARY, {}, options);
  const std::optional<ChildStatus> ended = window.WaitFor(kStartLimit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ChildStatus{1, 0}));
  const std::string err = Err("window");
  EXPECT_EQ(Lines(err), 1) << err;
  EXPECT_EQ(err.rfind("quellaris: no display", 0), 0u) << err;
  EXPECT_NE(err.find("quellaris --help"), std::string::npos) << err;
  if (GetParam().unserved) {
    EXPECT_NE(err.find(display), std::string::npos) << err;
  }
}

const DisplayCase kDisplays[] = {{"no display variable", false}, {"a display that does not answer", true}};
INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest, ::testing::ValuesIn(kDisplays));

// --- plot's stderr ---------------------------------------------------------------------------------------

struct PlotCase {
  const char* name;
  const char* target;  // relative to the test's directory
  int status;
  long errLines;
};
void PrintTo(const PlotCase& c, std::ostream* os) { *os << c.name; }

class PlotStderrTest : public ProcessTest, public ::testing::WithParamInterface<PlotCase> {};

// Without XDG_RUNTIME_DIR Qt has a remark to make; plot's stderr stays its own: nothing on success,
// one line naming the target on failure.
TEST_P(PlotStderrTest, SaysOnlyItsOwnOutcome) {
  const std::optional<ChildStatus> ran = Finish({"run", "--out", "run.qls", "--time-max", "50 ms"}, "run");
  ASSERT_TRUE(ran && ran->exited() && testing::EndedAs(ran->exitCode, Out("run"), 0)) << Err("run");
  ChildOptions options = Options("plot");
  options.env["XDG_RUNTIME_DIR"] = std::nullopt;
  options.env["QT_QPA_PLATFORM"] = std::nullopt;
  ChildProcess plot(QUELLARIS_BINARY, {"plot", "run.qls", GetParam().target}, options);
  ASSERT_EQ(plot.WaitFor(kStartLimit), (ChildStatus{GetParam().status, 0})) << Err("plot");
  const std::string err = Err("plot");
  EXPECT_EQ(Lines(err), GetParam().errLines) << err;
  if (GetParam().errLines > 0) {
    EXPECT_NE(err.find(GetParam().target), std::string::npos) << err;
  }
  EXPECT_EQ(std::filesystem::exists(dir_.File(GetParam().target)), GetParam().status == 0);
}

const PlotCase kPlots[] = {
    {"written", "run.png", 0, 0},
    {"into a missing folder", "missing/run.png", 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Outcomes, PlotStderrTest, ::testing::ValuesIn(kPlots));

#endif  // QUELLARIS_TEST_WINDOW

}  // namespace
}  // namespace quellaris
