// The graph's fixed frame kept as a picture, so a repaint puts it back and draws only the curves.
#pragma once

#include <QFont>
#include <QImage>

#include <optional>
#include <span>
#include <string>

#include "files/data_point.h"
#include "graph/graph_painter.h"
#include "platform/buffer_damage.h"

namespace quellaris {

// Everything but the samples (filler band, plot rectangle, zero lines, grid and limit labels)
// looks the same from one repaint to the next until the size, an axis, the style, the texts, the
// colours or the font change. The cache draws that frame once into a picture of the buffer's own
// kind (size, pixel ratio, resolution) and afterwards copies back only what was drawn over it
// since, as the buffer's BufferDamage tells.
class GraphFrameCache {
 public:
  // Makes `buffer` show what filling it with `fill` and DrawGraphFrame(scene) in `font` would:
  // the frame is drawn anew when anything it depends on changed since the last call, else the
  // pixels `damage` names are copied back from the kept one (all of them when the buffer was
  // written on behind the damage's back). `damage` is clear afterwards. Returns the frame's scales.
  GraphScales ShowFrame(QImage& buffer, BufferDamage& damage, const GraphScene& scene, const QFont& font,
                        CanvasColour fill);

  // The whole graph as Paint draws it, on the frame put back by ShowFrame; what is drawn is
  // reported to `damage`.
  GraphScales Paint(QImage& buffer, BufferDamage& damage, const GraphScene& scene, const QFont& font,
                    CanvasColour fill, std::span<const DataPoint> points, std::span<const DataPoint> overlay = {});

 private:
  // What the frame's pixels depend on, as values.
  struct Key {
    QSize size;
    qreal ratio = 1;
    QImage::Format format = QImage::Format_Invalid;
    int dotsPerMeterX = 0;
    int dotsPerMeterY = 0;
    CanvasRect plotRect;
    AxisRange timeAxis;
    AxisRange currentAxis;
    std::string limitTexts[4];
    GraphStyle style;
    SystemColours system;
    QFont font;
    CanvasColour fill = 0;
    bool operator==(const Key&) const = default;
  };
  static Key KeyOf(const QImage& buffer, const GraphScene& scene, const QFont& font, CanvasColour fill);

  std::optional<Key> key_;
  QImage frame_;
  GraphScales scales_;
};

}  // namespace quellaris
