// The readout cross and the rubber band on real pixels: inverted, clipped, and gone when drawn twice.
#include <QApplication>
#include <QImage>
#include <QTest>

#include <vector>

#include "graph/mouse_readout.h"
#include "graph_images.h"
#include "platform/qt_canvas.h"

namespace quellaris {
namespace {

using testing::Graph;
using testing::kPlot;
using testing::Sample;

// The complement also flips the alpha byte, so the OR makes the pixel opaque again: red 0xFFFF0000
// turns into 0x0000FFFF and then into 0xFF00FFFF, which can be compared directly with a pixel of
// the image.
QRgb Inverted(QRgb pixel) { return ~pixel | 0xFF000000; }

// The default graph with a short curve, so the cross crosses grid, zero line and curve.
QImage GraphImage() {
  const Graph g;
  static const DataPoint points[] = {Sample(0, 0), Sample(30, 0.5e-6L), Sample(60, -0.5e-6L), Sample(100, 0)};
  return g.Draw(points);
}

// The canvas lives only inside this call, so callers probe and compare the image when no canvas is
// open on it.
void Cross(QImage& image, PixelPoint at) {
  QtCanvas canvas(&image, QApplication::font());
  DrawReadoutCross(canvas, kPlot, at);
}

class MousePixelsTest : public QObject {
  Q_OBJECT

 private slots:
  void crossInvertsItsArmsAndDrawnTwiceRestores() {
    QImage image = GraphImage();
    const QImage before = image.copy();
    const PixelPoint at{400, 300};
    Cross(image, at);
    struct Probe {
      int x, y;
      bool inverted;
    };
    // Around (400, 300) the arms cover columns 390 to 409 and rows 291 to 310. They are uneven
    // because a line leaves out its end pixel, so column 410 and row 290 keep their colour.
    const Probe probes[] = {
        {at.x - 10, at.y, true},  {at.x + 9, at.y, true},   {at.x + 10, at.y, false},  // horizontal arm
        {at.x, at.y + 10, true},  {at.x, at.y - 9, true},   {at.x, at.y - 10, false},  // vertical arm
        {at.x, at.y, false},      // on both lines: inverted twice
        {at.x + 1, at.y + 1, false},
    };
    for (const Probe& p : probes) {
      const QRgb was = before.pixel(p.x, p.y);
      QCOMPARE(image.pixel(p.x, p.y), p.inverted ? Inverted(was) : was);
    }
    Cross(image, at);
    QVERIFY(image == before);
  }

  // Each row puts the centre two or three pixels from one edge, so an arm must cross it: from left
  // + 3 the arm would reach left - 7. The right and bottom edges are exclusive, which makes right
  // - 1 and bottom - 1 the last pixels inside, while left and top themselves belong to the plot.
  void crossIsClippedToThePlot_data() {
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("outsideX");  // a pixel of an arm beyond the plot: never touched
    QTest::addColumn<int>("outsideY");
    QTest::addColumn<int>("insideX");   // the arm's last pixel inside the plot
    QTest::addColumn<int>("insideY");
    QTest::newRow("near the left edge") << kPlot.left + 3 << 300 << kPlot.left - 1 << 300 << kPlot.left << 300;
    QTest::newRow("near the right edge") << kPlot.right - 3 << 300 << kPlot.right << 300 << kPlot.right - 1 << 300;
    QTest::newRow("near the top") << 400 << kPlot.top + 2 << 400 << kPlot.top - 1 << 400 << kPlot.top;
    QTest::newRow("near the bottom") << 400 << kPlot.bottom - 2 << 400 << kPlot.bottom << 400 << kPlot.bottom - 1;
  }

  void crossIsClippedToThePlot() {
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, outsideX);
    QFETCH(int, outsideY);
    QFETCH(int, insideX);
    QFETCH(int, insideY);
    QImage image = GraphImage();
    const QImage before = image.copy();
    Cross(image, {x, y});
    QCOMPARE(image.pixel(outsideX, outsideY), before.pixel(outsideX, outsideY));
    QCOMPARE(image.pixel(insideX, insideY), Inverted(before.pixel(insideX, insideY)));
    Cross(image, {x, y});
    QVERIFY(image == before);
  }

  // A frame redraw resets the cursor position to (-1, -1), so a cross asked for there must leave
  // the image as it was.
  void noCrossChangesNothing() {
    QImage image = GraphImage();
    const QImage before = image.copy();
    Cross(image, {-1, -1});
    QVERIFY(image == before);
  }

  // The band's right and bottom are exclusive: columns 100 to 199 and rows 100 to 149 change,
  // column 200 and row 150 do not.
  void bandInvertsItsRectangleAndDrawnTwiceRestores() {
    QImage image = GraphImage();
    const QImage before = image.copy();
    const CanvasRect band{100, 100, 200, 150};
    {
      QtCanvas canvas(&image, QApplication::font());
      InvertBand(canvas, band);
    }
    QCOMPARE(image.pixel(100, 100), Inverted(before.pixel(100, 100)));
    QCOMPARE(image.pixel(199, 149), Inverted(before.pixel(199, 149)));
    QCOMPARE(image.pixel(200, 120), before.pixel(200, 120));
    QCOMPARE(image.pixel(150, 150), before.pixel(150, 150));
    {
      QtCanvas canvas(&image, QApplication::font());
      InvertBand(canvas, band);
    }
    QVERIFY(image == before);
  }

  // A drag through the gesture logic leaves exactly the last band inverted on screen.
  void aDragLeavesOnlyTheLastBand() {
    Graph g;
    QImage image = GraphImage();
    const QImage before = image.copy();
    // The state carries the band from one event to the next. The press draws it once and each of
    // the four moves erases the previous one and draws the new one, so every band but the last is
    // inverted twice and cancels out.
    MouseReadoutState state;
    const std::vector<DataPoint> points = {Sample(0, 0), Sample(100, 0)};
    const MouseContext context{kPlot, ComputeScales(kPlot, g.time, g.current), &g.time, &g.current, &g.method, points};
    const MouseEvent events[] = {
        {MouseEventKind::RightDown, 20, 100, false, false},
        {MouseEventKind::Move, 300, 200, false, true},
        {MouseEventKind::Move, 250, 400, false, true},
        {MouseEventKind::Move, 2000, 150, false, true},
        {MouseEventKind::Move, 160, 180, false, true},
    };
    for (const MouseEvent& e : events) {
      QtCanvas canvas(&image, QApplication::font());
      for (const MouseAction& a : HandleMouse(state, context, e)) {
        QVERIFY(a.kind == MouseActionKind::DrawBand || a.kind == MouseActionKind::EraseBand);
        InvertBand(canvas, a.band);
      }
    }
    // QRect takes a width and a height where CanvasRect takes edges. The press at column 20 is
    // held to the plot's left edge, and the last move ends at (160, 180), hence 80 rows from row
    // 100.
    const QRect band(kPlot.left, 100, 160 - kPlot.left, 80);
    // The whole image is scanned because a wrong erase could leave its remains anywhere an earlier
    // band reached, as far as the plot's right edge.
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QRgb expected = band.contains(x, y) ? Inverted(before.pixel(x, y)) : before.pixel(x, y);
        if (image.pixel(x, y) != expected) QFAIL(qPrintable(QString("pixel %1, %2").arg(x).arg(y)));
      }
    }
  }
};

}  // namespace
}  // namespace quellaris

QTEST_MAIN(quellaris::MousePixelsTest)
#include "mouse_pixels_test.moc"
