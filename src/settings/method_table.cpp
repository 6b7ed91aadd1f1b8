/*
 * Keeps the methods in slots 0 to lastMethod without gaps and moves names together with their
 * records. New methods enter at slot 0 while labels count down from lastMethod, so an insertion
 * leaves the numbers of existing methods unchanged.
 */
#include "settings/method_table.h"

#include <limits>

namespace quellaris {

std::string MethodLabel(const SettingsRecord& settings, std::size_t slot) {
  return std::to_string(static_cast<int>(settings.lastMethod) - static_cast<int>(slot)) + " - " +
         settings.methodNames[slot].str();
}

bool InsertMethod(SettingsRecord& settings, const MethodRecord& activeMethod, std::string_view name) {
  if (settings.lastMethod >= kMethodSlots - 1) return false;
  ++settings.lastMethod;
  // Copies from the top down, so each slot is read before it is overwritten; the other direction
  // would spread slot 0 over the table. activeMethod is read only afterwards and must not refer to
  // a slot of this table.
  for (std::size_t k = settings.lastMethod; k >= 1; --k) {
    settings.methods[k] = settings.methods[k - 1];
    settings.methodNames[k] = settings.methodNames[k - 1];
  }
  settings.methods[0] = activeMethod;
  settings.methodNames[0].Set(name);
  settings.currentMethod = 0;
  return true;
}

std::optional<long> ParseWholeNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying: a value at this bound times 10 plus 9 still fits a long.
    if (value > (std::numeric_limits<long>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool DeleteMethod(SettingsRecord& settings, std::string_view numberText) {
  if (settings.lastMethod == 0) return false;
  const auto number = ParseWholeNumber(numberText);
  if (!number || *number < 0 || *number > settings.lastMethod) return false;
  // With lastMethod 3, number 1 is slot 2: slot 3 is copied down into it and lastMethod becomes 2.
  const std::size_t slot = settings.lastMethod - static_cast<std::size_t>(*number);
  for (std::size_t j = slot; j < settings.lastMethod; ++j) {
    settings.methods[j] = settings.methods[j + 1];
    settings.methodNames[j] = settings.methodNames[j + 1];
  }
  --settings.lastMethod;
  if (settings.currentMethod > settings.lastMethod) --settings.currentMethod;
  return true;
}

}  // namespace quellaris
