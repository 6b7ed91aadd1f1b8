// The real program's run summary says how its run thread was scheduled.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/realtime.h"
#include "support/child_process.h"
#include "support/cpus_to_run_on.h"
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

std::int64_t SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(limit.rlim_cur);
}

bool HasSysNice() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    constexpr int kCapSysNice = 23;
    if (line.rfind("CapEff:", 0) == 0) return ((std::strtoull(line.c_str() + 7, nullptr, 16) >> kCapSysNice) & 1U) != 0;
  }
  return false;
}

// Whether a thread of this process may switch to SCHED_FIFO at `priority`, tried on a thread of
// its own that is put back at once (a container may refuse what the limits allow).
bool MayRunFifo(int priority) {
  bool allowed = false;
  std::thread probe([&] {
    sched_param param{};
    param.sched_priority = priority;
    if (::sched_setscheduler(0, SCHED_FIFO, &param) != 0) return;
    allowed = true;
    param.sched_priority = 0;
    ::sched_setscheduler(0, SCHED_OTHER, &param);
  });
  probe.join();
  return allowed;
}

// The real-time line a run started from this process must print, from what the process is
// allowed: the processors it may run on, its RLIMIT_RTTIME and RLIMIT_RTPRIO, and CAP_SYS_NICE.
// The child inherits all of them.
std::string ExpectedRealtimeLine() {
  const int cpus = testing::CpusToRunOn();
  if (cpus < 3) return "real-time: refused \\(only " + std::to_string(cpus) + " (of [0-9]+ )?CPUs? .+\\)";
  const std::int64_t rttime = SoftLimit(RLIMIT_RTTIME);
  if (rttime >= 0 && rttime < kLongestBusyMicros) return "real-time: refused \\(RLIMIT_RTTIME .+\\)";
  const bool privileged = HasSysNice();
  const std::int64_t rtprio = SoftLimit(RLIMIT_RTPRIO);
  // Without the capability the run asks for no more than the limit allows.
  const int asked = RealtimeRequest{}.priority;
  const int priority = (!privileged && rtprio >= 1 && rtprio < asked) ? static_cast<int>(rtprio) : asked;
  if ((privileged || rtprio != 0) && MayRunFifo(priority)) {
    return "real-time: granted, SCHED_FIFO " + std::to_string(priority) +
           ", memory (locked \\([0-9]+\\.[0-9] MiB\\)|not locked \\(.+\\))";
  }
  return "real-time: refused \\(no permission: .+\\)";
}

// A run of the program in `dir`, with the simulated instrument there and its output in "stdout"
// and "stderr".
ChildOptions RunIn(const TempDir& dir) {
  std::filesystem::create_directory(dir.File("instrument"));
  ChildOptions options;
  options.directory = dir.path();
  options.env["QUELLARIS_INSTRUMENT_DIR"] = dir.File("instrument");
  // The run's journal goes into this test's folder, not the user's state directory.
  options.env["XDG_STATE_HOME"] = dir.File("state");
  options.stdoutPath = dir.File("stdout");
  options.stderrPath = dir.File("stderr");
  return options;
}

// Where a tool of util-linux is installed; empty when it is not.
std::string UtilLinuxTool(const std::string& name) {
  for (const std::string folder : {"/usr/bin/", "/bin/"}) {
    if (::access((folder + name).c_str(), X_OK) == 0) return folder + name;
  }
  return {};
}

struct Case {
  const char* name;
  std::vector<std::string> extra;
  const char* line;  // a regular expression for the whole real-time line; null: what the environment allows
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"asked_for", {"--realtime", "on"}, nullptr},
    {"off", {"--realtime", "off"}, R"(real-time: off)"},
};

class RealtimeProcessTest : public ::testing::TestWithParam<Case> {};

TEST_P(RealtimeProcessTest, SummaryHasTheRealTimeLine) {
  TempDir dir;
  const ChildOptions options = RunIn(dir);
  std::vector<std::string> args = {"run", "--out", "run.qls", "--time-max", "50 ms", "--period-ms", "0.5"};
  args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
  ChildProcess child(QUELLARIS_BINARY, args, options);
  const testing::ChildStatus status = child.WaitOrKill(kDeadline);
  const std::string out = ReadWholeFile(dir.File("stdout"));
  EXPECT_TRUE(status.exited() && testing::EndedAs(status.exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
  std::smatch line;
  ASSERT_TRUE(std::regex_search(out, line, std::regex(R"((^|\n)(real-time: [^\n]*)\n)"))) << out;
  const std::string expected = GetParam().line != nullptr ? GetParam().line : ExpectedRealtimeLine();
  EXPECT_TRUE(std::regex_match(line[2].str(), std::regex(expected))) << line[2].str() << "\nexpected: " << expected;
  EXPECT_NE(out.find("samples: 101\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Runs, RealtimeProcessTest, ::testing::ValuesIn(kCases));

// A "Name:   value kB" line of a process's status, in KiB; -1 when it is not there (the process
// has ended).
std::int64_t StatusKib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

// A real-time run locks what its loop uses and says how much: its figure is what the process
// holds locked while it runs, and that is a small part of what the process has mapped.
TEST(RealtimeMemoryTest, SaysHowMuchItLockedAndLocksLittle) {
  const std::string expected = ExpectedRealtimeLine();
  if (expected.find("granted") == std::string::npos) GTEST_SKIP() << "no real time here: " << expected;
  TempDir dir;
  const ChildOptions options = RunIn(dir);
  ChildProcess child(QUELLARIS_BINARY,
                     {"run", "--out", "run.qls", "--time-max", "1.5 s", "--period-ms", "1", "--realtime", "on"},
                     options);
  std::int64_t lockedKib = 0;
  std::int64_t mappedKib = 0;
  // The most it holds locked, seen while it runs.
  (void)testing::WaitUntil(
      [&] {
        const std::int64_t locked = StatusKib(child.pid(), "VmLck");
        if (locked > lockedKib) {
          lockedKib = locked;
          mappedKib = StatusKib(child.pid(), "VmSize");
        }
        return child.Poll().has_value();
      },
      kDeadline);
  const testing::ChildStatus status = child.WaitOrKill(kDeadline);
  const std::string out = ReadWholeFile(dir.File("stdout"));
  ASSERT_TRUE(status.exited() && testing::EndedAs(status.exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
  std::smatch said;
  if (!std::regex_search(out, said, std::regex(R"(\nreal-time: granted, [^\n]*, memory locked \(([0-9]+)\.([0-9]) MiB\)\n)"))) {
    if (out.find("memory not locked") != std::string::npos) GTEST_SKIP() << out;
    FAIL() << "no locked size in\n" << out;
  }
  const std::int64_t saidKib = (std::stoll(said[1].str()) * 10 + std::stoll(said[2].str())) * 1024 / 10;
  ASSERT_GT(lockedKib, 0) << "nothing locked was seen while it ran";
  // The figure is the process's own VmLck, to the rounding of its one decimal.
  EXPECT_LE(std::abs(saidKib - lockedKib), lockedKib / 4 + 103) << said[0] << " while VmLck was " << lockedKib << " KiB";
  EXPECT_LT(lockedKib * 8, mappedKib) << "locked " << lockedKib << " KiB of " << mappedKib << " KiB mapped";
}

// What a run locks fits the usual RLIMIT_MEMLOCK of 8 MiB: a process without CAP_IPC_LOCK (here
// root without it, as setpriv leaves it) still gets its memory locked.
TEST(RealtimeMemoryTest, LocksWithinTheUsualLimit) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start a run without CAP_IPC_LOCK and keep real time";
  const std::string expected = ExpectedRealtimeLine();
  if (expected.find("granted") == std::string::npos) GTEST_SKIP() << "no real time here: " << expected;
  const std::string setpriv = UtilLinuxTool("setpriv");
  ASSERT_FALSE(setpriv.empty()) << "setpriv (util-linux) is missing";
  TempDir dir;
  const ChildOptions options = RunIn(dir);
  // The soft limit only, and only while the child is started: it inherits it, this process keeps its own.
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &before), 0);
  rlimit usual = before;
  usual.rlim_cur = 8 << 20;
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < usual.rlim_cur) usual.rlim_cur = before.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &usual), 0);
  ChildProcess child(setpriv,
                     {"--bounding-set", "-ipc_lock", QUELLARIS_BINARY, "run", "--out", "run.qls", "--time-max",
                      "50 ms", "--period-ms", "1", "--realtime", "on"},
                     options);
  ASSERT_EQ(::setrlimit(RLIMIT_MEMLOCK, &before), 0);
  const testing::ChildStatus status = child.WaitOrKill(kDeadline);
  const std::string out = ReadWholeFile(dir.File("stdout"));
  ASSERT_TRUE(status.exited() && testing::EndedAs(status.exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
  if (out.find("memory not locked (built with a sanitizer") != std::string::npos) GTEST_SKIP() << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nreal-time: granted, [^\n]*, memory locked \([0-9.]+ MiB\)\n)")))
      << out;
}

// The current of the sample at 0.1 ms, from the text export a run wrote; negative when it is not
// there. The export's lines are "time<TAB>current" below the units' heading ("[ms]<TAB>[uA]").
double CurrentAtTheSecondSample(const std::string& text) {
  const std::size_t heading = text.find("\t[uA]");
  if (heading == std::string::npos) return -1;
  std::istringstream lines(text.substr(heading));
  std::string line;
  // The rest of the heading, the sample at t = 0, the one after it.
  for (int read = 0; read < 3 && std::getline(lines, line); ++read) {
  }
  double time = 0;
  double current = 0;
  std::istringstream fields(line);
  if (!(fields >> time >> current)) return -1;
  return current;
}

// The step is the cell's t = 0: a real-time run takes its CPU and locks its memory before it
// switches the cell on, not between that and its first sample. Measured, that preparation took
// 13 ms on an idle machine; the dummy cell's double layer (tau 1 ms) had charged by then, and the
// sample at 0.1 ms read 4.4 uA in place of the 90 uA a run without real time reads.
TEST(RealtimeStepTest, TheFirstSamplesFollowTheStepAsWithoutRealTime) {
  const std::string expected = ExpectedRealtimeLine();
  if (expected.find("granted") == std::string::npos) GTEST_SKIP() << "no real time here: " << expected;
  double first[2] = {0, 0};
  const char* const modes[] = {"on", "off"};
  for (int m = 0; m < 2; ++m) {
    TempDir dir;
    ChildOptions options = RunIn(dir);
    ChildProcess sim(QUELLARIS_SIM_BINARY, {"cell", "dummy"}, options);
    ASSERT_TRUE(sim.WaitOrKill(kDeadline).exited());
    ChildProcess run(QUELLARIS_BINARY,
                     {"run", "--txt", "run.txt", "--time-max", "10 ms", "--period-ms", "0.1", "--potential", "100 mV",
                      "--current-max", "200 uA", "--realtime", modes[m]},
                     options);
    const testing::ChildStatus status = run.WaitOrKill(kDeadline);
    const std::string out = ReadWholeFile(dir.File("stdout"));
    ASSERT_TRUE(status.exited() && testing::EndedAs(status.exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
    first[m] = CurrentAtTheSecondSample(ReadWholeFile(dir.File("run.txt")));
    ASSERT_GT(first[m], 0) << ReadWholeFile(dir.File("run.txt"));
  }
  // Without real time the cell is switched on a few state writes before the timer starts; with it,
  // no later than that.
  EXPECT_GT(first[0], first[1] / 2) << "at 0.1 ms: " << first[0] << " uA with real time, " << first[1] << " without";
}

// Two runs at once on two instruments (a second simulated instrument in a directory of its own):
// both finish with all their samples, and where both got real time each ran on a CPU of its own,
// so neither real-time loop waited for the other's.
TEST(RealtimePairTest, EachOnACpuOfItsOwn) {
  TempDir dir;
  const char* const names[] = {"a", "b"};
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (const char* name : names) {
    const std::string home = dir.File(name);
    std::filesystem::create_directories(home + "/instrument");
    ChildOptions options;
    options.directory = home;
    options.env["QUELLARIS_INSTRUMENT_DIR"] = home + "/instrument";
    options.env["XDG_STATE_HOME"] = home + "/state";
    options.stdoutPath = home + "/stdout";
    options.stderrPath = home + "/stderr";
    // Long enough that the two runs overlap however the two start-ups go.
    children.push_back(std::make_unique<ChildProcess>(
        QUELLARIS_BINARY,
        std::vector<std::string>{"run", "--out", "run.qls", "--time-max", "1.5 s", "--period-ms", "0.5", "--realtime", "on"},
        options));
  }
  std::vector<std::string> cpus;
  int granted = 0;
  for (std::size_t i = 0; i < children.size(); ++i) {
    const testing::ChildStatus status = children[i]->WaitOrKill(kDeadline);
    const std::string home = dir.File(names[i]);
    const std::string out = ReadWholeFile(home + "/stdout");
    EXPECT_TRUE(status.exited() && testing::EndedAs(status.exitCode, out, 0)) << ReadWholeFile(home + "/stderr");
    EXPECT_NE(out.find("\nsamples: 3001\n"), std::string::npos) << out;
    if (out.find("\nreal-time: granted") != std::string::npos) ++granted;
    std::smatch cpu;
    if (std::regex_search(out, cpu, std::regex(R"(\nrun thread: on CPU ([0-9]+), its own for the run\n)"))) {
      cpus.push_back(cpu[1].str());
    }
  }
  // Each takes a CPU only where two more stay free beside it.
  if (granted == 2 && testing::CpusToRunOn() >= 6) {
    ASSERT_EQ(cpus.size(), 2U);
    EXPECT_NE(cpus[0], cpus[1]);
  }
}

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
  const std::string taskset = UtilLinuxTool("taskset");
  ASSERT_FALSE(taskset.empty()) << "taskset (util-linux) is missing";

  TempDir dir;
  const ChildOptions options = RunIn(dir);
  ChildProcess child(taskset,
                     {"-c", std::to_string(cpus[0]) + "," + std::to_string(cpus[1]), QUELLARIS_BINARY, "run", "--out",
                      "run.qls", "--time-max", "50 ms", "--period-ms", "1", "--realtime", "on"},
                     options);
  const testing::ChildStatus status = child.WaitOrKill(kDeadline);
  const std::string out = ReadWholeFile(dir.File("stdout"));
  EXPECT_TRUE(status.exited() && testing::EndedAs(status.exitCode, out, 0)) << ReadWholeFile(dir.File("stderr"));
  EXPECT_NE(out.find("\nreal-time: refused (only 2 of " + std::to_string(online) +
                     " CPUs usable by this process: a real-time run could starve the others on them)\n"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace quellaris
