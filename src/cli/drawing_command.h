// The subcommands that draw with Qt (plot, print): the headless application they need.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "cli/command_line.h"

namespace quellaris {

using DrawingCommand = int (*)(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

// Makes the headless application the drawing needs (unless one stands already) and runs `run` on
// the words after the subcommand's name. A platform that cannot start ends in one line naming
// `name` and exit 1, instead of Qt's abort.
int RunDrawingCommand(const CommandCall& call, std::string_view name, DrawingCommand run);

}  // namespace quellaris
