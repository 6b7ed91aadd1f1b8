// `quellaris plot`: an experiment's graph, as the window shows it, written as a PNG file.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "cli/command_line.h"

namespace quellaris {

inline constexpr int kPlotDefaultWidth = 1024;
inline constexpr int kPlotDefaultHeight = 768;
inline constexpr int kPlotLargestSide = 10000;

// `quellaris plot FILE.qls OUT.png [--size WIDTHxHEIGHT]`; `args` are the words after "plot".
// Exit 0 done, 1 unreadable or bad experiment or unwritable output (one line on `err` naming the
// file and the reason), 2 wrong command line. The PNG is written to a temporary file and renamed,
// so a failure leaves no file behind. Needs a QGuiApplication.
int RunPlotCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

// The `plot` subcommand of the program: makes the headless application the drawing needs (unless
// one stands already), then `RunPlotCommand`.
int PlotCommand(const CommandCall& call);

}  // namespace quellaris
