#include "analysis/analysis_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "analysis/analysis_constants_file.h"
#include "support/comma_locale.h"
#include "support/cottrell_experiment.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

struct DragCase {
  AnalysisKind kind;
  double xA, xB;          // the plot x where the drag starts and ends
  double from, to;        // the window it selects, seconds
};
void PrintTo(const DragCase& c, std::ostream* os) { *os << AnalysisWord(c.kind) << " " << c.xA << ".." << c.xB; }

// A frame of 100 pixels for x 0 .. 10: a column is ten times its x.
constexpr PlotFrame kFrame{0, 0, 100, 100, 0, 10, 0, 1};

const DragCase kDrags[] = {
    // t^-1/2 falls as time goes on: the right end of a Cottrell drag is the window's start.
    {AnalysisKind::Cottrell, 1, 4, 1.0 / 16, 1},
    {AnalysisKind::Cottrell, 4, 1, 1.0 / 16, 1},
    {AnalysisKind::Cottrell, 0, 2, 0.25, 100},  // x = 0 stands for the run's end (t = 100 s here)
    {AnalysisKind::Anson, 1, 3, 1, 9},
    {AnalysisKind::Anson, 3, 1, 1, 9},
    {AnalysisKind::Steady, 7, 2, 2, 7},
    {AnalysisKind::Charge, 2, 7, 2, 7},
};

class DragTest : public ::testing::TestWithParam<DragCase> {};

TEST_P(DragTest, SelectsTheWindowInTime) {
  const DragCase& c = GetParam();
  const auto window = WindowOfDrag(c.kind, kFrame, kFrame.Column(c.xA), kFrame.Column(c.xB), 100);
  ASSERT_TRUE(window);
  EXPECT_NEAR(window->from, c.from, 1e-12);
  EXPECT_NEAR(window->to, c.to, 1e-12);
  // And back: the shaded columns are the drag's, left one first.
  if (c.xA > 0 && c.xB > 0) {
    const auto [left, right] = ColumnsOfWindow(c.kind, kFrame, *window);
    EXPECT_NEAR(left, kFrame.Column(std::min(c.xA, c.xB)), 1e-9);
    EXPECT_NEAR(right, kFrame.Column(std::max(c.xA, c.xB)), 1e-9);
  }
}
INSTANTIATE_TEST_SUITE_P(Kinds, DragTest, ::testing::ValuesIn(kDrags));

TEST(AnalysisView, TheSeriesIsTheTransformedData) {
  const auto points = testing::CottrellSamples(100, 0.01);
  const PlotSeries cottrell = TransformedSeries(AnalysisKind::Cottrell, points);
  ASSERT_EQ(cottrell.x.size(), points.size());
  EXPECT_NEAR(cottrell.x[99], 1.0, 1e-9);  // t = 1 s
  EXPECT_NEAR(cottrell.y[99], testing::kCottrellA + testing::kCottrellB, 1e-15);
  const PlotSeries anson = TransformedSeries(AnalysisKind::Anson, points);
  EXPECT_NEAR(anson.x[99], 1.0, 1e-9);
  EXPECT_EQ(anson.y[0], 0.0);  // the charge starts at the first sample
  EXPECT_GT(anson.y[99], anson.y[50]);
  // No t^-1/2 at t = 0: that sample is left out of a Cottrell plot only.
  std::vector<DataPoint> withZero{{*Real48::FromDouble(0), *Real48::FromDouble(1e-6)}};
  withZero.insert(withZero.end(), points.begin(), points.end());
  EXPECT_EQ(TransformedSeries(AnalysisKind::Cottrell, withZero).x.size(), points.size());
  EXPECT_EQ(TransformedSeries(AnalysisKind::Steady, withZero).x.size(), withZero.size());
}

TEST(AnalysisView, TheFittedCottrellCurveFollowsTheData) {
  const auto points = testing::CottrellSamples(1000, 0.01);
  const auto report = Analyze(points, {AnalysisKind::Cottrell, 0.5, 5.0, {}});
  ASSERT_TRUE(report);
  const std::vector<DataPoint> curve = CottrellCurve(*report, kCottrellCurvePoints);
  ASSERT_EQ(curve.size(), kCottrellCurvePoints);
  EXPECT_NEAR(static_cast<double>(curve.front().time.Value()), 0.5, 1e-9);
  EXPECT_NEAR(static_cast<double>(curve.back().time.Value()), 5.0, 1e-9);
  for (const DataPoint& p : curve) {
    const double t = static_cast<double>(p.time.Value());
    EXPECT_NEAR(static_cast<double>(p.current.Value()), testing::kCottrellA / std::sqrt(t) + testing::kCottrellB, 1e-12);
  }
  // Anson's report is no Cottrell fit: nothing to draw.
  const auto anson = Analyze(points, {AnalysisKind::Anson, 0.5, 5.0, {}});
  ASSERT_TRUE(anson);
  EXPECT_TRUE(CottrellCurve(*anson, kCottrellCurvePoints).empty());
}

TEST(AnalysisView, TicksAndPrefixes) {
  EXPECT_EQ(NiceTicks(0, 10, 5), (std::vector<double>{0, 2, 4, 6, 8, 10}));
  EXPECT_EQ(NiceTicks(-0.3, 0.3, 6), (std::vector<double>{-0.3, -0.2, -0.1, 0, 0.1, 0.2, 0.3}));
  EXPECT_TRUE(NiceTicks(1, 1, 5).empty());
  EXPECT_EQ(PrefixScale(106e-6), 1e-6);
  EXPECT_EQ(PrefixScale(0.9e-6), 1e-9);
  EXPECT_EQ(PrefixScale(2.5), 1.0);
  EXPECT_EQ(AxisLabels(AnalysisKind::Cottrell, 1e-6).y, "i (\u00b5A)");
  EXPECT_EQ(AxisLabels(AnalysisKind::Anson, 1e-9).x, "t^1/2 (s^1/2)");
}

// Tick texts and dragged times are written as printf's %.4g in the "C" locale, and so under a
// decimal-comma locale too: the From and To fields read a point only.
TEST(AnalysisView, FourDigitTextsTakeAPointInEveryLocale) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1.02, "1.02"}, {74.9213, "74.92"}, {0.25, "0.25"}, {1e-5, "1e-05"}, {123456, "1.235e+05"},
                        {0, "0"}, {-0.5, "-0.5"}};
  testing::CommaLocale locale;
  if (!locale.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5") << "the locale did not take effect";
  for (const Case& c : cases) {
    EXPECT_EQ(FourDigitText(c.value), c.text) << c.value;
    const auto read = ParseFieldNumber(FourDigitText(c.value));
    ASSERT_TRUE(read && *read) << c.text;
  }
}

TEST(AnalysisConstants, TextRoundTripsEveryDigit) {
  CellConstants cell;
  cell.electrons = 2;
  cell.areaCm2 = 0.070685834705770348;
  cell.molPerL = 1e-3;
  cell.doubleLayerC = -3.25e-9;
  const auto back = ParseAnalysisConstants(AnalysisConstantsText(cell));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->electrons, cell.electrons);
  EXPECT_EQ(back->areaCm2, cell.areaCm2);
  EXPECT_EQ(back->molPerL, cell.molPerL);
  EXPECT_EQ(back->radiusCm, std::nullopt);
  EXPECT_EQ(back->doubleLayerC, cell.doubleLayerC);
}

TEST(AnalysisConstants, ADamagedFileCountsAsNone) {
  for (const char* text : {"electrons=one\n", "colour=red\n", "area_cm2\n", "area_cm2=1,5\n"}) {
    EXPECT_EQ(ParseAnalysisConstants(text), std::nullopt) << text;
  }
  testing::TempDir dir;
  const std::string path = dir.File("config/quellaris/analysis.ini");
  EXPECT_EQ(ReadAnalysisConstants(path), std::nullopt);
  CellConstants cell;
  cell.radiusCm = 5e-4;
  ASSERT_TRUE(WriteAnalysisConstants(path, cell));
  const auto back = ReadAnalysisConstants(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->radiusCm, 5e-4);
}

TEST(AnalysisConstants, FieldsTakeAPointAndNothingElse) {
  EXPECT_EQ(**ParseFieldNumber(" 0.5 "), 0.5);
  EXPECT_EQ(**ParseFieldNumber("+1e-3"), 1e-3);
  EXPECT_EQ(*ParseFieldNumber(""), std::nullopt);
  for (const char* text : {"0,5", "1 s", "nan", "inf", "--1"}) EXPECT_FALSE(ParseFieldNumber(text)) << text;
}

}  // namespace
}  // namespace quellaris
