// Drawing of the graph: frame, grid, zero lines, limit labels and the curve, against a Canvas.
#pragma once

#include <span>

#include "files/data_point.h"
#include "graph/plot_geometry.h"
#include "platform/canvas.h"
#include "settings/display_settings.h"
#include "settings/method_record.h"
#include "settings/quantity.h"

namespace quellaris {

// Everything one drawing of the graph reads. The pointers are borrowed and must outlive the call.
struct GraphScene {
  const AxisRange* timeAxis = nullptr;
  const AxisRange* currentAxis = nullptr;
  const MethodRecord* method = nullptr;  // the four limit texts shown beside the frame
  const GraphStyle* style = nullptr;
  CanvasRect plotRect;
  SystemColours system;
};

// The pen the grid is drawn with: markStyle as a pen style, a stored number that is no pen
// style drawn solid.
PenStyle GridPenStyle(std::int16_t markStyle);

// The number of grid divisions; outside 2..255 (a damaged settings file) it counts as 10, so the
// grid never divides by zero or loops forever.
int GridPartition(std::int16_t axisPartition);

// Filler band, plot rectangle, zero lines, grid and the limit labels. Returns the scales the
// window keeps for the curve and the mouse readout.
GraphScales DrawGraphFrame(Canvas& canvas, const GraphScene& scene);

// Turns samples into one polyline: the first point after PenUp moves, every later one draws.
// Holds only numbers, so plotting a point allocates nothing.
class CurvePlotter {
 public:
  CurvePlotter(const GraphScene& scene, const GraphScales& scales);

  void PenUp() { penUp_ = true; }
  bool penUp() const { return penUp_; }
  PixelPoint Map(const Real48& time, const Real48& current) const;
  void PlotPoint(Canvas& canvas, const Real48& time, const Real48& current);
  // A canvas opened later (the live run draws each batch of samples on a new one) starts at its
  // own current position: this moves it to the end of the curve, so the next PlotPoint continues
  // the line instead of drawing from the canvas's corner.
  void Resume(Canvas& canvas) const;

 private:
  SampleMapper map_;
  PixelPoint last_;
  bool penUp_ = true;
};

// The pen the curve is drawn with.
Pen CurvePen(const GraphStyle& style);

// A curve laid over the data (an analysis's fitted current), green and two pixels wide so it
// stands apart from the measured curve in any of the style's colours but green itself.
inline constexpr CanvasColour kOverlayColour = 0x0000A000;
Pen OverlayPen();

// The curve confined to the plot rectangle in the style's curve colour, then the overlay (if any)
// over it in its own colour, on a frame drawn with these scales. The clip is lifted afterwards.
void DrawCurves(Canvas& canvas, const GraphScene& scene, const GraphScales& scales, std::span<const DataPoint> points,
                std::span<const DataPoint> overlay = {});

// The whole graph: the frame, then the curve confined to the plot rectangle (columns L..R-1,
// rows T..B-1) in the style's curve colour, then the overlay (if any) over it in its own colour.
// The clip is lifted again afterwards.
GraphScales Paint(Canvas& canvas, const GraphScene& scene, std::span<const DataPoint> points,
                  std::span<const DataPoint> overlay = {});

}  // namespace quellaris
