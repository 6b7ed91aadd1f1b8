// QtCanvas: the Canvas on a QPainter, drawing with the old window system's pixel rules.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QLine>
#include <QPoint>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/buffer_damage.h"
#include "platform/canvas.h"

namespace quellaris {

QColor ToQColor(CanvasColour colour);
CanvasColour FromQColor(const QColor& colour);

// The system colours of the old window system taken from a Qt palette, so the window and the
// pictures drawn without a window use the same ones.
SystemColours SystemColoursOf(const QPalette& palette);

// The style Qt falls back on for a font's family bits (the high four of pitchAndFamily): roman,
// swiss, modern, script, decorative; any other family leaves the choice open.
QFont::StyleHint StyleHintOfFamily(std::uint8_t pitchAndFamily);

// The Qt font for `font` on a device: the named face (fontconfig's substitute where it is missing,
// e.g. Liberation Serif for Times New Roman), else one of its pitch and family; a cell height
// becomes the pixel size whose line height (ascent + descent) is that height. What `font` leaves
// open (no face, a height of 0) comes from `base`.
QFont ToQFont(const CanvasFont& font, const QFont& base);

// Paints on `device` (the window's back buffer, or a printer) from construction to destruction;
// the device must outlive the canvas. Text is drawn in `font`. Coordinates are logical pixels: on
// an image with a device pixel ratio above 1 every rule below holds for logical pixels (a line
// covers all device pixels of the logical ones it covers), while text is drawn in device pixels.
//
// Pixel rules: a 1-pixel line covers its start and every pixel up to, not including, its end
// point. Axis-aligned lines are shortened by exactly one pixel. A diagonal polyline is drawn
// through its points with its last segment ending one step (along its longer axis) before the end
// point, so every joint is drawn once and only the final end point is left out; the pixels of that
// last segment may differ by one from the true line to the end point. Pens wider than one pixel
// are drawn solid with round ends through all points, as the old window system drew them. A pen
// of device pixels (Pen::devicePixels) on an image of several device pixels to a logical one is
// the exception: one device pixel wide, through the middle of the logical pixels of its points,
// leaving out the one device pixel its stroke ends on.
//
// With `damage`, every pixel drawn is also reported there (a little more, never less), and at the
// end the image's content key, so the owner of a back buffer knows what to put back.
class QtCanvas final : public Canvas {
 public:
  QtCanvas(QPaintDevice* device, const QFont& font, BufferDamage* damage = nullptr);
  ~QtCanvas() override;
  QtCanvas(const QtCanvas&) = delete;
  QtCanvas& operator=(const QtCanvas&) = delete;

  void SelectPen(const Pen& pen) override;
  void SelectBrush(const Brush& brush) override;
  void SelectFont(const CanvasFont& font) override;
  void SetBkColor(CanvasColour colour) override;
  void SetTextColor(CanvasColour colour) override;
  void SetRop2(RasterOp op) override;
  void MoveTo(int x, int y) override;
  void LineTo(int x, int y) override;
  void Rectangle(const CanvasRect& rect) override;
  void FillRect(const CanvasRect& rect, CanvasColour colour) override;
  void InvertRect(const CanvasRect& rect) override;
  void DrawText(std::string_view text, const CanvasRect& rect, TextAlign align, TextVertical vertical) override;
  void IntersectClipRect(const CanvasRect& rect) override;
  void ResetClip() override;

  // Whether the device could be painted on (a printer or file that cannot be opened cannot).
  bool active() const { return painter_.isActive(); }

  // Consecutive LineTo calls are gathered into one polyline (far faster than single lines); this
  // draws what is gathered. Every other call and the destructor do it as well.
  void Flush();

 private:
  // The device pixels of the logical pixel at `point` of the image device, when it is inside.
  std::optional<QImage> SavePixel(const QPoint& point) const;
  // Puts one logical pixel back as it was before a line covered it.
  void RestorePixel(const QPoint& point, const QImage& saved);
  // The same for the one device pixel a stroke of device pixels through `point` ends on.
  QPoint DevicePixelOf(const QPoint& point) const;
  std::optional<QImage> SaveDevicePixel(const QPoint& point) const;
  void RestoreDevicePixel(const QPoint& point, const QImage& saved);
  struct TextMetrics {
    int width = 0;
    int height = 0;
    int ascent = 0;
  };
  // The measures of `text` in the painter's font, as QFontMetrics gives them.
  TextMetrics MeasureText(const QString& text);
  void ApplyPen();
  // The pen is drawn in device pixels (Pen::devicePixels, where it applies).
  bool DevicePixelPen() const;
  void DrawPolyline();
  // Reports the pixels of the gathered polyline, or of a rectangle, that the clip lets through.
  void ReportPolyline();
  void Report(const QRect& rect);
  // The segments of the polyline for drawing in one colour, runs along one column or row joined.
  void GatherSegments();
  // Runs a stroke of the pen, shifted to the middle of the logical pixels where they are made of
  // several device pixels.
  template <class Draw>
  void Stroke(Draw draw);

  QPainter painter_;
  QFont font_;
  QFont baseFont_;  // the font given at construction, for what a selected font leaves open
  QRect deviceRect_;  // logical pixels
  bool scaled_ = false;  // the device has more than one pixel per logical pixel
  QImage* image_ = nullptr;  // the device when it is an image, whose pixels can be read back
  BufferDamage* damage_ = nullptr;
  QRect clip_;  // logical pixels
  std::vector<QLine> segments_;
  Pen pen_;
  Brush brush_;
  CanvasColour bkColour_ = 0x00FFFFFF;
  CanvasColour textColour_ = 0x00000000;
  RasterOp rop_ = RasterOp::Copy;
  QPoint position_;
  std::vector<QPoint> polyline_;  // the current position, then every LineTo end point since
};

}  // namespace quellaris
