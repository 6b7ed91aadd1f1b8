/*
 * Reads the --instrument option and turns it, the environment and the saved file into one
 * instrument. A command calls ReadInstrumentOption for each word while it parses, then passes the
 * collected text to ChooseCommandInstrument for the connection or to MakeCommandInstrument for a
 * built instrument. Messages are written here, so a caller just returns the exit status it gets.
 */
#include "cli/instrument_option.h"

#include <cstdlib>
#include <utility>

#include "cli/command_report.h"
#include "instrument/registry.h"

namespace quellaris {

OptionRead ReadInstrumentOption(std::span<const std::string_view> args, std::size_t& i,
                                std::optional<std::string>& connection, std::string& problem) {
  const std::string_view word = args[i];
  std::string_view value;
  // Kept apart from `i` so that the caller's index moves just when the option is taken; on Wrong
  // and NotThis it stays where it was.
  std::size_t last = i;
  if (word == kInstrumentOption) {
    if (i + 1 >= args.size()) {
      problem = "--instrument needs an instrument: simulated or rodeostat:DEVICE";
      return OptionRead::Wrong;
    }
    last = i + 1;
    // The next word is the value whatever it looks like, even if it begins with dashes; the
    // registry judges it later.
    value = args[last];
  } else if (word.starts_with(kInstrumentOption) && word.size() > kInstrumentOption.size() &&
             word[kInstrumentOption.size()] == '=') {
    // "--instrument=simulated" gives "simulated", and nothing after the sign gives an empty value.
    // A longer word such as "--instruments" fails the test for '=' and is left to the caller.
    value = word.substr(kInstrumentOption.size() + 1);
  } else {
    return OptionRead::NotThis;
  }
  // Tested for presence, not content, so a second option is refused even if the first value was
  // empty.
  if (connection) {
    problem = "--instrument given twice";
    return OptionRead::Wrong;
  }
  connection = std::string(value);
  i = last;
  return OptionRead::Taken;
}

std::optional<int> ChooseCommandInstrument(const std::optional<std::string>& option, const char* environment,
                                           const std::string& savedFile, std::ostream& err, InstrumentChoice& choice,
                                           std::string_view help) {
  choice = ChooseInstrument(option, environment, savedFile);
  for (const std::string& warning : choice.warnings) Say(err, "warning: " + warning);
  if (choice.problem.empty()) return std::nullopt;
  // A wrong command line is a usage error. A problem from elsewhere is a failure and is reported
  // under the variable's name.
  if (choice.source == ChoiceSource::CommandLine) return Usage(err, "--instrument: " + choice.problem, help);
  return Fail(err, std::string(kInstrumentVariable) + ": " + choice.problem);
}

std::optional<int> ChooseCommandInstrument(const std::optional<std::string>& option, std::ostream& err,
                                           InstrumentChoice& choice, std::string_view help) {
  return ChooseCommandInstrument(option, std::getenv(kInstrumentVariable), SavedInstrumentPath(), err, choice, help);
}

Result<std::unique_ptr<Potentiostat>, int> MakeCommandInstrument(const std::optional<std::string>& option,
                                                                 std::ostream& err, std::string_view help) {
  InstrumentChoice choice;
  if (const auto ended = ChooseCommandInstrument(option, err, choice, help)) return Failure(*ended);
  auto made = MakePotentiostat(choice.connection);
  if (!made) return Failure(Fail(err, made.error()));
  // Moves the pointer out of the result, since a unique_ptr cannot be copied; the caller becomes
  // the owner.
  return std::move(*made);
}

}  // namespace quellaris
