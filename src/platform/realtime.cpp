#include "platform/realtime.h"

#include <cstdlib>

#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string_view>

namespace quellaris {

namespace {

std::string PolicyName(int policy) {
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

// One "Name:   value" line of /proc/self/status or /proc/meminfo, as its first number; -1 when absent.
std::int64_t ProcNumber(const char* file, std::string_view name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
      return std::strtoll(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return -1;
}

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
  int LockAll() override { return ::mlockall(MCL_CURRENT | MCL_FUTURE) == 0 ? 0 : errno; }
  int UnlockAll() override { return ::munlockall() == 0 ? 0 : errno; }
  std::string MemoryLockHazard() override {
#if defined(__SANITIZE_ADDRESS__)
    return "built with AddressSanitizer, whose shadow memory cannot be locked";
#else
    // Locking faults in every writable mapping at once. A process that has mapped more than half
    // of the memory still available would push the machine into swapping or the OOM killer.
    const std::int64_t mapped = ProcNumber("/proc/self/status", "VmSize");
    const std::int64_t available = ProcNumber("/proc/meminfo", "MemAvailable");
    if (mapped > 0 && available > 0 && mapped > available / 2) {
      return std::to_string(mapped / 1024) + " MiB mapped, more than half of the " + std::to_string(available / 1024) +
             " MiB available";
    }
    return {};
#endif
  }
};

}  // namespace

RealtimeSystem& LinuxRealtimeSystem() {
  static LinuxSystem system;
  return system;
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
  if (status.memoryLocked) return text + ", memory locked";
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
    LockMemory();
  } else {
    status_.memoryReason = "not asked for";
  }
}

void RealtimeScope::LockMemory() {
  if (std::string hazard = system_.MemoryLockHazard(); !hazard.empty()) {
    status_.memoryReason = std::move(hazard);
    return;
  }
  // munlockall at the end would also release what someone else locked; leave such a process alone.
  if (system_.LockedBytes() > 0) {
    status_.memoryReason = "the process already holds locked memory";
    return;
  }
  // MCL_CURRENT faults in everything mapped now (the reserved points, this thread's stack) and
  // MCL_FUTURE what the run allocates later, so the loop takes no page fault.
  if (const int error = system_.LockAll(); error != 0) {
    status_.memoryReason = ErrnoText(error);
    if (error == ENOMEM || error == EPERM) {
      const std::int64_t limit = system_.MemlockLimitBytes();
      status_.memoryReason += "; RLIMIT_MEMLOCK " + (limit < 0 ? std::string("unlimited") : std::to_string(limit / 1024) + " KiB");
    }
    return;
  }
  locked_ = true;
  status_.memoryLocked = true;
}

RealtimeScope::~RealtimeScope() {
  if (locked_) (void)system_.UnlockAll();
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
