// The curve laid over the data is drawn in its own colour, over the curve, inside the plot.
#include <QTest>

#include <vector>

#include "graph/graph_images.h"

namespace quellaris {

using testing::Graph;
using testing::kPlot;
using testing::kRed;
using testing::Sample;

namespace {

constexpr QRgb kOverlay = qRgb(kOverlayColour & 0xFF, (kOverlayColour >> 8) & 0xFF, (kOverlayColour >> 16) & 0xFF);

QImage DrawWith(std::span<const DataPoint> points, std::span<const DataPoint> overlay) {
  const Graph graph;
  QImage image = testing::WhiteImage(1000, 600);
  QtCanvas canvas(&image, QApplication::font());
  Paint(canvas, graph.Scene(), points, overlay);
  return image;
}

int Count(const QImage& image, QRgb colour, int left = 0, int right = 1000) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = left; x < right; ++x) n += image.pixel(x, y) == colour ? 1 : 0;
  }
  return n;
}

}  // namespace

class OverlayPixelsTest : public QObject {
  Q_OBJECT

 private slots:
  void overlayDrawnOverTheCurve();
};

void OverlayPixelsTest::overlayDrawnOverTheCurve() {
  // The data at 0.5 uA across the run; the overlay on it from 20 s to 60 s, and a piece far
  // above the axis, which the plot rectangle clips.
  const std::vector<DataPoint> data{Sample(0, 0.5e-6), Sample(100, 0.5e-6)};
  const std::vector<DataPoint> overlay{Sample(20, 0.5e-6), Sample(60, 0.5e-6), Sample(80, 5e-6)};
  const QImage without = DrawWith(data, {});
  const QImage with = DrawWith(data, overlay);
  QCOMPARE(Count(without, kOverlay), 0);
  // x = 70 + t * 9.1 pixels per second: 20 s at column 252, 60 s at 616.
  const int y = kPlot.bottom - 379;  // 0.5 uA on -1 .. 1 uA over 505 rows, rounded
  QCOMPARE(with.pixel(400, y), kOverlay);
  QCOMPARE(without.pixel(400, y), kRed);
  // Outside the overlay's times the curve shows as before.
  QCOMPARE(with.pixel(200, y), kRed);
  QCOMPARE(with.pixel(700, y), without.pixel(700, y));
  // Two pixels wide, and nothing of it above the plot rectangle.
  QVERIFY(Count(with, kOverlay, 300, 500) >= 2 * 200);
  for (int x = 0; x < 1000; ++x) {
    for (int row = 0; row < kPlot.top; ++row) QVERIFY(with.pixel(x, row) != kOverlay);
  }
}

}  // namespace quellaris

QTEST_MAIN(quellaris::OverlayPixelsTest)
#include "overlay_pixels_test.moc"
