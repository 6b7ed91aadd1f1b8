// CpusToRunOn: how many processors this process may be scheduled on (its affinity, as taskset
// sets it), which is what a real-time run can take from everything else.
#pragma once

#include <sched.h>
#include <unistd.h>

namespace quellaris::testing {

inline int CpusToRunOn() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  return CPU_COUNT(&set);
}

}  // namespace quellaris::testing
