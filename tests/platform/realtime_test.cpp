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
#include <map>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/cpus_to_run_on.h"

namespace quellaris {
namespace {

// The mappings the fake process has: its program, the C library and a graphics library (whose
// code no run executes), a heap, and a thread's 8 MiB stack above its guard page.
constexpr const char* kMaps =
    "00400000-00401000 r--p 00000000 08:01 100 /usr/bin/quellaris\n"
    "00401000-00405000 r-xp 00001000 08:01 100 /usr/bin/quellaris\n"
    "00405000-00406000 rw-p 00005000 08:01 100 /usr/bin/quellaris\n"
    "01000000-01100000 rw-p 00000000 00:00 0                          [heap]\n"
    "7f0000000000-7f0000001000 r--p 00000000 08:01 200 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f0000001000-7f0000003000 r-xp 00001000 08:01 200 /usr/lib/x86_64-linux-gnu/libc.so.6\n"
    "7f0000010000-7f0000800000 r-xp 00000000 08:01 300 /usr/lib/x86_64-linux-gnu/libQt6Gui.so.6\n"
    "7f1000000000-7f1000001000 ---p 00000000 00:00 0\n"
    "7f1000001000-7f1000801000 rw-p 00000000 00:00 0\n"
    "7ffff7ffd000-7ffff7fff000 r-xp 00000000 00:00 0                  [vdso]\n";

std::string Hex(std::uintptr_t value) {
  std::ostringstream text;
  text << std::hex << value;
  return text.str();
}

// A system whose answers a case sets, recording the changes the scope makes. Its locks are kept
// page by page range, so that an unlock of anything not locked as such, or a page locked twice,
// shows.
class FakeSystem final : public RealtimeSystem {
 public:
  int cpus = 8;
  int usable = 8;  // the affinity mask's count; 0: it could not be read
  int policy = SCHED_OTHER;
  int priority = 0;
  int setError = 0;       // what SetScheduler to a real-time policy answers
  int lockError = 0;      // what the lock call number `failingLock` answers
  int failingLock = 1;    // counted from 1
  std::int64_t rtprio = 0;
  std::int64_t rttime = -1;
  bool capability = true;
  std::int64_t othersLocked = 0;  // locked by someone else in the process
  std::uintptr_t stack = 0x7f1000700123;
  std::vector<std::uintptr_t> code = {0x402345, 0x7f0000001abc, 0x7ffff7ffd100};
  std::string hazard;
  std::map<std::uintptr_t, std::size_t> locked;  // begin: bytes
  std::vector<std::string> calls;
  std::vector<std::string> faults;  // what a real system would have done wrong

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
  std::int64_t LockedBytes() override {
    std::int64_t total = othersLocked;
    for (const auto& [begin, bytes] : locked) total += static_cast<std::int64_t>(bytes);
    return total;
  }
  std::size_t PageSize() override { return 4096; }
  std::string MemoryMaps() override { return kMaps; }
  std::uintptr_t StackAddress() override { return stack; }
  std::vector<std::uintptr_t> LoopCode() override { return code; }
  int Lock(std::uintptr_t begin, std::size_t bytes) override {
    calls.push_back("Lock(" + Hex(begin) + ",+" + Hex(bytes) + ")");
    if (begin % 4096 != 0 || bytes % 4096 != 0) faults.push_back("not whole pages: " + calls.back());
    for (const auto& [b, n] : locked) {
      if (begin < b + n && b < begin + bytes) faults.push_back("locked twice: " + calls.back());
    }
    if (lockError != 0 && ++lockCalls_ == failingLock) return lockError;
    locked[begin] = bytes;
    return 0;
  }
  std::string MemoryLockHazard() override { return hazard; }
  int Unlock(std::uintptr_t begin, std::size_t bytes) override {
    calls.push_back("Unlock(" + Hex(begin) + ",+" + Hex(bytes) + ")");
    const auto it = locked.find(begin);
    if (it == locked.end() || it->second != bytes) {
      faults.push_back("not locked so: " + calls.back());
    } else {
      locked.erase(it);
    }
    return 0;
  }

 private:
  int lockCalls_ = 0;
};

// What the scope locks in the fake process: the program's code and the C library's (not the
// graphics library's, nor the vDSO), and 256 KiB of stack below the stack address's page and 64 KiB
// above it; 348 KiB in all.
const std::vector<std::string> kLocks = {"Lock(401000,+4000)", "Lock(7f0000001000,+2000)",
                                         "Lock(7f10006c0000,+51000)"};
const std::vector<std::string> kUnlocks = {"Unlock(401000,+4000)", "Unlock(7f0000001000,+2000)",
                                           "Unlock(7f10006c0000,+51000)"};

// Every change of a run granted at `priority` with its memory locked, from `policy`, the undo included.
std::vector<std::string> GrantedCalls(int priority, int policy = SCHED_OTHER) {
  std::vector<std::string> calls = {"SetScheduler(1," + std::to_string(priority) + ")"};
  calls.insert(calls.end(), kLocks.begin(), kLocks.end());
  calls.insert(calls.end(), kUnlocks.begin(), kUnlocks.end());
  calls.push_back("SetScheduler(" + std::to_string(policy) + ",0)");
  return calls;
}

struct GrantCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*arrange)(FakeSystem&);
  const char* text;  // RealtimeText while the scope lives
  std::vector<std::string> calls;  // every change, the undo included
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const GrantCase& c, std::ostream* os) { *os << c.name; }

const GrantCase kGrantCases[] = {
    {"privileged", [](FakeSystem&) {}, "granted, SCHED_FIFO 50, memory locked (0.3 MiB)", GrantedCalls(50)},
    {"desktop_grants_a_lower_ceiling",
     [](FakeSystem& s) {
       s.capability = false;
       s.rtprio = 20;
     },
     "granted, SCHED_FIFO 20, memory locked (0.3 MiB)", GrantedCalls(20)},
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
    {"mask_unknown", [](FakeSystem& s) { s.usable = 0; }, "granted, SCHED_FIFO 50, memory locked (0.3 MiB)",
     GrantedCalls(50)},
    {"short_rttime", [](FakeSystem& s) { s.rttime = 50'000; },
     "refused (RLIMIT_RTTIME 50000 us is shorter than the run's busy stretches)", {}},
    {"long_rttime", [](FakeSystem& s) { s.rttime = 200'000; }, "granted, SCHED_FIFO 50, memory locked (0.3 MiB)",
     GrantedCalls(50)},
    // The first lock refused: nothing to undo of memory.
    {"memlock_limit", [](FakeSystem& s) { s.lockError = ENOMEM; },
     "granted, SCHED_FIFO 50, memory not locked (Cannot allocate memory; RLIMIT_MEMLOCK 8192 KiB)",
     {"SetScheduler(1,50)", "Lock(401000,+4000)", "SetScheduler(0,0)"}},
    // The last refused: the two before it are undone at once.
    {"memlock_limit_at_the_stack",
     [](FakeSystem& s) {
       s.lockError = ENOMEM;
       s.failingLock = 3;
     },
     "granted, SCHED_FIFO 50, memory not locked (Cannot allocate memory; RLIMIT_MEMLOCK 8192 KiB)",
     {"SetScheduler(1,50)", "Lock(401000,+4000)", "Lock(7f0000001000,+2000)", "Lock(7f10006c0000,+51000)",
      "Unlock(401000,+4000)", "Unlock(7f0000001000,+2000)", "SetScheduler(0,0)"}},
    {"already_locked", [](FakeSystem& s) { s.othersLocked = 4096; },
     "granted, SCHED_FIFO 50, memory not locked (the process already holds locked memory)",
     {"SetScheduler(1,50)", "SetScheduler(0,0)"}},
    {"sanitizer", [](FakeSystem& s) { s.hazard = "built with a sanitizer"; },
     "granted, SCHED_FIFO 50, memory not locked (built with a sanitizer)", {"SetScheduler(1,50)", "SetScheduler(0,0)"}},
    {"was_batch_at_nice",
     [](FakeSystem& s) {
       s.policy = SCHED_BATCH;
       s.priority = 0;
     },
     "granted, SCHED_FIFO 50, memory locked (0.3 MiB)", GrantedCalls(50, SCHED_BATCH)},
};

class RealtimeGrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(RealtimeGrantTest, ReportsWhatWasGrantedAndPutsEverythingBack) {
  FakeSystem system;
  GetParam().arrange(system);
  const int policyBefore = system.policy;
  {
    const RealtimeScope scope(RealtimeRequest{}, system);
    EXPECT_EQ(RealtimeText(scope.status()), GetParam().text);
    EXPECT_EQ(scope.status().granted(), system.policy != policyBefore);
  }
  EXPECT_EQ(system.calls, GetParam().calls);
  EXPECT_EQ(system.faults, std::vector<std::string>{});
  EXPECT_EQ(system.policy & ~SCHED_RESET_ON_FORK, policyBefore);
  EXPECT_TRUE(system.locked.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RealtimeGrantTest, ::testing::ValuesIn(kGrantCases));

// The stack is locked only within the thread's own stack mapping, never into its guard page.
TEST(RealtimeMemory, KeepsTheStackWithinItsMapping) {
  struct Case {
    std::uintptr_t stack;
    const char* lock;
  };
  const Case cases[] = {
      {0x7f1000010040, "Lock(7f1000001000,+20000)"},  // near its bottom: from the mapping's start
      {0x7f10007fff00, "Lock(7f10007bf000,+42000)"},  // near its top: up to the mapping's end
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.stack = c.stack;
    { const RealtimeScope scope(RealtimeRequest{}, system); }
    ASSERT_GE(system.calls.size(), 4U);
    EXPECT_EQ(system.calls[3], c.lock) << Hex(c.stack);
    EXPECT_EQ(system.faults, std::vector<std::string>{});
  }
}

// The run's storage is locked in whole pages, each once (what the stack holds already is not locked
// again), counted in the locked size, and unlocked at the end with the rest.
TEST(RealtimeMemory, HoldsTheRunsStorage) {
  FakeSystem system;
  {
    RealtimeScope scope(RealtimeRequest{}, system);
    const MemorySpan storage[] = {
        {reinterpret_cast<const void*>(0x1000010), 5000},  // two pages of the heap
        {reinterpret_cast<const void*>(0x1001ff0), 100},   // into a third
        {reinterpret_cast<const void*>(0x7f10006f0000), 16},  // on the stack's locked pages
        {nullptr, 0},
    };
    system.calls.clear();
    scope.HoldStorage(storage);
    EXPECT_EQ(system.calls, std::vector<std::string>{"Lock(1000000,+3000)"});
    EXPECT_EQ(scope.status().lockedBytes, (348 + 12) << 10);
    EXPECT_TRUE(scope.status().memoryLocked);
    system.calls.clear();
  }
  std::vector<std::string> unlocks = {"Unlock(401000,+4000)", "Unlock(7f0000001000,+2000)",
                                      "Unlock(7f10006c0000,+51000)", "Unlock(1000000,+3000)", "SetScheduler(0,0)"};
  EXPECT_EQ(system.calls, unlocks);
  EXPECT_EQ(system.faults, std::vector<std::string>{});
  EXPECT_TRUE(system.locked.empty());
}

// Storage the system refuses to lock takes the whole lock back at once: the run says so, and
// keeps its scheduling. A scope without memory locked locks no storage.
TEST(RealtimeMemory, StorageRefusedUnlocksEverything) {
  FakeSystem system;
  system.lockError = ENOMEM;
  system.failingLock = 4;
  const MemorySpan storage[] = {{reinterpret_cast<const void*>(0x1000000), 4096}};
  {
    RealtimeScope scope(RealtimeRequest{}, system);
    scope.HoldStorage(storage);
    EXPECT_TRUE(system.locked.empty());
    EXPECT_EQ(RealtimeText(scope.status()),
              "granted, SCHED_FIFO 50, memory not locked (Cannot allocate memory; RLIMIT_MEMLOCK 8192 KiB)");
    scope.HoldStorage(storage);
  }
  EXPECT_EQ(system.calls.size(), 1U + 4U + 3U + 1U) << ::testing::PrintToString(system.calls);
  EXPECT_EQ(system.faults, std::vector<std::string>{});

  FakeSystem unlocked;
  RealtimeRequest request;
  request.lockMemory = false;
  RealtimeScope scope(request, unlocked);
  scope.HoldStorage(storage);
  EXPECT_EQ(unlocked.calls, std::vector<std::string>{"SetScheduler(1,50)"});
  EXPECT_EQ(RealtimeText(scope.status()), "granted, SCHED_FIFO 50, memory not locked (not asked for)");
}

TEST(RealtimeMemory, ReadsTheMappings) {
  const std::vector<MappedRange> maps = ParseMemoryMaps(
      "00401000-00405000 r-xp 00001000 08:01 100 /opt/my programs/quellaris (deleted)\n"
      "7f1000001000-7f1000801000 rw-p 00000000 00:00 0\n"
      "not a mapping\n"
      "00500000-00400000 r-xp 00000000 08:01 100 /backwards\n"
      "7ffe00000000-7ffe00021000 rw-p 00000000 00:00 0                          [stack]");
  ASSERT_EQ(maps.size(), 3U);
  EXPECT_EQ(maps[0].begin, 0x401000U);
  EXPECT_EQ(maps[0].end, 0x405000U);
  EXPECT_TRUE(maps[0].executable);
  EXPECT_EQ(maps[0].path, "/opt/my programs/quellaris (deleted)");
  EXPECT_FALSE(maps[1].executable);
  EXPECT_EQ(maps[1].path, "");
  EXPECT_EQ(maps[2].path, "[stack]");
}

TEST(RealtimeText, SaysOffWhenNotAskedFor) { EXPECT_EQ(RealtimeText(RealtimeStatus{}), "off"); }

TEST(RealtimeText, NamesRoundRobin) {
  RealtimeStatus status;
  status.state = RealtimeStatus::State::Granted;
  status.policy = SCHED_RR;
  status.priority = 10;
  status.memoryLocked = true;
  status.lockedBytes = 12'897'484;
  EXPECT_EQ(RealtimeText(status), "granted, SCHED_RR 10, memory locked (12.3 MiB)");
}

// --- the real system calls, in a child process so the test's own scheduling and memory stay as
// they are ---------------------------------------------------------------------------------------

std::int64_t LockedKib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Skips the six characters of "VmLck:". strtoll then passes over the blanks and stops at the
    // unit, so a line ending in "128 kB" gives 128.
    if (line.rfind("VmLck:", 0) == 0) return std::strtoll(line.c_str() + 6, nullptr, 10);
  }
  // No such line, or no readable file. GrantedAndUndone skips on this, as on any value but 0.
  return -1;
}

// Runs `body` in a forked child; its text (empty: passed; "skip: ...": skipped) comes back
// through a pipe.
std::string InChild(std::string (*body)()) {
  int fds[2];
  if (::pipe(fds) != 0) return std::string("pipe: ") + std::strerror(errno);
  const pid_t pid = ::fork();
  // The child leaves through _exit, so the exit handlers and buffered output inherited from the
  // test program do not run a second time.
  if (pid == 0) {
    ::close(fds[0]);
    // The body reports by its returned text because a GoogleTest failure recorded in the child
    // would never reach the parent.
    const std::string text = body();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  // Reads until end of file, which comes only once every write end is closed, hence the parent
  // closing its own first. Reading before waitpid keeps a long text from filling the pipe and
  // blocking the child.
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked before the text is trusted: a child that crashed early sends nothing, and an empty
  // text would otherwise count as passed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended abnormally: " + text;
  return text;
}

void ReportFromChild(const std::string& text) {
  // GTEST_SKIP returns from this function, so the comparison below is not reached for a skip.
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
      RealtimeScope scope(RealtimeRequest{});
      if (!scope.status().granted()) return "skip: " + RealtimeText(scope.status());
      if (::sched_getscheduler(0) != (SCHED_FIFO | SCHED_RESET_ON_FORK)) return "not SCHED_FIFO in the scope";
      sched_param param{};
      ::sched_getparam(0, &param);
      if (param.sched_priority != 50) return "priority " + std::to_string(param.sched_priority);
      if (!scope.status().memoryLocked) {
        if (LockedKib() != 0) return "memory said not locked but VmLck is set";
      } else {
        if (LockedKib() <= 0) return "memory said locked but VmLck is 0";
        if (scope.status().lockedBytes != LockedKib() * 1024) return "locked size is not VmLck";
        // Only the stack and the code the loop runs: a few MiB, not the process's whole mappings.
        if (LockedKib() > 32 * 1024) return "locked " + std::to_string(LockedKib()) + " KiB";
        // Storage given later is locked with its pages faulted in: touching them takes no fault.
        std::vector<char> storage(4 << 20);
        const MemorySpan spans[] = {{storage.data(), storage.size()}};
        const std::int64_t before = LockedKib();
        scope.HoldStorage(spans);
        if (!scope.status().memoryLocked) return "storage refused: " + RealtimeText(scope.status());
        if (LockedKib() < before + 4096) return "storage not locked: " + std::to_string(LockedKib()) + " KiB";
        if (scope.status().lockedBytes != LockedKib() * 1024) return "locked size is not VmLck with the storage";
      }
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
