// MethodRecord: one measurement method (axis and potential texts, period, description lines).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/fixed_text.h"
#include "settings/real48.h"

namespace quellaris {

using QuantityText = FixedText<21>;     // up to 20 characters
using DescriptionLine = FixedText<64>;  // up to 63 characters

inline constexpr std::size_t kDescriptionLines = 10;

// Description lines by use; lines 4..9 are free comment lines.
enum DescriptionIndex : std::size_t { kDescDate = 0, kDescTime = 1, kDescName = 2, kDescOperator = 3 };

struct MethodRecord {
  static constexpr std::size_t kSize = 751;

  QuantityText timeMinText;
  QuantityText timeMaxText;
  QuantityText currentMinText;
  QuantityText currentMaxText;
  QuantityText potentialText;
  Real48 period;  // seconds
  std::array<DescriptionLine, kDescriptionLines> description;

  // "0" .. "100 s", "-1" .. "1 uA", "100 mV", 0.01 s, no description.
  static MethodRecord Defaults();

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static MethodRecord Decode(std::span<const std::uint8_t, kSize> in);

  friend bool operator==(const MethodRecord&, const MethodRecord&) = default;
};

}  // namespace quellaris
