// Helpers that the tests of the simulator's state, its holders and its store share: module
// indexes and a forked copy of the test process.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <string>

#include "instrument/simulated/simulator_state.h"

namespace quellaris::testing {

inline constexpr auto kAdc = static_cast<std::size_t>(SimModule::Adc);
inline constexpr auto kDac = static_cast<std::size_t>(SimModule::Dac);
inline constexpr auto kOmbr = static_cast<std::size_t>(SimModule::Ombr);

// Runs `body` in a forked copy of this test process; its return value is the exit status.
inline pid_t ForkChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quellaris::testing
