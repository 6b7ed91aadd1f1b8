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

// `quellaris plot FILE.qls OUT.png [--size WIDTHxHEIGHT] [--settings FILE] [--time-min TEXT]
// [--time-max TEXT] [--current-min TEXT] [--current-max TEXT]`; `args` are the words after "plot".
// The graph style comes from the settings file when one is given; typed limit texts replace the
// experiment's, a text given without its partner pairing with the experiment's other one.
// Exit 0 done, 1 unreadable or bad experiment or settings file or unwritable output (one line on
// `err` naming the file and the reason), 2 wrong command line, including a typed pair of limit
// texts that the axis dialog would refuse (its message on `err`). The PNG is written to a temporary file and renamed,
// so a failure leaves no file behind. Needs a QGuiApplication.
int RunPlotCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

// The `plot` subcommand of the program: `RunPlotCommand` in the headless application the drawing
// needs.
int PlotCommand(const CommandCall& call);

}  // namespace quellaris
