// The table of named methods: menu labels, inserting and deleting slots.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_record.h"

namespace quellaris {

// Slot i is the Methods menu item with command 519 - i; the highest slot is the top item.
inline constexpr int kFirstMethodCommand = 510;
inline constexpr int kMethodZeroCommand = 519;
inline constexpr int MethodCommand(std::size_t slot) { return kMethodZeroCommand - static_cast<int>(slot); }
inline constexpr std::size_t MethodSlot(int command) { return static_cast<std::size_t>(kMethodZeroCommand - command); }

// "k - name" with k = lastMethod - slot, so the labels run 0, 1, ... from the top of the menu.
// The name is the record's bytes (Windows-1252).
std::string MethodLabel(const SettingsRecord& settings, std::size_t slot);

// The working method becomes a new slot 0 under `name` (cut to 20 bytes; empty allowed), the
// others move up one slot, and it becomes the selected method. False, and nothing changed, when
// ten methods exist already.
bool InsertMethod(SettingsRecord& settings, const MethodRecord& activeMethod, std::string_view name);

// A whole number as typed in the delete dialog: optional blanks around, an optional sign, digits.
std::optional<long> ParseWholeNumber(std::string_view text);

// Deletes the method whose label number is typed. False, and nothing changed, when only one
// method exists or the text is not a whole number from 0 to lastMethod. The selection keeps its
// slot index unless that slot is gone, so it may now name another method.
bool DeleteMethod(SettingsRecord& settings, std::string_view numberText);

}  // namespace quellaris
