// `quellaris print`: the page the Print command prints for an experiment, written as a PDF file.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

#include "cli/command_line.h"

namespace quellaris {

inline constexpr int kPrintDefaultResolution = 300;
inline constexpr int kPrintLeastResolution = 10;
inline constexpr int kPrintMostResolution = 2400;

// `quellaris print FILE.qls OUT.pdf [--settings FILE] [--selection] [--resolution DPI]`; `args` are
// the words after "print". One A4 portrait page whose printable area is the whole sheet, at DPI
// (default 300) pixels per inch; the page layout, font and colours of the settings file FILE, else
// the defaults; `--selection` prints the curve alone, as the print range Selection does. The
// experiment's axis texts that do not parse are drawn with the default axes, as the window does.
// Exit 0 done, 1 unreadable or bad experiment or settings file or unwritable output (one line on
// `err` naming the file and the reason), 2 wrong command line. The PDF is written to a temporary
// file and renamed, so a failure leaves no file behind. Needs a QGuiApplication.
int RunPrintCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

// The `print` subcommand of the program: `RunPrintCommand` in the headless application the
// drawing needs.
int PrintCommand(const CommandCall& call);

}  // namespace quellaris
