// The exit status of the real `quellaris run` tells a script how the run went.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "measure/run_journal.h"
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
constexpr auto kLimit = 60s;

class RunStatusTest : public ::testing::Test {
 protected:
  RunStatusTest() { std::filesystem::create_directory(dir_.File("instrument")); }

  ChildOptions Options() const {
    ChildOptions options;
    options.directory = dir_.path();
    options.env["QUELLARIS_INSTRUMENT_DIR"] = dir_.File("instrument");
    options.env["HOME"] = dir_.path();
    options.env["XDG_STATE_HOME"] = dir_.File("state");
    options.stdoutPath = dir_.File("run.out");
    options.stderrPath = dir_.File("run.err");
    return options;
  }
  std::string Out() const { return ReadWholeFile(dir_.File("run.out")); }
  std::string Err() const { return ReadWholeFile(dir_.File("run.err")); }
  // Sampling has begun once the run's journal holds samples: the instrument is claimed earlier,
  // while the run is still being set up, and a run held still then is late in nothing.
  bool Sampling() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.File("state/quellaris"), error)) {
      if (entry.path().extension() == ".journal" && entry.file_size(error) > kJournalHeaderSize + 10 * kJournalRecordSize) {
        return true;
      }
    }
    return false;
  }

  testing::TempDir dir_;
};

char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A run held still for longer than its period (here stopped by SIGSTOP, as a starved machine
// would hold it) has late samples: exit 4, not 0, although every sample is saved.
TEST_F(RunStatusTest, LateSamplesAreExit4) {
  ChildProcess run(QUELLARIS_BINARY, {"run", "--out", "run.qls", "--period-ms", "1", "--time-max", "3 s"}, Options());
  ASSERT_TRUE(WaitUntil([&] { return run.Poll().has_value() || Sampling(); }, kLimit)) << Err();
  ASSERT_FALSE(run.Poll()) << Err();
  run.Signal(SIGSTOP);
  ASSERT_TRUE(WaitUntil([&] { return ProcessState(run.pid()) == 'T'; }, kLimit));
  // Held for twenty periods from the moment it is seen stopped.
  const auto heldSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() - heldSince >= 20ms; }, kLimit));
  run.Signal(SIGCONT);
  const std::optional<ChildStatus> ended = run.WaitFor(kLimit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ChildStatus{4, 0})) << Out() << Err();
  const std::string out = Out();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nlate samples: [1-9]\d* )"))) << out;
  EXPECT_NE(out.find("\noutcome: samples late or missing (exit 4)\n"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(dir_.File("run.qls")));
}

struct StatusCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* said;  // on stdout for a run, on stderr for a refusal
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class RunStatusTableTest : public RunStatusTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RunStatusTableTest, SaysHowTheRunWent) {
  const StatusCase& c = GetParam();
  std::vector<std::string> args = {"run"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  ChildProcess run(QUELLARIS_BINARY, args, Options());
  const std::optional<ChildStatus> ended = run.WaitFor(kLimit);
  ASSERT_TRUE(ended && ended->exited());
  EXPECT_TRUE(testing::EndedAs(ended->exitCode, Out(), c.status)) << Err();
  if (ended->exitCode == c.status) {
    EXPECT_NE((Out() + Err()).find(c.said), std::string::npos) << Out() << Err();
  }
}

const StatusCase kStatuses[] = {
    {"complete", {"--out", "run.qls", "--time-max", "50 ms"}, 0, "\noutcome: complete and on time (exit 0)\n"},
    {"at_the_sample_limit", {"--out", "run.qls", "--time-max", "2 s", "--period-ms", "0.1"}, 3,
     "\nstopped: at the 16000-sample limit, 1.6 s of 2 s\noutcome: stopped early (exit 3)\n"},
    // Too short to be kept: refused before anything is measured.
    {"period_too_short", {"--out", "run.qls", "--period-ms", "0.0001", "--time-max", "0.05 s"}, 2,
     "quellaris: Invalid value of period (0.0001 ms: shorter than 0.1 ms, the shortest period a run keeps)\n"},
    {"nowhere_to_keep_it", {"--time-max", "50 ms"}, 2, "nothing would keep the samples"},
};
INSTANTIATE_TEST_SUITE_P(Runs, RunStatusTableTest, ::testing::ValuesIn(kStatuses),
                         [](const auto& info) { return std::string(info.param.name); });

// The suite's environment reaches every test ctest finds in a test program, so the runs these
// tests start keep normal scheduling (otherwise they ask for real time, and get it as root).
// Started by hand, outside ctest, there is no suite environment to check.
TEST(SuiteEnvironment, ReachesTheTestsThatStartRuns) {
  const std::string home = QUELLARIS_TEST_HOME;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config == nullptr || std::string(config) != home + "/config") GTEST_SKIP() << "not started by ctest";
  const char* realtime = std::getenv("QUELLARIS_REALTIME");
  EXPECT_STREQ(realtime, "off");
  const char* state = std::getenv("XDG_STATE_HOME");
  EXPECT_STREQ(state, (home + "/state").c_str());
  const char* instrument = std::getenv("QUELLARIS_INSTRUMENT");
  EXPECT_STREQ(instrument, "");
}

}  // namespace
}  // namespace quellaris
