// AnalysisView: an analysis's data as its plot draws it, the plot's pixel mapping, and the window a drag selects.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/analysis_report.h"
#include "files/data_point.h"

namespace quellaris {

// The plot's x for time `t` (seconds): Cottrell t^-1/2, Anson t^1/2, charge and steady state t.
// None where the transform has no value (t <= 0 for Cottrell, t < 0 for Anson).
std::optional<double> PlotX(AnalysisKind kind, double t);
// The time a plot x stands for, the inverse of PlotX; none where no time maps there.
std::optional<double> TimeAtPlotX(AnalysisKind kind, double x);

// The samples as the plot draws them: Cottrell i against t^-1/2, Anson Q against t^1/2 (Q by the
// trapezoid rule from the first sample), charge Q against t, steady state i against t. A sample
// the transform has no value for is left out; `time` keeps each drawn sample's own time.
struct PlotSeries {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> time;
};
PlotSeries TransformedSeries(AnalysisKind kind, std::span<const DataPoint> points);

// The axis texts with their units; `yUnit` is the SI prefix chosen for the current or charge.
struct PlotLabels {
  std::string x;  // "t^-1/2 (s^-1/2)"
  std::string y;  // "i (µA)", UTF-8
};
PlotLabels AxisLabels(AnalysisKind kind, double yScale);

// The power of 1000 (1, 1e-3 .. 1e-15) that shows values up to `largest` (their magnitude) with
// one to three digits before the point.
double PrefixScale(double largest);

// `value` to four significant digits as printf's %.4g writes it in the "C" locale ("1.02",
// "1e-05"), whatever locale the window's Qt has set: for tick texts and dragged times, which the
// fields then read back.
std::string FourDigitText(double value);

// Ticks at 1, 2 or 5 times a power of ten inside lo .. hi, at most about `most` of them.
std::vector<double> NiceTicks(double lo, double hi, int most);

// Where the plot's data sits in pixels: x from xMin at `left` to xMax at `right`, y from yMin at
// `bottom` to yMax at `top`.
struct PlotFrame {
  int left = 0;
  int top = 0;
  int right = 1;
  int bottom = 1;
  double xMin = 0;
  double xMax = 1;
  double yMin = 0;
  double yMax = 1;

  double Column(double x) const { return left + (x - xMin) / (xMax - xMin) * (right - left); }
  double Row(double y) const { return bottom - (y - yMin) / (yMax - yMin) * (bottom - top); }
  double XAtColumn(double column) const { return xMin + (column - left) / (right - left) * (xMax - xMin); }
};
// The frame for a series inside the pixel rectangle, with a little room around the data; x and y
// take in 0.
PlotFrame FrameFor(const PlotSeries& series, int left, int top, int right, int bottom);

// The window, in seconds, that a drag between two plot columns selects: its ends are the times of
// the two columns, from the earlier to the later whichever way the drag went and however the
// transform runs (t^-1/2 falls as time goes on). A column left of a Cottrell plot's x = 0 stands
// for the run's end. None when neither end stands for a time.
struct TimeWindow {
  double from = 0;
  double to = 0;
};
std::optional<TimeWindow> WindowOfDrag(AnalysisKind kind, const PlotFrame& frame, double columnA, double columnB,
                                       double lastTime);
// The columns that stand for the window's ends, left one first.
std::pair<double, double> ColumnsOfWindow(AnalysisKind kind, const PlotFrame& frame, const TimeWindow& window);

// The fitted line in plot coordinates, y = slope * x + intercept: Cottrell a and b, Anson m and
// q, the steady state's mean as a level line. None for the charge, which fits nothing.
struct PlotLine {
  double slope = 0;
  double intercept = 0;
};
std::optional<PlotLine> FittedLine(const AnalysisReport& report);

// The fitted Cottrell current i = a t^-1/2 + b at `count` times from the window's start to its
// end, evenly in t^-1/2 so the steep start is as smooth as the flat end; for the main graph.
std::vector<DataPoint> CottrellCurve(const AnalysisReport& report, std::size_t count);
// Enough points for a smooth curve at any size the graph is drawn.
inline constexpr std::size_t kCottrellCurvePoints = 400;

}  // namespace quellaris
