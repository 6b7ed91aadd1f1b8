// The printed page of an experiment: frame, title, fifteen text lines, ticks, zero lines and curve.
#pragma once

#include <span>
#include <string>

#include "files/data_point.h"
#include "platform/canvas.h"
#include "settings/display_settings.h"
#include "settings/method_record.h"
#include "settings/quantity.h"

namespace quellaris {

inline constexpr int kPrintLines = 15;
inline constexpr const char* kPrintTitle = "Quellaris";

// Everything one printed page is drawn from, so the window and the command line print the same.
struct PrintPageInput {
  PageLayout layout;
  MethodRecord method;
  AxisRange timeAxis;
  AxisRange currentAxis;
  std::span<const DataPoint> points;  // borrowed: must outlive the drawing
  bool untitled = true;
  std::string filePath;  // the experiment's file (UTF-8); only its name and extension are printed
  int dpiX = 300;        // the device's pixels per inch
  int dpiY = 300;
  bool selection = false;  // the print range Selection: the curve alone
};

// Line n (0..14) of the text block, as the records' bytes; empty for any other n.
std::string PrintLineText(const PrintPageInput& page, int n);

// The frame (L, T, R, B) in device pixels from the page layout in cm: each edge Round(cm * px)
// with px = dpi / 2.54 kept as a Real48, held inside -32000..32000.
CanvasRect PrintFrameRect(const PageLayout& layout, int dpiX, int dpiY);
// The header line Th = T + (B - T) div 12 and the middle line Ym = (T + B) div 2.
int PrintHeaderLine(const CanvasRect& frame);
int PrintMiddleLine(const CanvasRect& frame);

// The stored font at the device's resolution: its height Round(dpiY * 0.01 * height), the rest
// as stored.
CanvasFont PrintFont(const LogFont& font, int dpiY);

// The width of every printed line in device pixels at `dpi`: at least 0.2 mm, so a line keeps
// its weight on paper whatever the printer's resolution (one pixel of a 1200 dpi printer is a
// hair), and at least one pixel.
int PrintLineWidth(int dpi);

// The frame with its two separator lines, the zero lines of axes that hold zero strictly inside,
// and ten ticks along every edge (and across the zero lines), in a solid black pen `penWidth` wide.
void DrawPrintFrame(Canvas& canvas, const CanvasRect& frame, const AxisRange& timeAxis, const AxisRange& currentAxis,
                    int penWidth = 1);
// The title centred in the header band, then the fifteen lines clipped to the frame, in the
// page's font and text colour.
void DrawPrintTexts(Canvas& canvas, const CanvasRect& frame, const PrintPageInput& page);
// The samples joined in order, in the line colour and PrintLineWidth of the page's resolution, clipped to the graph band (L, Ym, R, B). A
// segment with an end beyond the coordinate limits is cut at them on its own straight line, so a
// sample far off still leaves the band where its true line does.
void DrawPrintCurve(Canvas& canvas, const CanvasRect& frame, const PrintPageInput& page);

// The whole page (or the curve alone for Selection) on a canvas whose origin is the paper's
// corner, so the layout's margins count from the paper's edges. The clip is lifted again afterwards.
void DrawPrintPage(Canvas& canvas, const PrintPageInput& page);

}  // namespace quellaris
