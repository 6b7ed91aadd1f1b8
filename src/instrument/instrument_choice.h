// Which instrument the program uses: the command line, else QUELLARIS_INSTRUMENT, else the saved choice, else simulated.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace quellaris {

// The environment variable that chooses the instrument for one shell or one script.
inline constexpr const char* kInstrumentVariable = "QUELLARIS_INSTRUMENT";

enum class ChoiceSource { CommandLine, Environment, Saved, Default };

// "command line", "environment (QUELLARIS_INSTRUMENT)", "saved", "default".
std::string_view ChoiceSourceName(ChoiceSource source);

struct InstrumentChoice {
  std::string connection;  // a connection text the registry accepts, whatever `problem` says
  ChoiceSource source = ChoiceSource::Default;
  // Set when the command line or the environment named something the registry refuses: the
  // caller refuses to go on (measuring on another instrument than the one asked for is worse
  // than not measuring); `connection` then holds the refused text.
  std::string problem;
  // Said and passed over: a saved file that cannot be read or does not hold a connection text.
  std::vector<std::string> warnings;
};

// The first that is given wins: `commandLine`, `environment` (the value of QUELLARIS_INSTRUMENT;
// null or empty: not set), the choice saved in `savedFile` (missing: none; damaged: a warning),
// else the simulated instrument.
InstrumentChoice ChooseInstrument(std::optional<std::string> commandLine, const char* environment,
                                  const std::string& savedFile);

// Where the saved choice lives: $XDG_CONFIG_HOME/quellaris/instrument, where XDG_CONFIG_HOME is an
// absolute path, else $HOME/.config/quellaris/instrument. Empty when neither gives a place.
std::string SavedInstrumentPath(const char* xdgConfigHome, const char* home);
// The same from this process's environment.
std::string SavedInstrumentPath();

// The saved connection text; none when there is no file. The error says why a file that is there
// cannot be used (unreadable, not one line, not a connection text the registry accepts, or a
// file or folder that others may change).
Result<std::optional<std::string>, std::string> ReadSavedInstrument(const std::string& path);

// Saves `connection` (checked by the registry first; a refused one is not written) as the one line of
// `path`, replacing the file in one step; its folder is made, private to the user, when missing.
// Gives the text saved (without blanks around it).
Result<std::string, std::string> SaveInstrumentChoice(const std::string& path, std::string_view connection);

}  // namespace quellaris
