// `quellaris info` and `quellaris export`: what a file holds, and an experiment as text.
#pragma once

#include "cli/command_line.h"

namespace quellaris {

// `info FILE`: describes an experiment, settings or calibration file on `out`.
int InfoCommand(const CommandCall& call);

// `export FILE.qls OUT.txt`: writes the experiment as a tab-separated text file.
int ExportCommand(const CommandCall& call);

}  // namespace quellaris
