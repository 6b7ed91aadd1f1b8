// `quellaris run`: one measurement with the working method of the current directory, from a script.
#pragma once

#include <atomic>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace quellaris {

// `args` excludes "run". Reads quellari.ini and ombr.cal of the current directory (or takes their
// defaults), applies the overrides, measures, writes --out (.qls) and/or --txt, and prints a
// summary on `out`. Errors are one line on `err`; exit 0 done (also after the timing warning or a
// stop), 1 unreadable input, instrument refused or unwritable output, 2 wrong command line or bad
// override. `stop` (set by the caller on Ctrl+C) ends the run in every variant; what was measured
// by then is still saved.
int RunRunCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  const std::atomic<bool>& stop);

void PrintRunUsage(std::ostream& out);

// The progress line shown on a terminal: a bar of `width` cells, the percentage and the seconds
// elapsed of those planned. A planned time of 0 or less shows the run as complete.
std::string ProgressLine(double elapsedSeconds, double plannedSeconds, int width = 40);

}  // namespace quellaris
