#include "instrument/instrument_choice.h"

#include <cstdlib>

#include "instrument/registry.h"
#include "platform/file_access.h"
#include "platform/ownership.h"
#include "platform/private_directory.h"

namespace quellaris {

namespace {

// One connection text and its newline; anything longer is not a file we wrote.
constexpr std::size_t kLongestSavedFile = 4200;

// The classic numbers of IoError for a missing file and a missing folder.
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;

bool Given(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

std::string_view ChoiceSourceName(ChoiceSource source) {
  switch (source) {
    case ChoiceSource::CommandLine: return "command line";
    case ChoiceSource::Environment: return "environment (QUELLARIS_INSTRUMENT)";
    case ChoiceSource::Saved: return "saved";
    case ChoiceSource::Default: return "default";
  }
  return "default";
}

InstrumentChoice ChooseInstrument(std::optional<std::string> commandLine, const char* environment,
                                  const std::string& savedFile) {
  InstrumentChoice choice;
  const auto take = [&choice](std::string text, ChoiceSource source) {
    choice.source = source;
    auto parsed = ParseInstrumentConnection(text);
    if (parsed) {
      choice.connection = parsed->text;
    } else {
      choice.connection = std::move(text);
      choice.problem = parsed.error();
    }
    return choice;
  };
  if (commandLine) return take(std::move(*commandLine), ChoiceSource::CommandLine);
  if (Given(environment)) return take(environment, ChoiceSource::Environment);
  if (!savedFile.empty()) {
    auto saved = ReadSavedInstrument(savedFile);
    if (!saved) {
      choice.warnings.push_back(saved.error() + "; using the " + std::string(kDefaultInstrumentConnection) + " instrument");
    } else if (*saved) {
      choice.connection = **saved;
      choice.source = ChoiceSource::Saved;
      return choice;
    }
  }
  choice.connection = std::string(kDefaultInstrumentConnection);
  choice.source = ChoiceSource::Default;
  return choice;
}

std::string SavedInstrumentPath(const char* xdgConfigHome, const char* home) {
  return UserConfigPath(xdgConfigHome, home, "instrument");
}

std::string SavedInstrumentPath() { return SavedInstrumentPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME")); }

Result<std::optional<std::string>, std::string> ReadSavedInstrument(const std::string& path) {
  auto bytes = ReadFilePrefix(path, kLongestSavedFile + 1);
  if (!bytes) {
    // A file or folder that is not there: nothing was saved yet.
    if (bytes.error().number == kFileNotFound || bytes.error().number == kPathNotFound) return std::optional<std::string>();
    return Failure("the saved instrument cannot be read (" + bytes.error().Text() + ")");
  }
  // The choice names a device the program will open and write to: it is taken only from a file
  // that nobody else could have put there, as the settings are.
  if (const auto why = WhyNotOwnFile(path, DirectoryOf(path))) {
    return Failure("the saved instrument " + path + " is not used (" + *why + ")");
  }
  std::string text(bytes->begin(), bytes->end());
  const std::string damaged = "the saved instrument " + path + " is damaged";
  if (text.size() > kLongestSavedFile) return Failure(damaged + " (longer than one line)");
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (text.find('\n') != std::string::npos) return Failure(damaged + " (more than one line)");
  auto parsed = ParseInstrumentConnection(text);
  if (!parsed) return Failure(damaged + " (" + parsed.error() + ")");
  return std::optional<std::string>(parsed->text);
}

Result<std::string, std::string> SaveInstrumentChoice(const std::string& path, std::string_view connection) {
  auto parsed = ParseInstrumentConnection(connection);
  if (!parsed) return Failure(parsed.error());
  if (path.empty()) return Failure(std::string("no place to save the instrument: neither XDG_CONFIG_HOME nor HOME is set"));
  if (auto folder = MakePrivateDirectory(DirectoryOf(path), "the configuration folder", true); !folder) {
    return Failure(folder.error());
  }
  if (auto written = WriteFileAtomically(path, parsed->text + "\n"); !written) {
    return Failure("cannot save the instrument (" + written.error().Text() + ")");
  }
  return parsed->text;
}

}  // namespace quellaris
