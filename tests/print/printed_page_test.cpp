#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "graph/graph_test_values.h"
#include "platform/recording_canvas.h"
#include "print/printed_page.h"

namespace quellaris {

namespace {

using testing::CurrentAxis;
using testing::TimeAxis;

// With the default layout at 300 dpi the frame is (236, 118, 2126, 2953): 1890 wide, 2835 high,
// so the tick steps are 189 and 141.75 pixels, the text step 67.5, the ticks 11 pixels long.
constexpr CanvasRect kFrame{236, 118, 2126, 2953};
constexpr int kHeader = 354;
constexpr int kMiddle = 1535;
constexpr int kTick = 11;
constexpr CanvasColour kRed = 0x000000FF;
// 0.2 mm at 300 dpi is 2.36 pixels: the lines are 3 wide.
const Pen kBlackPen{PenStyle::Solid, 3, 0};
const Pen kCurvePen{PenStyle::Solid, 3, kRed};

DataPoint Sample(long double time, long double current) {
  return {Real48::FromValueOrZero(time), Real48::FromValueOrZero(current)};
}

// One page to print: the default layout, method and axes, untitled, at 300 dpi, curve in red.
struct Page {
  std::vector<DataPoint> points;
  PrintPageInput input;

  Page() {
    input.method = MethodRecord::Defaults();
    input.timeAxis = TimeAxis("0", "100 s");
    input.currentAxis = CurrentAxis("-1", "1 uA");
    input.layout.printLineColour = kRed;
  }
  RecordingCanvas Draw() {
    input.points = points;
    RecordingCanvas canvas;
    DrawPrintPage(canvas, input);
    return canvas;
  }
};

std::vector<CanvasSegment> SegmentsWith(const RecordingCanvas& canvas, const Pen& pen) {
  std::vector<CanvasSegment> out;
  for (const CanvasSegment& s : canvas.Segments()) {
    if (s.state.pen == pen) out.push_back(s);
  }
  return out;
}

// The rows of the horizontal ticks drawn from the frame's left edge into the frame.
std::vector<int> LeftTickRows(const RecordingCanvas& canvas) {
  std::vector<int> rows;
  for (const CanvasSegment& s : SegmentsWith(canvas, kBlackPen)) {
    if (s.x0 == kFrame.left && s.x1 == kFrame.left + kTick && s.y0 == s.y1) rows.push_back(s.y0);
  }
  return rows;
}

// The columns of the vertical ticks drawn down from the middle line.
std::vector<int> MiddleTickColumns(const RecordingCanvas& canvas) {
  std::vector<int> columns;
  for (const CanvasSegment& s : SegmentsWith(canvas, kBlackPen)) {
    if (s.y0 == kMiddle && s.y1 == kMiddle + kTick && s.x0 == s.x1) columns.push_back(s.x0);
  }
  return columns;
}

bool Has(const std::vector<CanvasSegment>& segments, int x0, int y0, int x1, int y1) {
  return std::any_of(segments.begin(), segments.end(), [&](const CanvasSegment& s) {
    return s.x0 == x0 && s.y0 == y0 && s.x1 == x1 && s.y1 == y1;
  });
}

TEST(PrintFrameTest, FollowsTheLayoutAtTheDeviceResolution) {
  struct Case {
    int dpiX, dpiY;
    CanvasRect frame;
    int header, middle;
  };
  const Case cases[] = {
      {300, 300, kFrame, kHeader, kMiddle},
      // px = 28.3465: L = Round(56.69), T = Round(28.35), R = Round(510.24), B = Round(708.66).
      {72, 72, {57, 28, 510, 709}, 28 + 681 / 12, (28 + 709) / 2},
      // Different resolutions across and down: 600 dpi across, 300 down.
      {600, 300, {472, 118, 4252, 2953}, kHeader, kMiddle},
  };
  for (const Case& c : cases) {
    const CanvasRect frame = PrintFrameRect(PageLayout{}, c.dpiX, c.dpiY);
    EXPECT_EQ(frame, c.frame) << c.dpiX << " x " << c.dpiY;
    EXPECT_EQ(PrintHeaderLine(frame), c.header);
    EXPECT_EQ(PrintMiddleLine(frame), c.middle);
  }
}

TEST(PrintFrameTest, WildLayoutsStayInsideTheCoordinateLimits) {
  PageLayout layout;
  layout.marginLeft = Real48::FromValueOrZero(-1e30L);
  layout.frameWidth = Real48::FromValueOrZero(1e35L);
  layout.marginTop = Real48::FromValueOrZero(1e30L);
  layout.frameHeight = Real48::FromValueOrZero(-1e35L);
  const CanvasRect frame = PrintFrameRect(layout, 2400, 2400);
  EXPECT_EQ(frame, (CanvasRect{-32000, 32000, 32000, -32000}));
  // A frame the wrong way round still draws (no tick loop runs away) and the curve maps.
  Page page;
  page.input.layout = layout;
  page.points = {Sample(0, 0), Sample(50, 1e-6L)};
  const RecordingCanvas canvas = page.Draw();
  for (const CanvasCall& c : canvas.CallsOf(CanvasOp::LineTo)) {
    EXPECT_LE(std::abs(c.x), 32000);
    EXPECT_LE(std::abs(c.y), 32000);
  }
}

TEST(PrintPageTest, AnExperimentWithoutPointsHasFrameTicksAndTextsButNoCurve) {
  Page page;
  const RecordingCanvas canvas = page.Draw();
  const std::vector<CanvasCall> rects = canvas.CallsOf(CanvasOp::Rectangle);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0].rect, kFrame);
  EXPECT_EQ(rects[0].state.pen, kBlackPen);
  const std::vector<CanvasSegment> black = SegmentsWith(canvas, kBlackPen);
  EXPECT_TRUE(Has(black, kFrame.left, kHeader, kFrame.right, kHeader));
  EXPECT_TRUE(Has(black, kFrame.right, kMiddle, kFrame.left, kMiddle));
  // Four edges of ten ticks and the ten crossing the current zero line.
  EXPECT_EQ(black.size(), 2u + 1u + 50u);
  EXPECT_EQ(canvas.CallsOf(CanvasOp::DrawText).size(), 1u + kPrintLines);
  EXPECT_TRUE(SegmentsWith(canvas, kCurvePen).empty());
  for (const CanvasCall& c : canvas.calls()) {
    if (c.op == CanvasOp::MoveTo || c.op == CanvasOp::LineTo) {
      EXPECT_EQ(c.state.pen, kBlackPen);
    }
  }
  EXPECT_EQ(canvas.calls().back().op, CanvasOp::ResetClip);
}

TEST(PrintPageTest, TheCurveJoinsTheSamplesInsideTheGraphBand) {
  Page page;
  // sx = 18.9 pixels per second, sy = 708.75 pixels per microampere.
  page.points = {Sample(0, 0), Sample(50, 0.5e-6L), Sample(100, -1e-6L)};
  const RecordingCanvas canvas = page.Draw();
  const std::vector<CanvasSegment> curve = SegmentsWith(canvas, kCurvePen);
  ASSERT_EQ(curve.size(), 2u);
  // y = 2953 - Round(708.75) = 2244 for 0 A (708.75 rounds up), 2953 - Round(1063.125) for 0.5 uA.
  EXPECT_TRUE(Has(curve, 236, 2244, 236 + 945, 2953 - 1063));
  EXPECT_TRUE(Has(curve, 236 + 945, 2953 - 1063, 2126, 2953));
  ASSERT_TRUE(curve[0].state.clip.has_value());
  EXPECT_EQ(*curve[0].state.clip, (CanvasRect{kFrame.left, kMiddle, kFrame.right, kFrame.bottom}));
}

TEST(PrintPageTest, SelectionPrintsTheCurveAlone) {
  Page page;
  page.input.selection = true;
  page.points = {Sample(0, 0), Sample(50, 0.5e-6L), Sample(100, -1e-6L)};
  const RecordingCanvas canvas = page.Draw();
  EXPECT_TRUE(canvas.CallsOf(CanvasOp::Rectangle).empty());
  EXPECT_TRUE(canvas.CallsOf(CanvasOp::DrawText).empty());
  EXPECT_TRUE(canvas.CallsOf(CanvasOp::SelectFont).empty());
  const std::vector<CanvasSegment> all = canvas.Segments();
  ASSERT_EQ(all.size(), 2u);
  for (const CanvasSegment& s : all) {
    EXPECT_EQ(s.state.pen, kCurvePen);
    ASSERT_TRUE(s.state.clip.has_value());
    EXPECT_EQ(*s.state.clip, (CanvasRect{kFrame.left, kMiddle, kFrame.right, kFrame.bottom}));
  }
  // The same place on the page as when everything is printed.
  Page whole;
  whole.points = page.points;
  const std::vector<CanvasSegment> curve = SegmentsWith(whole.Draw(), kCurvePen);
  ASSERT_EQ(curve.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(curve[i].x0, all[i].x0);
    EXPECT_EQ(curve[i].y1, all[i].y1);
  }
}

TEST(PrintZeroLinesTest, ACurrentAxisAcrossZeroHasItsLineAndTicksCountedFromIt) {
  Page page;  // -1 .. 1 uA
  const RecordingCanvas canvas = page.Draw();
  // y0 = 2953 + Round(-1e-6 * 0.5 * 2835 / 2e-6) = 2953 - 709; the ticks start at the first
  // Round(2244 + k * 141.75) beyond the bottom, 3094 (k = 6: 3094.5 rounds to even).
  const int y0 = 2244;
  EXPECT_EQ(canvas.HorizontalLinesWith(kBlackPen).size(), 2u + 1u + 20u);
  const std::vector<CanvasSegment> black = SegmentsWith(canvas, kBlackPen);
  EXPECT_TRUE(Has(black, kFrame.left, y0, kFrame.right, y0));
  EXPECT_EQ(LeftTickRows(canvas), (std::vector<int>{2952, 2810, 2669, 2527, 2385, 2244, 2102, 1960, 1818, 1676}));
  // The time ticks cross the zero line.
  for (int x : MiddleTickColumns(canvas)) EXPECT_TRUE(Has(black, x, y0 - kTick, x, y0 + kTick)) << x;
}

TEST(PrintZeroLinesTest, ACurrentAxisFromZeroHasNoLineAndTicksFromTheBottom) {
  Page page;
  page.input.currentAxis = CurrentAxis("0", "1 uA");
  const RecordingCanvas canvas = page.Draw();
  // Round(k * 141.75) from the bottom edge: 283.5 and 1417.5 round to even.
  EXPECT_EQ(LeftTickRows(canvas), (std::vector<int>{2811, 2669, 2528, 2386, 2244, 2103, 1961, 1819, 1677, 1535}));
  // Header and middle lines and the twenty ticks at the edges: no zero line, no crossing ticks.
  EXPECT_EQ(canvas.HorizontalLinesWith(kBlackPen).size(), 2u + 20u);
  EXPECT_EQ(SegmentsWith(canvas, kBlackPen).size(), 2u + 40u);
}

TEST(PrintZeroLinesTest, ATimeAxisAcrossZeroHasItsLineAndTicksCountedFromIt) {
  Page page;
  page.input.timeAxis = TimeAxis("-10 s", "90 s");
  page.input.currentAxis = CurrentAxis("0", "1 uA");
  const RecordingCanvas canvas = page.Draw();
  // x0 = 236 - Round(-10 * 1890 / 100) = 425; the ticks start at 425 + 10 * 189 = 2315.
  const int x0 = 425;
  const std::vector<CanvasSegment> black = SegmentsWith(canvas, kBlackPen);
  EXPECT_TRUE(Has(black, x0, kFrame.bottom, x0, kMiddle));
  EXPECT_EQ(MiddleTickColumns(canvas), (std::vector<int>{2126, 1937, 1748, 1559, 1370, 1181, 992, 803, 614, 425}));
  for (int y : LeftTickRows(canvas)) EXPECT_TRUE(Has(black, x0 - kTick, y, x0 + kTick, y)) << y;
  EXPECT_EQ(canvas.VerticalLinesWith(kBlackPen).size(), 1u + 20u);
}

TEST(PrintZeroLinesTest, ATimeAxisFromZeroHasNoLineAndTicksFromTheRightEdge) {
  Page page;
  const RecordingCanvas canvas = page.Draw();
  EXPECT_EQ(MiddleTickColumns(canvas), (std::vector<int>{1937, 1748, 1559, 1370, 1181, 992, 803, 614, 425, 236}));
  EXPECT_EQ(canvas.VerticalLinesWith(kBlackPen).size(), 20u + 10u);
}

struct LineCase {
  int n;
  const char* text;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << "line " << c.n; }

class PrintLineTextTest : public ::testing::TestWithParam<LineCase> {};

// A method whose every text differs, titled as a file in a directory.
PrintPageInput TextSource() {
  PrintPageInput page;
  page.method = MethodRecord::Defaults();
  MethodRecord& m = page.method;
  const char* lines[] = {"2026.01.02", "9:05:03", "Ferrocyanide", "A. Volta", "c4", "c5", "", "c7", "c8", "c9 \xE9"};
  for (std::size_t i = 0; i < kDescriptionLines; ++i) m.description[i].Set(lines[i]);
  m.potentialText.Set("-250 mV");
  m.period = Real48::FromValueOrZero(0.0125L);
  m.timeMinText.Set("1 min");
  m.timeMaxText.Set("2 min");
  m.currentMinText.Set("-3");
  m.currentMaxText.Set("3 mA");
  page.untitled = false;
  page.filePath = "/home/someone/data/a.qls";
  return page;
}

const LineCase kLines[] = {
    {0, "File:      a.qls"},
    {1, "Date:      2026.01.02"},
    {2, "Time:      9:05:03"},
    {3, "Name:      Ferrocyanide"},
    {4, "Operator:  A. Volta"},
    {5, "c4"},
    {6, "c5"},
    {7, ""},
    {8, "c7"},
    {9, "c8"},
    {10, "c9 \xE9"},
    {11, "Potential: -250 mV"},
    {12, "Period:    12.5 ms"},
    {13, "X Axis:    1 min .. 2 min"},
    {14, "Y Axis:    -3 .. 3 mA"},
    {15, ""},
    {-1, ""},
};

TEST_P(PrintLineTextTest, GivesTheLine) { EXPECT_EQ(PrintLineText(TextSource(), GetParam().n), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Lines, PrintLineTextTest, ::testing::ValuesIn(kLines));

TEST(PrintTextsTest, FileLineNamesOnlyATitledFile) {
  PrintPageInput page = TextSource();
  page.untitled = true;
  EXPECT_EQ(PrintLineText(page, 0), "File:");
  page.untitled = false;
  page.filePath = "a.qls";
  EXPECT_EQ(PrintLineText(page, 0), "File:      a.qls");
  // A file name in UTF-8 is printed as the record bytes the canvas draws.
  page.filePath = "/lab/data/d\xC3\xBCnn.qls";
  EXPECT_EQ(PrintLineText(page, 0), "File:      d\xFCnn.qls");
}

TEST(PrintTextsTest, TitleAndLinesArePlacedInTheFrameInThePrintFont) {
  Page page;
  page.input.layout.printTextColour = 0x00123456;
  const RecordingCanvas canvas = page.Draw();
  const std::vector<CanvasCall> texts = canvas.CallsOf(CanvasOp::DrawText);
  ASSERT_EQ(texts.size(), 1u + kPrintLines);
  EXPECT_EQ(texts[0].text, "Quellaris");
  EXPECT_EQ(texts[0].rect, (CanvasRect{kFrame.left, kFrame.top, kFrame.right, kHeader}));
  EXPECT_EQ(texts[0].align, TextAlign::Centre);
  EXPECT_EQ(texts[0].vertical, TextVertical::Centre);
  // x = 236 + 1890 div 30; line n at 118 + Round(67.5 * (n + 5)), ties to even.
  const int rows[] = {456, 523, 590, 658, 726};
  for (int n = 0; n < kPrintLines; ++n) {
    const CanvasCall& line = texts[static_cast<std::size_t>(n) + 1];
    EXPECT_EQ(line.text, PrintLineText(page.input, n));
    EXPECT_EQ(line.rect.left, 299);
    if (n < 5) {
      EXPECT_EQ(line.rect.top, rows[n]) << n;
    }
    EXPECT_EQ(line.align, TextAlign::Left);
    EXPECT_EQ(line.vertical, TextVertical::Top);
    ASSERT_TRUE(line.state.clip.has_value());
    EXPECT_EQ(*line.state.clip, kFrame);
  }
  EXPECT_EQ(texts.back().rect.top, 118 + 1282);  // Round(67.5 * 19) = Round(1282.5), to even
  for (const CanvasCall& t : texts) {
    EXPECT_EQ(t.state.textColour, 0x00123456u);
    ASSERT_TRUE(t.state.font.has_value());
    EXPECT_EQ(t.state.font->height, 36);
    EXPECT_EQ(t.state.font->faceName, "Times New Roman");
  }
}

TEST(PrintFontTest, HeightScalesWithTheResolutionTheRestAsStored) {
  struct Case {
    std::int16_t height;
    int dpiY;
    int expected;
  };
  const Case cases[] = {
      {12, 300, 36}, {12, 600, 72}, {12, 96, 12},  // 11.52
      {10, 150, 15}, {-10, 300, -30}, {0, 300, 0},
      {25, 50, 12},  // 12.5 rounds to even
  };
  for (const Case& c : cases) {
    LogFont font;
    font.height = c.height;
    EXPECT_EQ(PrintFont(font, c.dpiY).height, c.expected) << c.height << " at " << c.dpiY;
  }
  LogFont font;
  font.weight = 700;
  font.italic = 1;
  font.underline = 1;
  font.strikeOut = 1;
  font.width = 9;
  font.pitchAndFamily = 0x31;
  font.faceName.Set("Courier New");
  const CanvasFont made = PrintFont(font, 300);
  EXPECT_EQ(made.weight, 700);
  EXPECT_TRUE(made.italic && made.underline && made.strikeOut);
  EXPECT_EQ(made.width, 9);
  EXPECT_EQ(made.pitchAndFamily, 0x31);
  EXPECT_EQ(made.faceName, "Courier New");
}

// The straight line through a segment, y = slope * x + offset, for segments that are not vertical.
struct LineThrough {
  long double slope;
  long double offset;
};
LineThrough Through(const CanvasSegment& s) {
  const long double slope = static_cast<long double>(s.y1 - s.y0) / (s.x1 - s.x0);
  return {slope, s.y0 - slope * s.x0};
}

TEST(PrintCurveTest, SamplesFarOutsideMakeNoStrayLines) {
  Page page;
  // Samples on the pixel line y = x + 3300, which passes left of and below the graph band. Limited
  // one by one to +-32000 they would become (-32000, -32000) and (32000, 32000), a diagonal right
  // through the band. x = 236 + 18.9 t, y = 2953 - 708.75e6 (i + 1e-6).
  const auto at = [](long double x) {
    const long double y = x + 3300;
    return Sample((x - 236) / 18.9L, (2953 - y) / 708.75e6L - 1e-6L);
  };
  page.points = {at(-1e7L), at(1e7L)};
  const std::vector<CanvasSegment> curve = SegmentsWith(page.Draw(), kCurvePen);
  ASSERT_EQ(curve.size(), 1u);
  const CanvasSegment& s = curve[0];
  for (int v : {s.x0, s.y0, s.x1, s.y1}) EXPECT_LE(std::abs(v), 32000);
  const LineThrough line = Through(s);
  EXPECT_NEAR(static_cast<double>(line.slope), 1.0, 1e-3);
  EXPECT_NEAR(static_cast<double>(line.offset), 3300.0, 3.0);
}

TEST(PrintCurveTest, ASegmentLeavingTheLimitsKeepsItsDirection) {
  Page page;
  // From (1181, 2244) towards a current of 1 mA, 1000 times the axis: the line rises 709459
  // pixels over 18.9 columns and leaves the limits at row -32000 about one column to the right.
  page.points = {Sample(50, 0), Sample(51, 1e-3L), Sample(52, 0), Sample(53, 0)};
  const std::vector<CanvasSegment> curve = SegmentsWith(page.Draw(), kCurvePen);
  ASSERT_EQ(curve.size(), 3u);
  EXPECT_EQ(curve[0].x0, 1181);
  EXPECT_EQ(curve[0].y0, 2244);
  EXPECT_EQ(curve[0].y1, -32000);
  EXPECT_NEAR(curve[0].x1, 1182, 1);
  // Back from beyond the limits, entering where the true line does, then on as usual.
  EXPECT_EQ(curve[1].y0, -32000);
  EXPECT_NEAR(curve[1].x0, 1218, 1);
  EXPECT_EQ(curve[1].x1, 1219);  // Round(236 + 18.9 * 52) = Round(1218.8)
  EXPECT_EQ(curve[1].y1, 2244);
  EXPECT_EQ(curve[2].x0, 1219);
  EXPECT_EQ(curve[2].x1, 1238);
}

TEST(PrintCurveTest, HugeValuesNeitherOverflowNorDraw) {
  Page page;
  page.points = {Sample(1e38L, -1e38L), Sample(-1e38L, 1e38L), Sample(1e38L, 1e38L), Sample(50, 0),
                 Sample(60, 0)};
  const RecordingCanvas canvas = page.Draw();
  for (const CanvasCall& c : canvas.calls()) {
    if (c.op != CanvasOp::MoveTo && c.op != CanvasOp::LineTo) continue;
    EXPECT_LE(std::abs(c.x), 32000);
    EXPECT_LE(std::abs(c.y), 32000);
  }
  // The last two samples are inside and joined as usual.
  const std::vector<CanvasSegment> curve = SegmentsWith(canvas, kCurvePen);
  ASSERT_FALSE(curve.empty());
  EXPECT_TRUE(Has(curve, 1181, 2244, 1370, 2244));
}

}  // namespace

// A printed line is at least 0.2 mm wide at every resolution, and at least one pixel.
TEST(PrintLineWidth, IsAtLeastATenthOfAMillimetreTwice) {
  const std::pair<int, int> kWidths[] = {{0, 1}, {72, 1}, {127, 1}, {128, 2}, {300, 3}, {600, 5}, {1200, 10}};
  for (const auto& [dpi, width] : kWidths) {
    EXPECT_EQ(PrintLineWidth(dpi), width) << dpi << " dpi";
    EXPECT_GE(PrintLineWidth(dpi) * 254, 2 * dpi) << dpi << " dpi";
  }
}

}  // namespace quellaris
