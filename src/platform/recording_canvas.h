// RecordingCanvas: a Canvas that remembers every call and the drawing state it was made in, for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.h"

namespace quellaris {

enum class CanvasOp {
  SelectPen,
  SelectBrush,
  SelectFont,
  SetBkColor,
  SetTextColor,
  SetRop2,
  MoveTo,
  LineTo,
  Rectangle,
  FillRect,
  InvertRect,
  DrawText,
  IntersectClipRect,
  ResetClip,
};

// The state a drawing call is made in.
struct CanvasState {
  Pen pen;
  Brush brush;
  std::optional<CanvasFont> font;  // empty until a font is selected
  CanvasColour bkColour = 0x00FFFFFF;
  CanvasColour textColour = 0x00000000;
  RasterOp rop = RasterOp::Copy;
  std::optional<CanvasRect> clip;  // empty while nothing is clipped
  int x = 0;                       // the current position
  int y = 0;
};

// One call with its arguments; fields a call does not use keep their defaults.
struct CanvasCall {
  CanvasOp op = CanvasOp::MoveTo;
  CanvasState state;  // as it was just before the call
  int x = 0;          // MoveTo / LineTo target
  int y = 0;
  CanvasRect rect;    // Rectangle, FillRect, InvertRect, DrawText, IntersectClipRect
  CanvasColour colour = 0;  // FillRect, SetBkColor, SetTextColor
  Pen pen;                  // SelectPen
  Brush brush;              // SelectBrush
  CanvasFont font;          // SelectFont
  RasterOp rop = RasterOp::Copy;
  std::string text;  // DrawText, as the bytes given
  TextAlign align = TextAlign::Left;
  TextVertical vertical = TextVertical::Top;
};

// A line drawn by LineTo, from the current position to the end point (which is not drawn).
struct CanvasSegment {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  CanvasState state;
  bool vertical() const { return x0 == x1 && y0 != y1; }
  bool horizontal() const { return y0 == y1 && x0 != x1; }
};

class RecordingCanvas final : public Canvas {
 public:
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

  const std::vector<CanvasCall>& calls() const { return calls_; }
  const CanvasState& state() const { return state_; }
  void Clear();

  std::vector<CanvasCall> CallsOf(CanvasOp op) const;
  std::vector<CanvasSegment> Segments() const;
  // The x of every vertical line (in drawing order) drawn with a pen equal to `pen`; likewise the
  // y of horizontal lines.
  std::vector<int> VerticalLinesWith(const Pen& pen) const;
  std::vector<int> HorizontalLinesWith(const Pen& pen) const;

 private:
  CanvasCall& Record(CanvasOp op);

  CanvasState state_;
  std::vector<CanvasCall> calls_;
};

bool operator==(const Pen& a, const Pen& b);
bool operator==(const Brush& a, const Brush& b);

}  // namespace quellaris
