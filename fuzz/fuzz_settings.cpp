// Fuzzes the settings record reader and the quantity parsers on the texts it holds.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "settings/quantity.h"
#include "settings/settings_record.h"

// Feeds arbitrary bytes to the settings code and aborts when a checked property does not hold.
// Inputs shorter than a record go straight to the parsers as text; the rest are decoded, encoded
// back, repaired, checked against limits and then parsed text by text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quellaris;
  // Short inputs exercise the parsers directly, as typed texts.
  if (size < SettingsRecord::kSize) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // With an odd length the second text gets the extra byte: 5 splits into 2 and 3.
    const std::size_t half = text.size() / 2;
    (void)ParseNumber(text);
    (void)ParseTimeAxis(text.substr(0, half), text.substr(half));
    (void)ParseCurrentAxis(text.substr(0, half), text.substr(half));
    (void)ParsePotential(text);
    (void)ParseResistance(text);
    return 0;
  }

  const std::span<const std::uint8_t, SettingsRecord::kSize> image(data, SettingsRecord::kSize);
  SettingsRecord record = SettingsRecord::Decode(image);
  const auto unrepaired = record.Encode();
  // Compared before the repair, which may change fields.
  if (!std::equal(unrepaired.begin(), unrepaired.end(), image.begin())) std::abort();

  RepairSettings(record);
  if (record.lastMethod > 9 || record.currentMethod > record.lastMethod) std::abort();
  const auto axisPartition = record.storedDisplay.graphStyle.axisPartition;
  if (axisPartition < 2 || axisPartition > 255) std::abort();
  // lastMethod is itself a valid index, so at its limit of 9 this visits ten methods.
  for (std::size_t i = 0; i <= record.lastMethod; ++i) {
    const MethodRecord& m = record.methods[i];
    (void)ParseTimeAxis(m.timeMinText.view(), m.timeMaxText.view());
    (void)ParseCurrentAxis(m.currentMinText.view(), m.currentMaxText.view());
    (void)ParsePotential(m.potentialText.view());
    (void)record.methodNames[i].view();
  }
  return 0;
}
