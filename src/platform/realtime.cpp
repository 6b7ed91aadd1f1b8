#include "platform/realtime.h"

#include <cstdlib>

#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

namespace quellaris {

namespace {

std::string PolicyName(int policy) {
  // The reset-on-fork flag shares the integer with the policy, so it is masked off before
  // comparing.
  switch (policy & ~SCHED_RESET_ON_FORK) {
    case SCHED_FIFO:
      return "SCHED_FIFO";
    case SCHED_RR:
      return "SCHED_RR";
    default:
      return "policy " + std::to_string(policy);
  }
}

std::string LimitText(std::int64_t limit) { return limit < 0 ? "unlimited" : std::to_string(limit); }

std::string ErrnoText(int error) { return std::strerror(error); }

// Bytes as MiB with one decimal, rounded, without the locale's decimal separator.
std::string MebibyteText(std::int64_t bytes) {
  constexpr std::int64_t kMiB = 1 << 20;
  const std::int64_t tenths = (std::max<std::int64_t>(bytes, 0) * 10 + kMiB / 2) / kMiB;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

std::uintptr_t AlignDown(std::uintptr_t address, std::size_t page) { return address - address % page; }
std::uintptr_t AlignUp(std::uintptr_t address, std::size_t page) { return AlignDown(address + page - 1, page); }

// One "Name:   value" line of /proc/self/status or /proc/meminfo, as its first number; -1 when absent.
std::int64_t ProcNumber(const char* file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the name directly, so "VmL" would not match the line "VmLck:". strtoll
    // then skips the blanks and stops before the unit.
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

// Maps RLIM_INFINITY to -1, which callers test as a negative number. A failed query gives 0, the
// same as no allowance.
std::int64_t SoftLimit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0) return 0;
  return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<std::int64_t>(limit.rlim_cur);
}

class LinuxSystem final : public RealtimeSystem {
 public:
  int OnlineCpus() override { return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)); }
  int UsableCpus() override {
    // A fixed cpu_set_t holds 1024 CPUs; a larger machine needs a larger mask.
    for (int count = CPU_SETSIZE; count <= (1 << 20); count *= 2) {
      cpu_set_t* set = CPU_ALLOC(count);
      if (set == nullptr) return 0;
      const std::size_t size = CPU_ALLOC_SIZE(count);
      const int got = ::sched_getaffinity(0, size, set);
      const int error = errno;
      const int usable = got == 0 ? CPU_COUNT_S(size, set) : 0;
      CPU_FREE(set);
      if (got == 0) return usable;
      if (error != EINVAL) return 0;
    }
    return 0;
  }
  int GetScheduler(int& policy, int& priority) override {
    const int got = ::sched_getscheduler(0);
    if (got < 0) return errno;
    sched_param param{};
    if (::sched_getparam(0, &param) != 0) return errno;
    policy = got;
    priority = param.sched_priority;
    return 0;
  }
  int SetScheduler(int policy, int priority) override {
    sched_param param{};
    param.sched_priority = priority;
    return ::sched_setscheduler(0, policy, &param) == 0 ? 0 : errno;
  }
  std::int64_t RtprioLimit() override { return SoftLimit(RLIMIT_RTPRIO); }
  std::int64_t RttimeLimitMicros() override { return SoftLimit(RLIMIT_RTTIME); }
  std::int64_t MemlockLimitBytes() override { return SoftLimit(RLIMIT_MEMLOCK); }
  bool MayRaisePriority() override {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("CapEff:", 0) == 0) {
        constexpr int kCapSysNice = 23;
        return ((std::strtoull(line.c_str() + 7, nullptr, 16) >> kCapSysNice) & 1U) != 0;
      }
    }
    return false;
  }
  std::int64_t LockedBytes() override {
    const std::int64_t kib = ProcNumber("/proc/self/status", "VmLck");
    return kib < 0 ? 0 : kib * 1024;
  }
  std::size_t PageSize() override { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }
  std::string MemoryMaps() override {
    std::ifstream in("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::uintptr_t StackAddress() override { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }
  std::vector<std::uintptr_t> LoopCode() override {
    // One function of each file the loop calls into: this program's own code (the run engine and
    // the drivers are in the same file as this), the C library (the clock, sleeps, the drivers'
    // system calls), the maths library (the simulated cell), the C++ library (the device run's
    // clock), and the dynamic linker, which binds a library function on its first call.
    std::vector<std::uintptr_t> code = {
        reinterpret_cast<std::uintptr_t>(&LinuxRealtimeSystem),
        reinterpret_cast<std::uintptr_t>(&::clock_nanosleep),
        reinterpret_cast<std::uintptr_t>(static_cast<double (*)(double)>(&::exp)),
        reinterpret_cast<std::uintptr_t>(&std::chrono::steady_clock::now),
    };
    if (const unsigned long linker = ::getauxval(AT_BASE); linker != 0) code.push_back(linker);
    return code;
  }
  int Lock(std::uintptr_t begin, std::size_t bytes) override {
    return ::mlock(reinterpret_cast<const void*>(begin), bytes) == 0 ? 0 : errno;
  }
  int Unlock(std::uintptr_t begin, std::size_t bytes) override {
    return ::munlock(reinterpret_cast<const void*>(begin), bytes) == 0 ? 0 : errno;
  }
  std::string MemoryLockHazard() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Their runtimes answer mlock with success and lock nothing, lest the shadow memory be faulted in.
    return "built with a sanitizer, which makes mlock do nothing";
#else
    return {};
#endif
  }
};

}  // namespace

RealtimeSystem& LinuxRealtimeSystem() {
  static LinuxSystem system;
  return system;
}

std::vector<MappedRange> ParseMemoryMaps(std::string_view text) {
  std::vector<MappedRange> ranges;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    // begin-end perms offset dev inode [path]
    std::istringstream fields(line);
    std::string span, perms, offset, device, inode;
    if (!(fields >> span >> perms >> offset >> device >> inode)) continue;
    const std::size_t dash = span.find('-');
    if (dash == std::string::npos || perms.size() < 4) continue;
    MappedRange range;
    char* end = nullptr;
    range.begin = std::strtoull(span.c_str(), &end, 16);
    if (end != span.c_str() + dash) continue;
    range.end = std::strtoull(span.c_str() + dash + 1, &end, 16);
    if (*end != '\0' || range.end <= range.begin) continue;
    range.executable = perms[2] == 'x';
    std::getline(fields >> std::ws, range.path);
    ranges.push_back(std::move(range));
  }
  return ranges;
}

std::string RealtimeText(const RealtimeStatus& status) {
  switch (status.state) {
    case RealtimeStatus::State::NotAsked:
      return "off";
    case RealtimeStatus::State::Refused:
      return "refused (" + status.refusal + ")";
    case RealtimeStatus::State::Granted:
      break;
  }
  std::string text = "granted, " + PolicyName(status.policy) + " " + std::to_string(status.priority);
  if (status.memoryLocked) return text + ", memory locked (" + MebibyteText(status.lockedBytes) + ")";
  return text + ", memory not locked (" + status.memoryReason + ")";
}

RealtimeScope::RealtimeScope(const RealtimeRequest& request, RealtimeSystem& system) : system_(system) {
  status_.state = RealtimeStatus::State::Refused;
  const int cpus = system_.OnlineCpus();
  if (cpus < request.minOnlineCpus) {
    status_.refusal = "only " + std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") +
                      " online: a real-time run could starve the desktop";
    return;
  }
  // The process may be kept to fewer (taskset, a cgroup's cpuset); a mask that cannot be read
  // leaves the online count to decide.
  const int usable = system_.UsableCpus();
  if (usable > 0 && usable < request.minOnlineCpus) {
    status_.refusal = "only " + std::to_string(usable) + " of " + std::to_string(cpus) +
                      " CPUs usable by this process: a real-time run could starve the others on " +
                      (usable == 1 ? "it" : "them");
    return;
  }
  const std::int64_t rttime = system_.RttimeLimitMicros();
  if (rttime >= 0 && rttime < kLongestBusyMicros) {
    status_.refusal = "RLIMIT_RTTIME " + std::to_string(rttime) + " us is shorter than the run's busy stretches";
    return;
  }
  if (const int error = system_.GetScheduler(oldPolicy_, oldPriority_); error != 0) {
    status_.refusal = "reading the scheduling policy: " + ErrnoText(error);
    return;
  }

  const int policy = request.policy == 0 ? SCHED_FIFO : request.policy;
  const bool privileged = system_.MayRaisePriority();
  const std::int64_t rtprio = system_.RtprioLimit();
  // Without the capability the desktop's grant is the RLIMIT_RTPRIO ceiling: ask for no more.
  int priority = request.priority;
  if (!privileged && rtprio >= 1 && rtprio < priority) priority = static_cast<int>(rtprio);
  // Children of the run thread (none are expected) start with normal scheduling.
  const int error = system_.SetScheduler(policy | SCHED_RESET_ON_FORK, priority);
  if (error == EPERM) {
    status_.refusal = "no permission: RLIMIT_RTPRIO " + LimitText(rtprio) +
                      (privileged ? "" : ", no CAP_SYS_NICE");
    return;
  }
  if (error != 0) {
    status_.refusal = PolicyName(policy) + " " + std::to_string(priority) + ": " + ErrnoText(error);
    return;
  }
  scheduled_ = true;
  status_.state = RealtimeStatus::State::Granted;
  status_.policy = policy;
  status_.priority = priority;
  if (request.lockMemory) {
    LockMemory(request);
  } else {
    status_.memoryReason = "not asked for";
  }
}

void RealtimeScope::LockMemory(const RealtimeRequest& request) {
  // Unlocking at the end would also release what someone else locked in the same pages; leave such
  // a process alone.
  if (std::string hazard = system_.MemoryLockHazard(); !hazard.empty()) {
    status_.memoryReason = std::move(hazard);
    return;
  }
  if (system_.LockedBytes() > 0) {
    status_.memoryReason = "the process already holds locked memory";
    return;
  }
  const std::vector<MappedRange> maps = ParseMemoryMaps(system_.MemoryMaps());
  const std::size_t page = system_.PageSize();
  std::vector<Range> ranges;
  // The stack: the loop's calls go below the point the scope is made at, its callers' frames lie
  // above; neither beyond the thread's stack mapping (below it lies the guard page).
  const std::uintptr_t stack = AlignDown(system_.StackAddress(), page);
  for (const MappedRange& m : maps) {
    if (stack < m.begin || stack >= m.end) continue;
    const std::uintptr_t low = stack - m.begin > request.stackBelow ? stack - request.stackBelow : m.begin;
    const std::uintptr_t high = m.end - stack > request.stackAbove + page ? stack + page + request.stackAbove : m.end;
    ranges.push_back({low, high});
  }
  // The code: every executable mapping of the files the loop runs, whole, so that no instruction
  // of theirs faults in the loop.
  std::set<std::string> files;
  for (const std::uintptr_t address : system_.LoopCode()) {
    for (const MappedRange& m : maps) {
      if (address >= m.begin && address < m.end && !m.path.empty() && m.path[0] == '/') files.insert(m.path);
    }
  }
  for (const MappedRange& m : maps) {
    if (m.executable && files.count(m.path) != 0) ranges.push_back({m.begin, m.end});
  }
  if (!LockRanges(std::move(ranges))) return;
  status_.memoryLocked = true;
  status_.lockedBytes = system_.LockedBytes();
}

void RealtimeScope::HoldStorage(std::span<const MemorySpan> storage) {
  if (!status_.memoryLocked) return;
  std::vector<Range> ranges;
  for (const MemorySpan& span : storage) {
    if (span.data == nullptr || span.bytes == 0) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(span.data);
    ranges.push_back({begin, begin + span.bytes});
  }
  if (!LockRanges(std::move(ranges))) return;
  status_.lockedBytes = system_.LockedBytes();
}

bool RealtimeScope::LockRanges(std::vector<Range> ranges) {
  const std::size_t page = system_.PageSize();
  for (Range& r : ranges) {
    r.begin = AlignDown(r.begin, page);
    r.end = AlignUp(r.end, page);
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
  // Whole pages, each once: overlapping and touching ranges become one, and what is locked already
  // is cut out, so that the end unlocks every page exactly once.
  std::vector<Range> merged;
  for (const Range& r : ranges) {
    if (r.end <= r.begin) continue;
    if (!merged.empty() && r.begin <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  std::vector<Range> fresh;
  for (Range r : merged) {
    std::vector<Range> pieces{r};
    for (const Range& held : locked_) {
      std::vector<Range> rest;
      for (const Range& p : pieces) {
        if (held.end <= p.begin || held.begin >= p.end) {
          rest.push_back(p);
          continue;
        }
        if (p.begin < held.begin) rest.push_back({p.begin, held.begin});
        if (held.end < p.end) rest.push_back({held.end, p.end});
      }
      pieces = std::move(rest);
    }
    fresh.insert(fresh.end(), pieces.begin(), pieces.end());
  }
  for (const Range& r : fresh) {
    if (const int error = system_.Lock(r.begin, r.end - r.begin); error != 0) {
      UnlockEverything();
      status_.memoryLocked = false;
      status_.lockedBytes = 0;
      status_.memoryReason = ErrnoText(error);
      if (error == ENOMEM || error == EPERM) {
        const std::int64_t limit = system_.MemlockLimitBytes();
        status_.memoryReason +=
            "; RLIMIT_MEMLOCK " + (limit < 0 ? std::string("unlimited") : std::to_string(limit / 1024) + " KiB");
      }
      return false;
    }
    locked_.push_back(r);
  }
  return true;
}

void RealtimeScope::UnlockEverything() {
  for (const Range& r : locked_) (void)system_.Unlock(r.begin, r.end - r.begin);
  locked_.clear();
}

RealtimeScope::~RealtimeScope() {
  UnlockEverything();
  if (scheduled_) (void)system_.SetScheduler(oldPolicy_, oldPriority_);
}

RealtimeDefault ReadRealtimeDefault(const char* value) {
  if (value == nullptr) return {};
  const std::string_view text(value);
  if (text.empty() || text == "on" || text == "yes" || text == "1") return {};
  if (text == "off" || text == "no" || text == "0") return {.on = false};
  return {.on = false,
          .problem = "QUELLARIS_REALTIME=" + std::string(text) +
                     " is not understood (on or off): runs keep normal scheduling"};
}

bool RealtimeByDefault(const char* value) { return ReadRealtimeDefault(value).on; }

bool RealtimeByDefault() {
  const RealtimeDefault choice = ReadRealtimeDefault(std::getenv("QUELLARIS_REALTIME"));
  if (!choice.problem.empty()) {
    static std::once_flag said;
    std::call_once(said, [&] { std::cerr << "quellaris: warning: " << choice.problem << '\n' << std::flush; });
  }
  return choice.on;
}

}  // namespace quellaris
