// RealtimeScope: real-time scheduling and locked memory for the thread that runs a measurement.
#pragma once

#include <cstdint>
#include <string>

namespace quellaris {

// What a run asked for and what it got. `Granted` means the thread ran under `policy` at `priority`;
// the memory lock is reported beside it, because scheduling is worth having without it.
struct RealtimeStatus {
  enum class State { NotAsked, Granted, Refused };
  State state = State::NotAsked;
  int policy = 0;    // SCHED_FIFO or SCHED_RR when granted
  int priority = 0;  // its static priority
  bool memoryLocked = false;
  std::string refusal;       // Refused: why, in a user's words
  std::string memoryReason;  // Granted without memory locked: why not

  bool granted() const { return state == State::Granted; }
};

// "granted, SCHED_FIFO 50, memory locked", "granted, SCHED_FIFO 50, memory not locked (...)",
// "refused (no permission: ...)", "off".
std::string RealtimeText(const RealtimeStatus& status);

struct RealtimeRequest {
  int policy = 0;      // 0: SCHED_FIFO
  int priority = 50;   // above the desktop's ordinary threads and below the kernel's own (99)
  bool lockMemory = true;
  // A spinning real-time thread can starve everything else on a machine with one or two CPUs, and
  // so it can in a process kept to one or two of many (taskset, a container's cpuset): below this
  // many CPUs that the process may run on the run keeps normal scheduling.
  int minOnlineCpus = 3;
};

// The system calls the scope makes, so that refusals and the undo can be tried without the
// privileges they depend on. Each returns 0 or an errno value.
class RealtimeSystem {
 public:
  virtual ~RealtimeSystem() = default;
  virtual int OnlineCpus() = 0;
  // The CPUs this process may run on (its affinity mask), 0 when that cannot be read.
  virtual int UsableCpus() = 0;
  virtual int GetScheduler(int& policy, int& priority) = 0;  // of the calling thread
  virtual int SetScheduler(int policy, int priority) = 0;    // of the calling thread
  // The soft limits; -1 for unlimited.
  virtual std::int64_t RtprioLimit() = 0;
  virtual std::int64_t RttimeLimitMicros() = 0;
  virtual std::int64_t MemlockLimitBytes() = 0;
  virtual bool MayRaisePriority() = 0;  // CAP_SYS_NICE in the effective set
  virtual std::int64_t LockedBytes() = 0;  // memory the process holds locked now
  virtual int LockAll() = 0;    // mlockall(MCL_CURRENT | MCL_FUTURE)
  virtual int UnlockAll() = 0;  // munlockall()
  // Why memory must not be locked in this process, or empty (e.g. a sanitizer's shadow memory,
  // which locking would try to fault in whole).
  virtual std::string MemoryLockHazard() = 0;
};

// The real calls on Linux.
RealtimeSystem& LinuxRealtimeSystem();

// Whether a run asks for real-time scheduling when nothing on its command line says, from the
// environment's QUELLARIS_REALTIME (`value`, null when it is not set): yes when it is not set, empty,
// "on", "yes" or "1"; no when it is "off", "no" or "0" (a machine shared with other timing work, or
// a test suite running many simulated runs side by side, where spinning real-time threads would
// take the processors from each other and from the desktop). Any other value is not understood:
// no real time, since a value was set to change something and normal scheduling can starve nobody,
// and `problem` says so.
struct RealtimeDefault {
  bool on = true;
  std::string problem{};  // empty when the value was understood
};
RealtimeDefault ReadRealtimeDefault(const char* value);
bool RealtimeByDefault(const char* value);
// The same from the environment; a value not understood is said on stderr, once per process.
bool RealtimeByDefault();

// The longest stretch the run loop stays busy without sleeping (see measure/pacing.h). A desktop
// that grants real time with an RLIMIT_RTTIME below it would kill the program with SIGXCPU, so
// such a grant is refused.
inline constexpr std::int64_t kLongestBusyMicros = 60'000;

// For the life of the scope, the calling thread runs under real-time scheduling and the process's
// memory is locked, when the system allows it; both are put back as they were at the end. The
// scope must end on the thread that made it.
class RealtimeScope {
 public:
  explicit RealtimeScope(const RealtimeRequest& request, RealtimeSystem& system = LinuxRealtimeSystem());
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;

  const RealtimeStatus& status() const { return status_; }

 private:
  void LockMemory();

  RealtimeSystem& system_;
  RealtimeStatus status_;
  int oldPolicy_ = 0;
  int oldPriority_ = 0;
  bool scheduled_ = false;
  bool locked_ = false;
};

}  // namespace quellaris
