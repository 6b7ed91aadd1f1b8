// `quellaris recover`: the samples of a run that did not end, from its journal, as an experiment.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "cli/command_line.h"

namespace quellaris {

// `args` excludes "recover". `--list` lists the journals of the state directory; `OUT.qls
// [JOURNAL] [--discard]` writes a journal (the newest one whose run's process is gone, unless
// named by path or by its name in the state directory) as an experiment file, and with
// `--discard` removes the journal once it is written; `--discard [JOURNAL]` alone removes it
// without writing. A journal whose run still goes on is neither written nor removed.
// Exit 0 done, 1 nothing to recover, unreadable journal or unwritable output, 2 wrong command line.
int RunRecoverCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

void PrintRecoverUsage(std::ostream& out);

int RecoverCommand(const CommandCall& call);

}  // namespace quellaris
