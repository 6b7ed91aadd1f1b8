// Where the graph sits in the client area and how samples map to pixels and back.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/canvas.h"
#include "settings/quantity.h"
#include "settings/real48.h"

namespace quellaris {

// Pixel coordinates are kept inside this range whatever the sample, so a wild value can never
// overflow the drawing code below us.
inline constexpr int kPixelLimit = 32000;
// A coordinate held inside that range.
inline int ClampPixel(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, -kPixelLimit, kPixelLimit)); }

// The plot rectangle leaves room for the push buttons above and the labels left and below; a
// very small client still gets a rectangle of at least 30 x 10 pixels.
CanvasRect PlotRectForClient(int width, int height);

// Pixels per second (left to right) and pixels per ampere (upwards), each kept as a Real48 as the
// window stores them; every mapping multiplies by these stored values.
struct GraphScales {
  Real48 timeScale;
  Real48 currentScale;
  friend bool operator==(const GraphScales&, const GraphScales&) = default;
};

// A reversed axis (minimum above maximum) gives a negative scale. An axis whose minimum equals its
// maximum (one that never parsed) gets a scale of 0.
GraphScales ComputeScales(const CanvasRect& plot, const AxisRange& time, const AxisRange& current);

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

// Round to nearest, ties to even, of a value known to be finite; the value is first held inside
// +-1e9 so the result always fits 32 bits with room for adding a rectangle's coordinates.
std::int32_t RoundToPixel(long double value);

// x = L + Round((t - tmin) * timeScale), y = B - Round((i - imin) * currentScale), each clamped to
// +-kPixelLimit. tmin and imin are the axes' minima in extended precision.
PixelPoint MapSample(const CanvasRect& plot, const GraphScales& scales, long double timeMinimum,
                     long double currentMinimum, long double time, long double current);
// The same with the scales already read out of their Real48s, for the curve's thousands of samples.
PixelPoint MapSample(const CanvasRect& plot, long double timeScale, long double currentScale, long double timeMinimum,
                     long double currentMinimum, long double time, long double current);

// MapSample for the curve's thousands of samples, with the same pixels: the samples are mapped in
// double arithmetic, which decides the rounding whenever its result is clear of a half pixel by
// more than its own error; only the rest (ties, near ties, far-off values) go the extended way.
class SampleMapper {
 public:
  SampleMapper(const CanvasRect& plot, const GraphScales& scales, const Real48& timeMinimum,
               const Real48& currentMinimum);
  // Inline, as the curve maps every sample through it.
  PixelPoint operator()(const Real48& time, const Real48& current) const {
    const auto dx = FastOffset(time.ToDouble(), timeMinimumD_, timeScaleD_);
    const auto dy = FastOffset(current.ToDouble(), currentMinimumD_, currentScaleD_);
    if (!dx || !dy) return Exact(time, current);
    return {ClampPixel(plot_.left + *dx), ClampPixel(plot_.bottom - *dy)};
  }

 private:
  // Below this magnitude a rounded offset is far inside RoundToPixel's +-1e9, and the double
  // rounding below is exact.
  static constexpr double kFastLimit = 0x1p29;

  // Round((value - minimum) * scale) with ties to even, as RoundToPixel of the extended product,
  // when double arithmetic can tell; nothing when it cannot. Every operand holds a Real48 exactly,
  // so the double product is within 2^-51 of the exact one relative to its size, the extended one
  // within 2^-62: when the double is clear of the half pixel by 2^-48 of its size, both round the
  // same way and neither is a tie.
  static std::optional<std::int64_t> FastOffset(double value, double minimum, double scale) {
    const double d = (value - minimum) * scale;
    const double size = std::fabs(d);
    if (!(size < kFastLimit)) return std::nullopt;
    // Adding and taking away 1.5 * 2^52 rounds a double of this size to a whole number.
    constexpr double kShift = 0x1.8p52;
    const double rounded = (d + kShift) - kShift;
    if (std::fabs(d - rounded) >= 0.5 - size * 0x1p-48) return std::nullopt;
    return static_cast<std::int64_t>(rounded);
  }
  // MapSample in extended precision.
  PixelPoint Exact(const Real48& time, const Real48& current) const;

  CanvasRect plot_;
  long double timeScale_;
  long double currentScale_;
  long double timeMinimum_;
  long double currentMinimum_;
  double timeScaleD_;
  double currentScaleD_;
  double timeMinimumD_;
  double currentMinimumD_;
};

// The sample a pixel stands for (the mouse readout): linear between the rectangle's edges, computed
// from the axes themselves rather than from the stored scales.
long double TimeAtColumn(const CanvasRect& plot, const AxisRange& time, int x);
long double CurrentAtRow(const CanvasRect& plot, const AxisRange& current, int y);

}  // namespace quellaris
