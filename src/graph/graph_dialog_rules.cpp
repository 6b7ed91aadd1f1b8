/*
 * Decides what the graph dialogs accept and draws the style preview, working on texts and values
 * without any widget. Typed text is cut to the field limit before it is parsed, and a refusal
 * comes back as an empty optional. ParseEditInteger has no error result of its own: bad text
 * becomes 0, which the partition range then rejects. The preview takes its pens from the helpers
 * the graph painter uses, so both show a style with the same pens.
 */
#include "graph/graph_dialog_rules.h"

#include <cmath>
#include <limits>

#include "graph/graph_painter.h"

namespace quellaris {

namespace {

std::string_view FieldText(std::string_view text) { return text.substr(0, kGraphDialogFieldLimit); }

// The value of a hexadecimal or decimal digit; -1 for any other character.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value;
}

// Indexed by button id minus kFirstMarkRadio, so the order must stay that of the buttons:
// kMarkDash at index 2 belongs to 105.
constexpr std::int16_t kRadioStyles[] = {kMarkNone, kMarkDots, kMarkDash, kMarkSolid};

}  // namespace

std::int32_t ParseEditInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  int base = 10;
  bool negative = false;
  // "$" and a sign exclude each other: in "$-5" the "-" reaches the digit loop and the result is
  // 0.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Also catches a lone sign or "$", which has no digits to read.
  if (i == text.size()) return 0;
  // Accumulated as a magnitude, so -2147483648 fits while 2147483648 does not.
  const std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + (negative ? 1 : 0);
  std::int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], base);
    if (digit < 0) return 0;
    // "$1F" runs 1, then 1 * 16 + 15 = 31. The limit test after each digit keeps the 64-bit
    // magnitude far from overflow, however long the text is.
    magnitude = magnitude * base + digit;
    if (magnitude > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::optional<std::int16_t> ParseAxisPartition(std::string_view text) {
  const std::int32_t parts = ParseEditInteger(FieldText(text));
  if (parts < kMinAxisPartition || parts > kMaxAxisPartition) return std::nullopt;
  return static_cast<std::int16_t>(parts);
}

std::optional<GraphStyle> AcceptGraphSetup(const GraphStyle& edited, std::string_view partitionText) {
  const std::optional<std::int16_t> parts = ParseAxisPartition(partitionText);
  if (!parts) return std::nullopt;
  GraphStyle committed = edited;
  committed.axisPartition = *parts;
  return committed;
}

std::optional<int> MarkRadioOf(std::int16_t markStyle) {
  for (int i = 0; i < 4; ++i) {
    if (kRadioStyles[i] == markStyle) return kFirstMarkRadio + i;
  }
  return std::nullopt;
}

std::optional<std::int16_t> MarkStyleOfRadio(int id) {
  // Guards the array index below: 103 gives 0 and 106 gives 3.
  if (id < kFirstMarkRadio || id > kLastMarkRadio) return std::nullopt;
  return kRadioStyles[id - kFirstMarkRadio];
}

const AxisDialogTexts& TextsOf(AxisDialogKind kind) {
  // Static, because the function returns a reference that outlives the call.
  static constexpr AxisDialogTexts kTime{"TIME_AXIS", "Time axis", "Time", "[ms,s,min,h]", "Invalid value of time"};
  static constexpr AxisDialogTexts kCurrent{"CURRENT_AXIS", "Current axis", "Current", "[pA,nA,uA,mA,A]",
                                            "Invalid value of current"};
  return kind == AxisDialogKind::Time ? kTime : kCurrent;
}

std::optional<AxisDialogValues> AcceptAxisDialog(AxisDialogKind kind, std::string_view minText,
                                                 std::string_view maxText) {
  const std::string_view min = FieldText(minText);
  const std::string_view max = FieldText(maxText);
  const std::optional<AxisRange> axis =
      kind == AxisDialogKind::Time ? ParseTimeAxis(min, max) : ParseCurrentAxis(min, max);
  if (!axis) return std::nullopt;
  // Stores the same cut texts the parser saw, so texts and axis belong together; the strings are
  // copies because min and max only view the caller's text.
  return AxisDialogValues{std::string(min), std::string(max), *axis};
}

void DrawStylePreview(Canvas& canvas, const GraphStyle& style, const CanvasRect& frame) {
  const int left = frame.left;
  const int top = frame.top;
  // The grid lines as designed (rows 61, 83, 105 and columns 161, 185, 209 in the dialog),
  // measured from the frame's corner.
  constexpr int kRowOffsets[] = {23, 45, 67};
  constexpr int kColumnOffsets[] = {25, 49, 73};
  constexpr int kMiddle = 45;
  constexpr int kWidth = 96;  // inside the frame
  constexpr int kHeight = 88;

  canvas.SetBkColor(style.backgroundColour);
  canvas.SelectPen(Pen{PenStyle::Solid, 1, 0x00000000});
  canvas.SelectBrush(Brush{style.backgroundColour, false});
  // The added 2 leaves one pixel of frame on each side of the 96 x 88 interior.
  canvas.Rectangle(CanvasRect{left, top, left + kWidth + 2, top + kHeight + 2});

  // The background colour set above also fills the gaps of a dotted or dashed pen.
  canvas.SelectPen(Pen{GridPenStyle(style.markStyle), 1, style.markColour});
  for (int dy : kRowOffsets) {
    canvas.MoveTo(left + 1, top + dy);
    canvas.LineTo(left + 1 + kWidth, top + dy);
  }
  for (int dx : kColumnOffsets) {
    canvas.MoveTo(left + dx, top + 1);
    canvas.LineTo(left + dx, top + 1 + kHeight);
  }

  // Drawn last, so the curve lies over the grid lines.
  canvas.SelectPen(CurvePen(style));
  canvas.MoveTo(left + 1, top + kMiddle);
  for (int i = 0; i <= kWidth; ++i) {
    // One period is 2 * pi * 15, about 94 pixels. At i = 24 the sine of 1.6 is almost 1, so the
    // amplitude rounds to 30.
    const long amplitude = std::lround(std::sin(i / 15.0) * 30.0);
    // Subtracted because y grows downwards: amplitude 30 lands at top + 15, above the middle line
    // at top + 45.
    canvas.LineTo(left + 1 + i, top + kMiddle - static_cast<int>(amplitude));
  }
}

}  // namespace quellaris
