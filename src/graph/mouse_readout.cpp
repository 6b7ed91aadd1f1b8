/*
 * Turns one mouse or key message into changes of the window's remembered state and a list of
 * actions, which the window then carries out in order. The handlers do not draw; the drawing
 * functions at the end are what the cross, band and sample-move actions stand for. The state is
 * changed as if those actions had already been done, so skipping or reordering them leaves it at
 * odds with the screen. Cross and band are drawn inverted, which is why each move is an erase at
 * the old place followed by a draw at the new one. Zooming works through the axis limit texts: new
 * texts are written here, and parsing them yields the new axes.
 */
#include "graph/mouse_readout.h"

#include <algorithm>
#include <cmath>

#include "settings/format_fixed.h"

namespace quellaris {

namespace {

constexpr std::size_t kFieldCharacters = QuantityText::kCapacity;  // 20
constexpr int kCrossArm = 10;
// Each step halves the stride, so after 14 steps it is (n - 1) / 16384, which is below one sample
// for up to 16384 samples.
constexpr int kBisectionSteps = 14;

// A value as the window keeps it: rounded to a Real48. A value no Real48 holds, which the axes'
// own limits never give, is kept as it is rather than turned into something else.
long double Stored(long double value) {
  if (const auto stored = Real48::FromValue(value)) return stored->Value();
  return value;
}

// A click on the border itself does not count as inside.
bool StrictlyInside(const CanvasRect& r, int x, int y) {
  return r.left < x && x < r.right && r.top < y && y < r.bottom;
}

PixelPoint SamplePixel(const MouseContext& c, const DataPoint& p) {
  return MapSample(c.plot, c.scales, c.timeAxis->minimum.Value(), c.currentAxis->minimum.Value(), p.time.Value(),
                   p.current.Value());
}

MouseAction Action(MouseActionKind kind) {
  MouseAction a;
  a.kind = kind;
  return a;
}

MouseAction CrossAction(MouseActionKind kind, PixelPoint at) {
  MouseAction a = Action(kind);
  a.at = at;
  return a;
}

MouseAction BandAction(MouseActionKind kind, const CanvasRect& band) {
  MouseAction a = Action(kind);
  a.band = band;
  return a;
}

// A selection the samples still hold: they only shrink through a repaint, which ends it, but an
// index past the end must never be read.
bool HasSelection(const MouseReadoutState& s, const MouseContext& c) {
  // The shown flag is tested first because the index keeps its old number after a redraw has ended
  // the selection.
  return s.cursorShown && s.cursorIndex >= 0 && static_cast<std::size_t>(s.cursorIndex) < c.points.size();
}

// Moves the cross to sample k and shows its readout.
void Select(MouseReadoutState& s, const MouseContext& c, int k, MouseActions& out) {
  s.cursorIndex = k;
  // Erases at the old position, so it must come before cursorPos changes. With no cross on screen
  // that position is (-1, -1), whose arms reach only to 9, outside a plot that starts at 70, so
  // clipping leaves nothing to draw.
  out.push_back(CrossAction(MouseActionKind::EraseCross, s.cursorPos));
  const DataPoint& p = c.points[static_cast<std::size_t>(k)];
  s.cursorPos = SamplePixel(c, p);
  out.push_back(CrossAction(MouseActionKind::DrawCross, s.cursorPos));
  MouseAction readout = Action(MouseActionKind::SetReadout);
  readout.time = ValueText(p.time.Value(), *c.timeAxis);
  readout.current = ValueText(p.current.Value(), *c.currentAxis);
  readout.index = std::to_string(k);
  out.push_back(std::move(readout));
  s.cursorShown = true;
}

// The current at pixel row y, in the order of operations the point edit has always used.
long double CurrentForRow(const MouseContext& c, int y) {
  // Rows count downwards and currents upwards, hence the distance from the bottom. With rows 70 to
  // 470, an axis from 0 to 2 and y = 370, the result is 0 + 2 * 100 / 400 = 0.5.
  const long double imin = c.currentAxis->minimum.Value();
  const int height = c.plot.bottom - c.plot.top;
  if (height == 0) return imin;
  return imin + (c.currentAxis->maximum.Value() - imin) * (c.plot.bottom - y) / height;
}

// Needs a valid selection, which LeftDown checks. Only the current changes: the cross keeps its
// column and jumps to the clicked row. The sample itself is written later, when the window carries
// out MoveSampleCurrent.
void MoveSelectedPoint(MouseReadoutState& s, const MouseContext& c, int y, MouseActions& out) {
  const int k = s.cursorIndex;
  s.cursorPos = SamplePixel(c, c.points[static_cast<std::size_t>(k)]);
  const Real48 newCurrent = Real48::FromValueOrZero(CurrentForRow(c, y));
  out.push_back(CrossAction(MouseActionKind::EraseCross, s.cursorPos));
  s.cursorPos.y = y;
  out.push_back(CrossAction(MouseActionKind::DrawCross, s.cursorPos));
  MouseAction move = Action(MouseActionKind::MoveSampleCurrent);
  move.sample = k;
  move.newCurrent = newCurrent;
  out.push_back(move);
  MouseAction readout = Action(MouseActionKind::SetCurrentReadout);
  readout.current = ValueText(newCurrent.Value(), *c.currentAxis);
  out.push_back(std::move(readout));
}

void LeftDown(MouseReadoutState& s, const MouseContext& c, const MouseEvent& e, MouseActions& out) {
  if (c.points.empty()) return;
  if (!StrictlyInside(c.plot, e.x, e.y)) return;
  // Shift without a selection falls through to an ordinary selection of the nearest sample.
  if (e.shift && HasSelection(s, c)) {
    MoveSelectedPoint(s, c, e.y, out);
    return;
  }
  Select(s, c, FindNearestPoint(c.plot, *c.timeAxis, c.points, e.x), out);
}

// Left and right arrow keys step the selection through the samples; without a selection, or at
// either end, they do nothing.
void Step(MouseReadoutState& s, const MouseContext& c, int by, MouseActions& out) {
  if (!HasSelection(s, c)) return;
  const int k = s.cursorIndex + by;
  if (k < 0 || static_cast<std::size_t>(k) >= c.points.size()) return;
  Select(s, c, k, out);
}

void RightDown(MouseReadoutState& s, const MouseContext& c, const MouseEvent& e, MouseActions& out) {
  const CanvasRect& r = c.plot;
  // A press outside the plot is pulled to the nearer edge. A press inside gives a band of no size,
  // with both corners at the pointer.
  s.bandRect = {e.x <= r.left ? r.left : e.x, e.y <= r.top ? r.top : e.y, e.x >= r.right ? r.right : e.x,
                e.y >= r.bottom ? r.bottom : e.y};
  s.bandActive = true;
  out.push_back(BandAction(MouseActionKind::DrawBand, s.bandRect));
}

void Move(MouseReadoutState& s, const MouseContext& c, const MouseEvent& e, MouseActions& out) {
  if (!s.bandActive || !e.rightButtonHeld) return;
  // The inversion must be undone with the old rectangle, before the moving corner is changed. The
  // anchor stays where the button went down.
  out.push_back(BandAction(MouseActionKind::EraseBand, s.bandRect));
  s.bandRect.right = std::clamp(e.x, c.plot.left, c.plot.right);
  s.bandRect.bottom = std::clamp(e.y, c.plot.top, c.plot.bottom);
  out.push_back(BandAction(MouseActionKind::DrawBand, s.bandRect));
}

// The texts of one zoomed axis; an axis whose new limits do not fit the 20-character fields keeps
// the texts it has, so a zoom never writes a text that reads back as another value.
void ZoomAxisTexts(long double newMin, long double newMax, const AxisRange& axis, QuantityText& minText,
                   QuantityText& maxText) {
  const auto lo = FittedValueText(newMin, axis, false);
  const auto hi = FittedValueText(newMax, axis, true);
  // Both texts or neither, so that an axis never mixes a new limit with an old one.
  if (!lo || !hi) return;
  minText.Set(*lo);
  maxText.Set(*hi);
}

void RightUp(MouseReadoutState& s, const MouseContext& c, MouseActions& out) {
  if (!s.bandActive) return;
  s.bandActive = false;
  const CanvasRect& b = s.bandRect;
  // A click without a drag, or a drag along one axis only, encloses no area and does not zoom.
  if (b.left == b.right || b.top == b.bottom) return;
  // Only the first zoom saves the texts. A zoom within a zoom keeps them, so one double click goes
  // straight back to the range before all zooming.
  if (!s.zoomed) s.saved = LimitTextsOf(*c.method);
  s.zoomed = true;
  // With columns 70 to 470 and an axis from 0 to 10, a band from 170 to 270 gives 2.5 and 5.
  const long double tmin = Stored(TimeAtColumn(c.plot, *c.timeAxis, b.left));
  const long double tmax = Stored(TimeAtColumn(c.plot, *c.timeAxis, b.right));
  // The lower edge of the band gives the minimum, as currents grow upwards.
  const long double imin = Stored(CurrentAtRow(c.plot, *c.currentAxis, b.bottom));
  const long double imax = Stored(CurrentAtRow(c.plot, *c.currentAxis, b.top));
  MouseAction zoom = Action(MouseActionKind::ZoomTo);
  // Starts from the present texts, so an axis that ZoomAxisTexts declines keeps valid ones.
  zoom.texts = LimitTextsOf(*c.method);
  ZoomAxisTexts(tmin, tmax, *c.timeAxis, zoom.texts.timeMinText, zoom.texts.timeMaxText);
  ZoomAxisTexts(imin, imax, *c.currentAxis, zoom.texts.currentMinText, zoom.texts.currentMaxText);
  out.push_back(std::move(zoom));
}

// The window reports client coordinates, so the regions here take them as never negative.
constexpr int kPotentialFieldLeft = 90;
constexpr int kPotentialFieldRight = 170;
constexpr int kPotentialFieldBottom = 24;

// The regions are tested independently and may overlap. A double click left of or below the plot
// can ask for an axis dialog and then also unzoom and repaint, in that order.
void DoubleClick(MouseReadoutState& s, const MouseContext& c, const MouseEvent& e, MouseActions& out) {
  const CanvasRect& r = c.plot;
  const int x = e.x;
  const int y = e.y;
  if (x < r.left && r.top <= y && y <= r.bottom) out.push_back(Action(MouseActionKind::RunCurrentAxisDialog));
  if (r.left <= x && x <= r.right && y >= r.bottom) out.push_back(Action(MouseActionKind::RunTimeAxisDialog));
  if (kPotentialFieldLeft <= x && x <= kPotentialFieldRight && y <= kPotentialFieldBottom)
    out.push_back(Action(MouseActionKind::EditPotential));
  if (x <= r.right && y >= r.top) {
    if (s.zoomed) {
      MouseAction restore = Action(MouseActionKind::RestoreTexts);
      restore.texts = s.saved;
      out.push_back(std::move(restore));
      s.zoomed = false;
    }
    out.push_back(Action(MouseActionKind::Repaint));
  }
}

}  // namespace

LimitTexts LimitTextsOf(const MethodRecord& method) {
  return {method.timeMinText, method.timeMaxText, method.currentMinText, method.currentMaxText};
}

void FrameRedrawn(MouseReadoutState& state) {
  state.cursorPos = {-1, -1};
  state.cursorShown = false;
}

MouseActions HandleMouse(MouseReadoutState& state, const MouseContext& context, const MouseEvent& event) {
  MouseActions out;
  switch (event.kind) {
    case MouseEventKind::LeftDown: LeftDown(state, context, event, out); break;
    case MouseEventKind::LeftDoubleClick: DoubleClick(state, context, event, out); break;
    case MouseEventKind::RightDown: RightDown(state, context, event, out); break;
    case MouseEventKind::Move: Move(state, context, event, out); break;
    case MouseEventKind::RightUp: RightUp(state, context, out); break;
    case MouseEventKind::KeyLeft: Step(state, context, -1, out); break;
    case MouseEventKind::KeyRight: Step(state, context, +1, out); break;
  }
  return out;
}

// Bisects on a fractional position, then corrects by one neighbour. With times 0, 1, 2, 3, 4 and t
// = 2.4, the position goes 2, 3, 2.5 and then closes in on 2.5 from above, ending at k = 3. Sample
// 2 is 0.4 away against 0.6, so 2 is returned.
int FindNearestPoint(const CanvasRect& plot, const AxisRange& timeAxis, std::span<const DataPoint> points, int x) {
  const int n = static_cast<int>(points.size());
  if (n == 0) return -1;
  const long double t = Real48::FromValueOrZero(TimeAtColumn(plot, timeAxis, x)).Value();
  const auto time = [&](int k) { return points[static_cast<std::size_t>(k)].time.Value(); };
  // Starting at the last sample and heading down puts the first probe in the middle.
  long double pos = Stored(n - 1);
  long double step = pos;
  int dir = -1;
  int k = 0;
  for (int i = 0; i < kBisectionSteps; ++i) {
    step = Stored(step / 2);
    pos = Stored(pos + dir * step);
    // pos stays within 0 .. n - 1 by construction; the clamp only guards the index.
    k = std::clamp(RoundToPixel(pos), 0, n - 1);
    dir = time(k) < t ? +1 : -1;
  }
  const long double d = std::fabs(t - time(k));
  // Strictly nearer, so at equal distance the sample found by the bisection stays.
  if (k > 0 && std::fabs(t - time(k - 1)) < d) return k - 1;
  if (k < n - 1 && std::fabs(t - time(k + 1)) < d) return k + 1;
  return k;
}

// The blank and unit count towards the 20 characters: a two-letter unit leaves 17 for the number.
std::optional<std::string> FittedValueText(long double value, const AxisRange& axis, bool withUnit) {
  const long double shown = value / DisplayFactor(axis);
  for (int decimals = axis.decimals; decimals >= 0; --decimals) {
    std::string text = FormatFixed(shown, 0, decimals);
    if (withUnit) text += " " + axis.unitName;
    if (text.size() <= kFieldCharacters) return text;
  }
  return std::nullopt;
}

std::string ValueText(long double value, const AxisRange& axis) {
  return FittedValueText(value, axis, true).value_or(std::string(kFieldCharacters, '#'));
}

void ApplyLimitTexts(const LimitTexts& texts, MethodRecord& method, AxisRange& timeAxis, AxisRange& currentAxis) {
  // The texts are stored even when they do not parse, and a failed time pair does not keep the
  // current pair from being applied.
  method.timeMinText = texts.timeMinText;
  method.timeMaxText = texts.timeMaxText;
  method.currentMinText = texts.currentMinText;
  method.currentMaxText = texts.currentMaxText;
  if (auto parsed = ParseTimeAxis(method.timeMinText.view(), method.timeMaxText.view())) timeAxis = *parsed;
  if (auto parsed = ParseCurrentAxis(method.currentMinText.view(), method.currentMaxText.view()))
    currentAxis = *parsed;
}

void DrawReadoutCross(Canvas& canvas, const CanvasRect& plot, PixelPoint at) {
  canvas.SetRop2(RasterOp::Not);
  canvas.SelectPen(Pen{});
  // Clipping applies equally to drawing and erasing, so a cross near the edge still cancels out.
  canvas.IntersectClipRect(plot);
  canvas.MoveTo(at.x - kCrossArm, at.y);
  canvas.LineTo(at.x + kCrossArm, at.y);
  canvas.MoveTo(at.x, at.y + kCrossArm);
  canvas.LineTo(at.x, at.y - kCrossArm);
  canvas.ResetClip();
  canvas.SetRop2(RasterOp::Copy);
}

void InvertBand(Canvas& canvas, const CanvasRect& band) { canvas.InvertRect(band); }

// Redraws just the segments that touch sample k, in two passes over the same neighbours.
void MoveSampleOnCanvas(Canvas& canvas, const GraphScene& scene, const GraphScales& scales,
                        std::span<DataPoint> points, int k, const Real48& newCurrent) {
  const int n = static_cast<int>(points.size());
  if (k < 0 || k >= n) return;
  CurvePlotter plotter(scene, scales);
  const auto plot = [&](int j) {
    const DataPoint& p = points[static_cast<std::size_t>(j)];
    plotter.PlotPoint(canvas, p.time, p.current);
  };
  const auto around = [&] {
    // Lifts the pen so that a pass does not join onto the end of the one before.
    plotter.PenUp();
    if (k > 0) plot(k - 1);
    plot(k);
    if (k < n - 1) plot(k + 1);
  };
  canvas.IntersectClipRect(scene.plotRect);
  canvas.SetRop2(RasterOp::Copy);
  // Wiped with the curve's own pen, so exactly its pixels go.
  Pen wipe = CurvePen(*scene.style);
  wipe.colour = scene.style->backgroundColour;
  canvas.SelectPen(wipe);
  around();
  // Must stand between the two passes: the first needs the old current to find the pixels to wipe,
  // the second reads the new one from the same span.
  points[static_cast<std::size_t>(k)].current = newCurrent;
  canvas.SelectPen(CurvePen(*scene.style));
  around();
  canvas.ResetClip();
}

}  // namespace quellaris
