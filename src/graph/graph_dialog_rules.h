// The rules of the graph setup and axis dialogs: what OK accepts, the mark radio buttons, the preview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/canvas.h"
#include "settings/display_settings.h"
#include "settings/quantity.h"

namespace quellaris {

// The edit boxes of these dialogs hold at most 20 characters, as the record texts do.
inline constexpr std::size_t kGraphDialogFieldLimit = 20;

// The grid divisions the partition box accepts.
inline constexpr int kMinAxisPartition = 2;
inline constexpr int kMaxAxisPartition = 255;

// A whole number as the partition box reads it: leading blanks, then either an optional sign and
// decimal digits or "$" and hexadecimal digits, and nothing else. An empty text, any other
// character, or a value outside the signed 32-bit range reads as 0.
std::int32_t ParseEditInteger(std::string_view text);

// The partition typed into box 101 (only its first 20 characters count); empty unless it is
// 2..255. The number is checked before it is narrowed, so 65538 does not slip through as 2.
std::optional<std::int16_t> ParseAxisPartition(std::string_view text);

// OK in GRAPH_SETUP: the edited style with the typed partition, ready to commit; empty when the
// partition is refused (the dialog then shows "Invalid value of parts" and stays open).
std::optional<GraphStyle> AcceptGraphSetup(const GraphStyle& edited, std::string_view partitionText);

// The radio buttons 103..106 of the mark type group, "none", "dots", "dash line", "solid line".
inline constexpr int kFirstMarkRadio = 103;
inline constexpr int kLastMarkRadio = 106;

// The radio button checked for a stored mark style; empty for a style that none of them stands
// for (no button is checked then, and OK keeps the stored number).
std::optional<int> MarkRadioOf(std::int16_t markStyle);
// The mark style a radio button sets; empty for an id outside 103..106.
std::optional<std::int16_t> MarkStyleOfRadio(int id);

// The two axis dialogs, alike but for their parser and their texts.
enum class AxisDialogKind { Time, Current };

struct AxisDialogTexts {
  const char* resource;      // the dialog's name
  const char* caption;       // its title, also the caption of its warning box
  const char* quantity;      // the label naming the axis
  const char* unitHint;      // the units its parser accepts
  const char* invalidValue;  // the warning when OK refuses the pair
};
const AxisDialogTexts& TextsOf(AxisDialogKind kind);

// What an axis dialog edits: the two limit texts (record bytes, as typed) and the axis parsed from
// them.
struct AxisDialogValues {
  std::string minText;
  std::string maxText;
  AxisRange axis;

  friend bool operator==(const AxisDialogValues&, const AxisDialogValues&) = default;
};

// OK in TIME_AXIS / CURRENT_AXIS: the texts cut to 20 characters, exactly as typed otherwise, and
// the axis the dialog's parser makes of them; empty when the parser refuses the pair.
std::optional<AxisDialogValues> AcceptAxisDialog(AxisDialogKind kind, std::string_view minText,
                                                 std::string_view maxText);

// The preview of GRAPH_SETUP, 98 x 90 pixels as the dialog was designed: where it sits in its
// dialog, and the frame at the corner of an image of its own.
inline constexpr CanvasRect kDesignedPreviewRect{136, 38, 234, 128};
inline constexpr CanvasRect kPreviewRect{0, 0, 98, 90};

// Draws the preview of a style into `frame` (98 x 90 pixels): the background in a black frame,
// three grid lines each way in the mark pen, and a sine wave of 30 pixels amplitude and about 94
// pixels period across it in the curve pen.
void DrawStylePreview(Canvas& canvas, const GraphStyle& style, const CanvasRect& frame = kPreviewRect);

}  // namespace quellaris
