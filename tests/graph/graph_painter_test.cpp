#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "graph/graph_painter.h"
#include "graph/plot_geometry.h"
#include "platform/recording_canvas.h"
#include "support/parsed_into.h"
#include "graph_test_values.h"

namespace quellaris {

using testing::Into;

void PrintTo(TextVertical v, std::ostream* os) { *os << (v == TextVertical::Top ? "Top" : "Centre"); }

namespace {

// The plot rectangle of a 1000 x 600 client: 910 pixels wide, 505 high, so the default grid steps
// are 91 and 50.5 pixels (exact binary fractions) and rounding ties are visible.
constexpr CanvasRect kPlot{70, 70, 980, 575};
constexpr CanvasColour kMark = 0x00808080;
const Pen kZeroPen{PenStyle::Solid, 1, kMark};
const Pen kGridPen{PenStyle::Dot, 1, kMark};

using testing::CurrentAxis;
using testing::TimeAxis;

// One graph to draw: the default method, style and axes unless a test changes them.
struct Graph {
  AxisRange time = TimeAxis("0", "100 s");
  AxisRange current = CurrentAxis("-1", "1 uA");
  MethodRecord method = MethodRecord::Defaults();
  GraphStyle style;
  CanvasRect plot = kPlot;

  GraphScene Scene() const {
    return {.timeAxis = &time, .currentAxis = &current, .method = &method, .style = &style, .plotRect = plot,
            .system = {}};
  }
};

// The calls made after the curve's clip was set.
std::vector<CanvasCall> CallsAfterClip(const RecordingCanvas& canvas) {
  std::vector<CanvasCall> out;
  bool clipped = false;
  for (const CanvasCall& c : canvas.calls()) {
    if (clipped) out.push_back(c);
    if (c.op == CanvasOp::IntersectClipRect) clipped = true;
  }
  return out;
}

TEST(PlotRectTest, LeavesMarginsAndKeepsALeastSize) {
  struct Case {
    int width, height;
    CanvasRect expected;
  };
  const Case cases[] = {
      {1000, 600, {70, 70, 980, 575}},
      {1024, 768, {70, 70, 1004, 743}},
      {121, 106, {70, 70, 101, 81}},
      {120, 105, {70, 70, 100, 80}},
      {119, 104, {70, 70, 100, 80}},
      {0, 0, {70, 70, 100, 80}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlotRectForClient(c.width, c.height), c.expected) << c.width << " x " << c.height;
  }
}

// Zero lines and grid lines for a set of axes, at the pen and position the rules give.
struct FrameCase {
  const char* name;
  const char* timeMin;
  const char* timeMax;
  const char* currentMin;
  const char* currentMax;
  std::optional<int> timeZero;     // column of the vertical zero line
  std::vector<int> verticalGrid;   // in drawing order
  std::optional<int> currentZero;  // row of the horizontal zero line
  std::vector<int> horizontalGrid;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kGridFromLeft{161, 252, 343, 434, 525, 616, 707, 798, 889};
// From the zero row 322 (575 - Round(252.50000000006)) with steps Round(k * 50.5), ties to even.
const std::vector<int> kGridAroundZeroRow{372, 423, 474, 524, 574, 272, 221, 170, 120};

const FrameCase kFrames[] = {
    {"DefaultAxes", "0", "100 s", "-1", "1 uA", std::nullopt, kGridFromLeft, 322, kGridAroundZeroRow},
    // The zero a tenth of the way in: the grid steps back onto the left edge, where no line goes.
    {"TimeFromMinus10", "-10", "90 s", "-1", "1 uA", 161, {252, 343, 434, 525, 616, 707, 798, 889}, 322,
     kGridAroundZeroRow},
    {"TimeFromMinus30", "-30", "70 s", "-1", "1 uA", 343, {434, 525, 616, 707, 798, 889, 252, 161}, 322,
     kGridAroundZeroRow},
    // The zero lies on the right edge: no zero line, and the grid is anchored there.
    {"TimeReversed", "100", "0 s", "-1", "1 uA", std::nullopt, {889, 798, 707, 616, 525, 434, 343, 252, 161}, 322,
     kGridAroundZeroRow},
    // The zero far below the frame: the horizontal grid is anchored at the top.
    {"CurrentAboveZero", "0", "100 s", "1 uA", "2 uA", std::nullopt, kGridFromLeft, std::nullopt,
     {120, 171, 222, 272, 322, 373, 424, 474, 524}},
    {"CurrentBelowZero", "0", "100 s", "-2", "-1 uA", std::nullopt, kGridFromLeft, std::nullopt,
     {120, 171, 222, 272, 322, 373, 424, 474, 524}},
    // The time zero 9.1e9 pixels left of the frame: held inside 32 bits, the grid anchored left.
    {"TimeFarAboveZero", "1e9", "1.0000001e9 s", "-1", "1 uA", std::nullopt, kGridFromLeft, 322, kGridAroundZeroRow},
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, ZeroLinesAndGrid) {
  const FrameCase& c = GetParam();
  Graph g;
  g.time = TimeAxis(c.timeMin, c.timeMax);
  g.current = CurrentAxis(c.currentMin, c.currentMax);
  RecordingCanvas canvas;
  DrawGraphFrame(canvas, g.Scene());

  const std::vector<int> timeZero = canvas.VerticalLinesWith(kZeroPen);
  EXPECT_EQ(timeZero, c.timeZero ? std::vector<int>{*c.timeZero} : std::vector<int>{});
  const std::vector<int> currentZero = canvas.HorizontalLinesWith(kZeroPen);
  EXPECT_EQ(currentZero, c.currentZero ? std::vector<int>{*c.currentZero} : std::vector<int>{});
  EXPECT_EQ(canvas.VerticalLinesWith(kGridPen), c.verticalGrid);
  EXPECT_EQ(canvas.HorizontalLinesWith(kGridPen), c.horizontalGrid);

  // Every line spans the frame from edge to edge, the end point being the far edge.
  for (const CanvasSegment& s : canvas.Segments()) {
    if (s.vertical()) {
      EXPECT_EQ(s.y0, kPlot.top);
      EXPECT_EQ(s.y1, kPlot.bottom);
    } else {
      ASSERT_TRUE(s.horizontal());
      EXPECT_EQ(s.x0, kPlot.left);
      EXPECT_EQ(s.x1, kPlot.right);
    }
    EXPECT_EQ(s.state.bkColour, g.style.backgroundColour);
  }
}

INSTANTIATE_TEST_SUITE_P(Axes, FrameTest, ::testing::ValuesIn(kFrames));

TEST(GraphFrameTest, BandAndFrameBeforeTheLines) {
  Graph g;
  g.style.backgroundColour = 0x00E0F0FF;
  GraphScene scene = g.Scene();
  scene.system.buttonFace = 0x00C8D0D4;
  RecordingCanvas canvas;
  DrawGraphFrame(canvas, scene);

  const std::vector<CanvasCall> rects = canvas.CallsOf(CanvasOp::Rectangle);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0].rect, (CanvasRect{480, 22, 1300, 47}));
  EXPECT_EQ(rects[0].state.brush, (Brush{0x00C8D0D4, false}));
  EXPECT_EQ(rects[0].state.pen, (Pen{PenStyle::Solid, 1, 0}));
  EXPECT_EQ(rects[1].rect, kPlot);
  EXPECT_EQ(rects[1].state.brush, (Brush{0x00E0F0FF, false}));
  EXPECT_EQ(rects[1].state.pen, (Pen{PenStyle::Solid, 1, 0}));

  // Nothing is drawn before the background colour is set, and no line before the frame.
  const auto& calls = canvas.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().op, CanvasOp::SetBkColor);
  EXPECT_EQ(calls.front().colour, 0x00E0F0FF);
  std::size_t frameAt = 0, firstLine = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == CanvasOp::Rectangle) frameAt = i;
    if (calls[i].op == CanvasOp::LineTo && firstLine == 0) firstLine = i;
  }
  EXPECT_LT(frameAt, firstLine);
}

TEST(GraphFrameTest, GridPenFollowsMarkStyle) {
  struct Case {
    std::int16_t markStyle;
    PenStyle expected;
  };
  const Case cases[] = {
      {0, PenStyle::Solid}, {1, PenStyle::Dash}, {2, PenStyle::Dot},    {3, PenStyle::DashDot},
      {4, PenStyle::DashDotDot}, {5, PenStyle::Null}, {6, PenStyle::Solid}, {-1, PenStyle::Solid},
      {32767, PenStyle::Solid},
  };
  for (const Case& c : cases) {
    Graph g;
    g.style.markStyle = c.markStyle;
    RecordingCanvas canvas;
    DrawGraphFrame(canvas, g.Scene());
    const Pen grid{c.expected, 1, kMark};
    EXPECT_EQ(canvas.VerticalLinesWith(grid), kGridFromLeft) << "markStyle " << c.markStyle;
    // A solid grid pen is the zero line's pen: the zero row comes first.
    std::vector<int> rows = kGridAroundZeroRow;
    if (c.expected == PenStyle::Solid) rows.insert(rows.begin(), 322);
    EXPECT_EQ(canvas.HorizontalLinesWith(grid), rows) << "markStyle " << c.markStyle;
  }
}

TEST(GraphFrameTest, NoGridButZeroLinesWithMarkStyle5) {
  Graph g;
  g.style.markStyle = kMarkNone;
  g.time = TimeAxis("-10", "90 s");
  RecordingCanvas canvas;
  DrawGraphFrame(canvas, g.Scene());
  std::vector<CanvasSegment> visible;
  for (const CanvasSegment& s : canvas.Segments()) {
    if (s.state.pen.style != PenStyle::Null) visible.push_back(s);
  }
  ASSERT_EQ(visible.size(), 2u);
  EXPECT_EQ(visible[0].x0, 161);
  EXPECT_TRUE(visible[0].vertical());
  EXPECT_EQ(visible[1].y0, 322);
  EXPECT_TRUE(visible[1].horizontal());
  EXPECT_EQ(visible[0].state.pen, kZeroPen);
  EXPECT_EQ(visible[1].state.pen, kZeroPen);
}

TEST(GraphFrameTest, PartitionOutsideItsRangeCountsAsTen) {
  struct Case {
    std::int16_t partition;
    std::vector<int> verticalGrid;
  };
  const Case cases[] = {
      {0, kGridFromLeft},   {1, kGridFromLeft},  {256, kGridFromLeft}, {1000, kGridFromLeft},
      {-5, kGridFromLeft},  {10, kGridFromLeft}, {2, {525}},           {3, {373, 677}},
  };
  for (const Case& c : cases) {
    Graph g;
    g.style.axisPartition = c.partition;
    RecordingCanvas canvas;
    DrawGraphFrame(canvas, g.Scene());
    EXPECT_EQ(canvas.VerticalLinesWith(kGridPen), c.verticalGrid) << "partition " << c.partition;
  }
  // The finest allowed grid on the smallest frame (30 x 10 pixels into 255 parts) still ends: a step
  // rounds to 0 many times over, drawing on the anchor (even on the left edge), until k * step
  // reaches the far edge.
  Graph fine;
  fine.style.axisPartition = 255;
  fine.plot = PlotRectForClient(0, 0);
  RecordingCanvas canvas;
  DrawGraphFrame(canvas, fine.Scene());
  const std::vector<int> columns = canvas.VerticalLinesWith(kGridPen);
  EXPECT_EQ(columns.size(), 250u);  // Round(k * 30/255) < 30 for k = 1 .. 250
  EXPECT_EQ(columns.front(), 70);
  EXPECT_EQ(columns.back(), 99);
  const std::vector<int> rows = canvas.HorizontalLinesWith(kGridPen);
  EXPECT_EQ(rows.size(), 2 * 114u);  // around the zero row 75, Round(k * 10/255) < 5 for k = 1 .. 114
  EXPECT_EQ(canvas.HorizontalLinesWith(kZeroPen), std::vector<int>{75});
}

TEST(GraphFrameTest, LabelsShowTheTypedTextsPadded) {
  Graph g;
  g.method.timeMinText.Set("0");
  g.method.timeMaxText.Set("2 min");
  g.method.currentMinText.Set("-500");
  g.method.currentMaxText.Set("500 nA");
  GraphScene scene = g.Scene();
  scene.system.window = 0x00F0F0F0;
  scene.system.windowText = 0x00102030;
  RecordingCanvas canvas;
  DrawGraphFrame(canvas, scene);

  struct Label {
    std::string text;
    CanvasRect rect;
    TextAlign align;
  };
  const std::string b13(13, ' ');
  const Label expected[] = {
      {"0" + std::string(14, ' '), {70, 575, 130, 595}, TextAlign::Left},
      {b13 + "2 min", {920, 575, 980, 595}, TextAlign::Right},
      {b13 + "-500", {0, 565, 68, 585}, TextAlign::Right},
      {b13 + "500 nA", {0, 60, 68, 80}, TextAlign::Right},
  };
  const std::vector<CanvasCall> texts = canvas.CallsOf(CanvasOp::DrawText);
  ASSERT_EQ(texts.size(), 4u);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i].text, expected[i].text);
    EXPECT_EQ(texts[i].rect, expected[i].rect);
    EXPECT_EQ(texts[i].align, expected[i].align);
    // Format 0 and DT_RIGHT alone: the text's line starts at the top of the rectangle.
    EXPECT_EQ(texts[i].vertical, TextVertical::Top);
    EXPECT_EQ(texts[i].state.bkColour, 0x00F0F0F0u);
    EXPECT_EQ(texts[i].state.textColour, 0x00102030u);
  }
}

TEST(GraphFrameTest, LabelBytesAreKeptAsTyped) {
  Graph g;
  g.method.timeMaxText.Set(std::string_view("\xB5s 100", 6));  // Windows-1252 micro sign, not UTF-8
  RecordingCanvas canvas;
  DrawGraphFrame(canvas, g.Scene());
  EXPECT_EQ(canvas.CallsOf(CanvasOp::DrawText)[1].text, std::string(13, ' ') + "\xB5s 100");
}

TEST(ScalesTest, StoredAsReal48AndSignedByDirection) {
  Graph g;
  const GraphScales s = ComputeScales(kPlot, g.time, g.current);
  EXPECT_EQ(s.timeScale, *Real48::FromValue(9.1L));
  EXPECT_EQ(s.currentScale, *Real48::FromValue(505.0L / (2 * g.current.maximum.Value())));
  const GraphScales reversed = ComputeScales(kPlot, TimeAxis("100", "0 s"), g.current);
  EXPECT_EQ(reversed.timeScale, *Real48::FromValue(-9.1L));
}

TEST(ScalesTest, AxesThatNeverParsedNeverDivideByZero) {
  Graph g;
  g.time = AxisRange{};
  g.current = AxisRange{};
  RecordingCanvas canvas;
  const GraphScales s = DrawGraphFrame(canvas, g.Scene());
  EXPECT_TRUE(s.timeScale.IsZero());
  EXPECT_TRUE(s.currentScale.IsZero());
  // Both zeros sit on an edge: no zero lines; the grid is anchored at the left and bottom.
  EXPECT_TRUE(canvas.VerticalLinesWith(kZeroPen).empty());
  EXPECT_TRUE(canvas.HorizontalLinesWith(kZeroPen).empty());
  EXPECT_EQ(canvas.VerticalLinesWith(kGridPen), kGridFromLeft);
  EXPECT_EQ(canvas.HorizontalLinesWith(kGridPen), (std::vector<int>{525, 474, 423, 373, 323, 272, 221, 171, 121}));

  const DataPoint points[] = {{*Real48::FromValue(5), *Real48::FromValue(1e-6L)}};
  CurvePlotter plotter(g.Scene(), s);
  EXPECT_EQ(plotter.Map(points[0].time, points[0].current), (PixelPoint{kPlot.left, kPlot.bottom}));
  EXPECT_EQ(TimeAtColumn(kPlot, g.time, 500), 0.0L);
  EXPECT_EQ(CurrentAtRow(kPlot, g.current, 100), 0.0L);
}

TEST(ScalesTest, SpanTooNarrowForAReal48KeepsTheLargest) {
  AxisRange narrow;
  narrow.maximum = *Real48::FromValue(1e-38L);
  const GraphScales s = ComputeScales(kPlot, narrow, narrow);
  EXPECT_EQ(s.timeScale.Value(), Real48Max());
  EXPECT_EQ(s.currentScale.Value(), Real48Max());
}

TEST(MappingTest, SamplesToPixelsClampedToThePixelLimit) {
  struct Case {
    long double time, current;
    PixelPoint expected;
  };
  const Case cases[] = {
      {0, -1e-6L, {70, 575}},
      {100, 1e-6L, {980, 70}},
      {50, 0, {525, 322}},
      {10, 0.5e-6L, {161, 196}},
      {1e5L, 1e-3L, {32000, -32000}},   // a thousand times the maxima
      {-1e5L, -1e-3L, {-32000, 32000}},
      {1e30L, -1e30L, {32000, 32000}},  // far beyond 32 bits
  };
  Graph g;
  const GraphScales s = ComputeScales(kPlot, g.time, g.current);
  for (const Case& c : cases) {
    EXPECT_EQ(MapSample(kPlot, s, g.time.minimum.Value(), g.current.minimum.Value(), c.time, c.current), c.expected)
        << c.time << " s, " << c.current << " A";
  }
}

TEST(MappingTest, RoundsTiesToEven) {
  struct Case {
    long double value;
    int expected;
  };
  const Case cases[] = {{0.5L, 0}, {1.5L, 2}, {2.5L, 2}, {-0.5L, 0}, {-1.5L, -2}, {2.4999L, 2}, {1e12L, 1000000000}};
  for (const Case& c : cases) EXPECT_EQ(RoundToPixel(c.value), c.expected) << c.value;
}

// The curve's mapper gives MapSample's pixels for every sample: ordinary ones, exact half pixels
// (ties to even), products a hair off a half pixel, and values far off the plot.
TEST(MappingTest, CurveMapperGivesMapSamplesPixels) {
  std::mt19937_64 rng(16001);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const auto real = [](long double v) { return *Real48::FromValue(v); };
  struct Axes {
    Real48 timeMinimum, currentMinimum, timeScale, currentScale;
  };
  const Axes axes[] = {
      {real(0), real(-1e-6L), real(9.1L), real(2.525e8L)},
      {real(-3), real(0.25L), real(1), real(-4)},  // scales of whole numbers: many exact ties
      {real(1.5e-3L), real(-7e-9L), real(1.0L + 0x1p-39L), real(3.0e10L)},
  };
  for (const Axes& a : axes) {
    const GraphScales scales{a.timeScale, a.currentScale};
    const SampleMapper map(kPlot, scales, a.timeMinimum, a.currentMinimum);
    const auto expected = [&](const Real48& t, const Real48& i) {
      return MapSample(kPlot, scales, a.timeMinimum.Value(), a.currentMinimum.Value(), t.Value(), i.Value());
    };
    for (int k = 0; k < 100000; ++k) {
      Real48 t, i;
      switch (k % 4) {
        case 0:  // anywhere on and around the plot
          t = real(a.timeMinimum.Value() + unit(rng) * 2000 / a.timeScale.Value());
          i = real(a.currentMinimum.Value() + unit(rng) * 1000 / a.currentScale.Value());
          break;
        case 1:  // on a half pixel, as near as a Real48 gets
        case 2: {
          const long double half = static_cast<int>(unit(rng) * 1000) + 0.5L;
          t = real(a.timeMinimum.Value() + half / a.timeScale.Value());
          i = real(a.currentMinimum.Value() + half / a.currentScale.Value());
          break;
        }
        default:  // far off the plot, where the pixels are held at their limit
          t = real(a.timeMinimum.Value() + unit(rng) * 1e12L / a.timeScale.Value());
          i = real(a.currentMinimum.Value() + unit(rng) * 1e7L / a.currentScale.Value());
      }
      ASSERT_EQ(map(t, i), expected(t, i)) << static_cast<double>(t.Value()) << " " << static_cast<double>(i.Value());
    }
  }
}

TEST(MappingTest, PixelsBackToSamples) {
  Graph g;
  EXPECT_EQ(TimeAtColumn(kPlot, g.time, 70), 0.0L);
  EXPECT_NEAR(static_cast<double>(TimeAtColumn(kPlot, g.time, 525)), 50.0, 1e-12);
  EXPECT_NEAR(static_cast<double>(TimeAtColumn(kPlot, g.time, 980)), 100.0, 1e-12);
  EXPECT_NEAR(static_cast<double>(CurrentAtRow(kPlot, g.current, 575)), -1e-6, 1e-15);
  EXPECT_NEAR(static_cast<double>(CurrentAtRow(kPlot, g.current, 70)), 1e-6, 1e-15);
  EXPECT_NEAR(static_cast<double>(CurrentAtRow(kPlot, g.current, 171)), 0.6e-6, 1e-15);
  // Through the stored scale and back lands within half a pixel.
  const GraphScales s = ComputeScales(kPlot, g.time, g.current);
  for (int x : {70, 123, 500, 979}) {
    const long double t = TimeAtColumn(kPlot, g.time, x);
    EXPECT_EQ(MapSample(kPlot, s, 0, g.current.minimum.Value(), t, 0).x, x);
  }
}

TEST(CurveTest, OnePolylineInsideTheClipThenTheClipIsLifted) {
  Graph g;
  g.style.curveColour = 0x00123456;
  std::vector<DataPoint> points;
  for (int k = 0; k <= 100; ++k) {
    points.push_back({*Real48::FromValue(k), *Real48::FromValue((k % 7 - 3) * 0.3e-6L)});
  }
  RecordingCanvas canvas;
  const GraphScales s = Paint(canvas, g.Scene(), points);
  EXPECT_EQ(s, ComputeScales(kPlot, g.time, g.current));

  const std::vector<CanvasCall> after = CallsAfterClip(canvas);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(canvas.CallsOf(CanvasOp::IntersectClipRect).at(0).rect, kPlot);
  EXPECT_EQ(after.front().op, CanvasOp::SelectPen);
  EXPECT_EQ(after.front().pen, (Pen{PenStyle::Solid, 1, 0x00123456}));
  EXPECT_EQ(after[1].op, CanvasOp::MoveTo);
  EXPECT_EQ(after.back().op, CanvasOp::ResetClip);
  ASSERT_EQ(after.size(), 2 + points.size());
  for (std::size_t k = 1; k < points.size(); ++k) {
    const CanvasCall& c = after[1 + k];
    ASSERT_EQ(c.op, CanvasOp::LineTo);
    EXPECT_EQ(c.state.clip, kPlot);
    EXPECT_EQ(c.state.pen.colour, 0x00123456u);
    EXPECT_EQ((PixelPoint{c.x, c.y}),
              MapSample(kPlot, s, 0, g.current.minimum.Value(), points[k].time.Value(), points[k].current.Value()));
  }
  EXPECT_FALSE(canvas.state().clip.has_value());
}

TEST(CurveTest, SingleSampleOnlyMoves) {
  Graph g;
  const DataPoint points[] = {{*Real48::FromValue(50), *Real48::FromValue(0)}};
  RecordingCanvas canvas;
  Paint(canvas, g.Scene(), points);
  std::vector<CanvasOp> ops;
  for (const CanvasCall& c : CallsAfterClip(canvas)) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<CanvasOp>{CanvasOp::SelectPen, CanvasOp::MoveTo, CanvasOp::ResetClip}));
  EXPECT_EQ(CallsAfterClip(canvas)[1].x, 525);
  EXPECT_EQ(CallsAfterClip(canvas)[1].y, 322);
}

TEST(CurveTest, ReversedTimeAxisRunsRightToLeft) {
  Graph g;
  g.time = TimeAxis("100", "0 s");
  std::vector<DataPoint> points;
  for (int k = 0; k <= 10; ++k) points.push_back({*Real48::FromValue(10 * k), *Real48::FromValue(0)});
  RecordingCanvas canvas;
  Paint(canvas, g.Scene(), points);
  std::vector<int> xs;
  for (const CanvasCall& c : CallsAfterClip(canvas)) {
    if (c.op == CanvasOp::MoveTo || c.op == CanvasOp::LineTo) xs.push_back(c.x);
  }
  EXPECT_EQ(xs, (std::vector<int>{980, 889, 798, 707, 616, 525, 434, 343, 252, 161, 70}));
}

TEST(CurveTest, PenUpStartsANewPolyline) {
  Graph g;
  const GraphScene scene = g.Scene();
  CurvePlotter plotter(scene, ComputeScales(kPlot, g.time, g.current));
  RecordingCanvas canvas;
  const Real48 zero;
  EXPECT_TRUE(plotter.penUp());
  plotter.PlotPoint(canvas, zero, zero);
  plotter.PlotPoint(canvas, *Real48::FromValue(10), zero);
  plotter.PenUp();
  plotter.PlotPoint(canvas, *Real48::FromValue(20), zero);
  plotter.PlotPoint(canvas, *Real48::FromValue(30), zero);
  std::vector<CanvasOp> ops;
  for (const CanvasCall& c : canvas.calls()) ops.push_back(c.op);
  EXPECT_EQ(ops, (std::vector<CanvasOp>{CanvasOp::MoveTo, CanvasOp::LineTo, CanvasOp::MoveTo, CanvasOp::LineTo}));
  EXPECT_EQ(canvas.calls()[2].x, 252);

  // A new canvas continues from the last point; after PenUp there is nothing to continue.
  RecordingCanvas next;
  plotter.Resume(next);
  plotter.PlotPoint(next, *Real48::FromValue(40), zero);
  ASSERT_EQ(next.calls().size(), 2u);
  EXPECT_EQ(next.calls()[0].op, CanvasOp::MoveTo);
  EXPECT_EQ((PixelPoint{next.calls()[0].x, next.calls()[0].y}), (PixelPoint{343, 322}));
  EXPECT_EQ(next.Segments().at(0).x1, 434);
  plotter.PenUp();
  RecordingCanvas after;
  plotter.Resume(after);
  EXPECT_TRUE(after.calls().empty());
}

}  // namespace
}  // namespace quellaris
