// `quellaris analyze`: one analysis of an experiment's transient, as result lines or as JSON.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "cli/command_line.h"

namespace quellaris {

// `args` excludes "analyze": "FILE.qls cottrell|anson|charge|steady" with --from, --to,
// --electrons, --area, --concentration, --radius, --double-layer and --json, in any order. The
// report goes to `out` (ReportText, or ReportJson with --json); a cell constant given that no
// result could use is a "note:" line on `err`. Exit 0 done; 1 every bad input, the command line
// as well as the file and an analysis refused, with one line on `err` and nothing on `out`.
int RunAnalyzeCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

void PrintAnalyzeUsage(std::ostream& out);

int AnalyzeCommand(const CommandCall& call);

}  // namespace quellaris
