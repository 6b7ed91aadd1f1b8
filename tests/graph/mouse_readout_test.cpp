// The mouse on the plot: nearest sample, readout cross, point edit, rubber band, zoom and unzoom.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "graph/mouse_readout.h"
#include "platform/recording_canvas.h"
#include "graph_test_values.h"

namespace quellaris {
namespace {

// The plot rectangle of a 1000 x 600 client: 910 pixels for 100 s (9.1 per second) and 505 for 2 uA.
constexpr CanvasRect kPlot{70, 70, 980, 575};

using testing::CurrentAxis;
using testing::TimeAxis;

// Both values pass through Real48, so a comparison with a sample has to allow for the rounding of
// that type.
DataPoint Sample(long double time, long double current) {
  return {Real48::FromValueOrZero(time), Real48::FromValueOrZero(current)};
}

// n samples, `period` seconds apart from 0 on, with currents that differ from sample to sample.
std::vector<DataPoint> Samples(int n, long double period) {
  // The currents climb from -0.6 to 0.6 uA in steps of 0.2 and start again after seven samples, so
  // they stay inside an axis of -1 to 1 uA. Each time is k * period rather than a running sum,
  // which keeps rounding errors from adding up.
  std::vector<DataPoint> points;
  for (int k = 0; k < n; ++k) points.push_back(Sample(k * period, ((k % 7) - 3) * 0.2e-6L));
  return points;
}

// --- FindNearestPoint ---

// The time a column stands for, rounded to a Real48 as the search keeps it.
long double ClickTime(const CanvasRect& plot, const AxisRange& time, int x) {
  // Without the same rounding, a column close to the middle between two samples could count as
  // nearer to the other one here than in the search.
  return Real48::FromValueOrZero(TimeAtColumn(plot, time, x)).Value();
}

// The index of a sample at least as near in time as every other.
bool IsNearest(std::span<const DataPoint> points, long double t, int k) {
  // This is a plain scan of all samples, independent of how the search works. It accepts each of
  // several equally near samples, and it indexes with k unchecked, so k must be a valid index.
  const long double d = std::fabs(t - points[static_cast<std::size_t>(k)].time.Value());
  for (const DataPoint& p : points)
    if (std::fabs(t - p.time.Value()) < d) return false;
  return true;
}

struct NearestCase {
  const char* name;
  int samples;
  long double period;
  int x;
  int expected;
};
// GoogleTest finds PrintTo by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct. The other case types below do the same.
void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

// With 9.1 pixels a second, column 528 is 458 / 9.1 = 50.33 s and gives sample 50, while column
// 531 is 50.66 s and gives 51. Columns outside the plot are not held to the axis: column 30000
// held to 100 s would give sample 10000, but the last one, 16099, is expected.
const NearestCase kNearestCases[] = {
    // 101 samples, one a second: column L + 91 k is time 10 k exactly.
    {"first sample, one pixel inside", 101, 1, 71, 0},
    {"on the left edge", 101, 1, 70, 0},
    {"left of the plot", 101, 1, 0, 0},
    {"last sample, one pixel inside", 101, 1, 979, 100},
    {"on the right edge", 101, 1, 980, 100},
    {"right of the plot", 101, 1, 2000, 100},
    {"exactly on sample 10", 101, 1, 161, 10},
    {"just after sample 50", 101, 1, 70 + 455 + 2, 50},
    {"a third of the way to sample 51", 101, 1, 70 + 455 + 3, 50},
    {"two thirds of the way to sample 51", 101, 1, 70 + 455 + 6, 51},
    {"one sample only", 1, 1, 500, 0},
    {"two samples, nearer the first", 2, 100, 300, 0},
    {"two samples, nearer the second", 2, 100, 600, 1},
    // 16100 samples over 161 s (on a 100 s axis the plot shows 10000 of them)
    {"16100 samples, column 71 is 0.11 s", 16100, 0.01L, 71, 11},
    {"16100 samples, the first", 16100, 0.01L, 10, 0},
    {"16100 samples, column 979 is 99.89 s", 16100, 0.01L, 979, 9989},
    {"16100 samples, far right is the last", 16100, 0.01L, 30000, 16099},
    {"16100 samples, the middle", 16100, 0.01L, 525, 5000},
};

class NearestTest : public ::testing::TestWithParam<NearestCase> {};

// The table fixes the exact index, and the scan confirms independently that no other sample is
// nearer, so a wrong number in the table shows up too.
TEST_P(NearestTest, FindsTheSampleNearestInTime) {
  const NearestCase& c = GetParam();
  const AxisRange time = TimeAxis("0", "100 s");
  const std::vector<DataPoint> points = Samples(c.samples, c.period);
  const int k = FindNearestPoint(kPlot, time, points, c.x);
  EXPECT_EQ(k, c.expected);
  EXPECT_TRUE(IsNearest(points, ClickTime(kPlot, time, c.x), k));
}

INSTANTIATE_TEST_SUITE_P(Cases, NearestTest, ::testing::ValuesIn(kNearestCases));

// Every column of a wide plot, for collections from 1 to the largest, finds a nearest sample:
// the bisection and the neighbour step together never stop one sample short.
TEST(NearestSweepTest, EveryColumnFindsANearestSample) {
  // The plot's 4000 pixels cover 170 s, so three columns are 0.1275 s. With one or two samples
  // many columns share a result; with 16100 samples, about 0.0106 s apart, each step skips around
  // twelve. The range also takes in columns on both sides of the plot.
  constexpr CanvasRect kWide{70, 70, 4070, 575};
  for (const int n : {1, 2, 3, 5, 100, 1000, 16000, 16100}) {
    const AxisRange time = TimeAxis("0", "170 s");
    const std::vector<DataPoint> points = Samples(n, 170.0L / n);
    for (int x = 0; x <= 4100; x += 3) {
      const int k = FindNearestPoint(kWide, time, points, x);
      // The index range is asserted before the scan, which would otherwise read outside the
      // vector.
      ASSERT_GE(k, 0);
      ASSERT_LT(k, n);
      ASSERT_TRUE(IsNearest(points, ClickTime(kWide, time, x), k))
          << n << " samples, column " << x << " gave " << k;
    }
  }
}

// A time halfway between two samples, and samples with the same time: the bisection's choice stays
// unless a neighbour is strictly nearer, so a tie never moves the result to the other sample.
TEST(NearestTieTest, TiesKeepOneOfTheNearest) {
  constexpr CanvasRect kThousand{70, 70, 1070, 575};  // 10 pixels a second
  const AxisRange time = TimeAxis("0", "100 s");
  const std::vector<DataPoint> tens = Samples(11, 10);  // 0, 10, .. 100 s
  for (const int x : {120, 170, 220, 520, 1020}) {      // 5, 10, 15, 45 and 95 s
    // At a midpoint the scan accepts either neighbour, so this loop does not say which one wins.
    // The check for column 220 below pins that down.
    const int k = FindNearestPoint(kThousand, time, tens, x);
    EXPECT_TRUE(IsNearest(tens, ClickTime(kThousand, time, x), k)) << x;
  }
  // 15 s: the bisection ends on sample 1 (10 s); sample 2 (20 s) is as near, not nearer, so 1 stays.
  EXPECT_EQ(FindNearestPoint(kThousand, time, tens, 220), 1);
  // Column 170 is 10 s, the time of samples 1, 2 and 3. Which of them is found depends on the path
  // of the bisection, so any of the three passes.
  const std::vector<DataPoint> twins = {Sample(0, 0), Sample(10, 0), Sample(10, 0), Sample(10, 0), Sample(20, 0)};
  const int k = FindNearestPoint(kThousand, time, twins, 170);
  EXPECT_GE(k, 1);
  EXPECT_LE(k, 3);
  // Without samples the result is -1, which a caller has to rule out before using it as an index.
  EXPECT_EQ(FindNearestPoint(kThousand, time, std::span<const DataPoint>{}, 170), -1);
}

// --- value texts ---

struct ValueCase {
  const char* name;
  bool currentAxis;
  // The value is in seconds or amperes, not in the unit of the axis: 0.5e-6 is shown as 0.500 uA.
  long double value;
  const char* text;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// The limit of 20 counts the digits, the decimals, the space and the unit. 1e15 has 16 digits and
// with ".0 s" makes exactly 20. 1e16 would make 21, so it loses its decimal and takes 19. 1e19
// needs 22 even without decimals, and the text becomes 20 hash signs.
const ValueCase kValueCases[] = {
    {"a time", false, 12.5L, "12.5 s"},
    {"time zero", false, 0, "0.0 s"},
    {"a current in uA", true, 0.5e-6L, "0.500 uA"},
    {"a negative current", true, -0.25e-6L, "-0.250 uA"},
    {"exactly 20 characters keep the decimal", false, 1e15L, "1000000000000000.0 s"},
    {"21 characters give up the decimal", false, 1e16L, "10000000000000000 s"},
    {"too long with decimals gives them up", false, 1e17L, "100000000000000000 s"},
    {"too long even without decimals", false, 1e19L, "####################"},
};

class ValueTextTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ValueTextTest, FormatsInTheAxisUnitWithin20Characters) {
  const ValueCase& c = GetParam();
  const AxisRange axis = c.currentAxis ? CurrentAxis("-1", "1 uA") : TimeAxis("0", "100 s");
  const std::string text = ValueText(c.value, axis);
  EXPECT_EQ(text, c.text);
  EXPECT_LE(text.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValueTextTest, ::testing::ValuesIn(kValueCases));

// 1e19 has 20 digits and fits alone, but not with the two characters of " s"; 1e20 has 21 and
// never fits. Here the failure is an empty optional instead of hash signs, so a caller can tell it
// from a text.
TEST(FittedValueTextTest, WithoutUnitTheNumberAloneMustFit) {
  const AxisRange time = TimeAxis("0", "100 s");
  EXPECT_EQ(FittedValueText(1e19L, time, false), "10000000000000000000");
  EXPECT_EQ(FittedValueText(1e19L, time, true), std::nullopt);
  EXPECT_EQ(FittedValueText(1e20L, time, false), std::nullopt);
}

// --- the gestures, through a window that carries out the actions ---

// What the main window does with the actions: draws on a recording canvas, keeps the status
// fields, the method, the axes and the samples, and counts what it was asked to open.
struct Window {
  MethodRecord method = MethodRecord::Defaults();
  AxisRange time = TimeAxis("0", "100 s");
  AxisRange current = CurrentAxis("-1", "1 uA");
  GraphStyle style;
  std::vector<DataPoint> points = Samples(101, 1);
  // Members are initialised in the order of their declaration, so this one has to stay below time
  // and current, which it reads.
  GraphScales scales = ComputeScales(kPlot, time, current);
  MouseReadoutState state;
  RecordingCanvas canvas;
  // Only field906 starts with a text, so that a readout which fails to clear it is noticed.
  std::string field903, field904, field905, field906 = "old";
  std::vector<MouseActionKind> done;  // every action, in order
  std::map<std::pair<int, int>, int> crosses;  // times a cross was drawn at a place
  int repaints = 0;

  // The scene points into this window's own members, so it must not outlive the window. It is
  // built anew for each use.
  GraphScene Scene() const {
    return {.timeAxis = &time, .currentAxis = &current, .method = &method, .style = &style, .plotRect = kPlot,
            .system = {}};
  }

  // The scales are computed again first because the axes may have changed. FrameRedrawn then drops
  // the selection, as the new frame has wiped its cross; a cross still marked as shown would be
  // "erased" later and so appear.
  void Repaint() {
    scales = ComputeScales(kPlot, time, current);
    FrameRedrawn(state);
    crosses.clear();  // the frame wipes every cross
    ++repaints;
  }

  // Actions are carried out strictly in the order given, since some depend on earlier ones: an
  // erase comes before the draw that replaces it, and restored texts come before the repaint that
  // shows them.
  void Send(MouseEvent event) {
    const MouseContext context{kPlot, scales, &time, &current, &method, points};
    for (const MouseAction& a : HandleMouse(state, context, event)) {
      done.push_back(a.kind);
      switch (a.kind) {
        // Erasing and drawing are the same call, because the cross inverts what lies under it.
        // What is on screen therefore depends on whether the count for a place is odd. The reset
        // position (-1, -1) reaches only to 9, short of the plot's edge at 70, and is not counted.
        case MouseActionKind::EraseCross:
        case MouseActionKind::DrawCross:
          DrawReadoutCross(canvas, kPlot, a.at);
          // A cross wholly outside the plot is clipped away: nothing changes on screen.
          if (a.at.x + 10 > kPlot.left && a.at.y + 10 > kPlot.top) ++crosses[{a.at.x, a.at.y}];
          break;
        case MouseActionKind::EraseBand:
        case MouseActionKind::DrawBand: InvertBand(canvas, a.band); break;
        case MouseActionKind::SetReadout:
          field903 = a.time;
          field904 = a.current;
          field905 = a.index;
          field906.clear();
          break;
        case MouseActionKind::SetCurrentReadout: field904 = a.current; break;
        // This call both redraws the curve around the sample and stores the new current in points.
        case MouseActionKind::MoveSampleCurrent:
          MoveSampleOnCanvas(canvas, Scene(), scales, points, a.sample, a.newCurrent);
          break;
        case MouseActionKind::ZoomTo:
          // The texts are written to the method and turned into axes before the repaint, which
          // derives the scales from those axes. RestoreTexts needs no repaint of its own because a
          // Repaint action follows it.
          ApplyLimitTexts(a.texts, method, time, current);
          Repaint();
          break;
        case MouseActionKind::RestoreTexts: ApplyLimitTexts(a.texts, method, time, current); break;
        case MouseActionKind::Repaint: Repaint(); break;
        // Opening a dialog or the potential's editor is only recorded in done, so the axes stay as
        // they were, as if the user had changed nothing.
        case MouseActionKind::RunCurrentAxisDialog:
        case MouseActionKind::RunTimeAxisDialog:
        case MouseActionKind::EditPotential: break;
      }
    }
  }

  // The places where a cross is on screen: drawn an odd number of times.
  std::vector<PixelPoint> CrossesShown() const {
    std::vector<PixelPoint> out;
    for (const auto& [at, times] : crosses)
      if (times % 2 == 1) out.push_back({at.first, at.second});
    return out;
  }

  // The last two flags of an event are the Shift key and the held right button. A drag is a Move
  // with the second one set.
  void LeftClick(int x, int y, bool shift = false) { Send({MouseEventKind::LeftDown, x, y, shift, false}); }
  void DoubleClick(int x, int y) { Send({MouseEventKind::LeftDoubleClick, x, y, false, false}); }
  void RightDown(int x, int y) { Send({MouseEventKind::RightDown, x, y, false, false}); }
  void RightDrag(int x, int y) { Send({MouseEventKind::Move, x, y, false, true}); }
  void RightUp(int x, int y) { Send({MouseEventKind::RightUp, x, y, false, false}); }
  void Key(MouseEventKind kind) { Send({kind, 0, 0, false, false}); }
  void Band(int x0, int y0, int x1, int y1) {
    RightDown(x0, y0);
    RightDrag(x1, y1);
    RightUp(x1, y1);
  }
  // The pixel follows the axes, scales and samples of the moment. To compare with a place from
  // before a change, take it before the change, as the tests that move a sample do.
  PixelPoint PixelOf(int k) const {
    const DataPoint& p = points[static_cast<std::size_t>(k)];
    return MapSample(kPlot, scales, time.minimum.Value(), current.minimum.Value(), p.time.Value(), p.current.Value());
  }
};

struct ClickCase {
  const char* name;
  int x, y;
  bool selects;
};
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

// The edges themselves do not select. Clicks count from column 71 to 979 and from row 71 to 574.
const ClickCase kClickCases[] = {
    {"on the left edge", 70, 300, false},    {"on the right edge", 980, 300, false},
    {"on the top edge", 500, 70, false},     {"on the bottom edge", 500, 575, false},
    {"one pixel right of the left edge", 71, 300, true},
    {"one pixel left of the right edge", 979, 300, true},
    {"one pixel below the top edge", 500, 71, true},
    {"one pixel above the bottom edge", 500, 574, true},
    {"top left corner inside", 71, 71, true},  {"left of the plot", 10, 300, false},
    {"below the plot", 500, 590, false},
};

class ClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(ClickTest, SelectsOnlyStrictlyInsideThePlot) {
  const ClickCase& c = GetParam();
  Window w;
  w.LeftClick(c.x, c.y);
  EXPECT_EQ(w.state.cursorShown, c.selects);
  EXPECT_EQ(w.done.empty(), !c.selects);
  EXPECT_EQ(w.CrossesShown().size(), c.selects ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClickTest, ::testing::ValuesIn(kClickCases));

TEST(ReadoutTest, ClickShowsTheNearestSampleAndItsTexts) {
  Window w;
  // The generated current of sample 25 is 0.2 uA, which recurs every seven samples. A value of its
  // own shows that the text comes from this sample.
  w.points[25].current = Real48::FromValueOrZero(0.5e-6L);
  w.LeftClick(70 + 228, 300);  // 25.05 s
  EXPECT_EQ(w.state.cursorIndex, 25);
  EXPECT_EQ(w.field903, "25.0 s");
  EXPECT_EQ(w.field904, "0.500 uA");
  EXPECT_EQ(w.field905, "25");
  EXPECT_EQ(w.field906, "");
  // The cross goes to the sample, not to the mouse: 0.5 uA lies near row 196, although the click
  // was in row 300.
  EXPECT_EQ(w.state.cursorPos, w.PixelOf(25));
  EXPECT_EQ(w.CrossesShown(), std::vector<PixelPoint>{w.PixelOf(25)});
}

TEST(ReadoutTest, NoSamplesNoSelection) {
  Window w;
  w.points.clear();
  w.LeftClick(500, 300);
  EXPECT_FALSE(w.state.cursorShown);
  EXPECT_TRUE(w.done.empty());
}

// The second click selects the same sample, so it inverts the same place twice. The count of 3 is
// odd and the cross stays; a missing erase would make it 2 and the cross would vanish.
TEST(ReadoutTest, TwoClicksAtOnePlaceLeaveOneCross) {
  Window w;
  w.LeftClick(300, 300);
  w.LeftClick(300, 300);
  EXPECT_EQ(w.CrossesShown().size(), 1u);
  const PixelPoint at = w.PixelOf(w.state.cursorIndex);
  EXPECT_EQ(w.crosses[std::make_pair(at.x, at.y)], 3) << "drawn, erased and drawn again";
  w.LeftClick(600, 300);
  EXPECT_EQ(w.CrossesShown(), std::vector<PixelPoint>{w.PixelOf(w.state.cursorIndex)});
}

// The arrow key after the repaint must neither step nor erase the old cross, since inverting a
// cross that is no longer there would draw it.
TEST(ReadoutTest, ARepaintEndsTheSelection) {
  Window w;
  w.LeftClick(300, 300);
  w.Repaint();
  EXPECT_FALSE(w.state.cursorShown);
  EXPECT_EQ(w.state.cursorPos, (PixelPoint{-1, -1}));
  w.Key(MouseEventKind::KeyRight);
  EXPECT_TRUE(w.CrossesShown().empty());
}

TEST(ReadoutTest, ArrowKeysStepThroughTheSamples) {
  Window w;
  w.Key(MouseEventKind::KeyRight);  // nothing selected
  EXPECT_TRUE(w.done.empty());
  // Column 979 is 99.89 s, nearest to the last of the 101 samples. The index stops at 100 and at 0
  // instead of wrapping round.
  w.LeftClick(979, 300);
  ASSERT_EQ(w.state.cursorIndex, 100);
  w.Key(MouseEventKind::KeyRight);  // already the last
  EXPECT_EQ(w.state.cursorIndex, 100);
  w.Key(MouseEventKind::KeyLeft);
  EXPECT_EQ(w.state.cursorIndex, 99);
  EXPECT_EQ(w.field905, "99");
  EXPECT_EQ(w.field903, "99.0 s");
  EXPECT_EQ(w.CrossesShown(), std::vector<PixelPoint>{w.PixelOf(99)});
  w.LeftClick(71, 300);
  w.Key(MouseEventKind::KeyLeft);  // already the first
  EXPECT_EQ(w.state.cursorIndex, 0);
}

// --- Shift+click ---

struct ShiftCase {
  const char* name;
  int clickX;
  int sample;
  // An end sample has one neighbour and so one line of the curve; a sample in the middle has two.
  std::size_t segments;  // drawn once in the background colour and once in the curve colour
};
void PrintTo(const ShiftCase& c, std::ostream* os) { *os << c.name; }

const ShiftCase kShiftCases[] = {
    {"the first sample", 71, 0, 1},
    {"a middle sample", 70 + 455, 50, 2},
    {"the last sample", 979, 100, 1},
};

class ShiftClickTest : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftClickTest, MovesTheSelectedSampleToTheClickedRow) {
  const ShiftCase& c = GetParam();
  Window w;
  w.LeftClick(c.clickX, 300);
  ASSERT_EQ(w.state.cursorIndex, c.sample);
  const std::string time = w.field903;
  const std::vector<DataPoint> before = w.points;
  // The calls of the selecting click are dropped, so the counts below belong to the Shift+click
  // alone.
  w.canvas.Clear();
  // Column 400 is about 36.3 s, nearest to sample 36, yet the selected sample is the one that
  // moves, and only up or down. The row gives the current: 1 - (171 - 70) / 252.5 = 0.6 uA.
  w.LeftClick(400, 171, true);  // row 171: 0.6 uA
  EXPECT_EQ(w.state.cursorIndex, c.sample);
  EXPECT_NEAR(static_cast<double>(w.points[static_cast<std::size_t>(c.sample)].current.Value()), 0.6e-6, 1e-15);
  for (std::size_t k = 0; k < before.size(); ++k) {
    if (static_cast<int>(k) == c.sample) continue;
    EXPECT_EQ(w.points[k], before[k]) << k;
  }
  EXPECT_EQ(w.field904, "0.600 uA");
  EXPECT_EQ(w.field903, time);
  EXPECT_EQ(w.field905, std::to_string(c.sample));
  EXPECT_EQ(w.state.cursorPos.y, 171);

  // The cross is erased and drawn (4 lines in inverting mode); then the segments around the sample.
  const Pen background{PenStyle::Solid, 1, w.style.backgroundColour};
  const Pen curve{PenStyle::Solid, 1, w.style.curveColour};
  std::size_t erased = 0, drawn = 0, inverted = 0;
  // Cross lines are told from curve lines by their inverting mode. The curve lines must be clipped
  // to the plot and are sorted by pen colour into erased and redrawn ones.
  for (const CanvasSegment& s : w.canvas.Segments()) {
    if (s.state.rop == RasterOp::Not) {
      ++inverted;
      continue;
    }
    EXPECT_EQ(s.state.clip, kPlot);
    if (s.state.pen == background) ++erased;
    if (s.state.pen == curve) ++drawn;
  }
  EXPECT_EQ(inverted, 4u);
  EXPECT_EQ(erased, c.segments);
  EXPECT_EQ(drawn, c.segments);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShiftClickTest, ::testing::ValuesIn(kShiftCases));

// With nothing selected, Shift makes no difference: the click in row 171 selects sample 50 and
// changes no current.
TEST(ShiftClickTest, WithoutASelectionSelects) {
  Window w;
  w.LeftClick(70 + 455, 171, true);
  EXPECT_TRUE(w.state.cursorShown);
  EXPECT_EQ(w.state.cursorIndex, 50);
  EXPECT_EQ(w.points, Samples(101, 1));
}

// Old and new lines meet at the neighbouring samples. Painting the background last would wipe
// pixels of the new lines there.
TEST(ShiftClickTest, ErasesTheOldSegmentsBeforeDrawingTheNew) {
  Window w;
  w.LeftClick(70 + 455, 300);
  const PixelPoint old = w.PixelOf(50);
  w.canvas.Clear();
  w.LeftClick(400, 171, true);
  const PixelPoint moved = w.PixelOf(50);
  std::vector<std::pair<int, int>> ends;  // the end point of each copied segment, in order
  // Filtering by raster mode leaves out the cross. Each pass runs from sample 49 to sample 50 and
  // on to 51, so its end points are the old or new place of 50 and then the unmoved place of 51.
  for (const CanvasSegment& s : w.canvas.Segments())
    if (s.state.rop == RasterOp::Copy) ends.push_back({s.x1, s.y1});
  const PixelPoint next = w.PixelOf(51);
  const std::vector<std::pair<int, int>> expected = {
      {old.x, old.y}, {next.x, next.y}, {moved.x, moved.y}, {next.x, next.y}};
  EXPECT_EQ(ends, expected);
}

// Samples that shrank under a selection without the repaint that ends it: Shift+click selects
// anew and the arrow keys do nothing, rather than read past the samples.
TEST(ShiftClickTest, ASelectionPastTheSamplesIsNoSelection) {
  Window w;
  w.LeftClick(979, 300);
  ASSERT_EQ(w.state.cursorIndex, 100);
  // Index 100 is now past the 50 samples left, while the state still says that a sample is
  // selected.
  w.points.resize(50);
  w.done.clear();
  w.Key(MouseEventKind::KeyLeft);
  EXPECT_TRUE(w.done.empty());
  w.LeftClick(70 + 182, 171, true);  // 20 s
  EXPECT_EQ(w.state.cursorIndex, 20);
  EXPECT_EQ(w.points, Samples(50, 1));
}

// --- rubber band and zoom ---

struct PressCase {
  const char* name;
  int x, y;
  CanvasRect band;
};
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

// The rows fit one rule: left and top are raised to at least 70, right is lowered to at most 980
// and bottom to at most 575. A press at column 20 so gives left 70 and right 20, a rectangle with
// its sides reversed until the first move.
const PressCase kPressCases[] = {
    {"inside", 300, 200, {300, 200, 300, 200}},
    {"left of the plot", 20, 200, {70, 200, 20, 200}},
    {"above the plot", 300, 10, {300, 70, 300, 10}},
    {"right of and below the plot", 990, 590, {990, 590, 980, 575}},
    {"on the top left corner", 70, 70, {70, 70, 70, 70}},
};

class BandPressTest : public ::testing::TestWithParam<PressCase> {};

TEST_P(BandPressTest, AnchorsAtThePressHeldToThePlot) {
  const PressCase& c = GetParam();
  Window w;
  w.RightDown(c.x, c.y);
  EXPECT_TRUE(w.state.bandActive);
  EXPECT_EQ(w.state.bandRect, c.band);
  ASSERT_EQ(w.canvas.CallsOf(CanvasOp::InvertRect).size(), 1u);
  EXPECT_EQ(w.canvas.CallsOf(CanvasOp::InvertRect)[0].rect, c.band);
}

INSTANTIATE_TEST_SUITE_P(Cases, BandPressTest, ::testing::ValuesIn(kPressCases));

// The anchor keeps its place at (70, 200) while the other corner is now held to the plot on all
// sides: column 40 becomes 70, and (2000, 900) becomes (980, 575).
TEST(BandTest, LeftOfThePlotTheMovingEdgeFollowsWithinThePlot) {
  Window w;
  w.RightDown(20, 200);
  w.RightDrag(40, 300);
  EXPECT_EQ(w.state.bandRect, (CanvasRect{70, 200, 70, 300}));
  w.RightDrag(2000, 900);
  EXPECT_EQ(w.state.bandRect, (CanvasRect{70, 200, 980, 575}));
  const std::vector<CanvasCall> inverts = w.canvas.CallsOf(CanvasOp::InvertRect);
  ASSERT_EQ(inverts.size(), 5u);  // drawn, then erased and drawn at each move
  // The second move must erase exactly the rectangle the first one drew; any difference would stay
  // inverted on screen.
  EXPECT_EQ(inverts[3].rect, inverts[2].rect);
}

TEST(BandTest, AMoveWithoutTheRightButtonDoesNothing) {
  Window w;
  w.RightDown(300, 200);
  w.Send({MouseEventKind::Move, 400, 300, false, false});
  EXPECT_EQ(w.state.bandRect, (CanvasRect{300, 200, 300, 200}));
  // The band still has no size at this release, so it ends without a zoom. The single inversion
  // counted below is the one of the press.
  w.RightUp(400, 300);
  w.RightDrag(500, 400);  // after the release
  EXPECT_EQ(w.canvas.CallsOf(CanvasOp::InvertRect).size(), 1u);
}

// The three releases give a band of no size, one without height and one without width. A zoom to
// any of them would make an axis with equal limits.
TEST(BandTest, AnEmptyBandDoesNotZoom) {
  for (const auto& [x, y] : {std::pair{300, 200}, std::pair{600, 200}, std::pair{300, 400}}) {
    Window w;
    w.Band(300, 200, x, y);  // no width, no height or neither
    EXPECT_FALSE(w.state.bandActive);
    EXPECT_FALSE(w.state.zoomed);
    EXPECT_EQ(w.repaints, 0);
    EXPECT_EQ(w.method, MethodRecord::Defaults());
  }
}

TEST(BandTest, ReleasedOutsideTheWindowTheBandStaysUntilTheNextRelease) {
  Window w;
  w.RightDown(161, 171);
  w.RightDrag(979, 575);
  // The release outside the window never arrives: the band stays active and on screen.
  EXPECT_TRUE(w.state.bandActive);
  // The first band accounts for three inversions, the press and one move. The new press adds a
  // single one, at index 3, with its own empty rectangle, and the second move brings the total to
  // six.
  w.RightDown(161, 171);  // a new band, drawn without erasing the old one
  w.RightDrag(525, 474);
  const std::vector<CanvasCall> inverts = w.canvas.CallsOf(CanvasOp::InvertRect);
  ASSERT_EQ(inverts.size(), 6u);
  EXPECT_EQ(inverts[3].rect, (CanvasRect{161, 171, 161, 171}));
  w.RightUp(525, 474);
  EXPECT_TRUE(w.state.zoomed);
  EXPECT_EQ(w.method.timeMinText.view(), "10.0");
  EXPECT_EQ(w.method.timeMaxText.view(), "50.0 s");
  EXPECT_EQ(w.method.currentMinText.view(), "-0.600");
  EXPECT_EQ(w.method.currentMaxText.view(), "0.600 uA");
}

// The columns give (161 - 70) / 9.1 = 10 s and (525 - 70) / 9.1 = 50 s. Rows count downwards, so
// the top row 171 gives the maximum, 0.6 uA, and row 474 the minimum, 1 - 404 / 252.5 = -0.6 uA.
TEST(ZoomTest, TheBandBecomesTheAxes) {
  Window w;
  w.Band(161, 171, 525, 474);  // 10..50 s, -0.6..0.6 uA
  EXPECT_EQ(w.repaints, 1);
  EXPECT_DOUBLE_EQ(static_cast<double>(w.time.minimum.Value()), 10);
  EXPECT_DOUBLE_EQ(static_cast<double>(w.time.maximum.Value()), 50);
  EXPECT_NEAR(static_cast<double>(w.current.minimum.Value()), -0.6e-6, 1e-15);
  EXPECT_NEAR(static_cast<double>(w.current.maximum.Value()), 0.6e-6, 1e-15);
  // The texts from before the zoom are kept in the state, which is what a later double-click
  // restores.
  EXPECT_EQ(w.state.saved, LimitTextsOf(MethodRecord::Defaults()));
}

// The anchor supplies the time minimum and the current maximum wherever the drag goes. Starting at
// (525, 474) makes 50 s the minimum and -0.6 uA the maximum, and the reversed axes are accepted.
TEST(ZoomTest, ABandDraggedUpAndLeftReversesBothAxes) {
  Window w;
  w.Band(525, 474, 161, 171);
  EXPECT_EQ(w.method.timeMinText.view(), "50.0");
  EXPECT_EQ(w.method.timeMaxText.view(), "10.0 s");
  EXPECT_EQ(w.method.currentMinText.view(), "0.600");
  EXPECT_EQ(w.method.currentMaxText.view(), "-0.600 uA");
  EXPECT_GT(w.time.minimum.Value(), w.time.maximum.Value());
}

// On the 200 s axis the first band is 20 to 100 s, and the same pixels then mean 28 to 60 s. The
// second zoom must not replace the saved texts, or the double-click would return to the first
// zoom. The four repaints are the explicit one, two zooms and the unzoom.
TEST(ZoomTest, ZoomTwiceThenADoubleClickInThePlotBringsTheTypedLimitsBack) {
  Window w;
  w.method.timeMaxText.Set("200 s");
  ApplyLimitTexts(LimitTextsOf(w.method), w.method, w.time, w.current);
  w.Repaint();
  const LimitTexts typed = LimitTextsOf(w.method);
  w.Band(161, 171, 525, 474);
  const LimitTexts first = LimitTextsOf(w.method);
  EXPECT_NE(first, typed);
  w.Band(161, 171, 525, 474);
  EXPECT_NE(LimitTextsOf(w.method), first);
  EXPECT_EQ(w.state.saved, typed);
  w.DoubleClick(500, 300);
  EXPECT_FALSE(w.state.zoomed);
  EXPECT_EQ(LimitTextsOf(w.method), typed);
  EXPECT_EQ(w.time, TimeAxis("0", "200 s"));
  EXPECT_EQ(w.current, CurrentAxis("-1", "1 uA"));
  EXPECT_EQ(w.repaints, 4);
}

// The band would run from 1e24 to 5e24 s, numbers of 25 digits. The two axes are judged
// separately: time keeps both its texts, while the current axis still takes its new limits.
TEST(ZoomTest, AnAxisWhoseTextsCannotHoldTheNewLimitsKeepsItsTexts) {
  Window w;
  w.method.timeMaxText.Set("1E25 s");
  ApplyLimitTexts(LimitTextsOf(w.method), w.method, w.time, w.current);
  w.Repaint();
  const AxisRange wide = w.time;
  w.Band(161, 171, 525, 474);
  EXPECT_EQ(w.method.timeMinText.view(), "0");
  EXPECT_EQ(w.method.timeMaxText.view(), "1E25 s");
  EXPECT_EQ(w.time, wide);
  EXPECT_EQ(w.method.currentMaxText.view(), "0.600 uA");
}

// --- double-clicks ---

struct DoubleClickCase {
  const char* name;
  int x, y;
  std::vector<MouseActionKind> actions;
};
void PrintTo(const DoubleClickCase& c, std::ostream* os) { *os << c.name; }

using K = MouseActionKind;
// Left of the plot, rows 70 to 575 belong to the current axis, both ends included. The bottom
// right corner already counts as the time axis. The area below and to the left opens nothing but
// still repaints, and an empty list means that the double-click is ignored.
const DoubleClickCase kDoubleClickCases[] = {
    {"in the plot", 500, 300, {K::Repaint}},
    {"left of the plot", 30, 300, {K::RunCurrentAxisDialog, K::Repaint}},
    {"left of the plot at its top row", 30, 70, {K::RunCurrentAxisDialog, K::Repaint}},
    {"left of the plot at its bottom row", 30, 575, {K::RunCurrentAxisDialog, K::Repaint}},
    {"below the plot", 500, 590, {K::RunTimeAxisDialog, K::Repaint}},
    {"below the plot's left edge", 70, 590, {K::RunTimeAxisDialog, K::Repaint}},
    {"on the bottom right corner", 980, 575, {K::RunTimeAxisDialog, K::Repaint}},
    {"below and left of the plot", 30, 590, {K::Repaint}},
    {"the potential field", 90, 24, {K::EditPotential}},
    {"the potential field's far corner", 170, 0, {K::EditPotential}},
    {"beside the potential field", 171, 10, {}},
    {"right of the plot", 990, 300, {}},
    {"above the plot", 500, 69, {}},
};

class DoubleClickTest : public ::testing::TestWithParam<DoubleClickCase> {};

TEST_P(DoubleClickTest, OpensWhatItsPlaceAsksFor) {
  const DoubleClickCase& c = GetParam();
  Window w;
  w.DoubleClick(c.x, c.y);
  EXPECT_EQ(w.done, c.actions);
}

// An unzoom goes with the repaint: places that do not repaint leave the graph zoomed. Since the
// texts are restored after the dialog, the saved limits are the ones the repaint shows.
TEST_P(DoubleClickTest, WhileZoomedRestoresAfterTheDialog) {
  const DoubleClickCase& c = GetParam();
  Window w;
  w.Band(161, 171, 525, 474);
  w.done.clear();
  w.DoubleClick(c.x, c.y);
  std::vector<MouseActionKind> expected = c.actions;
  const auto repaint = std::find(expected.begin(), expected.end(), K::Repaint);
  // The result is taken before the insertion below, which can invalidate the iterator.
  const bool unzooms = repaint != expected.end();
  if (unzooms) expected.insert(repaint, K::RestoreTexts);
  EXPECT_EQ(w.done, expected);
  EXPECT_EQ(w.state.zoomed, !unzooms);
}

INSTANTIATE_TEST_SUITE_P(Cases, DoubleClickTest, ::testing::ValuesIn(kDoubleClickCases));

// A double-click is preceded by an ordinary click at the same place, which has already drawn a
// cross when the second event arrives.
TEST(DoubleClickTest, OnThePlotTheFirstClickSelectsAndTheRepaintClears) {
  Window w;
  w.LeftClick(500, 300);
  EXPECT_TRUE(w.state.cursorShown);
  w.DoubleClick(500, 300);
  EXPECT_FALSE(w.state.cursorShown);
  EXPECT_TRUE(w.CrossesShown().empty());
}

// Only the four limit texts are saved and written back, so the potential text changed in between
// survives.
TEST(DoubleClickTest, UnzoomWritesTheSavedTextsIntoWhateverMethodIsActive) {
  Window w;
  w.Band(161, 171, 525, 474);
  w.method.potentialText.Set("200 mV");  // another method chosen meanwhile keeps its own other fields
  w.DoubleClick(500, 590);
  EXPECT_EQ(LimitTextsOf(w.method), LimitTextsOf(MethodRecord::Defaults()));
  EXPECT_EQ(w.method.potentialText.view(), "200 mV");
}

}  // namespace
}  // namespace quellaris
