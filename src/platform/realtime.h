// RealtimeScope: real-time scheduling and locked memory for the thread that runs a measurement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellaris {

// What a run asked for and what it got. `Granted` means the thread ran under `policy` at `priority`;
// the memory lock is reported beside it, because scheduling is worth having without it.
struct RealtimeStatus {
  enum class State { NotAsked, Granted, Refused };
  State state = State::NotAsked;
  int policy = 0;    // SCHED_FIFO or SCHED_RR when granted
  int priority = 0;  // its static priority
  bool memoryLocked = false;
  // With memory locked: what the process held locked while the run went on (its VmLck, once the
  // run's storage was locked too), in bytes.
  std::int64_t lockedBytes = 0;
  std::string refusal;       // Refused: why, in a user's words
  std::string memoryReason;  // Granted without memory locked: why not

  bool granted() const { return state == State::Granted; }
};

// "granted, SCHED_FIFO 50, memory locked (4.7 MiB)", "granted, SCHED_FIFO 50, memory not locked (...)",
// "refused (no permission: ...)", "off".
std::string RealtimeText(const RealtimeStatus& status);

struct RealtimeRequest {
  int policy = 0;      // 0: SCHED_FIFO
  int priority = 50;   // above the desktop's ordinary threads and below the kernel's own (99)
  bool lockMemory = true;
  // How much of the run thread's stack is locked (and so faulted in) around the point where the
  // scope is made: below it for the calls the loop makes, above it for the frames of its callers.
  std::size_t stackBelow = 256 << 10;
  std::size_t stackAbove = 64 << 10;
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
  virtual std::size_t PageSize() = 0;
  // The process's mappings, in the form of /proc/self/maps.
  virtual std::string MemoryMaps() = 0;
  // An address on the calling thread's stack, near its stack pointer.
  virtual std::uintptr_t StackAddress() = 0;
  // An address inside each file whose code a run's loop executes (the program itself, the C and
  // maths libraries, the C++ library, the dynamic linker); the executable mappings of those files
  // are what is locked of code.
  virtual std::vector<std::uintptr_t> LoopCode() = 0;
  // mlock of whole pages, which also faults them in (writable where the mapping is), and munlock.
  virtual int Lock(std::uintptr_t begin, std::size_t bytes) = 0;
  virtual int Unlock(std::uintptr_t begin, std::size_t bytes) = 0;
  // Why memory cannot be locked in this process, or empty.
  virtual std::string MemoryLockHazard() = 0;
};

// A stretch of memory that a run uses, in bytes.
struct MemorySpan {
  const void* data = nullptr;
  std::size_t bytes = 0;
};

// One line of /proc/self/maps: [begin, end), whether it may be executed, and its file (empty for
// anonymous memory, "[stack]" and the like for the kernel's own).
struct MappedRange {
  std::uintptr_t begin = 0;
  std::uintptr_t end = 0;
  bool executable = false;
  std::string path;
};
// Lines that cannot be read are left out.
std::vector<MappedRange> ParseMemoryMaps(std::string_view text);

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

// For the life of the scope, the calling thread runs under real-time scheduling and the memory the
// run touches is locked, when the system allows it; both are put back as they were at the end.
// Locked is only what the loop uses, so that it takes no page fault: the thread's stack around
// where the scope is made, the code of the files the loop runs (LoopCode), and the storage the run
// gives `HoldStorage` once it has reserved it; not the rest of the heap nor the libraries the loop
// never calls (a window's Qt and graphics libraries are hundreds of megabytes of address space).
// The end unlocks exactly the ranges locked, and a process that already holds locked memory is
// left alone, since unlocking a range also releases another's lock on it. The scope must end on
// the thread that made it.
class RealtimeScope {
 public:
  explicit RealtimeScope(const RealtimeRequest& request, RealtimeSystem& system = LinuxRealtimeSystem());
  ~RealtimeScope();
  RealtimeScope(const RealtimeScope&) = delete;
  RealtimeScope& operator=(const RealtimeScope&) = delete;

  const RealtimeStatus& status() const { return status_; }

  // With memory locked, locks `storage` too (the run's reserved samples), faulting its pages in
  // now, and updates `status().lockedBytes`. A refusal unlocks everything and says why in the
  // status. Without memory locked, nothing.
  void HoldStorage(std::span<const MemorySpan> storage);

 private:
  struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;
  };
  void LockMemory(const RealtimeRequest& request);
  // Locks the whole pages of `ranges` that this scope has not locked yet; false, with everything
  // unlocked and the reason in the status, when the system refuses one.
  bool LockRanges(std::vector<Range> ranges);
  void UnlockEverything();

  RealtimeSystem& system_;
  RealtimeStatus status_;
  int oldPolicy_ = 0;
  int oldPriority_ = 0;
  bool scheduled_ = false;
  std::vector<Range> locked_;  // what this scope locked, page-aligned, none overlapping
};

}  // namespace quellaris
