// The rules of the graph setup and axis dialogs: the partition box, the mark buttons, OK of the
// axis dialogs and the preview drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "graph/graph_dialog_rules.h"
#include "platform/recording_canvas.h"

namespace quellaris {
namespace {

struct EditIntegerCase {
  const char* text;
  std::int32_t value;
};
void PrintTo(const EditIntegerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// Zero stands for both the number 0 and unreadable text, so a caller cannot tell them apart by the
// value. The hex limit is $7FFFFFFF; $80000000 is one more and reads as 0, not as a negative
// number. The lowest value is written -2147483647 - 1 because 2147483648 does not fit an int
// before the minus is applied.
const EditIntegerCase kEditIntegers[] = {
    {"12", 12},
    {"  12", 12},
    {"+7", 7},
    {"-7", -7},
    {"0012", 12},
    {"$10", 16},
    {"$ff", 255},
    {"$FF", 255},
    {"$7FFFFFFF", 2147483647},
    {"2147483647", 2147483647},
    {"-2147483648", -2147483647 - 1},
    {"000000000000000000000000012", 12},  // leading zeros do not overflow
    // Anything else reads as 0.
    {"", 0},
    {"   ", 0},
    {"-", 0},
    {"+", 0},
    {"$", 0},
    {"12 ", 0},
    {"1 2", 0},
    {"abc", 0},
    {"12a", 0},
    {"1.0", 0},
    {"1e2", 0},
    {"$1g", 0},
    {"-$10", 0},  // the sign belongs to decimal numbers only
    {"$-10", 0},
    {"\t12", 0},  // only blanks are skipped
    {"2147483648", 0},
    {"-2147483649", 0},
    {"$80000000", 0},
    {"99999999999999999999", 0},
};

class EditIntegerTest : public ::testing::TestWithParam<EditIntegerCase> {};

TEST_P(EditIntegerTest, ReadsAsTheBoxReadsIt) {
  EXPECT_EQ(ParseEditInteger(GetParam().text), GetParam().value);
}
INSTANTIATE_TEST_SUITE_P(Texts, EditIntegerTest, ::testing::ValuesIn(kEditIntegers));

struct PartitionCase {
  const char* text;
  std::optional<std::int16_t> parts;
};
void PrintTo(const PartitionCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// An empty optional means the text is refused. The range has to be checked on the full number,
// before it is narrowed: 65538 is 65536 + 2 and would pass as 2 afterwards. In the 21-character
// rows, 18 zeros and 255 are cut to 18 zeros and 25, which gives 25 parts.
const PartitionCase kPartitions[] = {
    {"2", 2},
    {"255", 255},
    {"10", 10},
    {"  12", 12},
    {"$10", 16},
    {"$FF", 255},
    {"+2", 2},
    {"1", std::nullopt},
    {"256", std::nullopt},
    {"0", std::nullopt},
    {"-2", std::nullopt},
    {"65538", std::nullopt},   // 2 when cut to 16 bits
    {"65791", std::nullopt},   // 255 when cut to 16 bits
    {"4294967298", std::nullopt},  // 2 when cut to 32 bits
    {"", std::nullopt},
    {"12 ", std::nullopt},
    {"abc", std::nullopt},
    {"$100", std::nullopt},
    // Only the 20 characters the box holds count: the 21st digit is never read.
    {"00000000000000000012", 12},
    {"000000000000000000123", 12},
    {"000000000000000000255", 25},
    {"00000000000000000010x", 10},  // nor a 21st character that is no digit
};

class PartitionTest : public ::testing::TestWithParam<PartitionCase> {};

TEST_P(PartitionTest, AcceptsTwoTo255) {
  const PartitionCase& c = GetParam();
  EXPECT_EQ(ParseAxisPartition(c.text), c.parts);

  GraphStyle edited;
  // No row asks for 77, so a partition left unchanged by AcceptGraphSetup shows up in the
  // comparison below.
  edited.axisPartition = 77;
  edited.markStyle = kMarkNone;
  edited.curveColour = 0x00123456;
  edited.customColours[3] = 0x00ABCDEF;
  const std::optional<GraphStyle> committed = AcceptGraphSetup(edited, c.text);
  ASSERT_EQ(committed.has_value(), c.parts.has_value());
  if (!committed) return;
  GraphStyle expected = edited;
  expected.axisPartition = *c.parts;
  EXPECT_EQ(*committed, expected);  // everything else is committed as edited
}
INSTANTIATE_TEST_SUITE_P(Texts, PartitionTest, ::testing::ValuesIn(kPartitions));

TEST(MarkRadioTest, EachButtonStandsForOneStoredStyle) {
  // The ids do not map to styles by one simple step: 104 to 106 count down from 2 to 0, while 103
  // jumps to 5. Styles 3 and 4 therefore have no button.
  const std::pair<int, std::int16_t> kButtons[] = {{103, 5}, {104, 2}, {105, 1}, {106, 0}};
  for (const auto& [id, style] : kButtons) {
    EXPECT_EQ(MarkRadioOf(style), id) << style;
    EXPECT_EQ(MarkStyleOfRadio(id), style) << id;
  }
  // 102 and 107 lie just outside the radio buttons; in the dialog they name the mark group box and
  // the Line button.
  EXPECT_EQ(MarkStyleOfRadio(102), std::nullopt);
  EXPECT_EQ(MarkStyleOfRadio(107), std::nullopt);
}

TEST(MarkRadioTest, AStoredStyleOutsideTheButtonsChecksNoneAndOkKeepsIt) {
  // 3 and 4 lie in the gap between the buttons' styles, 6 and -1 just outside them, and 32767 is
  // the largest std::int16_t.
  for (std::int16_t stored : {std::int16_t{3}, std::int16_t{4}, std::int16_t{6}, std::int16_t{-1},
                              std::int16_t{32767}}) {
    EXPECT_EQ(MarkRadioOf(stored), std::nullopt) << stored;
    GraphStyle edited;
    edited.markStyle = stored;
    const std::optional<GraphStyle> committed = AcceptGraphSetup(edited, "10");
    ASSERT_TRUE(committed.has_value());
    EXPECT_EQ(committed->markStyle, stored);
  }
}

// One pair of dialog texts and the verdict on it. lo and hi are in seconds or amperes, and a
// refused row leaves them at 0 because the test returns before it reads them.
struct AxisCase {
  AxisDialogKind kind;
  const char* min;
  const char* max;
  bool ok;
  long double lo = 0;
  long double hi = 0;
};
void PrintTo(const AxisCase& c, std::ostream* os) {
  *os << (c.kind == AxisDialogKind::Time ? "time " : "current ") << '"' << c.min << "\" .. \"" << c.max << '"';
}

// A unit after the maximum holds for the minimum too: -1 with 1 uA gives -1e-6 to 1e-6 A. That is
// why 1 with 1 mA is refused, as both limits are then 1 mA.
const AxisCase kAxes[] = {
    {AxisDialogKind::Time, "0", "100 s", true, 0, 100},
    {AxisDialogKind::Time, "  0", "2 min ", true, 0, 120},  // kept as typed, blanks and all
    {AxisDialogKind::Time, "0", "0 s", false},               // equal limits
    {AxisDialogKind::Time, "0", "1 uA", false},              // a current's unit
    {AxisDialogKind::Time, "", "", false},
    {AxisDialogKind::Current, "-1", "1 uA", true, -1e-6L, 1e-6L},
    {AxisDialogKind::Current, "-1", "1 s", false},
    {AxisDialogKind::Current, "1", "1 mA", false},
};

class AxisDialogTest : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisDialogTest, OkTakesWhatItsParserTakes) {
  const AxisCase& c = GetParam();
  // The dialog rule is checked against the parser itself, so the two cannot disagree on a row
  // without a failure; ok and the limits then pin down the parser's own answer.
  const std::optional<AxisDialogValues> accepted = AcceptAxisDialog(c.kind, c.min, c.max);
  const std::optional<AxisRange> parsed =
      c.kind == AxisDialogKind::Time ? ParseTimeAxis(c.min, c.max) : ParseCurrentAxis(c.min, c.max);
  ASSERT_EQ(accepted.has_value(), c.ok);
  ASSERT_EQ(parsed.has_value(), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(accepted->minText, c.min);
  EXPECT_EQ(accepted->maxText, c.max);
  EXPECT_EQ(accepted->axis, *parsed);
  // 1e-6 has no exact binary form, hence the tolerance; 1e-12 is a millionth of that limit.
  EXPECT_NEAR(static_cast<double>(accepted->axis.minimum.Value()), static_cast<double>(c.lo), 1e-12);
  EXPECT_NEAR(static_cast<double>(accepted->axis.maximum.Value()), static_cast<double>(c.hi), 1e-9);
}
INSTANTIATE_TEST_SUITE_P(Pairs, AxisDialogTest, ::testing::ValuesIn(kAxes));

// Plain tests can share this name with the parameterised suite, because GoogleTest registers the
// latter as Pairs/AxisDialogTest.
TEST(AxisDialogTest, TextsAreCutToTwentyCharacters) {
  // The edit boxes hold 20 characters: what lies beyond is neither parsed nor committed.
  const std::optional<AxisDialogValues> accepted =
      AcceptAxisDialog(AxisDialogKind::Time, "0                    junk", "100 s               junk");
  ASSERT_TRUE(accepted.has_value());
  // One digit and 19 blanks make 20 characters. The blanks stay, since the texts are cut but not
  // trimmed.
  EXPECT_EQ(accepted->minText, std::string("0") + std::string(19, ' '));
  EXPECT_EQ(accepted->maxText, std::string("100 s") + std::string(15, ' '));
}

TEST(AxisDialogTest, EachDialogHasItsOwnTexts) {
  const AxisDialogTexts& time = TextsOf(AxisDialogKind::Time);
  const AxisDialogTexts& current = TextsOf(AxisDialogKind::Current);
  EXPECT_STREQ(time.resource, "TIME_AXIS");
  EXPECT_STREQ(time.caption, "Time axis");
  EXPECT_STREQ(time.unitHint, "[ms,s,min,h]");
  EXPECT_STREQ(time.invalidValue, "Invalid value of time");
  EXPECT_STREQ(current.resource, "CURRENT_AXIS");
  EXPECT_STREQ(current.caption, "Current axis");
  EXPECT_STREQ(current.unitHint, "[pA,nA,uA,mA,A]");
  EXPECT_STREQ(current.invalidValue, "Invalid value of current");
}

// ---- the preview --------------------------------------------------------------------------------

GraphStyle PreviewStyle() {
  GraphStyle style;
  style.markStyle = kMarkDash;
  // Stored colours are 0x00BBGGRR, so this is pure red. The curve, mark and background colours
  // differ, which lets the tests tell the curve from the grid by the pen colour.
  style.curveColour = 0x000000FF;
  style.markColour = 0x00008000;
  style.backgroundColour = 0x00E0FFFF;
  return style;
}

TEST(StylePreviewTest, FrameAndGridSitWhereTheDialogWasDesigned) {
  RecordingCanvas canvas;
  const GraphStyle style = PreviewStyle();
  DrawStylePreview(canvas, style, kDesignedPreviewRect);

  const std::vector<CanvasCall> frames = canvas.CallsOf(CanvasOp::Rectangle);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].rect, kDesignedPreviewRect);
  EXPECT_EQ(frames[0].state.pen, (Pen{PenStyle::Solid, 1, 0x00000000}));
  EXPECT_EQ(frames[0].state.brush, (Brush{style.backgroundColour, false}));

  const Pen mark{PenStyle::Dash, 1, style.markColour};
  // The lines span x 137 to 233 and y 39 to 127, which is 96 by 88. Quarters of that are 24 and
  // 22: 137 + 24 = 161 and 39 + 22 = 61, and so on.
  EXPECT_EQ(canvas.HorizontalLinesWith(mark), (std::vector<int>{61, 83, 105}));
  EXPECT_EQ(canvas.VerticalLinesWith(mark), (std::vector<int>{161, 185, 209}));
  for (const CanvasSegment& s : canvas.Segments()) {
    if (!(s.state.pen == mark)) continue;
    if (s.horizontal()) {
      EXPECT_EQ(s.x0, 137);
      EXPECT_EQ(s.x1, 233);
    } else {
      EXPECT_EQ(s.y0, 39);
      EXPECT_EQ(s.y1, 127);
    }
    // The gaps of a dashed grid show the background.
    EXPECT_EQ(s.state.bkColour, style.backgroundColour);
  }
}

TEST(StylePreviewTest, TheCurveIsASineWaveAcrossTheFrame) {
  RecordingCanvas canvas;
  const GraphStyle style = PreviewStyle();
  DrawStylePreview(canvas, style, kDesignedPreviewRect);
  const Pen curve{PenStyle::Solid, 1, style.curveColour};
  std::vector<CanvasSegment> wave;
  for (const CanvasSegment& s : canvas.Segments()) {
    if (s.state.pen == curve) wave.push_back(s);
  }
  // There are 97 segments for 96 steps because the first one starts and ends at the same point,
  // (137, 83).
  ASSERT_EQ(wave.size(), 97u);
  EXPECT_EQ(wave.front().x0, 137);
  EXPECT_EQ(wave.front().y0, 83);
  for (int i = 0; i <= 96; ++i) {
    EXPECT_EQ(wave[i].x1, 137 + i);
    // Rows grow downwards, so a positive sine is subtracted. At i = 24, sin(1.6) * 30 is 29.99 and
    // rounds to 30, which puts the crest on row 53; at i = 71 the trough lies on row 113.
    EXPECT_EQ(wave[i].y1, 83 - static_cast<int>(std::lround(std::sin(i / 15.0) * 30.0))) << i;
  }
  EXPECT_EQ(wave[24].y1, 83 - 30);  // the crest, near a quarter period (23.6 pixels)
  EXPECT_EQ(wave[71].y1, 83 + 30);  // the trough
}

TEST(StylePreviewTest, AnImageOfItsOwnGetsTheSameDrawingAtItsCorner) {
  RecordingCanvas designed;
  RecordingCanvas own;
  DrawStylePreview(designed, PreviewStyle(), kDesignedPreviewRect);
  DrawStylePreview(own, PreviewStyle());
  const std::vector<CanvasSegment> a = designed.Segments();
  const std::vector<CanvasSegment> b = own.Segments();
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x0 - 136, b[i].x0);
    EXPECT_EQ(a[i].y1 - 38, b[i].y1);
  }
  EXPECT_EQ(own.CallsOf(CanvasOp::Rectangle).at(0).rect, (CanvasRect{0, 0, 98, 90}));
}

TEST(StylePreviewTest, TheMarkPenFollowsTheStoredStyle) {
  struct Case {
    std::int16_t markStyle;
    PenStyle pen;
  };
  // 9 is none of the named styles listed here and is drawn solid.
  const Case kCases[] = {{kMarkNone, PenStyle::Null}, {kMarkDots, PenStyle::Dot}, {kMarkDash, PenStyle::Dash},
                         {kMarkSolid, PenStyle::Solid}, {9, PenStyle::Solid}};
  for (const Case& c : kCases) {
    GraphStyle style = PreviewStyle();
    style.markStyle = c.markStyle;
    RecordingCanvas canvas;
    DrawStylePreview(canvas, style);
    // Three lines are recorded even for kMarkNone: they are drawn with a null pen, not skipped.
    EXPECT_EQ(canvas.HorizontalLinesWith(Pen{c.pen, 1, style.markColour}).size(), 3u) << c.markStyle;
  }
}

}  // namespace
}  // namespace quellaris
