// Where the graph sits in the client area and how samples map to pixels and back.
#pragma once

#include <cstdint>

#include "platform/canvas.h"
#include "settings/quantity.h"
#include "settings/real48.h"

namespace quellaris {

// Pixel coordinates are kept inside this range whatever the sample, so a wild value can never
// overflow the drawing code below us.
inline constexpr int kPixelLimit = 32000;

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
  PixelPoint operator()(const Real48& time, const Real48& current) const;

 private:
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
