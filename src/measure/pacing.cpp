#include "measure/pacing.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace quellaris {

double PacingSleep(double untilNext, double busy, const PacingBudget& budget) {
  const double owed = busy * budget.sleepShare / (1 - budget.sleepShare);
  if (!(owed >= budget.minSleep)) return 0;
  const double room = untilNext - budget.wakeMargin;
  if (room >= owed) return owed;
  if (busy >= budget.forceAfter) return owed;
  if (room >= budget.minSleep) return room;
  return 0;
}

double BusyAfterSleep(double busy, double slept, const PacingBudget& budget) {
  return std::max(0.0, busy - slept * (1 - budget.sleepShare) / budget.sleepShare);
}

namespace {

class Monotonic final : public CpuSleep {
 public:
  void Sleep(double seconds) override {
    if (!(seconds > 0)) return;
    // Until a time on the clock rather than for a span: the time it takes to get into the call
    // is not added to the sleep.
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    const double whole = std::floor(seconds);
    until.tv_sec += static_cast<time_t>(whole);
    until.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (until.tv_nsec >= 1'000'000'000L) {
      until.tv_nsec -= 1'000'000'000L;
      ++until.tv_sec;
    }
    // A signal only cuts the sleep short; the loop reads the timer afterwards anyway.
    (void)::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  }
};

}  // namespace

CpuSleep& MonotonicSleep() {
  static Monotonic sleep;
  return sleep;
}

double CpuPacer::Offer(double now, double untilNext) {
  const double busy = owedBusy_ + (now - awakeSince_);
  const double sleep = PacingSleep(untilNext, busy, pacing_.budget);
  if (sleep <= 0) return 0;
  pacing_.sleep->Sleep(sleep);
  owedBusy_ = BusyAfterSleep(busy, sleep, pacing_.budget);
  // Counted from the planned wake-up: a late wake-up counts as busy, which errs on the safe side.
  awakeSince_ = now + sleep;
  return sleep;
}

}  // namespace quellaris
