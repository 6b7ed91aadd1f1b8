// CpuPacer: the short sleeps that keep a real-time run loop from being throttled by the kernel.
#pragma once

#include <functional>

namespace quellaris {

// A real-time thread that never sleeps is stopped by the kernel for tens of milliseconds once it
// has used its share of a period: the RT bandwidth limit (sched_rt_runtime_us of
// sched_rt_period_us, 950 ms of every second by default) or, on newer kernels, the server that
// gives starved normal threads 50 ms of every second on that CPU. Measured here with a busy normal
// process on the run thread's CPU: a never-sleeping SCHED_FIFO loop lost 54 ms at a time, about
// once a second; the same loop sleeping 6.5 % of its time, in short sleeps, never lost more than
// 0.2 ms. So the loop gives the CPU back `sleepShare` of its time, and only where a sleep costs no
// lateness: between two samples, when the next one is further away than the sleep and the
// wake-up's delay (wakeMargin; wake-ups here came within 20 us nearly always).
struct PacingBudget {
  double sleepShare = 0.08;    // of the loop's time spent asleep; above the kernels' 5 % with room
  double minSleep = 20e-6;     // seconds; a shorter sleep costs more in switching than it gives back
  double wakeMargin = 40e-6;   // seconds kept between a sleep's end and the next sample's time
  // Busy this long (seconds) without a sleep that fitted (periods shorter than minSleep +
  // wakeMargin): sleep anyway, late samples being cheaper than the kernel's 50 ms stop.
  double forceAfter = 0.04;
  // Within a sample this long, the loop looks for room to sleep once this much busy time has
  // gathered, rather than only between samples.
  double checkEvery = 0.01;
};

// How long to sleep now, in seconds (0: not now), given `untilNext` seconds to the next sample's
// nominal time and `busy` seconds spent busy since the last sleep (less what earlier sleeps paid).
// The sleep owed is busy * share / (1 - share); it is taken whole when it fits before the next
// sample with the margin to spare, in part when at least minSleep fits, and whole regardless once
// busy reaches forceAfter. Owing less than minSleep, the loop goes on.
double PacingSleep(double untilNext, double busy, const PacingBudget& budget);

// The busy time left owing after sleeping `slept` seconds: each second asleep pays for
// (1 - share) / share seconds busy. Never below zero.
double BusyAfterSleep(double busy, double slept, const PacingBudget& budget);

// Puts the calling thread to sleep; the run's real one sleeps on CLOCK_MONOTONIC, a test's moves
// its fake clock.
class CpuSleep {
 public:
  virtual ~CpuSleep() = default;
  virtual void Sleep(double seconds) = 0;
};

// clock_nanosleep on CLOCK_MONOTONIC until now + the given time (TIMER_ABSTIME); the run thread has a
// timer slack of 1 ns meanwhile (see RunPlacement).
CpuSleep& MonotonicSleep();

// What a run is paced with, when it is to give the CPU back at all.
struct Pacing {
  PacingBudget budget;
  CpuSleep* sleep = nullptr;
  // Called once on the run thread before the instrument is set up for the run, the cell still
  // switched off (the real-time run takes its CPU there: looking for one takes milliseconds, which
  // must come neither before the opening and the face's preparation nor after the potential
  // step); may be empty.
  std::function<void()> beforeLoop{};
};

// The state of one run's sleeps: the busy time owed since the last sleep, on the run's timer.
class CpuPacer {
 public:
  // Starts counting busy time at timer reading `start` (seconds).
  CpuPacer(const Pacing& pacing, double start) : pacing_(pacing), awakeSince_(start) {}
  // At timer reading `now`, `untilNext` seconds before the next sample is due: sleeps when the
  // budget says so. Returns the seconds asked to sleep (0: none).
  double Offer(double now, double untilNext);
  // The timer reading from which an Offer inside a long sample is worth making.
  double nextCheck() const { return awakeSince_ + pacing_.budget.checkEvery; }

 private:
  const Pacing& pacing_;
  double awakeSince_;
  double owedBusy_ = 0;  // busy time before awakeSince_ not yet paid for by a sleep
};

}  // namespace quellaris
