/*
 * Moves the settings between the file and the copies the program works on. Loading finds the name
 * without regard to letter case, decodes one fixed-size record, repairs it, and then copies the
 * current method and the display out of it. Writing runs the other way: the working copies go back
 * into the record, which is then encoded and put in place of the file.
 */
#include "settings/settings_file.h"

#include "platform/file_access.h"

namespace quellaris {

LoadedSettings DefaultSettings() {
  LoadedSettings loaded;
  loaded.settings = SettingsRecord::Defaults();
  loaded.activeMethod = MethodRecord::Defaults();
  loaded.display = DisplaySettings{};
  return loaded;
}

Result<LoadedSettings, IoError> ReadSettingsFile(const std::string& path) {
  auto bytes = ReadFilePrefix(path, SettingsRecord::kSize);
  if (!bytes) return Failure{bytes.error()};
  if (bytes->size() < SettingsRecord::kSize) return Failure{ShortFileError(path, bytes->size(), SettingsRecord::kSize)};

  LoadedSettings loaded;
  loaded.settings = SettingsRecord::Decode(std::span<const std::uint8_t, SettingsRecord::kSize>(bytes->data(),
                                                                                                SettingsRecord::kSize));
  loaded.repairs = RepairSettings(loaded.settings);
  // Must follow RepairSettings, which holds currentMethod to at most lastMethod and that to at
  // most 9; a stored index of 200 would otherwise reach past the ten slots.
  loaded.activeMethod = loaded.settings.methods[loaded.settings.currentMethod];
  loaded.display = loaded.settings.storedDisplay;
  loaded.path = path;
  return loaded;
}

Result<LoadedSettings, IoError> LoadSettings(const std::string& directory) {
  const auto path = FindFileNoCase(directory, kSettingsFileName);
  if (!path) return DefaultSettings();
  return ReadSettingsFile(*path);
}

std::string SettingsFilePath(const std::string& startDirectory) {
  return FindFileNoCase(startDirectory, kSettingsFileName).value_or(JoinPath(startDirectory, kSettingsFileName));
}

Result<Done, IoError> WriteSettings(const std::string& startDirectory, SettingsRecord& settings,
                                    const MethodRecord& activeMethod, const DisplaySettings& display) {
  if (settings.currentMethod < kMethodSlots) settings.methods[settings.currentMethod] = activeMethod;
  settings.storedDisplay = display;
  const std::string path = SettingsFilePath(startDirectory);
  const auto image = settings.Encode();
  return WriteFileAtomically(path, std::span<const std::uint8_t>(image));
}

}  // namespace quellaris
