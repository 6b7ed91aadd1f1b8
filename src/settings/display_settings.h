// DisplaySettings: electrode count, grid and colours, file-dialog directory, print layout, ADC input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/fixed_text.h"
#include "settings/real48.h"

namespace quellaris {

// A colour as the old window system stored it: 0x00BBGGRR.
using ColourRef = std::uint32_t;

// Pen styles of the grid marks as stored.
enum MarkStyle : std::int16_t { kMarkSolid = 0, kMarkDash = 1, kMarkDots = 2, kMarkNone = 5 };

// The block of the display settings that Graph setup edits as one piece (80 bytes).
struct GraphStyle {
  static constexpr std::size_t kSize = 80;

  std::int16_t markStyle = kMarkDots;
  std::int16_t axisPartition = 10;  // grid divisions per axis, 2..255
  ColourRef curveColour = 0x000000FF;
  ColourRef markColour = 0x00808080;
  ColourRef backgroundColour = 0x00FFFFFF;
  std::array<ColourRef, 16> customColours = MakeCustomColours();

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static GraphStyle Decode(std::span<const std::uint8_t, kSize> in);
  friend bool operator==(const GraphStyle&, const GraphStyle&) = default;

 private:
  static constexpr std::array<ColourRef, 16> MakeCustomColours() {
    std::array<ColourRef, 16> c{};
    c.fill(0x00FFFFFF);
    return c;
  }
};

// The 50-byte font description of the printed texts, as the old window system laid it out.
struct LogFont {
  static constexpr std::size_t kSize = 50;

  std::int16_t height = 12;
  std::int16_t width = 0;
  std::int16_t escapement = 0;
  std::int16_t orientation = 0;
  std::int16_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t underline = 0;
  std::uint8_t strikeOut = 0;
  std::uint8_t charSet = 0;
  std::uint8_t outPrecision = 3;   // stroke precision
  std::uint8_t clipPrecision = 2;  // stroke precision
  std::uint8_t quality = 2;        // proof quality
  std::uint8_t pitchAndFamily = 0;
  FixedText<32> faceName{"Times New Roman"};

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static LogFont Decode(std::span<const std::uint8_t, kSize> in);
  friend bool operator==(const LogFont&, const LogFont&) = default;
};

// The block of the display settings that Page setup edits as one piece (82 bytes).
struct PageLayout {
  static constexpr std::size_t kSize = 82;

  Real48 frameWidth = Real48::FromBytes({0x85, 0, 0, 0, 0, 0x00});   // 16 cm
  Real48 frameHeight = Real48::FromBytes({0x85, 0, 0, 0, 0, 0x40});  // 24 cm
  Real48 marginLeft = Real48::FromBytes({0x82, 0, 0, 0, 0, 0x00});   // 2 cm
  Real48 marginTop = Real48::FromBytes({0x81, 0, 0, 0, 0, 0x00});    // 1 cm
  LogFont printFont;
  ColourRef printTextColour = 0;
  ColourRef printLineColour = 0;

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static PageLayout Decode(std::span<const std::uint8_t, kSize> in);
  friend bool operator==(const PageLayout&, const PageLayout&) = default;
};

struct DisplaySettings {
  static constexpr std::size_t kSize = 234;

  std::uint8_t electrodeCount = 2;  // 2, 3 or 4
  GraphStyle graphStyle;
  FixedText<68> fileDirectory;  // where the file dialogs start; empty for the current directory
  PageLayout pageLayout;
  std::uint8_t adcInput = 2;  // ADC input number of the current signal
  std::array<std::uint8_t, 2> reserved{};  // kept as read so files round-trip

  void EncodeTo(std::span<std::uint8_t, kSize> out) const;
  static DisplaySettings Decode(std::span<const std::uint8_t, kSize> in);
  friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

}  // namespace quellaris
