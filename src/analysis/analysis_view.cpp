/*
 * Turns samples and analysis results into what a plot needs: transformed coordinates, axis ranges,
 * ticks, labels and fitted lines. PlotX and TimeAtPlotX are inverses, and everything that crosses
 * between time and the horizontal axis goes through them. Samples pass through TransformedSeries
 * into FrameFor; a drag goes back from columns to a time window, and a window forward to columns.
 * The Cottrell axis runs against time, so both of those conversions sort their ends. The functions
 * keep no state.
 */
#include "analysis/analysis_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "analysis/transient_analysis.h"

namespace quellaris {

namespace {

double Time(const DataPoint& p) { return static_cast<double>(p.time.Value()); }
double Current(const DataPoint& p) { return static_cast<double>(p.current.Value()); }

bool ChargeOnY(AnalysisKind kind) { return kind == AnalysisKind::Anson || kind == AnalysisKind::Charge; }

// The thresholds are the scales PrefixScale returns, so each of those gets its own prefix;
// anything under 1e-12 reads as "f".
const char* PrefixOf(double scale) {
  if (scale >= 1) return "";
  if (scale >= 1e-3) return "m";
  if (scale >= 1e-6) return "\u00b5";
  if (scale >= 1e-9) return "n";
  if (scale >= 1e-12) return "p";
  return "f";
}

// A range that has room: an empty or one-valued one is widened around its value.
void Widen(double& lo, double& hi) {
  // The negated test also catches NaN. A range of 4 to 4 becomes 2 to 6, and 0 to 0 becomes -1 to
  // 1.
  if (!(hi > lo)) {
    const double around = std::fabs(lo) > 0 ? std::fabs(lo) * 0.5 : 1.0;
    lo -= around;
    hi += around;
  }
}

}  // namespace

// The axis on which each fit is a straight line: for Cottrell 0.25 s lies at 1/sqrt(0.25) = 2, for
// Anson at 0.5. A time with no place on the axis, such as 0 s for Cottrell, gives none.
std::optional<double> PlotX(AnalysisKind kind, double t) {
  switch (kind) {
    case AnalysisKind::Cottrell:
      if (!(t > 0)) return std::nullopt;
      return 1 / std::sqrt(t);
    case AnalysisKind::Anson:
      if (!(t >= 0)) return std::nullopt;
      return std::sqrt(t);
    case AnalysisKind::Charge:
    case AnalysisKind::Steady:
      return t;
  }
  return std::nullopt;
}

// Undoes PlotX: a Cottrell x of 2 gives 1/4 = 0.25 s. x = 0 is refused there, as it would mean an
// infinite time.
std::optional<double> TimeAtPlotX(AnalysisKind kind, double x) {
  switch (kind) {
    case AnalysisKind::Cottrell:
      if (!(x > 0)) return std::nullopt;
      return 1 / (x * x);
    case AnalysisKind::Anson:
      if (!(x >= 0)) return std::nullopt;
      return x * x;
    case AnalysisKind::Charge:
    case AnalysisKind::Steady:
      return x;
  }
  return std::nullopt;
}

PlotSeries TransformedSeries(AnalysisKind kind, std::span<const DataPoint> points) {
  PlotSeries series;
  series.x.reserve(points.size());
  series.y.reserve(points.size());
  series.time.reserve(points.size());
  // Built from all the samples, including those skipped below, so it is indexed by sample and not
  // by position in the series.
  const std::vector<double> charge = ChargeOnY(kind) ? ChargeCurve(points) : std::vector<double>();
  for (std::size_t i = 0; i < points.size(); ++i) {
    const double t = Time(points[i]);
    const auto x = PlotX(kind, t);
    // Skipping before any push keeps x, y and time the same length.
    if (!x) continue;
    series.x.push_back(*x);
    series.y.push_back(ChargeOnY(kind) ? charge[i] : Current(points[i]));
    series.time.push_back(t);
  }
  return series;
}

double PrefixScale(double largest) {
  constexpr double kScales[] = {1, 1e-3, 1e-6, 1e-9, 1e-12, 1e-15};
  if (!std::isfinite(largest) || largest <= 0) return 1;
  for (double scale : kScales) {
    // The small margin lets a value just short of a unit take it: 0.0009996 gets 1e-3 and reads
    // 0.9996 m, not 999.6 µ.
    if (largest >= scale * 0.9995) return scale;
  }
  return kScales[std::size(kScales) - 1];
}

PlotLabels AxisLabels(AnalysisKind kind, double yScale) {
  const std::string prefix = PrefixOf(yScale);
  switch (kind) {
    case AnalysisKind::Cottrell: return {"t^-1/2 (s^-1/2)", "i (" + prefix + "A)"};
    case AnalysisKind::Anson: return {"t^1/2 (s^1/2)", "Q (" + prefix + "C)"};
    case AnalysisKind::Charge: return {"t (s)", "Q (" + prefix + "C)"};
    case AnalysisKind::Steady: return {"t (s)", "i (" + prefix + "A)"};
  }
  return {};
}

// General format drops trailing zeros and turns to an exponent for very large or small values:
// 0.123456 gives "0.1235".
std::string FourDigitText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 4);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

std::vector<double> NiceTicks(double lo, double hi, int most) {
  std::vector<double> ticks;
  // The logarithm below needs a positive, finite span, and the division a count of at least 1.
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || most < 1) return ticks;
  const double rough = (hi - lo) / most;
  const int exponent = static_cast<int>(std::floor(std::log10(rough)));
  const double power = std::pow(10.0, exponent);
  double factor = 1;
  // Takes the first of 1, 2, 5 or 10 times the power that reaches the rough step. For 0 to 1 with
  // most = 4, rough is 0.25 and the power 0.1, so 5 is chosen and the ticks are 0, 0.5 and 1.
  for (double f : {1.0, 2.0, 5.0, 10.0}) {
    factor = f;
    if (f * power >= rough) break;
  }
  const double step = factor * power;
  // Whole multiples of the factor, then scaled by the power in one rounding, so a tick reads as
  // its short decimal (0.3, not 0.30000000000000004).
  const auto at = [&](double k) { return exponent < 0 ? k * factor / std::pow(10.0, -exponent) : k * step; };
  // A bound that is a tick, give or take the rounding of the division, is one.
  for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; k += 1) {
    // A tick that should be zero reads as zero.
    ticks.push_back(k == 0 ? 0.0 : at(k));
  }
  return ticks;
}

PlotFrame FrameFor(const PlotSeries& series, int left, int top, int right, int bottom) {
  // Keeps the frame at least one pixel wide and high, and gives an empty series axes from 0 to 1.
  PlotFrame frame{left, top, std::max(right, left + 1), std::max(bottom, top + 1), 0, 1, 0, 1};
  if (series.x.empty()) return frame;
  const auto [xLo, xHi] = std::minmax_element(series.x.begin(), series.x.end());
  const auto [yLo, yHi] = std::minmax_element(series.y.begin(), series.y.end());
  double x0 = *xLo;
  double x1 = *xHi;
  // Zero is always within the y range, whatever the sign of the data.
  double y0 = std::min(*yLo, 0.0);
  double y1 = std::max(*yHi, 0.0);
  // The axis starts at 0 where the data allow: t^-1/2 and t^1/2 meet it there, and a run's time
  // starts there.
  x0 = std::min(x0, 0.0);
  Widen(x0, x1);
  // With zero included, this acts on y only when every value is 0, giving -1 to 1.
  Widen(y0, y1);
  const double yRoom = (y1 - y0) * 0.05;
  frame.xMin = x0;
  frame.xMax = x1 + (x1 - x0) * 0.02;
  // Room is added below only for negative data, so 0 to 2e-6 becomes 0 to 2.1e-6 and keeps zero on
  // the bottom edge.
  frame.yMin = y0 - (y0 < 0 ? yRoom : 0);
  frame.yMax = y1 + yRoom;
  return frame;
}

std::optional<TimeWindow> WindowOfDrag(AnalysisKind kind, const PlotFrame& frame, double columnA, double columnB,
                                       double lastTime) {
  const auto timeAt = [&](double column) -> std::optional<double> {
    const double x = frame.XAtColumn(column);
    // Time grows without limit towards x = 0 on this axis, so a drag to or past it means the end
    // of the run. The other kinds clamp to x = 0 instead.
    if (kind == AnalysisKind::Cottrell && !(x > 0)) return lastTime;
    return TimeAtPlotX(kind, std::max(x, 0.0));
  };
  const auto a = timeAt(columnA);
  const auto b = timeAt(columnB);
  if (!a && !b) return std::nullopt;
  // An edge without a time borrows the other's, leaving a window of zero length.
  const double ta = a.value_or(*b);
  const double tb = b.value_or(*a);
  // Sorted because a Cottrell drag from x = 0.5 to x = 2 runs from 4 s back to 0.25 s.
  return TimeWindow{std::min(ta, tb), std::max(ta, tb)};
}

std::pair<double, double> ColumnsOfWindow(AnalysisKind kind, const PlotFrame& frame, const TimeWindow& window) {
  const auto columnOf = [&](double t) {
    const auto x = PlotX(kind, t);
    // A Cottrell time of 0 lies infinitely far right, so it is drawn at the right edge.
    return x ? frame.Column(*x) : frame.Column(frame.xMax);
  };
  const double a = columnOf(window.from);
  const double b = columnOf(window.to);
  return {std::min(a, b), std::max(a, b)};
}

// Slope and intercept are in the transformed coordinates of PlotX, not against time. None when the
// report lacks a needed value.
std::optional<PlotLine> FittedLine(const AnalysisReport& report) {
  const auto line = [&](const char* slope, const char* intercept) -> std::optional<PlotLine> {
    const ReportValue* s = report.Find(slope);
    const ReportValue* i = report.Find(intercept);
    if (s == nullptr || i == nullptr) return std::nullopt;
    return PlotLine{s->value, i->value};
  };
  switch (report.kind) {
    case AnalysisKind::Cottrell: return line("a", "b");
    case AnalysisKind::Anson: return line("m", "q");
    case AnalysisKind::Steady:
      // A steady current is a level line, hence slope 0.
      if (const ReportValue* mean = report.Find("i_ss")) return PlotLine{0, mean->value};
      return std::nullopt;
    case AnalysisKind::Charge: return std::nullopt;
  }
  return std::nullopt;
}

std::vector<DataPoint> CottrellCurve(const AnalysisReport& report, std::size_t count) {
  std::vector<DataPoint> curve;
  const auto line = FittedLine(report);
  const auto x0 = PlotX(AnalysisKind::Cottrell, report.window.from);
  const auto x1 = PlotX(AnalysisKind::Cottrell, report.window.to);
  // A count below 2 would divide by zero in the spacing below.
  if (report.kind != AnalysisKind::Cottrell || !line || !x0 || !x1 || count < 2) return curve;
  curve.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    // Steps evenly in t^-1/2, which packs points where the current changes fastest. A window of 1
    // s to 4 s with count 3 gives x = 1, 0.75, 0.5, so t = 1, 1.78, 4 s, rising in time.
    const double x = *x0 + (*x1 - *x0) * static_cast<double>(k) / static_cast<double>(count - 1);
    const auto time = Real48::FromDouble(1 / (x * x));
    const auto current = Real48::FromDouble(line->slope * x + line->intercept);
    // A point that Real48 cannot hold is left out, so the curve may have fewer than count points.
    if (time && current) curve.push_back(DataPoint{*time, *current});
  }
  return curve;
}

}  // namespace quellaris
