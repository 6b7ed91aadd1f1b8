// RunPlacement: a processor of its own for a real-time run thread, for as long as the run lasts.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quellaris {

// The kernel's CPU list format ("0-3,8,10-11", as in /proc/PID/status's Cpus_allowed_list) as
// ascending CPU numbers; empty for text it cannot read.
std::vector<int> ParseCpuList(std::string_view text);

// Device interrupts taken so far by each CPU (the numbered lines of /proc/interrupts, summed per
// CPU column), indexed by CPU number; empty for text it cannot read.
std::vector<std::uint64_t> ParseDeviceInterrupts(std::string_view text);

// The processor for a run thread among those it may use (`usable`), leaving out those a real-time
// thread already holds alone (`held`). The free ones are ranked by the device interrupts they
// have taken (`interrupts`, by CPU; a CPU beyond its end counts none): a disk's or network card's
// CPU also runs the kernel work that follows each interrupt, work that cannot be switched away
// from on a kernel without full preemption. Ties go to the higher number (CPU 0 takes most of the
// machine's housekeeping). The `pick`-th in that order (modulo their number) is chosen, so two
// runs that chose the same one at once can choose apart. -1 when that would leave fewer than two
// free CPUs beside it for everything else.
int ChooseRunCpu(const std::vector<int>& usable, const std::vector<int>& held,
                 const std::vector<std::uint64_t>& interrupts, unsigned pick);

// The CPUs to which a real-time (SCHED_FIFO or SCHED_RR) thread of any process is kept alone, read
// from /proc; the thread `selfTid` is left out.
std::vector<int> CpusHeldByRealtimeThreads(int selfTid);

// Made on a real-time run thread, for the life of the run:
// - its timer slack is 1 ns, so a sleep ends when it was asked to (the kernel gives real-time
//   threads none already; this holds also where it does not);
// - it runs on one CPU that no other real-time thread holds alone (two runs at once, two
//   instruments, never spin on one CPU: equal-priority FIFO threads there take turns only when one
//   sleeps), and this process's other threads (the journal's writer, which runs above the run's
//   priority, the window) are kept off that CPU;
// - a normal-priority thread of ours spins on that CPU, so that when the run sleeps (see
//   measure/pacing.h) the CPU is taken by a thread that runs in user space and gives way at once,
//   not left idle. An idle CPU is where the kernel puts threads that wake up or start, and on a
//   kernel without full preemption a thread inside a system call or page fault keeps the CPU until
//   it reaches a point where it may be switched: measured here, 180 to 370 us after the run's
//   wake-up was due, a sample or two late at 0.1 ms. The filler takes only the time the run gives
//   back, which is what the sleeps are for: it is a normal thread, so the kernel's guarantee for
//   normal threads is met by it, and the run is never throttled.
// Where no CPU is free (or the affinity cannot be read or set) the run stays where the kernel
// puts it, as before. Everything is put back at the end, on the thread that made it.
class RunPlacement {
 public:
  RunPlacement();
  ~RunPlacement();
  RunPlacement(const RunPlacement&) = delete;
  RunPlacement& operator=(const RunPlacement&) = delete;

  int cpu() const { return cpu_; }  // -1: not placed

 private:
  void Place();
  void KeepOthersOff();
  void StartFiller();
  static void* Fill(void* self);

  int cpu_ = -1;
  int oldSlack_ = -1;
  cpu_set_t oldMask_{};
  bool haveOldMask_ = false;
  std::vector<std::pair<int, cpu_set_t>> others_;  // this process's other threads and their masks
  std::atomic<bool> stopFiller_{false};
  pthread_t filler_{};
  bool fillerRunning_ = false;
};

}  // namespace quellaris
