#include "graph/plot_geometry.h"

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

int ClampPixel(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -kPixelLimit, kPixelLimit)); }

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
  // nearbyint in the default rounding mode rounds ties to even.
  return static_cast<std::int32_t>(std::nearbyint(std::clamp(value, -1e9L, 1e9L)));
}

PixelPoint MapSample(const CanvasRect& plot, const GraphScales& scales, long double timeMinimum,
                     long double currentMinimum, long double time, long double current) {
  const std::int64_t x = std::int64_t{plot.left} + RoundToPixel((time - timeMinimum) * scales.timeScale.Value());
  const std::int64_t y =
      std::int64_t{plot.bottom} - RoundToPixel((current - currentMinimum) * scales.currentScale.Value());
  return {ClampPixel(x), ClampPixel(y)};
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
