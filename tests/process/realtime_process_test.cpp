// The real program's run summary says how its run thread was scheduled.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/run_outcome.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ReadWholeFile;
using testing::TempDir;

// Generous: a loaded two-core machine running the sanitizer build.
constexpr auto kDeadline = 60s;

struct Case {
  const char* name;
  std::vector<std::string> extra;
  const char* line;  // a regular expression for the whole real-time line
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"asked_for", {"--realtime", "on"}, R"(real-time: (granted, SCHED_FIFO \d+, memory (locked|not locked \(.+\))|refused \(.+\)))"},
    {"off", {"--realtime", "off"}, R"(real-time: off)"},
};

class RealtimeProcessTest : public ::testing::TestWithParam<Case> {};

TEST_P(RealtimeProcessTest, SummaryHasTheRealTimeLine) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("instrument"));
  ChildOptions options;
  options.directory = dir.path();
  options.env["QUELLARIS_INSTRUMENT_DIR"] = dir.File("instrument");
  // The run's journal goes into this test's folder, not the user's state directory.
  options.env["XDG_STATE_HOME"] = dir.File("state");
  options.stdoutPath = dir.File("stdout");
  options.stderrPath = dir.File("stderr");
  std::vector<std::string> args = {"run", "--out", "run.qls", "--time-max", "50 ms", "--period-ms", "0.5"};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  ChildProcess child(QUELLARIS_BINARY, args, options);
  auto status = child.WaitFor(kDeadline);
  if (!status) {
    child.Signal(SIGKILL);
    status = child.Wait();
  }
  const std::string out = ReadWholeFile(dir.File("stdout"));
  EXPECT_TRUE(status->exited() && testing::EndedAs(status->exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
  std::smatch line;
  ASSERT_TRUE(std::regex_search(out, line, std::regex(R"((^|\n)(real-time: [^\n]*)\n)"))) << out;
  EXPECT_TRUE(std::regex_match(line[2].str(), std::regex(GetParam().line))) << line[2].str();
  EXPECT_NE(out.find("samples: 101\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, RealtimeProcessTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A process kept to two CPUs (here by taskset, as a user or a container would) is refused real time
// for that reason, however many CPUs the machine has online.
TEST(RealtimeAffinityTest, AProcessKeptToTwoCpusKeepsNormalScheduling) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 3) GTEST_SKIP() << "only " << online << " CPUs online: the online count refuses real time first";
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) cpus.push_back(cpu);
  }
  if (cpus.size() < 2) GTEST_SKIP() << "this test itself runs on one CPU";
  std::string taskset;
  for (const char* candidate : {"/usr/bin/taskset", "/bin/taskset"}) {
    if (::access(candidate, X_OK) == 0) taskset = candidate;
  }
  ASSERT_FALSE(taskset.empty()) << "taskset (util-linux) is missing";

  TempDir dir;
  std::filesystem::create_directory(dir.File("instrument"));
  ChildOptions options;
  options.directory = dir.path();
  options.env["QUELLARIS_INSTRUMENT_DIR"] = dir.File("instrument");
  options.env["XDG_STATE_HOME"] = dir.File("state");
  options.stdoutPath = dir.File("stdout");
  options.stderrPath = dir.File("stderr");
  ChildProcess child(taskset,
                     {"-c", std::to_string(cpus[0]) + "," + std::to_string(cpus[1]), QUELLARIS_BINARY, "run", "--out",
                      "run.qls", "--time-max", "50 ms", "--period-ms", "1", "--realtime", "on"},
                     options);
  auto status = child.WaitFor(kDeadline);
  if (!status) {
    child.Signal(SIGKILL);
    status = child.Wait();
  }
  const std::string out = ReadWholeFile(dir.File("stdout"));
  EXPECT_TRUE(status->exited() && testing::EndedAs(status->exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
  EXPECT_NE(out.find("\nreal-time: refused (only 2 of " + std::to_string(online) +
                     " CPUs usable by this process: a real-time run could starve the others on them)\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace quellaris
