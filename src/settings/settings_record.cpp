/*
 * Turns a settings record into its fixed 7956-byte image and back, and brings stored selections
 * into range. Encode and Decode use the same offsets, so a change to the layout must be made in
 * both. Decode takes the bytes as they stand; RepairSettings has to run on the result before
 * currentMethod can serve as an index.
 */
#include "settings/settings_record.h"

#include "platform/byte_codec.h"

namespace quellaris {

namespace {

// Ten names of 21 bytes fill 7510..7719, so lastMethod's byte follows directly at 7720.
constexpr std::size_t kNames = 7510;
constexpr std::size_t kLastMethod = 7720;
constexpr std::size_t kCurrentMethod = 7721;
constexpr std::size_t kDisplay = 7722;

}  // namespace

SettingsRecord SettingsRecord::Defaults() {
  SettingsRecord s;
  s.methods.fill(MethodRecord::Defaults());
  s.methodNames[0].Set("Standard");
  return s;
}

std::array<std::uint8_t, SettingsRecord::kSize> SettingsRecord::Encode() const {
  // Zero-filled first, so a byte that no field covers is written as 0.
  std::array<std::uint8_t, kSize> out{};
  std::span<std::uint8_t> bytes(out);
  for (std::size_t i = 0; i < kMethodSlots; ++i) {
    methods[i].EncodeTo(bytes.subspan(i * MethodRecord::kSize).first<MethodRecord::kSize>());
    PutBlock<21>(bytes, kNames + 21 * i, methodNames[i].bytes());
  }
  out[kLastMethod] = lastMethod;
  out[kCurrentMethod] = currentMethod;
  storedDisplay.EncodeTo(bytes.subspan<kDisplay, DisplaySettings::kSize>());
  return out;
}

SettingsRecord SettingsRecord::Decode(std::span<const std::uint8_t, kSize> in) {
  SettingsRecord s;
  for (std::size_t i = 0; i < kMethodSlots; ++i) {
    s.methods[i] = MethodRecord::Decode(in.subspan(i * MethodRecord::kSize).first<MethodRecord::kSize>());
    s.methodNames[i].bytes() = GetBlock<21>(in, kNames + 21 * i);
  }
  s.lastMethod = in[kLastMethod];
  s.currentMethod = in[kCurrentMethod];
  s.storedDisplay = DisplaySettings::Decode(in.subspan<kDisplay, DisplaySettings::kSize>());
  return s;
}

std::vector<std::string> RepairSettings(SettingsRecord& record) {
  std::vector<std::string> repairs;
  if (record.lastMethod >= kMethodSlots) {
    repairs.push_back("lastMethod " + std::to_string(record.lastMethod) + " is beyond the ten slots; using 9");
    record.lastMethod = kMethodSlots - 1;
  }
  // Compared with lastMethod after its own repair, so this step must come second: stored 12 and 11
  // become 9 and 9, with two lines reported.
  if (record.currentMethod > record.lastMethod) {
    repairs.push_back("currentMethod " + std::to_string(record.currentMethod) + " is beyond lastMethod " +
                      std::to_string(record.lastMethod) + "; using " + std::to_string(record.lastMethod));
    record.currentMethod = record.lastMethod;
  }
  auto& partition = record.storedDisplay.graphStyle.axisPartition;
  if (partition < 2 || partition > 255) {
    repairs.push_back("axisPartition " + std::to_string(partition) + " is outside 2..255; using 10");
    partition = 10;
  }
  return repairs;
}

}  // namespace quellaris
