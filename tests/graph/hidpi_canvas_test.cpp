// The window's back buffer and the Qt canvas on a screen with two device pixels to a logical one.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QSet>
#include <QTest>

#include <functional>

#include "graph_images.h"
#include "graph/mouse_readout.h"
#include "platform/client_area.h"
#include "platform/qt_canvas.h"

namespace quellaris {
namespace {

using testing::Graph;
using testing::kPlot;
using testing::kWhite;
using testing::Sample;
using testing::WhiteImage;

constexpr int kRatio = 2;

// What an image drawn in logical pixels looks like when each pixel is simply enlarged.
QImage Enlarged(const QImage& image) {
  return image.scaled(image.size() * kRatio, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The same figure drawn once at one device pixel to a logical one and once at kRatio.
struct Drawn {
  QImage single;
  QImage doubled;
};
Drawn DrawBoth(int width, int height, const std::function<void(Canvas&)>& figure) {
  Drawn drawn{WhiteImage(width, height), WhiteImage(width, height, kRatio)};
  for (QImage* image : {&drawn.single, &drawn.doubled}) {
    QtCanvas canvas(image, QApplication::font());
    figure(canvas);
  }
  return drawn;
}

// Device pixels inside `area` (device pixels) whose block of kRatio x kRatio is not one colour:
// edges that fall inside a logical pixel, which an enlarged picture never has.
int SplitBlocks(const QImage& image, const QRect& area) {
  int split = 0;
  for (int y = area.top() & ~1; y + 1 <= area.bottom(); y += kRatio) {
    for (int x = area.left() & ~1; x + 1 <= area.right(); x += kRatio) {
      const QRgb c = image.pixel(x, y);
      split += image.pixel(x + 1, y) != c || image.pixel(x, y + 1) != c || image.pixel(x + 1, y + 1) != c;
    }
  }
  return split;
}

}  // namespace

class HiDpiCanvasTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QCOMPARE(qApp->devicePixelRatio(), qreal(kRatio)); }

  void bufferHoldsTheScreensPixels() {
    ClientArea area;
    area.resize(320, 240);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    QTRY_COMPARE(area.buffer().size(), QSize(640, 480));
    QCOMPARE(area.buffer().devicePixelRatio(), qreal(kRatio));
    QCOMPARE(area.buffer().format(), QImage::Format_RGB32);

    // The canvas works in the widget's coordinates: a logical pixel is a block of device pixels.
    {
      QtCanvas canvas(&area.buffer(), QApplication::font());
      canvas.FillRect({10, 10, 20, 20}, 0x000000FF);
      canvas.MoveTo(30, 40);
      canvas.LineTo(60, 40);
    }
    QCOMPARE(area.buffer().pixel(20, 20), testing::kRed);
    QCOMPARE(area.buffer().pixel(39, 39), testing::kRed);
    QCOMPARE(area.buffer().pixel(40, 40), area.buffer().pixel(0, 0));

    // The window shows the buffer pixel for pixel, not enlarged or smoothed.
    area.update();
    const QImage shown = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), area.buffer().size());
    QVERIFY(shown == area.buffer());

    area.resize(200, 100);
    QTRY_COMPARE(area.buffer().size(), QSize(400, 200));
    QCOMPARE(area.buffer().devicePixelRatio(), qreal(kRatio));
  }

  void figuresCoverWholeLogicalPixels_data() {
    QTest::addColumn<int>("figure");
    QTest::newRow("horizontal line") << 0;
    QTest::newRow("vertical line") << 1;
    QTest::newRow("corner polyline") << 2;
    QTest::newRow("one pixel line") << 3;
    QTest::newRow("rectangle") << 4;
    QTest::newRow("rectangle without outline") << 5;
    QTest::newRow("dotted lines") << 6;
    QTest::newRow("dashed lines") << 7;
    QTest::newRow("dash dot lines") << 8;
    QTest::newRow("clipped fill") << 9;
    QTest::newRow("inverted") << 10;
  }
  void figuresCoverWholeLogicalPixels() {
    QFETCH(int, figure);
    // Each figure in logical pixels by the old pixel rules: at two device pixels to one it must
    // look exactly like the single-pixel picture enlarged.
    const std::function<void(Canvas&)> figures[] = {
        [](Canvas& c) { c.MoveTo(3, 5); c.LineTo(30, 5); },
        [](Canvas& c) { c.MoveTo(7, 30); c.LineTo(7, 2); },
        [](Canvas& c) { c.MoveTo(5, 5); c.LineTo(25, 5); c.LineTo(25, 20); c.LineTo(5, 20); c.LineTo(5, 6); },
        [](Canvas& c) { c.MoveTo(9, 9); c.LineTo(10, 9); },
        [](Canvas& c) {
          c.SelectBrush({0x000000FF, false});
          c.Rectangle({4, 6, 17, 21});
        },
        [](Canvas& c) {
          c.SelectPen({PenStyle::Null, 1, 0});
          c.SelectBrush({0x000000FF, false});
          c.Rectangle({4, 6, 17, 21});
        },
        [](Canvas& c) {
          c.SelectPen({PenStyle::Dot, 1, 0x00FF0000});
          c.SetBkColor(0x0000FF00);
          c.MoveTo(2, 3); c.LineTo(33, 3);
          c.MoveTo(4, 5); c.LineTo(4, 30);
        },
        [](Canvas& c) {
          c.SelectPen({PenStyle::Dash, 1, 0x00FF0000});
          c.SetBkColor(0x0000FF00);
          c.MoveTo(1, 3); c.LineTo(36, 3);
          c.MoveTo(4, 5); c.LineTo(4, 34);
        },
        [](Canvas& c) {
          c.SelectPen({PenStyle::DashDot, 1, 0x00FF0000});
          c.SetBkColor(0x0000FF00);
          c.MoveTo(1, 3); c.LineTo(36, 3);
        },
        [](Canvas& c) {
          c.IntersectClipRect({5, 5, 20, 20});
          c.IntersectClipRect({10, 0, 30, 15});
          c.FillRect({0, 0, 30, 30}, 0);
        },
        [](Canvas& c) {
          c.FillRect({0, 0, 20, 40}, 0x00336699);
          c.SetRop2(RasterOp::Not);
          c.MoveTo(10, 2); c.LineTo(10, 30);
          c.MoveTo(2, 10); c.LineTo(30, 10);
          c.InvertRect({15, 15, 25, 25});
        },
    };
    const Drawn drawn = DrawBoth(40, 40, figures[figure]);
    QVERIFY(drawn.single != WhiteImage(40, 40));
    QVERIFY(drawn.doubled == Enlarged(drawn.single));
  }

  // The curve's pen draws one device pixel wide through the middle of the logical pixels, so the
  // curve steps by single device pixels; the end point's logical pixel is still left out.
  void curveIsDrawnInDevicePixels() {
    const Pen curve{PenStyle::Solid, 1, 0x000000FF, true};
    QImage image = WhiteImage(60, 40, kRatio);
    {
      QtCanvas canvas(&image, QApplication::font());
      canvas.SelectPen(curve);
      canvas.MoveTo(2, 5);
      canvas.LineTo(50, 17);
    }
    QList<int> rows;
    for (int x = 2 * kRatio + 1; x < 50 * kRatio + 1; ++x) {
      QList<int> red;
      for (int y = 0; y < image.height(); ++y) {
        if (image.pixel(x, y) == testing::kRed) red << y;
      }
      QVERIFY2(red.size() == 1, qPrintable(QStringLiteral("column %1: %2 red pixels").arg(x).arg(red.size())));
      if (!rows.isEmpty()) QVERIFY(red.front() - rows.back() == 0 || red.front() - rows.back() == 1);
      rows << red.front();
    }
    // Every device row between the ends is reached: steps of one device pixel, not two.
    QCOMPARE(rows.back() - rows.front() + 1, static_cast<int>(QSet<int>(rows.begin(), rows.end()).size()));
    QVERIFY(rows.back() - rows.front() >= (17 - 5) * kRatio - 2);
    // From the middle of the start's logical pixel up to, not including, the end's middle.
    QCOMPARE(image.pixel(2 * kRatio + 1, 5 * kRatio + 1), testing::kRed);
    QCOMPARE(image.pixel(50 * kRatio + 1, 17 * kRatio + 1), kWhite);
    // The readout cross inverted over it twice leaves the curve as it was.
    const QImage before = image.copy();
    for (int pass = 0; pass < 2; ++pass) {
      QtCanvas canvas(&image, QApplication::font());
      DrawReadoutCross(canvas, {0, 0, 60, 40}, PixelPoint{26, 11});
    }
    QVERIFY(image == before);
  }

  void frameKeepsItsLogicalGeometry() {
    // Band, frame, zero line and grid fall on the same logical pixels as at one device pixel to
    // one; only the labels beside the frame are drawn finer.
    const Graph g;
    const QImage single = g.Draw();
    const QImage doubled = g.Draw({}, kRatio);
    const QImage enlarged = Enlarged(single);
    const QRect plot(QPoint(kPlot.left, kPlot.top), QPoint(kPlot.right - 1, kPlot.bottom - 1));
    for (const QRect& logical : {plot, QRect(480, 22, 520, 25)}) {
      const QRect device(logical.topLeft() * kRatio, logical.size() * kRatio);
      QVERIFY(doubled.copy(device) == enlarged.copy(device));
    }
  }

  void invertedFiguresRestoreTheBuffer() {
    const Graph g;
    const DataPoint points[] = {Sample(0, 0), Sample(30, 0.5e-6L), Sample(60, -0.5e-6L), Sample(100, 0)};
    QImage image = g.Draw(points, kRatio);
    const QImage before = image.copy();
    auto cross = [&image] { testing::InvertFigures(image); };
    cross();
    QVERIFY(image != before);
    // A logical pixel of the cross's arm is inverted in all four of its device pixels.
    for (const QPoint& p : {QPoint(600, 500), QPoint(601, 500), QPoint(600, 501), QPoint(601, 501)}) {
      QCOMPARE(image.pixel(p), ~before.pixel(p) | 0xFF000000);
    }
    cross();
    QVERIFY(image == before);
  }

  void textIsDrawnInDevicePixels() {
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const char* text = "Wg 1 uA 100 s";
    const Drawn drawn = DrawBoth(200, 40, [&](Canvas& c) {
      c.SetBkColor(0x0000FFFF);
      c.DrawText(text, {10, 10, 190, 30}, TextAlign::Left, TextVertical::Top);
    });
    // The cell keeps its logical place and size: from the rectangle's top left, the text's advance
    // wide and the font's height high.
    constexpr QRgb kYellow = 0xFFFFFF00;
    const QImage& d = drawn.doubled;
    const int advance = metrics.horizontalAdvance(QString::fromLatin1(text));
    QCOMPARE(d.pixel(20, 20), kYellow);
    QCOMPARE(d.pixel(19, 20), kWhite);
    QCOMPARE(d.pixel(20, 19), kWhite);
    QCOMPARE(d.pixel((10 + advance) * kRatio - 1, 20), kYellow);
    QCOMPARE(d.pixel((10 + advance) * kRatio, 20), kWhite);
    QCOMPARE(d.pixel(20, (10 + metrics.height()) * kRatio - 1), kYellow);
    QCOMPARE(d.pixel(20, (10 + metrics.height()) * kRatio), kWhite);
    // The glyphs have edges inside logical pixels: drawn at the screen's resolution, not enlarged.
    const QRect cell(20, 20, advance * kRatio, metrics.height() * kRatio);
    QCOMPARE(SplitBlocks(Enlarged(drawn.single), cell), 0);
    QVERIFY2(SplitBlocks(d, cell) > 10, "the text looks enlarged");
  }

  void labelsSitAtTheTopOfTheirRectangles() {
    Graph g;
    GraphScene scene = g.Scene();
    scene.system.window = 0x0000FFFF;  // yellow label cells
    QImage image = WhiteImage(1000, 600, kRatio);
    {
      QtCanvas canvas(&image, QApplication::font());
      DrawGraphFrame(canvas, scene);
    }
    // The time minimum's cell starts at the frame's bottom, in the first device row of it.
    const int x = (kPlot.left + 2) * kRatio;
    QVERIFY(image.pixel(x, kPlot.bottom * kRatio - 1) != 0xFFFFFF00);
    QCOMPARE(image.pixel(x, kPlot.bottom * kRatio), 0xFFFFFF00);
  }
};

}  // namespace quellaris

int main(int argc, char** argv) {
  // Before the application exists, so its screen has two device pixels to each logical one.
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  quellaris::HiDpiCanvasTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "hidpi_canvas_test.moc"
