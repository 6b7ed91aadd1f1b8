// Canvas: the small drawing interface the frame, curve, readout and page drawing are written against.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quellaris {

// A colour as the records store it: 0x00BBGGRR.
using CanvasColour = std::uint32_t;

// Pen styles by their stored numbers (the grid's markStyle is one of these).
enum class PenStyle : int { Solid = 0, Dash = 1, Dot = 2, DashDot = 3, DashDotDot = 4, Null = 5 };

struct Pen {
  PenStyle style = PenStyle::Solid;
  int width = 1;
  CanvasColour colour = 0;
  // A 1-pixel solid pen drawn one device pixel wide where the device has several to a logical
  // pixel (a high-density screen), so a curve is as smooth as the screen allows instead of a
  // staircase of enlarged pixels. The points stay logical pixels, and a line still leaves out the
  // logical pixel of its end point; with one device pixel to a logical one nothing changes.
  bool devicePixels = false;
};

struct Brush {
  CanvasColour colour = 0x00FFFFFF;
  bool hollow = false;  // a hollow brush fills nothing
};

// Left, top, right, bottom in pixels. As in the old window system a rectangle covers columns
// left .. right - 1 and rows top .. bottom - 1; so does a clip rectangle.
struct CanvasRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// A font as the old window system described one for a device: the face name as the records'
// bytes (Windows-1252), the height in the device's pixels (above 0 the height of the character
// cell, below 0 that of the characters alone, 0 a default size), the average character width (0:
// the face's own), the weight (0 for normal, else 100..900) and the pitch in the low two bits of
// pitchAndFamily (1 fixed, 2 variable) with the family in its upper four (1 roman, 2 swiss,
// 3 modern, 4 script, 5 decorative), which choose a face when the named one is missing.
struct CanvasFont {
  std::string faceName;
  int height = 0;
  int width = 0;
  int weight = 0;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  std::uint8_t pitchAndFamily = 0;
  friend bool operator==(const CanvasFont&, const CanvasFont&) = default;
};

enum class TextAlign { Left, Right, Centre };

// Where a text's line sits in the height of its rectangle: at the top (the old window system's
// default) or centred.
enum class TextVertical { Top, Centre };

// Copy draws the pen colour; Not inverts what is underneath (drawing the same figure twice with
// Not restores the pixels).
enum class RasterOp { Copy, Not };

// The colours the system gives the window: button face (the filler band), window background
// (under the labels) and window text.
struct SystemColours {
  CanvasColour buttonFace = 0x00C0C0C0;
  CanvasColour window = 0x00FFFFFF;
  CanvasColour windowText = 0x00000000;

  friend bool operator==(const SystemColours&, const SystemColours&) = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual void SelectPen(const Pen& pen) = 0;
  virtual void SelectBrush(const Brush& brush) = 0;
  // The font of the texts drawn from now on; until one is selected, the canvas's own.
  virtual void SelectFont(const CanvasFont& font) = 0;
  // The colour that fills the gaps of dotted and dashed lines and the cells of drawn text.
  virtual void SetBkColor(CanvasColour colour) = 0;
  virtual void SetTextColor(CanvasColour colour) = 0;
  virtual void SetRop2(RasterOp op) = 0;

  // A line runs from the current position up to, but not including, its end point, which becomes
  // the current position. Consecutive LineTo calls form one polyline.
  virtual void MoveTo(int x, int y) = 0;
  virtual void LineTo(int x, int y) = 0;
  // Outlined with the pen and filled with the brush, columns left .. right - 1, rows top .. bottom - 1.
  virtual void Rectangle(const CanvasRect& rect) = 0;
  virtual void FillRect(const CanvasRect& rect, CanvasColour colour) = 0;
  virtual void InvertRect(const CanvasRect& rect) = 0;
  // Text given as the records' bytes (Windows-1252) on an opaque background of the background
  // colour, aligned in and clipped to `rect`.
  virtual void DrawText(std::string_view text, const CanvasRect& rect, TextAlign align, TextVertical vertical) = 0;

  // Narrows the clip region to its intersection with `rect`; ResetClip lifts every clip.
  virtual void IntersectClipRect(const CanvasRect& rect) = 0;
  virtual void ResetClip() = 0;
};

}  // namespace quellaris
