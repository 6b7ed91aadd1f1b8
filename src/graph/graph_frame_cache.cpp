#include "graph/graph_frame_cache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/qt_canvas.h"

namespace quellaris {

namespace {

void CopyAll(const QImage& from, QImage& to) {
  std::memcpy(to.bits(), from.constBits(), static_cast<std::size_t>(from.sizeInBytes()));
}

// The bands of logical rows in `damage`, as device pixels of images with this ratio: each logical
// pixel's device pixels, rounded outwards, and one more all round, since where a logical pixel
// ends inside a device pixel (a ratio of 1.5) a line or a clipped text may reach that one too.
void CopyDamaged(const QImage& from, QImage& to, const BufferDamage& damage) {
  const qreal ratio = from.devicePixelRatio();
  const int width = from.width();
  const int height = from.height();
  const qsizetype stride = from.bytesPerLine();
  const int depth = from.depth() / 8;
  uchar* target = to.bits();
  const uchar* source = from.constBits();
  const auto span = damage.bands();
  for (std::size_t band = 0; band < span.size(); ++band) {
    if (span[band].right <= span[band].left) continue;
    const int top = static_cast<int>(band) * BufferDamage::kBandRows;
    const int rowFrom = std::clamp(static_cast<int>(std::floor(top * ratio)) - 1, 0, height);
    const int rowTo = std::clamp(static_cast<int>(std::ceil((top + BufferDamage::kBandRows) * ratio)) + 1, 0, height);
    const int columnFrom = std::clamp(static_cast<int>(std::floor(span[band].left * ratio)) - 1, 0, width);
    const int columnTo = std::clamp(static_cast<int>(std::ceil(span[band].right * ratio)) + 1, 0, width);
    if (columnTo <= columnFrom) continue;
    const std::size_t bytes = static_cast<std::size_t>(columnTo - columnFrom) * static_cast<std::size_t>(depth);
    for (int row = rowFrom; row < rowTo; ++row) {
      const qsizetype at = row * stride + static_cast<qsizetype>(columnFrom) * depth;
      std::memcpy(target + at, source + at, bytes);
    }
  }
}

}  // namespace

GraphFrameCache::Key GraphFrameCache::KeyOf(const QImage& buffer, const GraphScene& scene, const QFont& font,
                                            CanvasColour fill) {
  Key key;
  key.size = buffer.size();
  key.ratio = buffer.devicePixelRatio();
  key.format = buffer.format();
  key.dotsPerMeterX = buffer.dotsPerMeterX();
  key.dotsPerMeterY = buffer.dotsPerMeterY();
  key.plotRect = scene.plotRect;
  key.timeAxis = *scene.timeAxis;
  key.currentAxis = *scene.currentAxis;
  const MethodRecord& m = *scene.method;
  key.limitTexts[0] = m.timeMinText.str();
  key.limitTexts[1] = m.timeMaxText.str();
  key.limitTexts[2] = m.currentMinText.str();
  key.limitTexts[3] = m.currentMaxText.str();
  key.style = *scene.style;
  key.system = scene.system;
  key.font = font;
  key.fill = fill;
  return key;
}

GraphScales GraphFrameCache::ShowFrame(QImage& buffer, BufferDamage& damage, const GraphScene& scene,
                                       const QFont& font, CanvasColour fill) {
  const qreal ratio = buffer.devicePixelRatio();
  const int width = static_cast<int>(std::ceil(buffer.width() / ratio));
  const int height = static_cast<int>(std::ceil(buffer.height() / ratio));
  if (damage.width() != width || damage.height() != height) damage.Reset(width, height);
  Key key = KeyOf(buffer, scene, font, fill);
  if (!key_ || !(*key_ == key)) {
    // The picture is made again only for another size or kind: a new one of this size costs
    // more than drawing the frame (the system maps and clears its pages).
    if (frame_.size() != buffer.size() || frame_.format() != buffer.format()) frame_ = QImage(buffer.size(), buffer.format());
    frame_.setDevicePixelRatio(buffer.devicePixelRatio());
    frame_.setDotsPerMeterX(buffer.dotsPerMeterX());
    frame_.setDotsPerMeterY(buffer.dotsPerMeterY());
    frame_.fill(ToQColor(fill));
    {
      QtCanvas canvas(&frame_, font);
      scales_ = DrawGraphFrame(canvas, scene);
    }
    key_ = std::move(key);
    CopyAll(frame_, buffer);
  } else if (damage.all() || buffer.cacheKey() != damage.seen()) {
    CopyAll(frame_, buffer);
  } else {
    CopyDamaged(frame_, buffer, damage);
  }
  damage.Clear();
  damage.SetSeen(buffer.cacheKey());
  return scales_;
}

GraphScales GraphFrameCache::Paint(QImage& buffer, BufferDamage& damage, const GraphScene& scene, const QFont& font,
                                   CanvasColour fill, std::span<const DataPoint> points,
                                   std::span<const DataPoint> overlay) {
  const GraphScales scales = ShowFrame(buffer, damage, scene, font, fill);
  QtCanvas canvas(&buffer, font, &damage);
  DrawCurves(canvas, scene, scales, points, overlay);
  return scales;
}

}  // namespace quellaris
