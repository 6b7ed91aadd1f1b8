// `--instrument CONNECTION` for the window, `run` and `calibrate`, and the choice it makes with the environment and the saved choice.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "instrument/instrument_choice.h"
#include "instrument/potentiostat.h"
#include "platform/result.h"

namespace quellaris {

inline constexpr std::string_view kInstrumentOption = "--instrument";

enum class OptionRead {
  NotThis,  // args[i] is another word: the caller reads it
  Taken,    // the option and its value are read; `i` is on the last word it used
  Wrong,    // the option is there but unusable: `problem` says why (no value, given twice)
};

// Reads `--instrument CONNECTION` or `--instrument=CONNECTION` at args[i] into `connection`. The value is checked
// later, by ChooseCommandInstrument, so every command says the same about a refused one.
OptionRead ReadInstrumentOption(std::span<const std::string_view> args, std::size_t& i,
                                std::optional<std::string>& connection, std::string& problem);

// The instrument a command uses: `option` (the value of --instrument), else QUELLARIS_INSTRUMENT,
// else the saved choice, else simulated. Warnings (a damaged saved file) are said on `err` and
// passed over. An exit status when the command must end: kExitUsage for a refused --instrument,
// kExitFailure for a refused QUELLARIS_INSTRUMENT, each said on `err` with `help` for the usage.
std::optional<int> ChooseCommandInstrument(const std::optional<std::string>& option, std::ostream& err,
                                           InstrumentChoice& choice, std::string_view help = "quellaris --help");
// The same with the environment's value and the saved file given, for tests.
std::optional<int> ChooseCommandInstrument(const std::optional<std::string>& option, const char* environment,
                                           const std::string& savedFile, std::ostream& err, InstrumentChoice& choice,
                                           std::string_view help = "quellaris --help");

// The instrument a command uses, built but not yet opened: ChooseCommandInstrument, then the
// registry. The error is the exit status, already said on `err` (kExitFailure when the chosen
// instrument cannot be built).
Result<std::unique_ptr<Potentiostat>, int> MakeCommandInstrument(const std::optional<std::string>& option,
                                                                 std::ostream& err,
                                                                 std::string_view help = "quellaris --help");

}  // namespace quellaris
