#include "print/printed_page.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/plot_geometry.h"
#include "platform/text_codec.h"
#include "settings/format_fixed.h"
#include "settings/real48.h"

namespace quellaris {

namespace {

constexpr CanvasColour kBlack = 0x00000000;
// A printer's device context starts with white under its texts and in its rectangles.
constexpr CanvasColour kWhite = 0x00FFFFFF;
constexpr long double kCentimetresPerInch = 2.54L;
constexpr int kTicks = 10;
constexpr int kTickLengthDivisorX = 160;
constexpr int kTickLengthDivisorY = 240;
constexpr int kTickStepsX = 10;  // tick steps across the width
constexpr int kTickStepsY = 20;  // and down the whole height, of which the graph band is half
constexpr int kHeaderDivisor = 12;
constexpr int kTextStepDivisor = 42;
constexpr int kFirstTextStep = 5;
constexpr int kTextIndentDivisor = 30;

// Round, ties to even, held inside the coordinate limits.
int Limited(long double value) { return ClampPixel(RoundToPixel(value)); }

// A quotient kept as a Real48, as the page's scale factors and steps are. A quotient beyond what a
// Real48 holds keeps the largest one, and one by zero (only from an axis that never parsed) is 0.
long double StoredQuotient(long double numerator, long double denominator) {
  if (denominator == 0) return 0;
  const long double quotient = numerator / denominator;
  if (const auto stored = Real48::FromValue(quotient)) return stored->Value();
  return Real48::FromValue(std::copysign(Real48Max(), quotient))->Value();
}

void Line(Canvas& canvas, int x0, int y0, int x1, int y1) {
  canvas.MoveTo(x0, y0);
  canvas.LineTo(x1, y1);
}

// The first tick origin past `edge`: Round(zero + k * step) for the smallest k >= 1 that lies
// beyond it. A step of no length or the wrong sign (a frame whose edges are the wrong way round)
// never gets there: the edge itself.
int FirstBeyond(int zero, long double step, int edge) {
  if (!(step > 0)) return edge;
  for (int k = 1;; ++k) {
    const int at = RoundToPixel(zero + k * step);
    if (at > edge) return at;
  }
}

// The file's name and extension, without its directory.
std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A sample's place on the page: its pixel by the rounding rule, and where it lies exactly.
struct CurvePoint {
  long double x = 0;
  long double y = 0;
  PixelPoint pixel;
  bool inside = false;  // the pixel lies within the coordinate limits as it is
};

class CurvePlacer {
 public:
  CurvePlacer(const CanvasRect& frame, const PrintPageInput& page)
      : left_(frame.left),
        bottom_(frame.bottom),
        timeMinimum_(page.timeAxis.minimum.Value()),
        currentMinimum_(page.currentAxis.minimum.Value()),
        sx_(StoredQuotient(frame.right - frame.left, page.timeAxis.maximum.Value() - timeMinimum_)),
        sy_(StoredQuotient((frame.bottom - frame.top) * 0.5L, page.currentAxis.maximum.Value() - currentMinimum_)) {}

  CurvePoint operator()(const DataPoint& p) const {
    const long double dx = sx_ * (p.time.Value() - timeMinimum_);
    const long double dy = sy_ * (p.current.Value() - currentMinimum_);
    CurvePoint c;
    c.x = left_ + dx;
    c.y = bottom_ - dy;
    const std::int64_t x = std::int64_t{left_} + RoundToPixel(dx);
    const std::int64_t y = std::int64_t{bottom_} - RoundToPixel(dy);
    c.inside = std::fabs(dx) < kRoundable && std::fabs(dy) < kRoundable && x >= -kPixelLimit && x <= kPixelLimit &&
               y >= -kPixelLimit && y <= kPixelLimit;
    c.pixel = {ClampPixel(x), ClampPixel(y)};
    return c;
  }

 private:
  // RoundToPixel holds its argument inside +-1e9; beyond that a pixel is not the true one.
  static constexpr long double kRoundable = 1e9L;
  int left_;
  int bottom_;
  long double timeMinimum_;
  long double currentMinimum_;
  long double sx_;
  long double sy_;
};

// The part of the straight segment a..b inside the coordinate limits (Liang-Barsky), as the
// fractions of the way from a where it starts and ends; nothing when it misses them.
struct SegmentPart {
  long double from = 0;
  long double to = 1;
};

std::optional<SegmentPart> PartInsideLimits(const CurvePoint& a, const CurvePoint& b) {
  SegmentPart part;
  const long double dx = b.x - a.x;
  const long double dy = b.y - a.y;
  // Each edge as p * t <= q.
  const long double p[] = {-dx, dx, -dy, dy};
  const long double q[] = {a.x + kPixelLimit, kPixelLimit - a.x, a.y + kPixelLimit, kPixelLimit - a.y};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return std::nullopt;
      continue;
    }
    const long double t = q[i] / p[i];
    if (p[i] < 0) {
      if (t > part.to) return std::nullopt;
      if (t > part.from) part.from = t;
    } else {
      if (t < part.from) return std::nullopt;
      if (t < part.to) part.to = t;
    }
  }
  return part;
}

PixelPoint PointAlong(const CurvePoint& a, const CurvePoint& b, long double t) {
  return {Limited(a.x + t * (b.x - a.x)), Limited(a.y + t * (b.y - a.y))};
}

}  // namespace

std::string PrintLineText(const PrintPageInput& page, int n) {
  const MethodRecord& m = page.method;
  const auto line = [&](std::size_t i) { return std::string(m.description[i].view()); };
  switch (n) {
    case 0:
      if (page.untitled) return "File:";
      return "File:      " + Utf8ToWindows1252(NameOf(page.filePath));
    case 1: return "Date:      " + line(kDescDate);
    case 2: return "Time:      " + line(kDescTime);
    case 3: return "Name:      " + line(kDescName);
    case 4: return "Operator:  " + line(kDescOperator);
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10: return line(static_cast<std::size_t>(n - 1));
    case 11: return "Potential: " + std::string(m.potentialText.view());
    case 12: return "Period:    " + FormatFixed(m.period.Value() * 1000, 0, 1) + " ms";
    case 13: return "X Axis:    " + std::string(m.timeMinText.view()) + " .. " + std::string(m.timeMaxText.view());
    case 14:
      return "Y Axis:    " + std::string(m.currentMinText.view()) + " .. " + std::string(m.currentMaxText.view());
    default: return {};
  }
}

CanvasRect PrintFrameRect(const PageLayout& layout, int dpiX, int dpiY) {
  const long double px = Real48::FromValueOrZero(dpiX / kCentimetresPerInch).Value();
  const long double py = Real48::FromValueOrZero(dpiY / kCentimetresPerInch).Value();
  const long double left = layout.marginLeft.Value();
  const long double top = layout.marginTop.Value();
  return {Limited(left * px), Limited(top * py), Limited((left + layout.frameWidth.Value()) * px),
          Limited((top + layout.frameHeight.Value()) * py)};
}

int PrintHeaderLine(const CanvasRect& frame) { return frame.top + (frame.bottom - frame.top) / kHeaderDivisor; }

int PrintMiddleLine(const CanvasRect& frame) { return (frame.top + frame.bottom) / 2; }

CanvasFont PrintFont(const LogFont& font, int dpiY) {
  CanvasFont out;
  out.faceName = std::string(font.faceName.view());
  out.height = Limited(dpiY * 0.01L * font.height);
  out.width = font.width;
  out.weight = font.weight;
  out.italic = font.italic != 0;
  out.underline = font.underline != 0;
  out.strikeOut = font.strikeOut != 0;
  out.pitchAndFamily = font.pitchAndFamily;
  return out;
}

int PrintLineWidth(int dpi) {
  // 0.2 mm is 2/254 of an inch; rounded up, so the line is never thinner.
  constexpr int kTenthMillimetres = 2;
  constexpr int kTenthMillimetresPerInch = 254;
  return std::max(1, (std::max(dpi, 0) * kTenthMillimetres + kTenthMillimetresPerInch - 1) / kTenthMillimetresPerInch);
}

void DrawPrintFrame(Canvas& canvas, const CanvasRect& frame, const AxisRange& timeAxis, const AxisRange& currentAxis,
                    int penWidth) {
  const int L = frame.left;
  const int T = frame.top;
  const int R = frame.right;
  const int B = frame.bottom;
  const int th = PrintHeaderLine(frame);
  const int ym = PrintMiddleLine(frame);
  canvas.SelectPen(Pen{PenStyle::Solid, penWidth, kBlack});
  canvas.SelectBrush(Brush{kWhite, false});

  const int tickX = (R - L) / kTickLengthDivisorX;
  const int tickY = (B - T) / kTickLengthDivisorY;
  const long double stepX = StoredQuotient(R - L, kTickStepsX);
  const long double stepY = StoredQuotient(B - T, kTickStepsY);

  canvas.Rectangle(frame);
  Line(canvas, L, th, R, th);
  Line(canvas, R, ym, L, ym);

  const long double imin = currentAxis.minimum.Value();
  const long double imax = currentAxis.maximum.Value();
  const long double tmin = timeAxis.minimum.Value();
  const long double tmax = timeAxis.maximum.Value();

  // With zero strictly inside an axis the ticks are counted from its zero line, else from the
  // right and bottom edges.
  const bool currentZero = imin * imax < 0;
  int y0 = B;
  int originY = B;
  if (currentZero) {
    y0 = ClampPixel(std::int64_t{B} + RoundToPixel(imin * 0.5L * (B - T) / (imax - imin)));
    Line(canvas, L, y0, R, y0);
    originY = FirstBeyond(y0, stepY, B);
  }
  const bool timeZero = tmin * tmax < 0;
  int x0 = R;
  int originX = R;
  if (timeZero) {
    x0 = ClampPixel(std::int64_t{L} - RoundToPixel(tmin * (R - L) / (tmax - tmin)));
    Line(canvas, x0, B, x0, ym);
    originX = FirstBeyond(x0, stepX, R);
  }

  int xs[kTicks + 1] = {};
  int ys[kTicks + 1] = {};
  for (int k = 1; k <= kTicks; ++k) {
    xs[k] = ClampPixel(std::int64_t{originX} - RoundToPixel(k * stepX));
    ys[k] = ClampPixel(std::int64_t{originY} - RoundToPixel(k * stepY));
  }
  for (int k = 1; k <= kTicks; ++k) Line(canvas, xs[k], ym, xs[k], ym + tickY);
  for (int k = kTicks; k >= 1; --k) Line(canvas, xs[k], B, xs[k], B - tickY);
  if (currentZero) {
    for (int k = 1; k <= kTicks; ++k) Line(canvas, xs[k], y0 - tickY, xs[k], y0 + tickY);
  }
  for (int k = 1; k <= kTicks; ++k) Line(canvas, L, ys[k], L + tickX, ys[k]);
  for (int k = kTicks; k >= 1; --k) Line(canvas, R, ys[k], R - tickX, ys[k]);
  if (timeZero) {
    for (int k = 1; k <= kTicks; ++k) Line(canvas, x0 - tickX, ys[k], x0 + tickX, ys[k]);
  }
}

void DrawPrintTexts(Canvas& canvas, const CanvasRect& frame, const PrintPageInput& page) {
  canvas.SelectFont(PrintFont(page.layout.printFont, page.dpiY));
  canvas.SetTextColor(page.layout.printTextColour);
  canvas.SetBkColor(kWhite);
  const int th = PrintHeaderLine(frame);
  canvas.DrawText(kPrintTitle, {frame.left, frame.top, frame.right, th}, TextAlign::Centre, TextVertical::Centre);

  const long double step = StoredQuotient(frame.bottom - frame.top, kTextStepDivisor);
  const int x = frame.left + (frame.right - frame.left) / kTextIndentDivisor;
  canvas.IntersectClipRect(frame);
  for (int n = 0; n < kPrintLines; ++n) {
    const int y = ClampPixel(std::int64_t{frame.top} + RoundToPixel(step * (n + kFirstTextStep)));
    // The frame's clip is what limits the line; its rectangle only places it.
    canvas.DrawText(PrintLineText(page, n), {x, y, frame.right, frame.bottom}, TextAlign::Left, TextVertical::Top);
  }
}

void DrawPrintCurve(Canvas& canvas, const CanvasRect& frame, const PrintPageInput& page) {
  canvas.SelectPen(Pen{PenStyle::Solid, PrintLineWidth(std::min(page.dpiX, page.dpiY)), page.layout.printLineColour});
  canvas.IntersectClipRect({frame.left, PrintMiddleLine(frame), frame.right, frame.bottom});
  if (page.points.empty()) return;

  const CurvePlacer place(frame, page);
  // After every step the canvas's position is the sample's pixel when that lies within the limits.
  CurvePoint previous = place(page.points.front());
  if (previous.inside) canvas.MoveTo(previous.pixel.x, previous.pixel.y);
  for (std::size_t i = 1; i < page.points.size(); ++i) {
    const CurvePoint next = place(page.points[i]);
    if (previous.inside && next.inside) {
      canvas.LineTo(next.pixel.x, next.pixel.y);
    } else if (const auto part = PartInsideLimits(previous, next)) {
      // Limiting an end alone would turn the segment towards the limit's corner; cut it first.
      const PixelPoint from = previous.inside ? previous.pixel : PointAlong(previous, next, part->from);
      const PixelPoint to = next.inside ? next.pixel : PointAlong(previous, next, part->to);
      if (!previous.inside) canvas.MoveTo(from.x, from.y);
      canvas.LineTo(to.x, to.y);
    } else if (next.inside) {
      canvas.MoveTo(next.pixel.x, next.pixel.y);
    }
    previous = next;
  }
}

void DrawPrintPage(Canvas& canvas, const PrintPageInput& page) {
  const CanvasRect frame = PrintFrameRect(page.layout, page.dpiX, page.dpiY);
  if (!page.selection) {
    DrawPrintFrame(canvas, frame, page.timeAxis, page.currentAxis, PrintLineWidth(std::min(page.dpiX, page.dpiY)));
    DrawPrintTexts(canvas, frame, page);
  }
  DrawPrintCurve(canvas, frame, page);
  canvas.ResetClip();
}

}  // namespace quellaris
