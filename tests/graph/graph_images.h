// The default graph drawn into real images, and the colours and places its tests look at.
#pragma once

#include <QApplication>
#include <QImage>

#include <span>

#include "graph/graph_painter.h"
#include "platform/qt_canvas.h"
#include "settings/quantity.h"
#include "support/parsed_into.h"

namespace quellaris::testing {

inline constexpr QRgb kWhite = 0xFFFFFFFF;
inline constexpr QRgb kBlack = 0xFF000000;
inline constexpr QRgb kGrey = 0xFF808080;    // the default mark colour
inline constexpr QRgb kRed = 0xFFFF0000;     // the default curve colour
inline constexpr QRgb kSilver = 0xFFC0C0C0;  // the default button face

// The plot rectangle of a 1000 x 600 client.
inline constexpr CanvasRect kPlot{70, 70, 980, 575};

// A white image of this many logical pixels, `ratio` device pixels to each of them.
inline QImage WhiteImage(int width, int height, int ratio = 1) {
  QImage image(width * ratio, height * ratio, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  image.fill(kWhite);
  return image;
}

// The default graph of a 1000 x 600 client, drawn into a real back buffer.
struct Graph {
  AxisRange time;
  AxisRange current;
  MethodRecord method = MethodRecord::Defaults();
  GraphStyle style;

  Graph() {
    Into(time, ParseTimeAxis("0", "100 s"));
    Into(current, ParseCurrentAxis("-1", "1 uA"));
  }
  GraphScene Scene() const {
    return {.timeAxis = &time, .currentAxis = &current, .method = &method, .style = &style, .plotRect = kPlot,
            .system = {}};
  }
  QImage Draw(std::span<const DataPoint> points = {}, int ratio = 1) const {
    QImage image = WhiteImage(1000, 600, ratio);
    QtCanvas canvas(&image, QApplication::font());
    Paint(canvas, Scene(), points);
    return image;
  }
};

// A cross, a polyline and a filled rectangle drawn inverted: drawing them again restores the image.
inline void InvertFigures(QImage& image) {
  QtCanvas canvas(&image, QApplication::font());
  canvas.SetRop2(RasterOp::Not);
  canvas.MoveTo(300, 200);
  canvas.LineTo(300, 400);
  canvas.MoveTo(200, 300);
  canvas.LineTo(400, 300);
  canvas.MoveTo(100, 100);
  canvas.LineTo(200, 180);
  canvas.LineTo(260, 110);
  canvas.InvertRect({600, 400, 640, 440});
}

inline DataPoint Sample(long double seconds, long double amperes) {
  return {*Real48::FromValue(seconds), *Real48::FromValue(amperes)};
}

}  // namespace quellaris::testing
