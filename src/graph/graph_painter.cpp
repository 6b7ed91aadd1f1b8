#include "graph/graph_painter.h"

#include <array>
#include <string>

namespace quellaris {

namespace {

constexpr CanvasColour kBlack = 0x00000000;
// The band right of the push buttons, so the row of buttons looks closed to the right edge.
constexpr CanvasRect kFillerBand{480, 22, 1300, 47};
constexpr int kDefaultPartition = 10;
constexpr std::size_t kLabelPadding = 14;
constexpr std::size_t kLeadingPadding = 13;

// A zero line's position: the rounded value is held inside +-1e9, so an axis zero very far
// outside the rectangle still gives a 32-bit position that is simply off the frame.
int ZeroPosition(int edge, int sign, long double value) { return edge + sign * RoundToPixel(value); }

void VerticalLine(Canvas& canvas, int x, int top, int bottom) {
  canvas.MoveTo(x, top);
  canvas.LineTo(x, bottom);
}

void HorizontalLine(Canvas& canvas, int y, int left, int right) {
  canvas.MoveTo(left, y);
  canvas.LineTo(right, y);
}

// Grid lines at origin + Round(k * step) going forward until `last`, then origin - Round(k * step)
// going back until `first`; none at the origin itself, where the zero line (if any) lies.
template <class DrawLine>
void GridLines(int origin, int first, int last, int partition, DrawLine draw) {
  const int span = last - first;
  if (span <= 0) return;  // no room between the edges: nothing to divide
  const long double step = Real48::FromValue(static_cast<long double>(span) / partition)->Value();
  for (int k = 1;; ++k) {
    const int at = origin + RoundToPixel(k * step);
    if (at >= last) break;
    draw(at);
  }
  for (int k = 1;; ++k) {
    const int at = origin - RoundToPixel(k * step);
    if (at <= first) break;
    draw(at);
  }
}

std::string Padded(std::string_view text, std::size_t before, std::size_t after) {
  std::string out(before, ' ');
  out += text;
  out.append(after, ' ');
  return out;
}

struct LimitLabel {
  std::string text;
  CanvasRect rect;
  TextAlign align;
};

// Time minimum and maximum below the frame's ends, current minimum and maximum left of its
// bottom and top edges.
std::array<LimitLabel, 4> LimitLabels(const MethodRecord& m, const CanvasRect& r) {
  return {{
      {Padded(m.timeMinText.view(), 0, kLabelPadding), {r.left, r.bottom, r.left + 60, r.bottom + 20},
       TextAlign::Left},
      {Padded(m.timeMaxText.view(), kLeadingPadding, 0), {r.right - 60, r.bottom, r.right, r.bottom + 20},
       TextAlign::Right},
      {Padded(m.currentMinText.view(), kLeadingPadding, 0), {0, r.bottom - 10, r.left - 2, r.bottom + 10},
       TextAlign::Right},
      {Padded(m.currentMaxText.view(), kLeadingPadding, 0), {0, r.top - 10, r.left - 2, r.top + 10},
       TextAlign::Right},
  }};
}

}  // namespace

PenStyle GridPenStyle(std::int16_t markStyle) {
  switch (markStyle) {
    case 0: return PenStyle::Solid;
    case 1: return PenStyle::Dash;
    case 2: return PenStyle::Dot;
    case 3: return PenStyle::DashDot;
    case 4: return PenStyle::DashDotDot;
    case 5: return PenStyle::Null;
    default: return PenStyle::Solid;
  }
}

int GridPartition(std::int16_t axisPartition) {
  return (axisPartition >= 2 && axisPartition <= 255) ? axisPartition : kDefaultPartition;
}

Pen CurvePen(const GraphStyle& style) { return Pen{PenStyle::Solid, 1, style.curveColour, true}; }

GraphScales DrawGraphFrame(Canvas& canvas, const GraphScene& scene) {
  const CanvasRect& r = scene.plotRect;
  const GraphStyle& style = *scene.style;
  const GraphScales scales = ComputeScales(r, *scene.timeAxis, *scene.currentAxis);

  const Brush background{style.backgroundColour, false};
  const Brush buttonFace{scene.system.buttonFace, false};
  const Pen black{PenStyle::Solid, 1, kBlack};
  const Pen zeroPen{PenStyle::Solid, 1, style.markColour};
  const Pen gridPen{GridPenStyle(style.markStyle), 1, style.markColour};

  // The gaps of a dotted or dashed grid show the plot's background.
  canvas.SetBkColor(style.backgroundColour);

  canvas.SelectPen(black);
  canvas.SelectBrush(buttonFace);
  canvas.Rectangle(kFillerBand);
  canvas.SelectBrush(background);
  canvas.Rectangle(r);

  canvas.SelectPen(zeroPen);
  int x0 = ZeroPosition(r.left, -1, scene.timeAxis->minimum.Value() * scales.timeScale.Value());
  if (r.left < x0 && x0 < r.right) VerticalLine(canvas, x0, r.top, r.bottom);
  int y0 = ZeroPosition(r.bottom, +1, scene.currentAxis->minimum.Value() * scales.currentScale.Value());
  if (r.top < y0 && y0 < r.bottom) HorizontalLine(canvas, y0, r.left, r.right);

  // Without a time zero inside the frame the vertical grid is anchored at the left edge, without
  // a current zero the horizontal grid at the top edge.
  const int partition = GridPartition(style.axisPartition);
  canvas.SelectPen(gridPen);
  if (x0 < r.left || x0 > r.right) x0 = r.left;
  GridLines(x0, r.left, r.right, partition, [&](int x) { VerticalLine(canvas, x, r.top, r.bottom); });
  if (y0 < r.top || y0 > r.bottom) y0 = r.top;
  GridLines(y0, r.top, r.bottom, partition, [&](int y) { HorizontalLine(canvas, y, r.left, r.right); });

  // The labels are padded with blanks so that their opaque background wipes out a longer label
  // left from an earlier drawing. Each line of text starts at the top of its rectangle.
  const MethodRecord& m = *scene.method;
  canvas.SetBkColor(scene.system.window);
  canvas.SetTextColor(scene.system.windowText);
  for (const LimitLabel& label : LimitLabels(m, r)) {
    canvas.DrawText(label.text, label.rect, label.align, TextVertical::Top);
  }
  return scales;
}

CurvePlotter::CurvePlotter(const GraphScene& scene, const GraphScales& scales)
    : map_(scene.plotRect, scales, scene.timeAxis->minimum, scene.currentAxis->minimum) {}

PixelPoint CurvePlotter::Map(const Real48& time, const Real48& current) const {
  return map_(time, current);
}

void CurvePlotter::PlotPoint(Canvas& canvas, const Real48& time, const Real48& current) {
  const PixelPoint p = Map(time, current);
  last_ = p;
  if (penUp_) {
    canvas.MoveTo(p.x, p.y);
    penUp_ = false;
  } else {
    canvas.LineTo(p.x, p.y);
  }
}

void CurvePlotter::Resume(Canvas& canvas) const {
  if (!penUp_) canvas.MoveTo(last_.x, last_.y);
}

Pen OverlayPen() { return Pen{PenStyle::Solid, 2, kOverlayColour}; }

void DrawCurves(Canvas& canvas, const GraphScene& scene, const GraphScales& scales, std::span<const DataPoint> points,
                std::span<const DataPoint> overlay) {
  CurvePlotter plotter(scene, scales);
  canvas.IntersectClipRect(scene.plotRect);
  canvas.SelectPen(CurvePen(*scene.style));
  for (const DataPoint& p : points) plotter.PlotPoint(canvas, p.time, p.current);
  plotter.PenUp();
  if (!overlay.empty()) {
    canvas.SelectPen(OverlayPen());
    for (const DataPoint& p : overlay) plotter.PlotPoint(canvas, p.time, p.current);
    plotter.PenUp();
  }
  canvas.ResetClip();
}

GraphScales Paint(Canvas& canvas, const GraphScene& scene, std::span<const DataPoint> points,
                  std::span<const DataPoint> overlay) {
  const GraphScales scales = DrawGraphFrame(canvas, scene);
  DrawCurves(canvas, scene, scales, points, overlay);
  return scales;
}

}  // namespace quellaris
