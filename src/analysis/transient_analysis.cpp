#include "analysis/transient_analysis.h"

#include <algorithm>
#include <cmath>

namespace quellaris {

namespace {

// Exact, as the extended value would be, and without the x87 unit: an analysis reads every sample.
double Time(const DataPoint& p) { return p.time.ToDouble(); }
double Current(const DataPoint& p) { return p.current.ToDouble(); }

// A sample's time is i times the period, rounded to the 40 bits of a Real48: a bound typed as the
// same decimal reads as a double a rounding or two away, on either side. Within this share of the
// bound the two are one time; it is far below a period's share of any time a run reaches.
constexpr double kSameTime = 0x1p-37;
bool AtOrAfter(double t, double bound) { return t >= bound - kSameTime * std::fabs(bound); }
bool AtOrBefore(double t, double bound) { return t <= bound + kSameTime * std::fabs(bound); }

}  // namespace

Result<AnalysisWindow, std::string> ChooseWindow(std::span<const DataPoint> points, std::optional<double> from,
                                                 std::optional<double> to, double defaultShare) {
  if (points.empty()) return Failure(std::string("the experiment has no samples"));
  const double last = Time(points.back());
  AnalysisWindow window;
  window.from = from.value_or(defaultShare * last);
  window.to = to.value_or(last);
  if (!(window.from <= window.to)) return Failure(std::string("the window ends before it begins"));
  // A start given is included; the default one leaves its share out: samples strictly after it.
  const auto before = [&](double t) { return from ? !AtOrAfter(t, window.from) : t <= window.from; };
  std::size_t i = 0;
  while (i < points.size() && before(Time(points[i]))) ++i;
  window.first = i;
  while (i < points.size() && AtOrBefore(Time(points[i]), window.to)) ++i;
  window.samples = i - window.first;
  if (window.samples < 3) return Failure(std::string("fewer than three samples in the window"));
  return window;
}

namespace {

std::span<const DataPoint> Inside(std::span<const DataPoint> points, const AnalysisWindow& window) {
  return points.subspan(window.first, window.samples);
}

bool PositiveTimes(std::span<const DataPoint> points) {
  return std::all_of(points.begin(), points.end(), [](const DataPoint& p) { return Time(p) > 0; });
}

// n F A C in A s^1/2 per (cm^2/s)^1/2 units, when all three are given and positive; C from mol/L to
// mol/cm^3.
std::optional<double> FaradayFactor(const CellConstants& cell) {
  if (!cell.electrons || !cell.areaCm2 || !cell.molPerL) return std::nullopt;
  const double value = *cell.electrons * kFaraday * *cell.areaCm2 * (*cell.molPerL / 1000.0);
  if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
  return value;
}

// D = pi (slope / k)^2 with its uncertainty: dD/D = 2 dslope/slope.
Estimate DiffusionFrom(const Estimate& slope, double k) {
  Estimate d;
  d.value = M_PI * (slope.value / k) * (slope.value / k);
  const double relative = slope.value != 0 ? 2.0 / std::fabs(slope.value) : 0;
  d.se = d.value * relative * slope.se;
  d.u95 = d.value * relative * slope.u95;
  return d;
}

}  // namespace

Result<CottrellResult, std::string> FitCottrell(std::span<const DataPoint> points, std::optional<double> from,
                                                std::optional<double> to, const CellConstants& cell) {
  auto window = ChooseWindow(points, from, to, 0.2);
  if (!window) return Failure(window.error());
  const auto inside = Inside(points, *window);
  if (!PositiveTimes(inside)) return Failure(std::string("the window holds times that are not positive"));
  std::vector<double> x, y;
  x.reserve(inside.size());
  y.reserve(inside.size());
  for (const DataPoint& p : inside) {
    x.push_back(1.0 / std::sqrt(Time(p)));
    y.push_back(Current(p));
  }
  auto fit = FitLine(x, y);
  if (!fit) return Failure(fit.error());
  CottrellResult result{*window, fit->slope, fit->intercept, fit->r2, std::nullopt};
  if (const auto k = FaradayFactor(cell)) result.diffusion = DiffusionFrom(result.a, *k);
  return result;
}

std::vector<double> ChargeCurve(std::span<const DataPoint> points) {
  std::vector<double> q(points.size(), 0.0);
  if (points.empty()) return q;
  // Each sample read once, and kept for the step after it.
  double t0 = Time(points[0]), i0 = Current(points[0]);
  for (std::size_t k = 1; k < points.size(); ++k) {
    const double t1 = Time(points[k]), i1 = Current(points[k]);
    q[k] = q[k - 1] + 0.5 * (i1 + i0) * (t1 - t0);
    t0 = t1;
    i0 = i1;
  }
  return q;
}

namespace {

// The first sample from the second on whose time is not before `t`; the count when there is none.
std::size_t SampleFrom(std::span<const DataPoint> points, double t) {
  std::size_t i = 1;
  while (i < points.size() && Time(points[i]) < t) ++i;
  return i;
}

// `t` within the run, a time typed at its first or last sample counted as that sample's.
Result<double, std::string> TimeInRun(std::span<const DataPoint> points, double t) {
  if (points.empty()) return Failure(std::string("the experiment has no samples"));
  const double first = Time(points.front()), last = Time(points.back());
  if (!(AtOrAfter(t, first) && AtOrBefore(t, last))) return Failure(std::string("the time lies outside the run"));
  return std::clamp(t, first, std::max(first, last));
}

}  // namespace

Result<double, std::string> ChargeAt(std::span<const DataPoint> points, double t) {
  const auto inRun = TimeInRun(points, t);
  if (!inRun) return Failure(inRun.error());
  // The curve up to the sample after `t` is all the answer needs.
  const std::size_t needed = std::min(SampleFrom(points, *inRun) + 1, points.size());
  return ChargeAt(points, ChargeCurve(points.first(needed)), t);
}

Result<double, std::string> ChargeAt(std::span<const DataPoint> points, std::span<const double> charge, double t) {
  const auto inRun = TimeInRun(points, t);
  if (!inRun) return Failure(inRun.error());
  t = *inRun;
  const std::size_t i = SampleFrom(points, t);
  if (charge.size() < std::min(i + 1, points.size())) return Failure(std::string("the charge curve ends too early"));
  if (i >= points.size()) return charge[points.size() - 1];
  const double t0 = Time(points[i - 1]), t1 = Time(points[i]);
  const double share = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
  return charge[i - 1] + share * (charge[i] - charge[i - 1]);
}

namespace {

// The uncertainties of a line fitted to the charge curve over `window`. Least squares takes the
// samples' errors as independent, and a charge's are not: each is the sum of the currents' errors
// up to it, so neighbouring samples share nearly all of theirs, and on a long run the plain
// standard errors come out a hundred times too small. Here the errors walk: the one shared by
// samples i <= j is the walk's variance up to sample i, rate * (sum of the squared periods up to
// it), the same from the run's first sample whether inside the window or not. The rate comes from
// the residuals' steps, with the correlation of neighbouring steps the trapezoid rule leaves. The
// fitted values stay the least-squares ones; their covariance is (X'X)^-1 X' S X (X'X)^-1.
void UncertaintiesOfAWalk(std::span<const DataPoint> points, const AnalysisWindow& window,
                          std::span<const double> times, std::span<const double> x, std::span<const double> y,
                          LineFit& fit) {
  const std::size_t n = window.samples;
  double meanX = 0;
  for (double v : x) meanX += v;
  meanX /= static_cast<double>(n);
  double sxx = 0;
  for (double v : x) sxx += (v - meanX) * (v - meanX);
  double steps = 0, neighbours = 0, squaredPeriods = 0, previousStep = 0;
  double previousResidual = y[0] - (fit.slope.value * x[0] + fit.intercept.value);
  for (std::size_t i = 1; i < n; ++i) {
    const double residual = y[i] - (fit.slope.value * x[i] + fit.intercept.value);
    const double step = residual - previousResidual;
    steps += step * step;
    if (i > 1) neighbours += step * previousStep;
    previousStep = step;
    previousResidual = residual;
    const double dt = times[i] - times[i - 1];
    squaredPeriods += dt * dt;
  }
  if (!(squaredPeriods > 0)) return;
  const double walked = steps + 2 * neighbours > 0 ? steps + 2 * neighbours : steps;
  const double rate = walked / squaredPeriods;
  // The walk up to the window's first sample, which every sample of the window shares.
  double before = 0;
  double earlier = Time(points[0]);
  for (std::size_t k = 1; k <= window.first; ++k) {
    const double later = Time(points[k]);
    before += (later - earlier) * (later - earlier);
    earlier = later;
  }
  // S X summed from the last sample back: each sample's step of the walk counts for it and for
  // every sample after it.
  double tailX = 0, tailOne = 0, xx = 0, xOne = 0, oneOne = 0;
  for (std::size_t i = n; i-- > 0;) {
    tailX += x[i] - meanX;
    tailOne += 1;
    const double share = i == 0 ? before : (times[i] - times[i - 1]) * (times[i] - times[i - 1]);
    xx += share * tailX * tailX;
    xOne += share * tailX * tailOne;
    oneOne += share * tailOne * tailOne;
  }
  const double count = static_cast<double>(n);
  const double slopeVariance = rate * xx / (sxx * sxx);
  const double centreVariance = rate * oneOne / (count * count);
  const double covariance = rate * xOne / (sxx * count);
  const double interceptVariance =
      std::max(centreVariance + meanX * meanX * slopeVariance - 2 * meanX * covariance, 0.0);
  const double t = StudentT95(n - 2);
  fit.slope.se = std::sqrt(slopeVariance);
  fit.slope.u95 = t * fit.slope.se;
  fit.intercept.se = std::sqrt(interceptVariance);
  fit.intercept.u95 = t * fit.intercept.se;
}

}  // namespace

Result<AnsonResult, std::string> FitAnson(std::span<const DataPoint> points, std::optional<double> from,
                                          std::optional<double> to, const CellConstants& cell) {
  auto window = ChooseWindow(points, from, to, 0.2);
  if (!window) return Failure(window.error());
  const auto inside = Inside(points, *window);
  if (!PositiveTimes(inside)) return Failure(std::string("the window holds times that are not positive"));
  // The charge from the run's first sample, up to the window's end.
  const std::vector<double> charge = ChargeCurve(points.first(window->first + window->samples));
  std::vector<double> times, x, y;
  times.reserve(inside.size());
  x.reserve(inside.size());
  y.reserve(inside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    times.push_back(Time(inside[i]));
    x.push_back(std::sqrt(times.back()));
    y.push_back(charge[window->first + i]);
  }
  auto fit = FitLine(x, y);
  if (!fit) return Failure(fit.error());
  UncertaintiesOfAWalk(points, *window, times, x, y, *fit);
  AnsonResult result{*window, fit->slope, fit->intercept, fit->r2, std::nullopt, std::nullopt};
  if (const auto k = FaradayFactor(cell)) result.diffusion = DiffusionFrom(result.m, 2 * *k);
  if (cell.doubleLayerC && cell.electrons && cell.areaCm2 && *cell.electrons * *cell.areaCm2 > 0) {
    const double nfa = *cell.electrons * kFaraday * *cell.areaCm2;
    result.adsorbed = Estimate{(result.q.value - *cell.doubleLayerC) / nfa, result.q.se / nfa, result.q.u95 / nfa};
  }
  return result;
}

Result<SteadyStateResult, std::string> SteadyState(std::span<const DataPoint> points, std::optional<double> from,
                                                   std::optional<double> to, const CellConstants& cell) {
  auto window = ChooseWindow(points, from, to, 0.8);
  if (!window) return Failure(window.error());
  const auto inside = Inside(points, *window);
  std::vector<double> t, i;
  t.reserve(inside.size());
  i.reserve(inside.size());
  for (const DataPoint& p : inside) {
    t.push_back(Time(p));
    i.push_back(Current(p));
  }
  auto fit = FitLine(t, i);
  if (!fit) return Failure(fit.error());
  const double n = static_cast<double>(i.size());
  double mean = 0;
  for (double v : i) mean += v;
  mean /= n;
  double squares = 0;
  for (double v : i) squares += (v - mean) * (v - mean);
  SteadyStateResult result;
  result.window = *window;
  result.sd = std::sqrt(squares / (n - 1));
  result.mean = Estimate{mean, result.sd / std::sqrt(n), StudentT95(i.size() - 1) * result.sd / std::sqrt(n)};
  result.drift = fit->slope;
  if (cell.electrons && cell.molPerL && cell.radiusCm) {
    const double k = 4 * *cell.electrons * kFaraday * (*cell.molPerL / 1000.0) * *cell.radiusCm;
    // A reduction's current is negative and an oxidation's positive; D is the same either way.
    if (k > 0 && std::isfinite(k)) {
      result.diffusion = Estimate{std::fabs(mean) / k, result.mean.se / k, result.mean.u95 / k};
    }
  }
  return result;
}

}  // namespace quellaris
