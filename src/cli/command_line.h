// The command-line face of the program: the table of subcommands that both the dispatch and
// --help read.
#pragma once

#include <array>
#include <iostream>
#include <istream>
#include <ostream>
#include <span>
#include <string_view>

#include "cli/command_report.h"

namespace quellaris {

// One subcommand as its handler sees it.
struct CommandCall {
  std::span<const std::string_view> args;  // the words after the subcommand's name
  std::ostream& out;
  std::ostream& err;
  // The whole command line as the program received it, for a handler that gives it to a Qt
  // application (which takes its own options out of it); null when the words came from elsewhere.
  int* argc = nullptr;
  char** argv = nullptr;
  // Where a handler that asks questions reads its answers, one line each.
  std::istream& in = std::cin;
};

using CommandHandler = int (*)(const CommandCall& call);

struct Subcommand {
  std::string_view name;
  std::array<std::string_view, 2> aliases;  // other words for it; empty ones are unused
  // Its lines in --help, each ending in a newline.
  std::string_view usage;
  CommandHandler handler;
};

// Runs one command; `args` excludes the program name. Results go to `out`, errors to `err` as one
// line naming the file and the reason.
int RunCommandLine(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);
// The same with the answers to a command's questions read from `in`.
int RunCommandLine(std::span<const std::string_view> args, std::istream& in, std::ostream& out, std::ostream& err);

// The same for the program's own command line, on standard output and error.
int RunCommandLine(int& argc, char** argv);

void PrintUsage(std::ostream& out);

}  // namespace quellaris
