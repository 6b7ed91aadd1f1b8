// Real-time scheduling of the run thread: grants, refusals with their reasons, and the undo.
#include "platform/realtime.h"

#include "support/scoped_env.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/cpus_to_run_on.h"

namespace quellaris {
namespace {

// A system whose answers a case sets, recording the changes the scope makes.
class FakeSystem final : public RealtimeSystem {
 public:
  int cpus = 8;
  int usable = 8;  // the affinity mask's count; 0: it could not be read
  int policy = SCHED_OTHER;
  int priority = 0;
  int setError = 0;       // what SetScheduler to a real-time policy answers
  int lockError = 0;      // what LockAll answers
  std::int64_t rtprio = 0;
  std::int64_t rttime = -1;
  bool capability = true;
  std::int64_t locked = 0;
  std::string hazard;
  std::vector<std::string> calls;

  int OnlineCpus() override { return cpus; }
  int UsableCpus() override { return usable; }
  int GetScheduler(int& p, int& prio) override {
    p = policy;
    prio = priority;
    return 0;
  }
  int SetScheduler(int p, int prio) override {
    calls.push_back("SetScheduler(" + std::to_string(p & ~SCHED_RESET_ON_FORK) + "," + std::to_string(prio) + ")");
    const bool toRealtime = (p & ~SCHED_RESET_ON_FORK) != SCHED_OTHER;
    if (toRealtime && setError != 0) return setError;
    policy = p;
    priority = prio;
    return 0;
  }
  std::int64_t RtprioLimit() override { return rtprio; }
  std::int64_t RttimeLimitMicros() override { return rttime; }
  std::int64_t MemlockLimitBytes() override { return 8 << 20; }
  bool MayRaisePriority() override { return capability; }
  std::int64_t LockedBytes() override { return locked; }
  int LockAll() override {
    calls.push_back("LockAll");
    if (lockError != 0) return lockError;
    locked = 1 << 20;
    return 0;
  }
  int UnlockAll() override {
    calls.push_back("UnlockAll");
    locked = 0;
    return 0;
  }
  std::string MemoryLockHazard() override { return hazard; }
};

struct GrantCase {
  const char* name;
  void (*arrange)(FakeSystem&);
  const char* text;  // RealtimeText while the scope lives
  std::vector<std::string> calls;  // every change, the undo included
};
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }

const GrantCase kGrantCases[] = {
    {"privileged", [](FakeSystem&) {}, "granted, SCHED_FIFO 50, memory locked",
     {"SetScheduler(1,50)", "LockAll", "UnlockAll", "SetScheduler(0,0)"}},
    {"desktop_grants_a_lower_ceiling",
     [](FakeSystem& s) {
       s.capability = false;
       s.rtprio = 20;
     },
     "granted, SCHED_FIFO 20, memory locked", {"SetScheduler(1,20)", "LockAll", "UnlockAll", "SetScheduler(0,0)"}},
    {"no_permission",
     [](FakeSystem& s) {
       s.capability = false;
       s.setError = EPERM;
     },
     "refused (no permission: RLIMIT_RTPRIO 0, no CAP_SYS_NICE)", {"SetScheduler(1,50)"}},
    {"other_error", [](FakeSystem& s) { s.setError = EINVAL; }, "refused (SCHED_FIFO 50: Invalid argument)",
     {"SetScheduler(1,50)"}},
    {"two_cpus", [](FakeSystem& s) { s.cpus = 2; },
     "refused (only 2 CPUs online: a real-time run could starve the desktop)", {}},
    {"one_cpu", [](FakeSystem& s) { s.cpus = 1; },
     "refused (only 1 CPU online: a real-time run could starve the desktop)", {}},
    {"kept_to_two_cpus", [](FakeSystem& s) { s.usable = 2; },
     "refused (only 2 of 8 CPUs usable by this process: a real-time run could starve the others on them)", {}},
    {"kept_to_one_cpu", [](FakeSystem& s) { s.usable = 1; },
     "refused (only 1 of 8 CPUs usable by this process: a real-time run could starve the others on it)", {}},
    {"mask_unknown", [](FakeSystem& s) { s.usable = 0; }, "granted, SCHED_FIFO 50, memory locked",
     {"SetScheduler(1,50)", "LockAll", "UnlockAll", "SetScheduler(0,0)"}},
    {"short_rttime", [](FakeSystem& s) { s.rttime = 50'000; },
     "refused (RLIMIT_RTTIME 50000 us is shorter than the run's busy stretches)", {}},
    {"long_rttime", [](FakeSystem& s) { s.rttime = 200'000; }, "granted, SCHED_FIFO 50, memory locked",
     {"SetScheduler(1,50)", "LockAll", "UnlockAll", "SetScheduler(0,0)"}},
    {"memlock_limit", [](FakeSystem& s) { s.lockError = ENOMEM; },
     "granted, SCHED_FIFO 50, memory not locked (Cannot allocate memory; RLIMIT_MEMLOCK 8192 KiB)",
     {"SetScheduler(1,50)", "LockAll", "SetScheduler(0,0)"}},
    {"already_locked", [](FakeSystem& s) { s.locked = 4096; },
     "granted, SCHED_FIFO 50, memory not locked (the process already holds locked memory)",
     {"SetScheduler(1,50)", "SetScheduler(0,0)"}},
    {"sanitizer", [](FakeSystem& s) { s.hazard = "shadow memory"; },
     "granted, SCHED_FIFO 50, memory not locked (shadow memory)", {"SetScheduler(1,50)", "SetScheduler(0,0)"}},
    {"was_batch_at_nice",
     [](FakeSystem& s) {
       s.policy = SCHED_BATCH;
       s.priority = 0;
     },
     "granted, SCHED_FIFO 50, memory locked", {"SetScheduler(1,50)", "LockAll", "UnlockAll", "SetScheduler(3,0)"}},
};

class RealtimeGrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(RealtimeGrantTest, ReportsWhatWasGrantedAndPutsEverythingBack) {
  FakeSystem system;
  GetParam().arrange(system);
  const int policyBefore = system.policy;
  const std::int64_t lockedBefore = system.locked;
  {
    const RealtimeScope scope(RealtimeRequest{}, system);
    EXPECT_EQ(RealtimeText(scope.status()), GetParam().text);
    EXPECT_EQ(scope.status().granted(), system.policy != policyBefore);
  }
  EXPECT_EQ(system.calls, GetParam().calls);
  EXPECT_EQ(system.policy & ~SCHED_RESET_ON_FORK, policyBefore);
  EXPECT_EQ(system.locked, lockedBefore);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealtimeGrantTest, ::testing::ValuesIn(kGrantCases));

TEST(RealtimeText, SaysOffWhenNotAskedFor) { EXPECT_EQ(RealtimeText(RealtimeStatus{}), "off"); }

TEST(RealtimeText, NamesRoundRobin) {
  RealtimeStatus status;
  status.state = RealtimeStatus::State::Granted;
  status.policy = SCHED_RR;
  status.priority = 10;
  status.memoryLocked = true;
  EXPECT_EQ(RealtimeText(status), "granted, SCHED_RR 10, memory locked");
}

// --- the real system calls, in a child process so the test's own scheduling and memory stay as
// they are ---------------------------------------------------------------------------------------

std::int64_t LockedKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmLck:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs `body` in a forked child; its text (empty: passed; "skip: ...": skipped) comes back
// through a pipe.
std::string InChild(std::string (*body)()) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + text;
  return text;
}

void ReportFromChild(const std::string& text) {
  if (text.rfind("skip: ", 0) == 0) GTEST_SKIP() << text.substr(6);
  EXPECT_EQ(text, "");
}

// An unprivileged user with no real-time grant is refused, says why, and keeps its scheduling.
// With fewer than three processors to run on the refusal comes first, for that reason instead.
TEST(RealtimeScopeOnLinux, RefusedWithoutPermission) {
  ReportFromChild(InChild([]() -> std::string {
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_RTPRIO, &none) != 0) return std::string("setrlimit: ") + std::strerror(errno);
    if (::getuid() == 0 && ::setuid(65534) != 0) return std::string("skip: cannot drop to uid 65534: ") + std::strerror(errno);
    const int policyBefore = ::sched_getscheduler(0);
    sched_param paramBefore{};
    ::sched_getparam(0, &paramBefore);
    std::string status;
    {
      const RealtimeScope scope(RealtimeRequest{});
      if (scope.status().granted()) return "skip: real time granted without RLIMIT_RTPRIO (CAP_SYS_NICE kept)";
      status = RealtimeText(scope.status());
      if (::sched_getscheduler(0) != policyBefore) return "the policy changed in the scope (" + status + ")";
    }
    const int cpus = testing::CpusToRunOn();
    const bool tooFewCpus = status.rfind("refused (only ", 0) == 0;
    if (tooFewCpus != (cpus < 3)) return "status: " + status + " with " + std::to_string(cpus) + " CPUs to run on";
    if (!tooFewCpus && status != "refused (no permission: RLIMIT_RTPRIO 0, no CAP_SYS_NICE)") return "status: " + status;
    if (::sched_getscheduler(0) != policyBefore) return "the policy changed";
    sched_param paramAfter{};
    ::sched_getparam(0, &paramAfter);
    if (paramAfter.sched_priority != paramBefore.sched_priority) return "the priority changed";
    return "";
  }));
}

// Granted, the thread runs SCHED_FIFO with memory locked, and afterwards as before.
TEST(RealtimeScopeOnLinux, GrantedAndUndone) {
  ReportFromChild(InChild([]() -> std::string {
    const int policyBefore = ::sched_getscheduler(0);
    sched_param paramBefore{};
    ::sched_getparam(0, &paramBefore);
    const std::int64_t lockedBefore = LockedKib();
    if (lockedBefore != 0) return "skip: the test process holds locked memory";
    {
      const RealtimeScope scope(RealtimeRequest{});
      if (!scope.status().granted()) return "skip: " + RealtimeText(scope.status());
      if (::sched_getscheduler(0) != (SCHED_FIFO | SCHED_RESET_ON_FORK)) return "not SCHED_FIFO in the scope";
      sched_param param{};
      ::sched_getparam(0, &param);
      if (param.sched_priority != 50) return "priority " + std::to_string(param.sched_priority);
      if (scope.status().memoryLocked && LockedKib() <= 0) return "memory said locked but VmLck is 0";
      if (!scope.status().memoryLocked && LockedKib() != 0) return "memory said not locked but VmLck is set";
    }
    if (::sched_getscheduler(0) != policyBefore) return "the policy was not put back";
    sched_param paramAfter{};
    ::sched_getparam(0, &paramAfter);
    if (paramAfter.sched_priority != paramBefore.sched_priority) return "the priority was not put back";
    if (LockedKib() != lockedBefore) return "memory still locked: " + std::to_string(LockedKib()) + " KiB";
    return "";
  }));
}

// Real time is asked for unless the environment turns it off; a value not understood is said, and
// keeps normal scheduling.
TEST(RealtimeByDefault, OnUnlessTheEnvironmentSaysOff) {
  struct Case {
    const char* value;
    bool on;
    bool understood;
  };
  const Case cases[] = {{nullptr, true, true}, {"", true, true},    {"on", true, true},      {"yes", true, true},
                        {"1", true, true},     {"off", false, true}, {"no", false, true},    {"0", false, true},
                        {"bogus", false, false}, {"OFF", false, false}, {"off ", false, false}};
  for (const Case& c : cases) {
    const RealtimeDefault choice = ReadRealtimeDefault(c.value);
    const char* shown = c.value ? c.value : "(not set)";
    EXPECT_EQ(choice.on, c.on) << shown;
    EXPECT_EQ(RealtimeByDefault(c.value), c.on) << shown;
    EXPECT_EQ(choice.problem.empty(), c.understood) << shown;
    if (!c.understood) {
      EXPECT_EQ(choice.problem, "QUELLARIS_REALTIME=" + std::string(c.value) +
                                    " is not understood (on or off): runs keep normal scheduling");
    }
  }
}

// The window asks the environment at every run: a value not understood is said on stderr once.
TEST(RealtimeByDefault, SaysAValueNotUnderstoodOnceOnStderr) {
  const testing::ScopedEnv bogus("QUELLARIS_REALTIME", "bogus");
  std::ostringstream said;
  std::streambuf* const saved = std::cerr.rdbuf(said.rdbuf());
  const bool first = RealtimeByDefault();
  const bool second = RealtimeByDefault();
  std::cerr.rdbuf(saved);
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_EQ(said.str(), "quellaris: warning: QUELLARIS_REALTIME=bogus is not understood (on or off): runs keep "
                        "normal scheduling\n");
}

// The real affinity mask: a child kept to one CPU counts one.
TEST(RealtimeSystemOnLinux, CountsTheCpusTheProcessMayRunOn) {
  ReportFromChild(InChild([]() -> std::string {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0) return std::string("sched_getaffinity: ") + std::strerror(errno);
    const int all = CPU_COUNT(&mine);
    if (LinuxRealtimeSystem().UsableCpus() != all) return "counted " + std::to_string(LinuxRealtimeSystem().UsableCpus()) + " of " + std::to_string(all);
    int first = 0;
    while (!CPU_ISSET(first, &mine)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) return std::string("sched_setaffinity: ") + std::strerror(errno);
    const int counted = LinuxRealtimeSystem().UsableCpus();
    return counted == 1 ? "" : "kept to one CPU, counted " + std::to_string(counted);
  }));
}

}  // namespace
}  // namespace quellaris
