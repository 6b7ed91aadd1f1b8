// `quellaris instrument use CONNECTION | list | show`: choosing the instrument from the command line.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.h"
#include "instrument/potentiostat.h"

namespace quellaris {

// Where the command finds the choices it weighs: the value of QUELLARIS_INSTRUMENT (null: not
// set) and the saved choice's file.
struct InstrumentPlaces {
  const char* environment = nullptr;
  std::string savedFile;
};

// `args` excludes "instrument". `use CONNECTION` checks and saves the choice (exit 2 for a text the
// registry refuses, 1 when it cannot be saved); `list` prints every instrument that can be
// chosen now; `show [--instrument CONNECTION]` prints the instrument in use, where the choice came
// from, and what the instrument says when asked who it is (exit 1 when it does not answer).
int RunInstrumentCommand(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                         const InstrumentPlaces& places);

void PrintInstrumentUsage(std::ostream& out);

// The `instrument` subcommand of the program, with this process's environment.
int InstrumentCommand(const CommandCall& call);

// Builds the instrument `connection` chooses and asks it who it is; the error says why it cannot be
// built or why it does not answer, in a user's words.
Result<InstrumentIdentity, std::string> AskInstrument(std::string_view connection);

// The lines "family: ...", "model: ...", then variant, firmware and device id where known, each
// after `indent` and ending in a newline.
std::string DescribeIdentity(const InstrumentIdentity& identity, std::string_view indent);

}  // namespace quellaris
