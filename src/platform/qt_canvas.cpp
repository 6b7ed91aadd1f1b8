#include "platform/qt_canvas.h"

#include <QPalette>

#include <QColor>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/text_codec.h"

namespace quellaris {

namespace {

// Dash patterns in pixels (on, off, ...). The dotted pen of the old window system set single
// pixels with single-pixel gaps; the others follow its proportions.
const QList<qreal> kDashPattern{18, 6};
const QList<qreal> kDotPattern{1, 1};
const QList<qreal> kDashDotPattern{9, 6, 3, 6};
const QList<qreal> kDashDotDotPattern{9, 3, 3, 3, 3, 3};

const QList<qreal>* PatternFor(PenStyle style) {
  switch (style) {
    case PenStyle::Dash: return &kDashPattern;
    case PenStyle::Dot: return &kDotPattern;
    case PenStyle::DashDot: return &kDashDotPattern;
    case PenStyle::DashDotDot: return &kDashDotDotPattern;
    case PenStyle::Solid:
    case PenStyle::Null: break;
  }
  return nullptr;
}

// The same pattern for a pen whose square caps add half a pixel to both ends of every dash: each
// dash one pixel shorter, each gap one longer. A dash of no length would not be drawn at all, so a
// one-pixel dot keeps a sliver of length and its caps make it the whole pixel. The pattern starts
// half a sliver early (kCappedOffset), so a dot that falls on a line's last pixel still has length.
constexpr qreal kSliver = 1.0 / 64;
constexpr qreal kCappedOffset = kSliver / 2;

QList<qreal> CappedPattern(const QList<qreal>& pattern) {
  QList<qreal> capped;
  capped.reserve(pattern.size());
  for (qsizetype i = 0; i + 1 < pattern.size(); i += 2) {
    const qreal on = std::max(pattern[i] - 1, kSliver);
    capped.append(on);
    capped.append(pattern[i] + pattern[i + 1] - on);
  }
  return capped;
}

QPainter::CompositionMode ModeFor(RasterOp op) {
  return op == RasterOp::Not ? QPainter::RasterOp_NotDestination : QPainter::CompositionMode_SourceOver;
}

// Columns left .. right - 1 and rows top .. bottom - 1; nothing when right <= left or bottom <= top.
QRect ToQRect(const CanvasRect& r) {
  return QRect(r.left, r.top, std::max(0, r.right - r.left), std::max(0, r.bottom - r.top));
}

// The last pixel a line from `from` to `to` covers before its end point: one step back along the
// longer axis, the other coordinate where the straight line passes there (rounded).
QPoint StepBack(const QPoint& from, const QPoint& to) {
  const long long dx = to.x() - from.x();
  const long long dy = to.y() - from.y();
  if (std::llabs(dx) >= std::llabs(dy)) {
    const long long x = to.x() - (dx > 0 ? 1 : -1);
    const long long y = from.y() + std::llround(static_cast<double>((x - from.x()) * dy) / static_cast<double>(dx));
    return QPoint(static_cast<int>(x), static_cast<int>(y));
  }
  const long long y = to.y() - (dy > 0 ? 1 : -1);
  const long long x = from.x() + std::llround(static_cast<double>((y - from.y()) * dx) / static_cast<double>(dy));
  return QPoint(static_cast<int>(x), static_cast<int>(y));
}

// Measuring a text shapes it, which costs a repaint more than drawing its curve; the window draws
// the same few labels in the same font over and over, so their measures are kept. Keyed by the
// font and the device's resolution and pixel ratio, which is all the measures depend on.
struct MeasuredText {
  QFont font;
  int dpiX = 0;
  int dpiY = 0;
  qreal ratio = 1;
  QString text;
  int width = 0;
  int height = 0;
  int ascent = 0;
};

constexpr std::size_t kMeasuredTexts = 32;

// The old window system's normal weight, and the range of Qt's weights.
constexpr int kNormalWeight = 400;
constexpr int kLightestWeight = 1;
constexpr int kHeaviestWeight = 1000;
// Qt's stretch factors, in percent.
constexpr int kLeastStretch = 1;
constexpr int kMostStretch = 4000;

}  // namespace

QFont::StyleHint StyleHintOfFamily(std::uint8_t pitchAndFamily) {
  switch (pitchAndFamily >> 4) {
    case 1: return QFont::Serif;
    case 2: return QFont::SansSerif;
    case 3: return QFont::TypeWriter;
    case 4: return QFont::Cursive;
    case 5: return QFont::Decorative;
    default: return QFont::AnyStyle;
  }
}

QColor ToQColor(CanvasColour colour) {
  return QColor(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

CanvasColour FromQColor(const QColor& c) {
  return static_cast<CanvasColour>(c.red()) | (static_cast<CanvasColour>(c.green()) << 8) |
         (static_cast<CanvasColour>(c.blue()) << 16);
}

QFont ToQFont(const CanvasFont& font, const QFont& base) {
  QFont q = base;
  const QFont::StyleHint hint = StyleHintOfFamily(font.pitchAndFamily);
  if (!font.faceName.empty()) {
    q.setFamily(QString::fromStdString(Windows1252ToUtf8(font.faceName)));
  } else if (hint != QFont::AnyStyle) {
    // No face named: the family alone chooses one.
    q.setFamilies({});
    q.setFamily(QString());
  }
  q.setStyleHint(hint);
  if ((font.pitchAndFamily & 0x03) == 1) q.setFixedPitch(true);
  q.setWeight(static_cast<QFont::Weight>(
      font.weight == 0 ? kNormalWeight : std::clamp(font.weight, kLightestWeight, kHeaviestWeight)));
  q.setItalic(font.italic);
  q.setUnderline(font.underline);
  q.setStrikeOut(font.strikeOut);
  if (font.height < 0) q.setPixelSize(-font.height);
  if (font.height > 0) {
    // A cell height counts the ascent and descent; Qt's pixel size is the em. Measured at the
    // height itself, scaled down by what the face adds.
    q.setPixelSize(font.height);
    const qreal cell = QFontMetricsF(q).height();
    if (cell > 0) q.setPixelSize(std::max(1, static_cast<int>(std::lround(font.height * font.height / cell))));
  }
  if (font.width > 0) {
    const qreal natural = QFontMetricsF(q).averageCharWidth();
    if (natural > 0) {
      q.setStretch(std::clamp(static_cast<int>(std::lround(100.0 * font.width / natural)), kLeastStretch, kMostStretch));
    }
  }
  return q;
}

SystemColours SystemColoursOf(const QPalette& palette) {
  SystemColours colours;
  colours.buttonFace = FromQColor(palette.color(QPalette::Button));
  colours.window = FromQColor(palette.color(QPalette::Base));
  colours.windowText = FromQColor(palette.color(QPalette::Text));
  return colours;
}

QtCanvas::QtCanvas(QPaintDevice* device, const QFont& font, BufferDamage* damage)
    : font_(font), baseFont_(font) {
  // Text in the pen's colour only, as the old window system drew it (the render hint alone does
  // not switch off the smoothing of glyphs).
  font_.setStyleStrategy(QFont::NoAntialias);
  polyline_.reserve(1024);
  if (device == nullptr || !painter_.begin(device)) return;
  // The device counts device pixels; everything drawn here is placed in logical ones.
  const qreal ratio = device->devicePixelRatioF();
  scaled_ = ratio != 1.0;
  deviceRect_ = QRect(0, 0, static_cast<int>(std::ceil(device->width() / ratio)),
                      static_cast<int>(std::ceil(device->height() / ratio)));
  if (device->devType() == QInternal::Image) {
    image_ = static_cast<QImage*>(device);
    damage_ = damage;
  }
  painter_.setRenderHint(QPainter::Antialiasing, false);
  painter_.setRenderHint(QPainter::TextAntialiasing, false);
  painter_.setFont(font_);
  // The old window system filled the gaps of styled lines with the background colour.
  painter_.setBackgroundMode(Qt::OpaqueMode);
  painter_.setBackground(QBrush(ToQColor(bkColour_)));
  painter_.setBrush(QBrush(ToQColor(brush_.colour)));
  ApplyPen();
  ResetClip();
}

QtCanvas::~QtCanvas() {
  Flush();
  if (painter_.isActive()) painter_.end();
  // Opening the painter changed the image's key; from here on a change means someone else drew.
  if (damage_ != nullptr) damage_->SetSeen(image_->cacheKey());
}

void QtCanvas::ApplyPen() {
  if (!painter_.isActive()) return;
  if (pen_.style == PenStyle::Null) {
    painter_.setPen(Qt::NoPen);
    return;
  }
  const QColor colour = ToQColor(pen_.colour);
  if (pen_.width > 1) {
    painter_.setPen(QPen(colour, pen_.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    return;
  }
  // A 1-pixel pen with square caps covers both end points of every segment and each joint of a
  // polyline once; DrawPolyline takes the final end point off. On a device with more pixels than
  // logical ones, the pen is one logical pixel wide and strokes run through the middle of the
  // pixels (see Stroke), so a line covers whole logical pixels and keeps its place; there the
  // square caps also lengthen every dash.
  QPen pen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
  // A pen of the device's own pixels stays one device pixel wide through the scaling; its strokes
  // run through the middle of the logical pixels like all others (see Stroke).
  pen.setCosmetic(!scaled_ || DevicePixelPen());
  if (const QList<qreal>* pattern = PatternFor(pen_.style)) {
    pen.setDashPattern(scaled_ ? CappedPattern(*pattern) : *pattern);
    if (scaled_) pen.setDashOffset(kCappedOffset);
  }
  painter_.setPen(pen);
}

bool QtCanvas::DevicePixelPen() const {
  return pen_.devicePixels && pen_.style == PenStyle::Solid && pen_.width <= 1;
}

template <class Draw>
void QtCanvas::Stroke(Draw draw) {
  if (!scaled_) {
    draw();
    return;
  }
  painter_.translate(0.5, 0.5);
  draw();
  painter_.translate(-0.5, -0.5);
}

void QtCanvas::SelectPen(const Pen& pen) {
  Flush();
  pen_ = pen;
  ApplyPen();
}

void QtCanvas::SelectBrush(const Brush& brush) {
  Flush();
  brush_ = brush;
  if (painter_.isActive()) painter_.setBrush(brush.hollow ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush.colour)));
}

void QtCanvas::SelectFont(const CanvasFont& font) {
  Flush();
  font_ = ToQFont(font, baseFont_);
  font_.setStyleStrategy(QFont::NoAntialias);
  if (painter_.isActive()) painter_.setFont(font_);
}

void QtCanvas::SetBkColor(CanvasColour colour) {
  Flush();
  bkColour_ = colour;
  if (painter_.isActive()) painter_.setBackground(QBrush(ToQColor(colour)));
}

void QtCanvas::SetTextColor(CanvasColour colour) {
  Flush();
  textColour_ = colour;
}

void QtCanvas::SetRop2(RasterOp op) {
  Flush();
  rop_ = op;
  if (painter_.isActive()) painter_.setCompositionMode(ModeFor(op));
}

void QtCanvas::MoveTo(int x, int y) {
  Flush();
  position_ = QPoint(x, y);
}

void QtCanvas::LineTo(int x, int y) {
  if (polyline_.empty()) polyline_.push_back(position_);
  const QPoint to(x, y);
  // A segment of no length draws nothing.
  if (polyline_.back() != to) polyline_.push_back(to);
  position_ = to;
}

void QtCanvas::Flush() {
  if (polyline_.size() >= 2 && pen_.style != PenStyle::Null && painter_.isActive()) DrawPolyline();
  polyline_.clear();
}

void QtCanvas::Report(const QRect& rect) {
  if (damage_ == nullptr) return;
  const QRect r = rect.intersected(clip_);
  if (!r.isEmpty()) damage_->Add(r.left(), r.top(), r.right() + 1, r.bottom() + 1);
}

void QtCanvas::ReportPolyline() {
  if (damage_ == nullptr || clip_.isEmpty()) return;
  // Round ends of a wide pen reach half its width beyond the points.
  const int margin = pen_.width > 1 ? pen_.width / 2 + 1 : 0;
  const int left = clip_.left() + margin;
  const int right = clip_.right() - margin;
  const int top = clip_.top() + margin;
  const int bottom = clip_.bottom() - margin;
  // Points held to the clip give the part of each segment's box inside it. Consecutive segments
  // are joined into one box while it stays in one band of rows, so a long flat stretch of a curve
  // is reported once; a segment across several bands is reported alone, so its columns do not
  // spread over the bands of its neighbours.
  const auto x = [&](const QPoint& p) { return std::clamp(p.x(), left, std::max(left, right)); };
  const auto y = [&](const QPoint& p) { return std::clamp(p.y(), top, std::max(top, bottom)); };
  const auto band = [&](int row) { return row / BufferDamage::kBandRows; };
  int x0 = x(polyline_[0]), x1 = x0, y0 = y(polyline_[0]), y1 = y0;
  const auto report = [&] { damage_->Add(x0 - margin, y0 - margin, x1 + 1 + margin, y1 + 1 + margin); };
  for (std::size_t k = 1; k < polyline_.size(); ++k) {
    const int px = x(polyline_[k]);
    const int py = y(polyline_[k]);
    const int at = band(y0 - margin);
    if (band(y1 + margin) == at && band(py - margin) == at && band(py + margin) == at) {
      x0 = std::min(x0, px);
      x1 = std::max(x1, px);
      y0 = std::min(y0, py);
      y1 = std::max(y1, py);
      continue;
    }
    report();
    const int qx = x(polyline_[k - 1]);
    const int qy = y(polyline_[k - 1]);
    x0 = std::min(qx, px);
    x1 = std::max(qx, px);
    y0 = std::min(qy, py);
    y1 = std::max(qy, py);
  }
  report();
}

void QtCanvas::DrawPolyline() {
  ReportPolyline();
  const int count = static_cast<int>(polyline_.size());
  if (pen_.width > 1) {
    Stroke([&] { painter_.drawPolyline(polyline_.data(), count); });
    return;
  }
  const QPoint end = polyline_.back();
  if (image_ != nullptr && pen_.style == PenStyle::Solid) {
    // On the window's buffer, every segment is its own line with both end points, then the last
    // end point goes back to what it was. So each segment has exactly the pixels of its own line,
    // wherever a drawing starts or stops: a curve drawn in batches during a run and the same
    // curve drawn at once by a repaint are the same pixels. (Qt's polyline rounds its joints by
    // their neighbours, and shortening the last segment would tilt it.)
    if (rop_ == RasterOp::Copy) {
      // A joint drawn by both its segments gets the same colour twice. A pen of device pixels
      // leaves out only the device pixel its stroke ends on, so the next segment, here or in a
      // later drawing, goes on from the very pixel this one stopped before.
      GatherSegments();
      const bool fine = scaled_ && DevicePixelPen();
      const std::optional<QImage> saved = fine ? SaveDevicePixel(end) : SavePixel(end);
      Stroke([&] { painter_.drawLines(segments_.data(), static_cast<int>(segments_.size())); });
      if (saved) {
        if (fine) {
          RestoreDevicePixel(end, *saved);
        } else {
          RestorePixel(end, *saved);
        }
      }
    } else {
      // Inverting: each segment leaves its end point for the next one, so no pixel is inverted twice.
      for (int k = 1; k < count; ++k) {
        const std::optional<QImage> saved = SavePixel(polyline_[k]);
        Stroke([&] { painter_.drawLine(polyline_[k - 1], polyline_[k]); });
        if (saved) RestorePixel(polyline_[k], *saved);
      }
    }
    return;
  }
  const QPoint before = polyline_[count - 2];
  const QPoint stop = StepBack(before, end);
  if (stop != before) {
    polyline_.back() = stop;
    Stroke([&] { painter_.drawPolyline(polyline_.data(), count); });
  } else if (count > 2) {
    // The last segment was one pixel long: its only pixel is the joint before it.
    Stroke([&] { painter_.drawPolyline(polyline_.data(), count - 1); });
  } else {
    Stroke([&] { painter_.drawPoint(before); });
  }
}

void QtCanvas::GatherSegments() {
  // Every segment's pixels in one colour, so only their union counts: a run of segments up and
  // down one column (or to and fro along one row), which a noisy curve draws many of, covers
  // exactly the pixels of one line between the run's two extremes, and is drawn as that line.
  segments_.clear();
  const std::size_t count = polyline_.size();
  std::size_t k = 1;
  while (k < count) {
    QPoint low = polyline_[k - 1];
    QPoint high = low;
    const bool vertical = polyline_[k].x() == low.x();
    const bool horizontal = polyline_[k].y() == low.y();
    if (!vertical && !horizontal) {
      segments_.emplace_back(low, polyline_[k]);
      ++k;
      continue;
    }
    for (; k < count; ++k) {
      const QPoint& p = polyline_[k];
      if (vertical ? p.x() != low.x() : p.y() != low.y()) break;
      if (vertical) {
        low.setY(std::min(low.y(), p.y()));
        high.setY(std::max(high.y(), p.y()));
      } else {
        low.setX(std::min(low.x(), p.x()));
        high.setX(std::max(high.x(), p.x()));
      }
    }
    segments_.emplace_back(low, high);
  }
}

std::optional<QImage> QtCanvas::SavePixel(const QPoint& point) const {
  if (!deviceRect_.contains(point)) return std::nullopt;
  // Read through a const image: a non-const access could detach it under the painter.
  const QImage& image = *image_;
  const qreal ratio = image.devicePixelRatio();
  const QRect block(static_cast<int>(std::floor(point.x() * ratio)), static_cast<int>(std::floor(point.y() * ratio)),
                    static_cast<int>(std::ceil(ratio)), static_cast<int>(std::ceil(ratio)));
  return image.copy(block);
}

QPoint QtCanvas::DevicePixelOf(const QPoint& point) const {
  // Strokes run through the middle of the logical pixels (see Stroke).
  const qreal ratio = image_->devicePixelRatio();
  return QPoint(static_cast<int>(std::floor((point.x() + 0.5) * ratio)),
                static_cast<int>(std::floor((point.y() + 0.5) * ratio)));
}

std::optional<QImage> QtCanvas::SaveDevicePixel(const QPoint& point) const {
  if (!deviceRect_.contains(point)) return std::nullopt;
  const QImage& image = *image_;
  return image.copy(QRect(DevicePixelOf(point), QSize(1, 1)));
}

void QtCanvas::RestoreDevicePixel(const QPoint& point, const QImage& saved) {
  const qreal ratio = image_->devicePixelRatio();
  const QPoint pixel = DevicePixelOf(point);
  painter_.save();
  painter_.setCompositionMode(QPainter::CompositionMode_Source);
  painter_.drawImage(QRectF(pixel.x() / ratio, pixel.y() / ratio, 1 / ratio, 1 / ratio), saved);
  painter_.restore();
}

void QtCanvas::RestorePixel(const QPoint& point, const QImage& saved) {
  painter_.save();
  painter_.setCompositionMode(QPainter::CompositionMode_Source);
  // Still clipped: outside the clip nothing was drawn, so nothing needs restoring there.
  painter_.drawImage(QRect(point, QSize(1, 1)), saved);
  painter_.restore();
}

void QtCanvas::Rectangle(const CanvasRect& rect) {
  Flush();
  if (!painter_.isActive()) return;
  // The old window system accepted the corners in any order.
  const int left = std::min(rect.left, rect.right);
  const int right = std::max(rect.left, rect.right);
  const int top = std::min(rect.top, rect.bottom);
  const int bottom = std::max(rect.top, rect.bottom);
  Report(QRect(left, top, right - left, bottom - top));
  const QBrush brush = brush_.hollow ? QBrush(Qt::NoBrush) : QBrush(ToQColor(brush_.colour));
  if (pen_.style == PenStyle::Null) {
    // Without an outline the filled area is one pixel narrower and lower, as it always was.
    painter_.fillRect(QRect(left, top, right - left - 1, bottom - top - 1), brush);
    return;
  }
  if (right - left <= 2 || bottom - top <= 2) {
    // An outline this thin leaves no inside: it covers the whole rectangle.
    painter_.fillRect(QRect(left, top, right - left, bottom - top), ToQColor(pen_.colour));
    return;
  }
  painter_.fillRect(QRect(left + 1, top + 1, right - left - 2, bottom - top - 2), brush);
  painter_.save();
  painter_.setBrush(Qt::NoBrush);
  // drawRect with a 1-pixel pen covers one column and one row more than the QRect's size.
  Stroke([&] { painter_.drawRect(QRect(left, top, right - left - 1, bottom - top - 1)); });
  painter_.restore();
}

void QtCanvas::FillRect(const CanvasRect& rect, CanvasColour colour) {
  Flush();
  if (!painter_.isActive()) return;
  Report(ToQRect(rect));
  // Filling copies the colour whatever the raster operation, as the old window system did.
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_.fillRect(ToQRect(rect), ToQColor(colour));
  painter_.setCompositionMode(ModeFor(rop_));
}

void QtCanvas::InvertRect(const CanvasRect& rect) {
  Flush();
  if (!painter_.isActive()) return;
  Report(ToQRect(rect));
  painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
  painter_.fillRect(ToQRect(rect), Qt::black);
  painter_.setCompositionMode(ModeFor(rop_));
}

QtCanvas::TextMetrics QtCanvas::MeasureText(const QString& text) {
  // Only the painting thread draws, but a picture may be printed from another one.
  thread_local std::vector<MeasuredText> measured;
  QPaintDevice* device = painter_.device();
  const int dpiX = device->logicalDpiX();
  const int dpiY = device->logicalDpiY();
  const qreal ratio = device->devicePixelRatioF();
  const QFont& font = painter_.font();
  for (const MeasuredText& m : measured) {
    if (m.dpiX == dpiX && m.dpiY == dpiY && m.ratio == ratio && m.text == text && m.font == font) return {m.width, m.height, m.ascent};
  }
  const QFontMetrics metrics = painter_.fontMetrics();
  MeasuredText m{font, dpiX, dpiY, ratio, text, metrics.horizontalAdvance(text), metrics.height(), metrics.ascent()};
  // The oldest measure makes room, so texts that keep changing cannot grow the list.
  if (measured.size() >= kMeasuredTexts) measured.erase(measured.begin());
  measured.push_back(m);
  return {m.width, m.height, m.ascent};
}

void QtCanvas::DrawText(std::string_view text, const CanvasRect& rect, TextAlign align, TextVertical vertical) {
  Flush();
  const QRect box = ToQRect(rect);
  if (!painter_.isActive() || box.isEmpty()) return;
  Report(box);
  const QString s = QString::fromStdString(Windows1252ToUtf8(text));
  const TextMetrics metrics = MeasureText(s);
  const int width = metrics.width;
  const int height = metrics.height;
  int x = box.left();
  if (align == TextAlign::Right) x = rect.right - width;
  if (align == TextAlign::Centre) x = box.left() + (box.width() - width) / 2;
  const int y = vertical == TextVertical::Centre ? box.top() + (box.height() - height) / 2 : box.top();

  painter_.save();
  painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_.setClipRect(box, Qt::IntersectClip);
  // The text's own cells get the background colour, so a shorter text wipes out a longer one.
  painter_.fillRect(QRect(x, y, width, height), ToQColor(bkColour_));
  painter_.setBackgroundMode(Qt::TransparentMode);
  painter_.setPen(ToQColor(textColour_));
  painter_.drawText(QPoint(x, y + metrics.ascent), s);
  painter_.restore();
}

void QtCanvas::IntersectClipRect(const CanvasRect& rect) {
  Flush();
  if (!painter_.isActive()) return;
  painter_.setClipRect(ToQRect(rect), Qt::IntersectClip);
  clip_ = clip_.intersected(ToQRect(rect));
}

void QtCanvas::ResetClip() {
  Flush();
  // Clipped to the whole device rather than unclipped: QPainter draws long polylines about three
  // times faster once any clip is set.
  if (!painter_.isActive()) return;
  painter_.setClipRect(deviceRect_, Qt::ReplaceClip);
  clip_ = deviceRect_;
}

}  // namespace quellaris
