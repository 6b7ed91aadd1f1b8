// The settings file quellari.ini: read once at start-up, written by Config write.
#pragma once

#include <string>
#include <vector>

#include "platform/io_error.h"
#include "platform/result.h"
#include "settings/settings_record.h"

namespace quellaris {

inline constexpr const char* kSettingsFileName = "quellari.ini";

struct LoadedSettings {
  SettingsRecord settings;
  MethodRecord activeMethod;  // settings.methods[settings.currentMethod]
  DisplaySettings display;    // settings.storedDisplay
  std::string path;           // the file read, empty when the defaults were taken
  std::vector<std::string> repairs;  // stored values brought into range (RepairSettings)
};

// Reads quellari.ini from `directory` only; no such file gives the defaults and writes nothing.
// A file that exists but cannot be read whole is an I/O error, and nothing of it is used.
Result<LoadedSettings, IoError> LoadSettings(const std::string& directory);

// Reads one settings file, wherever it is and whatever its name (the command line's `info`).
Result<LoadedSettings, IoError> ReadSettingsFile(const std::string& path);

// The defaults that start-up takes without a settings file.
LoadedSettings DefaultSettings();

// The settings file of `startDirectory` that start-up reads and Config write replaces: the one
// there whatever the letter case of its name, else quellari.ini.
std::string SettingsFilePath(const std::string& startDirectory);

// Config write: the working method goes into its slot, the working display into the record, and
// the 7956-byte record into quellari.ini in `startDirectory`. The record is brought up to date even
// when the write fails; the old file is then kept.
Result<Done, IoError> WriteSettings(const std::string& startDirectory, SettingsRecord& settings,
                                    const MethodRecord& activeMethod, const DisplaySettings& display);

}  // namespace quellaris
