// `quellaris run`: one measurement with the working method of the current directory, from a script.
#pragma once

#include <atomic>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"

namespace quellaris {

// A request to stop the run from outside it, made by a signal handler: both members are lock-free
// atomics, so a handler may set them, and the run sees the request between two conversions.
struct RunStop {
  std::atomic<bool> requested{false};
  std::atomic<int> signal{0};  // the first signal that asked, for the summary; 0 when none did
  static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
};

// What the summary says stopped the run: "Ctrl+C (SIGINT)", "SIGTERM", "SIGHUP", else the
// signal's number, or "a stop request" without one.
std::string StopCause(int signal);

// How `run` ends besides kExitOk (complete and on time), kExitFailure (unreadable input,
// instrument refused, unwritable or existing output without --overwrite) and kExitUsage (wrong
// command line or bad override). Samples are saved in both cases.
// Stopped before the end of its time axis: by a signal, or at the 16000-sample limit.
inline constexpr int kExitStopped = 3;
// Samples late (closed more than one period after their time, or the run more than 5 % long) or
// planned and not taken; wins over kExitStopped.
inline constexpr int kExitLate = 4;

// `args` excludes "run". Reads quellari.ini and ombr.cal of the current directory (or takes their
// defaults), applies the overrides, checks that --out (.qls) and/or --txt (one of them is needed)
// can be written, measures, writes them, and prints a summary on `out`. Errors are one line on
// `err`. `stop` (set by the caller on SIGINT, SIGTERM or SIGHUP) ends the run at once in every
// variant; what was measured by then is still saved, and the instrument is released. The run's
// session reads it as its interrupt, and raises it too should it have to end the run itself.
int RunRunCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err, RunStop& stop);

void PrintRunUsage(std::ostream& out);

// The `run` subcommand of the program: from here on SIGINT, SIGTERM and SIGHUP stop the run instead
// of ending the process, then `RunRunCommand`.
int RunCommand(const CommandCall& call);

// The progress line shown on a terminal: a bar of `width` cells, the percentage and the seconds
// elapsed of those planned. A planned time of 0 or less shows the run as complete.
std::string ProgressLine(double elapsedSeconds, double plannedSeconds, int width = 40);

}  // namespace quellaris
