/*
 * Turns the display settings into a fixed 234-byte record and back, field by field at explicit
 * byte offsets. DisplaySettings hands fixed-size slices of its record to GraphStyle and
 * PageLayout, and PageLayout hands one on to LogFont. Each EncodeTo and its Decode must use the
 * same offsets, since nothing in the bytes marks where a field begins.
 */
#include "settings/display_settings.h"

#include "settings/real48_field.h"

namespace quellaris {

void GraphStyle::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  PutI16(out, 0, markStyle);
  PutI16(out, 2, axisPartition);
  PutU32(out, 4, curveColour);
  PutU32(out, 8, markColour);
  PutU32(out, 12, backgroundColour);
  // The last of the 16 colours starts at 16 + 4 * 15 = 76 and ends the block at exactly 80 bytes.
  for (std::size_t i = 0; i < customColours.size(); ++i) PutU32(out, 16 + 4 * i, customColours[i]);
}

GraphStyle GraphStyle::Decode(std::span<const std::uint8_t, kSize> in) {
  GraphStyle g;
  g.markStyle = GetI16(in, 0);
  g.axisPartition = GetI16(in, 2);
  g.curveColour = GetU32(in, 4);
  g.markColour = GetU32(in, 8);
  g.backgroundColour = GetU32(in, 12);
  for (std::size_t i = 0; i < g.customColours.size(); ++i) g.customColours[i] = GetU32(in, 16 + 4 * i);
  return g;
}

void LogFont::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  PutI16(out, 0, height);
  PutI16(out, 2, width);
  PutI16(out, 4, escapement);
  PutI16(out, 6, orientation);
  PutI16(out, 8, weight);
  // The order here is the stored order: italic lands at byte 10 and pitchAndFamily at 17, where
  // Decode reads them by index.
  const std::uint8_t bytes[8] = {italic,       underline,     strikeOut, charSet,
                                 outPrecision, clipPrecision, quality,   pitchAndFamily};
  for (std::size_t i = 0; i < 8; ++i) out[10 + i] = bytes[i];
  PutBlock<32>(out, 18, faceName.bytes());
}

LogFont LogFont::Decode(std::span<const std::uint8_t, kSize> in) {
  LogFont f;
  f.height = GetI16(in, 0);
  f.width = GetI16(in, 2);
  f.escapement = GetI16(in, 4);
  f.orientation = GetI16(in, 6);
  f.weight = GetI16(in, 8);
  f.italic = in[10];
  f.underline = in[11];
  f.strikeOut = in[12];
  f.charSet = in[13];
  f.outPrecision = in[14];
  f.clipPrecision = in[15];
  f.quality = in[16];
  f.pitchAndFamily = in[17];
  f.faceName.bytes() = GetBlock<32>(in, 18);
  return f;
}

void PageLayout::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  PutReal48(out, 0, frameWidth);
  PutReal48(out, 6, frameHeight);
  PutReal48(out, 12, marginLeft);
  PutReal48(out, 18, marginTop);
  // Four 6-byte Real48 values fill bytes 0 to 23; the 50-byte font then ends at 74, where the
  // colours start.
  printFont.EncodeTo(out.subspan<24, LogFont::kSize>());
  PutU32(out, 74, printTextColour);
  PutU32(out, 78, printLineColour);
}

PageLayout PageLayout::Decode(std::span<const std::uint8_t, kSize> in) {
  PageLayout p;
  p.frameWidth = GetReal48(in, 0);
  p.frameHeight = GetReal48(in, 6);
  p.marginLeft = GetReal48(in, 12);
  p.marginTop = GetReal48(in, 18);
  p.printFont = LogFont::Decode(in.subspan<24, LogFont::kSize>());
  p.printTextColour = GetU32(in, 74);
  p.printLineColour = GetU32(in, 78);
  return p;
}

void DisplaySettings::EncodeTo(std::span<std::uint8_t, kSize> out) const {
  out[0] = electrodeCount;
  // The nested sizes fix the later offsets: 1 + 80 = 81, 81 + 68 = 149, 149 + 82 = 231.
  graphStyle.EncodeTo(out.subspan<1, GraphStyle::kSize>());
  PutBlock<68>(out, 81, fileDirectory.bytes());
  pageLayout.EncodeTo(out.subspan<149, PageLayout::kSize>());
  out[231] = adcInput;
  PutBlock<2>(out, 232, reserved);
}

DisplaySettings DisplaySettings::Decode(std::span<const std::uint8_t, kSize> in) {
  DisplaySettings d;
  d.electrodeCount = in[0];
  d.graphStyle = GraphStyle::Decode(in.subspan<1, GraphStyle::kSize>());
  // Filling the raw bytes keeps whatever follows the terminator; Set would zero it and cut the
  // text to 67 characters.
  d.fileDirectory.bytes() = GetBlock<68>(in, 81);
  d.pageLayout = PageLayout::Decode(in.subspan<149, PageLayout::kSize>());
  d.adcInput = in[231];
  d.reserved = GetBlock<2>(in, 232);
  return d;
}

}  // namespace quellaris
