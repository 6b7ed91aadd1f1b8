// SettingsRecord: the image of the settings file (ten methods, their names, selection, display).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "settings/display_settings.h"
#include "settings/fixed_text.h"
#include "settings/method_record.h"

namespace quellaris {

inline constexpr std::size_t kMethodSlots = 10;
using MethodName = FixedText<21>;  // up to 20 characters

struct SettingsRecord {
  static constexpr std::size_t kSize = 7956;

  std::array<MethodRecord, kMethodSlots> methods;
  std::array<MethodName, kMethodSlots> methodNames;
  std::uint8_t lastMethod = 0;     // number of methods - 1, 0..9
  std::uint8_t currentMethod = 0;  // 0..lastMethod; its menu command is 519 - index
  DisplaySettings storedDisplay;

  // Ten default methods, slot 0 named "Standard", default display settings.
  static SettingsRecord Defaults();

  std::array<std::uint8_t, kSize> Encode() const;
  static SettingsRecord Decode(std::span<const std::uint8_t, kSize> in);

  friend bool operator==(const SettingsRecord&, const SettingsRecord&) = default;
};

// The program never writes a method selection beyond the table or a grid of fewer than two
// divisions, but a damaged or foreign file may hold one. This brings such values into range
// (lastMethod to at most 9, currentMethod to at most lastMethod, axisPartition outside 2..255 to
// the default 10) and says what it changed, one line each; everything else is left as stored.
std::vector<std::string> RepairSettings(SettingsRecord& record);

}  // namespace quellaris
