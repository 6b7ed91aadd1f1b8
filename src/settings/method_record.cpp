/*
 * Converts a method between its struct and a fixed image of 751 bytes, and supplies the starting
 * values of a new one. EncodeTo and Decode share one set of offsets, so a field written by one is
 * found by the other.
 */
#include "settings/method_record.h"

#include "settings/real48_field.h"

namespace quellaris {

namespace {

// Byte offsets, packed without gaps: five texts of 21 bytes end at 105, the 6-byte period ends at
// 111, and ten lines of 64 bytes end at 751, which is kSize. Changing a field's size moves all
// offsets after it.
constexpr std::size_t kTimeMin = 0;
constexpr std::size_t kTimeMax = 21;
constexpr std::size_t kCurrentMin = 42;
constexpr std::size_t kCurrentMax = 63;
constexpr std::size_t kPotential = 84;
constexpr std::size_t kPeriod = 105;
constexpr std::size_t kDescription = 111;

// N is deduced from the field, so the number of bytes copied follows its type.
template <std::size_t N>
void GetText(std::span<const std::uint8_t> in, std::size_t at, FixedText<N>& text) {
  text.bytes() = GetBlock<N>(in, at);
}
template <std::size_t N>
void PutText(std::span<std::uint8_t> out, std::size_t at, const FixedText<N>& text) {
  PutBlock<N>(out, at, text.bytes());
}

}  // namespace

MethodRecord MethodRecord::Defaults() {
  MethodRecord m;
  m.timeMinText.Set("0");
  m.timeMaxText.Set("100 s");
  // Has no unit, so ParseAxisRange gives it the maximum's: -1 uA.
  m.currentMinText.Set("-1");
  m.currentMaxText.Set("1 uA");
  m.potentialText.Set("100 mV");
  // Exponent byte 0x7A is 122, and 122 - 129 gives 2^-7; the fraction bits add 0.28, and 1.28 /
  // 128 = 0.01.
  m.period = Real48::FromBytes({0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23});  // 0.01 s
  return m;
}

void MethodRecord::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  PutText(out, kTimeMin, timeMinText);
  PutText(out, kTimeMax, timeMaxText);
  PutText(out, kCurrentMin, currentMinText);
  PutText(out, kCurrentMax, currentMaxText);
  PutText(out, kPotential, potentialText);
  PutReal48(out, kPeriod, period);
  for (std::size_t i = 0; i < kDescriptionLines; ++i) PutText(out, kDescription + 64 * i, description[i]);
}

MethodRecord MethodRecord::Decode(std::span<const std::uint8_t, kSize> in) {
  MethodRecord m;
  GetText(in, kTimeMin, m.timeMinText);
  GetText(in, kTimeMax, m.timeMaxText);
  GetText(in, kCurrentMin, m.currentMinText);
  GetText(in, kCurrentMax, m.currentMaxText);
  GetText(in, kPotential, m.potentialText);
  m.period = GetReal48(in, kPeriod);
  for (std::size_t i = 0; i < kDescriptionLines; ++i) GetText(in, kDescription + 64 * i, m.description[i]);
  return m;
}

}  // namespace quellaris
