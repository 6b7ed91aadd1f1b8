/*
 * Turns a command line into one handler call and its exit code. The RunCommandLine overloads each
 * pack words and streams into a CommandCall and pass it to Dispatch, which looks up the first word
 * in kSubcommands and calls that row's handler with the remaining words. PrintUsage walks the same
 * table, so a row added there becomes both runnable and listed in the help. The table is constant,
 * and nothing here keeps state between calls.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/analyze_command.h"
#include "cli/calibrate_command.h"
#include "cli/file_commands.h"
#include "cli/instrument_command.h"
#include "cli/recover_command.h"
#include "cli/run_command.h"
#ifdef QUELLARIS_WITH_GUI
#include "cli/plot_command.h"
#include "cli/print_command.h"
#endif

#ifndef QUELLARIS_VERSION
// Used only when the build defines no version, so that --version still has something to print.
#define QUELLARIS_VERSION "unknown"
#endif

namespace quellaris {

namespace {

// Extra words are refused with exit code 2 before anything reaches the output stream.
int HelpCommand(const CommandCall& call) {
  if (!call.args.empty()) return Usage(call.err, "--help takes no arguments");
  PrintUsage(call.out);
  return kExitOk;
}

int VersionCommand(const CommandCall& call) {
  if (!call.args.empty()) return Usage(call.err, "--version takes no arguments");
  call.out << "quellaris " << QUELLARIS_VERSION << '\n';
  return kExitOk;
}

#if defined(QUELLARIS_WINDOW_PROGRAM) && !defined(QUELLARIS_WITH_GUI)
// The command without Qt hands the drawing commands to the window program before the line gets
// here; a call that still arrives is refused, never drawn.
int DrawnByTheWindowProgram(const CommandCall& call) {
  // Exit code 1 rather than 2, because the words themselves were right.
  return Fail(call.err, "plot and print are drawn by the window program, which did not start");
}
// These two names let the plot and print rows below stay the same whether or not the build has Qt.
// They must be declared before the table that uses them.
constexpr auto PlotCommand = DrawnByTheWindowProgram;
constexpr auto PrintCommand = DrawnByTheWindowProgram;
#endif

// Every subcommand this build can run, in the order --help lists them. The usage texts are aligned
// on one column, so they line up under each other.
constexpr Subcommand kSubcommands[] = {
    {"info", {},
     "  quellaris info FILE                 describe an experiment (.qls), settings (quellari.ini)\n"
     "                                      or calibration (ombr.cal) file\n",
     InfoCommand},
    {"export", {},
     "  quellaris export FILE.qls OUT.txt   write the experiment as a tab-separated text file\n"
     "  quellaris export FILE.qls OUT.csv [--format csv|text]\n"
     "                                      ... or as CSV with every digit\n",
     ExportCommand},
    {"analyze", {},
     "  quellaris analyze FILE.qls cottrell|anson|charge|steady [options]\n"
     "                                      fit the transient: D, the charge, the steady state, with\n"
     "                                      95 % intervals (quellaris analyze --help)\n",
     AnalyzeCommand},
    {"run", {}, "  quellaris run [options]             measure with the working method (quellaris run --help)\n",
     RunCommand},
    {"recover", {},
     "  quellaris recover OUT.qls [JOURNAL] [--discard] | --list | --discard [JOURNAL]\n"
     "                                      the samples of a run that did not end, from its journal\n"
     "                                      (quellaris recover --help)\n",
     RecoverCommand},
    {"calibrate", {},
     "  quellaris calibrate potential|current [options]\n"
     "                                      calibrate the ranges, asking on the terminal\n"
     "                                      (quellaris calibrate --help)\n",
     CalibrateCommand},
    {"instrument", {},
     "  quellaris instrument use CONNECTION | list | show\n"
     "                                      choose the instrument: simulated (the default) or\n"
     "                                      rodeostat:DEVICE (quellaris instrument --help)\n",
     InstrumentCommand},
#if defined(QUELLARIS_WITH_GUI) || defined(QUELLARIS_WINDOW_PROGRAM)
    // Drawing needs Qt, so only the build with the window can plot and print.
    {"plot", {},
     "  quellaris plot FILE.qls OUT.png [--size WIDTHxHEIGHT] [--settings FILE]\n"
     "                 [--time-min TEXT] [--time-max TEXT] [--current-min TEXT] [--current-max TEXT]\n"
     "                 [--analysis cottrell [--from TIME] [--to TIME]]\n"
     "                                      draw the experiment as the window shows it (1024x768);\n"
     "                                      --analysis: with the fitted Cottrell current over it\n",
     PlotCommand},
    {"print", {},
     "  quellaris print FILE.qls OUT.pdf [--settings FILE] [--selection] [--resolution DPI]\n"
     "                                      the page Print prints, as a PDF (A4, 300 dpi); page layout,\n"
     "                                      font and colours from FILE, else the defaults\n",
     PrintCommand},
#endif
    {"--help", {"-h", "help"}, "  quellaris --help                    this text\n", HelpCommand},
    {"--version", {}, "  quellaris --version                 the program's version\n", VersionCommand},
};

// Compares whole words, case included, against each row's name and aliases: "-h" and "help" both
// give the --help row. The pointer refers to the static table and stays valid; null means no row
// matched.
const Subcommand* FindSubcommand(std::string_view word) {
  for (const Subcommand& command : kSubcommands) {
    if (command.name == word || std::ranges::find(command.aliases, word) != command.aliases.end()) return &command;
  }
  return nullptr;
}

// Returns the handler's exit code, or 2 when the first word names no subcommand. With no words it
// behaves as if "--help" had been given.
int Dispatch(const CommandCall& whole) {
  // Nothing at all asks for the help.
  const std::string_view word = whole.args.empty() ? std::string_view("--help") : whole.args[0];
  const Subcommand* command = FindSubcommand(word);
  if (command == nullptr) {
    // A file that is called like a word of the line opens when named as a file.
    std::error_code ignored;
    // The error_code overload keeps a failing file lookup from throwing; the plain message below
    // is then given.
    if (std::filesystem::is_regular_file(std::string(word), ignored)) {
      return Usage(whole.err, "unknown command '" + std::string(word) + "' (to open the file of that name, write ./" +
                                  std::string(word) + ")");
    }
    return Usage(whole.err, "unknown command '" + std::string(word) + "'");
  }
  // The copy keeps the streams, argc and argv as they are and narrows only args: "export a.qls
  // b.txt" reaches the handler as "a.qls b.txt". Since argv stays whole, a handler that reads it
  // must itself skip the program and subcommand names.
  CommandCall call = whole;
  // subspan(1) on an empty span is undefined, so an empty call is passed on unchanged, which
  // --help accepts.
  call.args = whole.args.empty() ? whole.args : whole.args.subspan(1);
  return command->handler(call);
}

}  // namespace

void PrintUsage(std::ostream& out) {
  out << "Usage:\n"
         "  quellaris                           open the window\n"
         "  quellaris FILE.qls                  open the window with that experiment (a name with a '/'\n"
         "                                      or ending in .qls is a file, any other a command)\n"
         "  quellaris --directory DIR ...       start in DIR: quellari.ini and ombr.cal are read and\n"
         "                                      written there (a command's own paths are then in DIR)\n"
         "  quellaris --user-directory ...      start in ~/Quellaris, made on first use (the menu's entry)\n"
         "  quellaris --instrument CONNECTION ...\n"
         "                                      the window with that instrument (see quellaris instrument)\n";
  // Each usage text brings its own newline, so nothing is added between rows.
  for (const Subcommand& command : kSubcommands) out << command.usage;
  out << "Exit status: 0 done, 1 bad or unreadable input or unwritable output, 2 wrong command line.\n";
}

int RunCommandLine(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  // The fields left out take their defaults: argc and argv are null, and answers come from
  // std::cin.
  return Dispatch({args, out, err});
}

int RunCommandLine(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err) {
  // The fields are filled by position, so the two nulls stand for argc and argv on the way to in.
  // Reordering CommandCall would break this line.
  return Dispatch({args, out, err, nullptr, nullptr, in});
}

int RunCommandLine(int& argc, char** argv) {
  // Skips the program name, so argc must be at least 1. The vector holds only views into argv's
  // strings and has to outlive the Dispatch call, whose span points into it.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  // argc goes by address because a Qt application lowers the count when it removes its own
  // options.
  return Dispatch({args, std::cout, std::cerr, &argc, argv});
}

}  // namespace quellaris
