#include "graph/plot_geometry.h"

#include <cstring>

#include <algorithm>
#include <cmath>

namespace quellaris {

namespace {

constexpr int kPlotLeft = 70;
constexpr int kPlotTop = 70;
constexpr int kRightMargin = 20;
constexpr int kBottomMargin = 25;
constexpr int kLeastRight = 100;
constexpr int kLeastBottom = 80;

// pixels / (maximum - minimum) as a Real48. An axis that never parsed has minimum = maximum = 0:
// its scale is 0, so everything maps onto the left or bottom edge instead of dividing by zero.
// A span so narrow that the quotient exceeds what a Real48 holds keeps the largest Real48.
Real48 ScaleFor(int pixels, const AxisRange& axis) {
  const long double span = axis.maximum.Value() - axis.minimum.Value();
  if (span == 0) return Real48{};
  const long double scale = pixels / span;
  if (const auto stored = Real48::FromValue(scale)) return *stored;
  return *Real48::FromValue(std::copysign(Real48Max(), scale));
}


}  // namespace

CanvasRect PlotRectForClient(int width, int height) {
  CanvasRect r{kPlotLeft, kPlotTop, width - kRightMargin, height - kBottomMargin};
  if (r.bottom < kLeastBottom) r.bottom = kLeastBottom;
  if (r.right < kLeastRight) r.right = kLeastRight;
  return r;
}

GraphScales ComputeScales(const CanvasRect& plot, const AxisRange& time, const AxisRange& current) {
  return {ScaleFor(plot.right - plot.left, time), ScaleFor(plot.bottom - plot.top, current)};
}

std::int32_t RoundToPixel(long double value) {
  // Adding and taking away 1.5 * 2^63, where the 64-bit significand holds no fraction, rounds to a
  // whole number with ties to even in the processor's default mode: what nearbyint does, without
  // its library call, which cost a repaint of 16000 samples most of its time.
  // The whole number is then read from the significand's bits: converting a long double to an
  // integer directly switches the processor's rounding mode twice, which costs more than the rest.
  constexpr long double kShift = 0x1.8p63L;
  const long double shifted = std::clamp(value, -1e9L, 1e9L) + kShift;
  std::uint64_t significand = 0;
  std::memcpy(&significand, &shifted, sizeof significand);
  return static_cast<std::int32_t>(static_cast<std::int64_t>(significand - 0xC000000000000000ULL));
}

PixelPoint MapSample(const CanvasRect& plot, const GraphScales& scales, long double timeMinimum,
                     long double currentMinimum, long double time, long double current) {
  return MapSample(plot, scales.timeScale.Value(), scales.currentScale.Value(), timeMinimum, currentMinimum, time,
                   current);
}

PixelPoint MapSample(const CanvasRect& plot, long double timeScale, long double currentScale, long double timeMinimum,
                     long double currentMinimum, long double time, long double current) {
  const std::int64_t x = std::int64_t{plot.left} + RoundToPixel((time - timeMinimum) * timeScale);
  const std::int64_t y = std::int64_t{plot.bottom} - RoundToPixel((current - currentMinimum) * currentScale);
  return {ClampPixel(x), ClampPixel(y)};
}

SampleMapper::SampleMapper(const CanvasRect& plot, const GraphScales& scales, const Real48& timeMinimum,
                           const Real48& currentMinimum)
    : plot_(plot),
      timeScale_(scales.timeScale.Value()),
      currentScale_(scales.currentScale.Value()),
      timeMinimum_(timeMinimum.Value()),
      currentMinimum_(currentMinimum.Value()),
      timeScaleD_(scales.timeScale.ToDouble()),
      currentScaleD_(scales.currentScale.ToDouble()),
      timeMinimumD_(timeMinimum.ToDouble()),
      currentMinimumD_(currentMinimum.ToDouble()) {}

PixelPoint SampleMapper::Exact(const Real48& time, const Real48& current) const {
  return MapSample(plot_, timeScale_, currentScale_, timeMinimum_, currentMinimum_, time.Value(), current.Value());
}

long double TimeAtColumn(const CanvasRect& plot, const AxisRange& time, int x) {
  const long double tmin = time.minimum.Value();
  const int width = plot.right - plot.left;
  if (width == 0) return tmin;  // only a rectangle no window ever has
  return tmin + static_cast<long double>(x - plot.left) / width * (time.maximum.Value() - tmin);
}

long double CurrentAtRow(const CanvasRect& plot, const AxisRange& current, int y) {
  const long double imin = current.minimum.Value();
  const int height = plot.bottom - plot.top;
  if (height == 0) return imin;
  return imin + static_cast<long double>(plot.bottom - y) / height * (current.maximum.Value() - imin);
}

}  // namespace quellaris
