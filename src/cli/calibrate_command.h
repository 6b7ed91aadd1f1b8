// `quellaris calibrate`: the potential and current calibrations as a dialogue on the terminal.
#pragma once

#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "calib/current_calibration.h"
#include "cli/command_line.h"
#include "cli/run_command.h"

namespace quellaris {

// `args` excludes "calibrate": "potential [--ranges LIST] [--passes N] [--yes]" or
// "current [--ranges LIST] [--zero-only] [--yes]". Works on quellari.ini (the ADC input) and
// ombr.cal of the current directory. Questions go to `out` as one line ending in ": " and are
// answered by one line of `in`; problems with an answer are one line on `err`, then the question
// comes again. Exit 0 done (also when the user declines to save), 1 unreadable input files,
// instrument refused, input ended, stopped or unwritable ombr.cal, 2 wrong command line. The
// instrument is released on every path, also when `stop` is set (a signal) or the input ends;
// neither saves anything. `echo` writes each answer after its question, so a transcript of a
// dialogue fed from a file or a pipe keeps one line per question. `wait` is the current
// calibration's settling wait.
int RunCalibrateCommand(std::span<const std::string_view> args, std::istream& in, std::ostream& out,
                        std::ostream& err, const RunStop& stop, bool echo, CalibrationWait wait = WaitMoreThan);

void PrintCalibrateUsage(std::ostream& out);

// The `calibrate` subcommand of the program: from here on SIGINT, SIGTERM and SIGHUP end the
// dialogue (also while it waits for an answer) and release the instrument; then
// `RunCalibrateCommand` on the call's input.
int CalibrateCommand(const CommandCall& call);

// A range name from the drivers (Windows-1252) for the terminal: "\xB1" as "+-", which every
// terminal shows whatever its locale, every other character in UTF-8.
std::string RangeNameForTerminal(std::string_view driverName);

}  // namespace quellaris
