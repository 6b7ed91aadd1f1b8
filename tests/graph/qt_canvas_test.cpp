#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "files/experiment_file.h"
#include "graph/graph_painter.h"
#include "graph/plot_image.h"
#include "platform/client_area.h"
#include "platform/qt_canvas.h"
#include "graph_images.h"

namespace quellaris {
namespace {

using testing::Graph;
using testing::kBlack;
using testing::kGrey;
using testing::kPlot;
using testing::kRed;
using testing::kSilver;
using testing::kWhite;
using testing::Sample;
using testing::WhiteImage;

// The columns of `row` from `from` to `to` (exclusive) whose pixel is not `colour`.
std::vector<int> ColumnsNot(const QImage& image, int row, int from, int to, QRgb colour) {
  std::vector<int> out;
  for (int x = from; x < to; ++x) {
    if (image.pixel(x, row) != colour) out.push_back(x);
  }
  return out;
}

// The leftmost and rightmost column of `row` whose pixel differs from `colour`, or (-1, -1).
std::pair<int, int> ExtentNot(const QImage& image, int row, QRgb colour) {
  int first = -1, last = -1;
  for (int x = 0; x < image.width(); ++x) {
    if (image.pixel(x, row) != colour) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return {first, last};
}

}  // namespace

class QtCanvasTest : public QObject {
  Q_OBJECT

 private slots:
  void lineExcludesItsEndPoint_data();
  void lineExcludesItsEndPoint();
  void polylineDrawsJointsAndLeavesTheLastPoint();
  void aPolylineInBatchesIsThePolylineAtOnce();
  void aNoisyCurveAtOnceIsItsSegmentsOneByOne_data();
  void aNoisyCurveAtOnceIsItsSegmentsOneByOne();
  void rectangleCoversLeftToRightMinusOne();
  void penStylesAndGapColour_data();
  void penStylesAndGapColour();
  void clipRectLikeARectangle();
  void notTwiceRestores();
  void textFillsItsCellsAndIsClipped_data();
  void textFillsItsCellsAndIsClipped();
  void textIsWindows1252();
  void textCellsFollowTheFontFromCanvasToCanvas();
  void limitLabelsStartAtTheTopOfTheirRectangles();

  void frameBandAndZeroLine();
  void dottedGridColumn();
  void curveStaysInsideThePlot();
  void curvePixelsFollowTheSamples();
  void decayingCurrentIsOneContinuousCurve();

  void clientAreaRemakesItsBuffer();

  void plotFallsBackToTheDefaultAxes();
};

void QtCanvasTest::lineExcludesItsEndPoint_data() {
  QTest::addColumn<QPoint>("from");
  QTest::addColumn<QPoint>("to");
  QTest::addColumn<QPoint>("firstDrawn");
  QTest::addColumn<QPoint>("lastDrawn");
  QTest::addColumn<int>("length");
  QTest::newRow("right") << QPoint(10, 5) << QPoint(20, 5) << QPoint(10, 5) << QPoint(19, 5) << 10;
  QTest::newRow("left") << QPoint(20, 5) << QPoint(10, 5) << QPoint(20, 5) << QPoint(11, 5) << 10;
  QTest::newRow("down") << QPoint(5, 10) << QPoint(5, 20) << QPoint(5, 10) << QPoint(5, 19) << 10;
  QTest::newRow("up") << QPoint(5, 20) << QPoint(5, 10) << QPoint(5, 20) << QPoint(5, 11) << 10;
  QTest::newRow("one pixel") << QPoint(7, 7) << QPoint(8, 7) << QPoint(7, 7) << QPoint(7, 7) << 1;
  // At 45 degrees every pixel of the line is certain; at other slopes rasterisers round differently.
  QTest::newRow("diagonal") << QPoint(2, 2) << QPoint(12, 12) << QPoint(2, 2) << QPoint(11, 11) << 10;
}

void QtCanvasTest::lineExcludesItsEndPoint() {
  QFETCH(QPoint, from);
  QFETCH(QPoint, to);
  QFETCH(QPoint, firstDrawn);
  QFETCH(QPoint, lastDrawn);
  QFETCH(int, length);
  QImage image = WhiteImage(30, 30);
  {
    QtCanvas canvas(&image, QApplication::font());
    canvas.MoveTo(from.x(), from.y());
    canvas.LineTo(to.x(), to.y());
  }
  QCOMPARE(image.pixel(firstDrawn), kBlack);
  QCOMPARE(image.pixel(lastDrawn), kBlack);
  QCOMPARE(image.pixel(to), kWhite);
  int drawn = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) drawn += image.pixel(x, y) == kBlack;
  }
  QCOMPARE(drawn, length);
}

// A run draws its curve a few samples at a time on a new canvas each time, a repaint draws it at
// once: the pixels must be the same, in copy and in inverting mode, however the batches fall.
void QtCanvasTest::aPolylineInBatchesIsThePolylineAtOnce() {
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  for (const RasterOp op : {RasterOp::Copy, RasterOp::Not}) {
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<QPoint> points;
      int x = 5, y = 100;
      for (int k = 0; k < 12; ++k) {
        points.emplace_back(x, y);
        x += 1 + static_cast<int>(next(30));
        y += static_cast<int>(next(41)) - 20;
      }
      QImage atOnce = WhiteImage(400, 220);
      QImage inBatches = WhiteImage(400, 220);
      {
        QtCanvas canvas(&atOnce, QApplication::font());
        canvas.SetRop2(op);
        canvas.MoveTo(points[0].x(), points[0].y());
        for (std::size_t k = 1; k < points.size(); ++k) canvas.LineTo(points[k].x(), points[k].y());
      }
      for (std::size_t k = 1; k < points.size();) {
        QtCanvas canvas(&inBatches, QApplication::font());
        canvas.SetRop2(op);
        canvas.MoveTo(points[k - 1].x(), points[k - 1].y());
        for (std::size_t end = std::min(points.size(), k + 1 + next(3)); k < end; ++k) {
          canvas.LineTo(points[k].x(), points[k].y());
        }
      }
      QVERIFY2(atOnce == inBatches, qPrintable(QStringLiteral("trial %1").arg(trial)));
    }
  }
}

void QtCanvasTest::aNoisyCurveAtOnceIsItsSegmentsOneByOne_data() {
  QTest::addColumn<int>("ratio");
  QTest::addColumn<bool>("devicePixels");  // the curve's pen, one device pixel wide
  QTest::newRow("one device pixel per pixel") << 1 << false;
  QTest::newRow("two device pixels per pixel") << 2 << false;
  QTest::newRow("two device pixels, curve pen") << 2 << true;
}

// Many samples per column make a curve that runs up and down a column and to and fro along a row:
// drawn at once it has exactly the pixels of its segments drawn one at a time.
void QtCanvasTest::aNoisyCurveAtOnceIsItsSegmentsOneByOne() {
  QFETCH(int, ratio);
  QFETCH(bool, devicePixels);
  const Pen pen{PenStyle::Solid, 1, 0, devicePixels};
  std::uint32_t seed = 777;
  auto next = [&seed](std::uint32_t below) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % below;
  };
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<QPoint> points;
    int x = 5, y = 60;
    for (int k = 0; k < 40; ++k) {
      points.emplace_back(x, y);
      x += static_cast<int>(next(4)) - (trial % 2 == 0 ? 0 : 1);  // some curves also run back
      y += static_cast<int>(next(9)) - 4;
    }
    // The end lies where no segment passes, so leaving it out is the same either way.
    points.emplace_back(x + 150, y + 30);
    QImage atOnce = WhiteImage(320, 140, ratio);
    QImage oneByOne = WhiteImage(320, 140, ratio);
    {
      QtCanvas canvas(&atOnce, QApplication::font());
      canvas.SelectPen(pen);
      canvas.MoveTo(points[0].x(), points[0].y());
      for (std::size_t k = 1; k < points.size(); ++k) canvas.LineTo(points[k].x(), points[k].y());
    }
    for (std::size_t k = 1; k < points.size(); ++k) {
      QtCanvas canvas(&oneByOne, QApplication::font());
      canvas.SelectPen(pen);
      canvas.MoveTo(points[k - 1].x(), points[k - 1].y());
      canvas.LineTo(points[k].x(), points[k].y());
    }
    QVERIFY2(atOnce == oneByOne, qPrintable(QStringLiteral("trial %1").arg(trial)));
  }
}

void QtCanvasTest::polylineDrawsJointsAndLeavesTheLastPoint() {
  // Under Not, a pixel drawn twice would come back white: every pixel is drawn exactly once.
  QImage image = WhiteImage(40, 30);
  {
    QtCanvas canvas(&image, QApplication::font());
    canvas.SetRop2(RasterOp::Not);
    canvas.MoveTo(5, 5);
    canvas.LineTo(20, 5);
    canvas.LineTo(20, 20);
    canvas.LineTo(20, 20);  // no length: draws nothing
    canvas.LineTo(5, 20);
    canvas.LineTo(5, 6);
  }
  for (int x = 5; x <= 20; ++x) {
    QCOMPARE(image.pixel(x, 5), kBlack);
    QCOMPARE(image.pixel(x, 20), kBlack);
  }
  for (int y = 6; y < 20; ++y) {
    QCOMPARE(image.pixel(20, y), kBlack);
    QCOMPARE(image.pixel(5, y), y == 6 ? kWhite : kBlack);  // (5, 6) is the end point
  }
}

void QtCanvasTest::rectangleCoversLeftToRightMinusOne() {
  QImage image = WhiteImage(30, 30);
  {
    QtCanvas canvas(&image, QApplication::font());
    canvas.SelectPen({PenStyle::Solid, 1, 0});
    canvas.SelectBrush({0x000000FF, false});
    canvas.Rectangle({5, 6, 15, 20});
    canvas.SelectPen({PenStyle::Null, 1, 0});
    canvas.Rectangle({20, 6, 25, 10});
  }
  for (int x = 5; x < 15; ++x) {
    QCOMPARE(image.pixel(x, 6), kBlack);
    QCOMPARE(image.pixel(x, 19), kBlack);
    QCOMPARE(image.pixel(x, 20), kWhite);
    QCOMPARE(image.pixel(x, 5), kWhite);
  }
  for (int y = 6; y < 20; ++y) {
    QCOMPARE(image.pixel(5, y), kBlack);
    QCOMPARE(image.pixel(14, y), kBlack);
    QCOMPARE(image.pixel(15, y), kWhite);
    QCOMPARE(image.pixel(4, y), kWhite);
  }
  QCOMPARE(image.pixel(6, 7), kRed);
  QCOMPARE(image.pixel(13, 18), kRed);
  // Without an outline the fill is a pixel narrower and lower.
  QCOMPARE(image.pixel(20, 6), kRed);
  QCOMPARE(image.pixel(23, 8), kRed);
  QCOMPARE(image.pixel(24, 8), kWhite);
  QCOMPARE(image.pixel(23, 9), kWhite);
}

void QtCanvasTest::penStylesAndGapColour_data() {
  QTest::addColumn<int>("style");
  QTest::addColumn<QString>("pattern");  // 'p' pen colour, 'b' background colour, '.' untouched
  QTest::newRow("solid") << int(PenStyle::Solid) << QString(30, 'p');
  QTest::newRow("dot") << int(PenStyle::Dot) << QString("pb").repeated(15);
  QTest::newRow("dash") << int(PenStyle::Dash) << QString(18, 'p') + QString(6, 'b') + QString(6, 'p');
  QTest::newRow("dash dot") << int(PenStyle::DashDot)
                            << QString(9, 'p') + QString(6, 'b') + QString(3, 'p') + QString(6, 'b') + QString(6, 'p');
  QTest::newRow("null") << int(PenStyle::Null) << QString(30, '.');
}

void QtCanvasTest::penStylesAndGapColour() {
  QFETCH(int, style);
  QFETCH(QString, pattern);
  QImage image = WhiteImage(40, 12);
  {
    QtCanvas canvas(&image, QApplication::font());
    canvas.SelectPen({static_cast<PenStyle>(style), 1, 0x00FF0000});  // blue
    canvas.SetBkColor(0x0000FF00);                                     // green
    canvas.MoveTo(2, 3);
    canvas.LineTo(32, 3);
    canvas.MoveTo(4, 5);  // the same pattern downwards
    canvas.LineTo(4, 11);
  }
  QString seen;
  for (int x = 2; x < 32; ++x) {
    const QRgb p = image.pixel(x, 3);
    seen += p == 0xFF0000FF ? 'p' : p == 0xFF00FF00 ? 'b' : p == kWhite ? '.' : '?';
  }
  QCOMPARE(seen, pattern);
  QString down;
  for (int y = 5; y < 11; ++y) {
    const QRgb p = image.pixel(4, y);
    down += p == 0xFF0000FF ? 'p' : p == 0xFF00FF00 ? 'b' : p == kWhite ? '.' : '?';
  }
  QCOMPARE(down, pattern.left(6));
  QCOMPARE(image.pixel(32, 3), kWhite);
  QCOMPARE(image.pixel(4, 11), kWhite);
}

void QtCanvasTest::clipRectLikeARectangle() {
  QImage image = WhiteImage(30, 30);
  {
    QtCanvas canvas(&image, QApplication::font());
    canvas.IntersectClipRect({5, 5, 20, 20});
    canvas.IntersectClipRect({10, 0, 30, 15});  // narrows to (10, 5, 20, 15)
    canvas.FillRect({0, 0, 30, 30}, 0);
    canvas.ResetClip();
    canvas.MoveTo(0, 25);
    canvas.LineTo(30, 25);
  }
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      const bool inside = (x >= 10 && x < 20 && y >= 5 && y < 15) || y == 25;
      QCOMPARE(image.pixel(x, y), inside ? kBlack : kWhite);
    }
  }
}

void QtCanvasTest::notTwiceRestores() {
  const Graph g;
  const DataPoint points[] = {Sample(0, 0), Sample(30, 0.5e-6L), Sample(60, -0.5e-6L), Sample(100, 0)};
  QImage image = g.Draw(points);
  const QImage before = image.copy();
  auto cross = [&image] { testing::InvertFigures(image); };
  cross();
  QVERIFY(image != before);
  QCOMPARE(image.pixel(300, 250), ~before.pixel(300, 250) | 0xFF000000);
  QCOMPARE(image.pixel(620, 420), ~before.pixel(620, 420) | 0xFF000000);
  // Both lines of the cross pass the centre: inverted twice, it shows what was there.
  QCOMPARE(image.pixel(300, 300), before.pixel(300, 300));
  cross();
  QVERIFY(image == before);
}

// A font whose line is clearly lower than the 20-pixel label rectangles, so a text at the top and
// a centred one fall on different rows.
QFont LabelFont() {
  QFont font = QApplication::font();
  font.setPixelSize(12);
  return font;
}

// The first and last row of `image` that hold `colour` anywhere, or (-1, -1).
std::pair<int, int> RowsWith(const QImage& image, const QRect& area, QRgb colour) {
  int first = -1, last = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != colour) continue;
      if (first < 0) first = y;
      last = y;
      break;
    }
  }
  return {first, last};
}

void QtCanvasTest::textFillsItsCellsAndIsClipped_data() {
  QTest::addColumn<int>("vertical");
  QTest::addColumn<bool>("centred");
  QTest::newRow("top") << int(TextVertical::Top) << false;
  QTest::newRow("centre") << int(TextVertical::Centre) << true;
}

// The same text drawn again in another font, or on a device of another resolution, gets the
// cells of that font there, not of the text's earlier drawings.
void QtCanvasTest::textCellsFollowTheFontFromCanvasToCanvas() {
  struct Case {
    int pixelSize;
    bool bold;
    int dotsPerMeter;
  };
  const Case cases[] = {{12, false, 3780}, {24, false, 3780}, {12, true, 3780}, {12, false, 3780}, {12, false, 7560}};
  for (const Case& c : cases) {
    QFont font = QApplication::font();
    font.setPointSize(9);
    if (c.dotsPerMeter == 3780) font.setPixelSize(c.pixelSize);
    font.setBold(c.bold);
    QImage image = WhiteImage(400, 60);
    image.setDotsPerMeterX(c.dotsPerMeter);
    image.setDotsPerMeterY(c.dotsPerMeter);
    {
      QtCanvas canvas(&image, font);
      canvas.SetBkColor(0x0000FFFF);
      canvas.DrawText("Wg 1 uA", {10, 10, 390, 50}, TextAlign::Left, TextVertical::Top);
    }
    QFont drawn = font;
    drawn.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(drawn, &image);
    const auto [first, last] = ExtentNot(image, 10 + metrics.height() / 2, kWhite);
    QCOMPARE(first, 10);
    QCOMPARE(last, 10 + metrics.horizontalAdvance("Wg 1 uA") - 1);
  }
}

void QtCanvasTest::textFillsItsCellsAndIsClipped() {
  QFETCH(int, vertical);
  QFETCH(bool, centred);
  const QFont font = LabelFont();
  const QFontMetrics metrics(font);
  QVERIFY(metrics.horizontalAdvance("iiii") < metrics.horizontalAdvance("MMMM"));
  QVERIFY(metrics.height() <= 18);
  constexpr QRgb kYellow = 0xFFFFFF00;
  auto draw = [&](std::string_view text, const CanvasRect& rect, TextAlign align, QImage& image) {
    QtCanvas canvas(&image, font);
    canvas.SetBkColor(0x0000FFFF);  // yellow cells
    canvas.SetTextColor(0x00FF0000);
    canvas.DrawText(text, rect, align, static_cast<TextVertical>(vertical));
  };
  // The cell's rows in the rectangle 10 .. 30: from its top, or centred in its height.
  const int top = centred ? 10 + (20 - metrics.height()) / 2 : 10;
  const int middle = top + metrics.height() / 2;
  for (std::string_view text : {"iiii", "MMMM", "Wg 1 uA"}) {
    const int advance = metrics.horizontalAdvance(QString::fromLatin1(text.data(), int(text.size())));
    QImage left = WhiteImage(300, 40);
    draw(text, {10, 10, 290, 30}, TextAlign::Left, left);
    const auto [l0, l1] = ExtentNot(left, middle, kWhite);
    QCOMPARE(l0, 10);
    QCOMPARE(l1, 10 + advance - 1);
    QImage right = WhiteImage(300, 40);
    draw(text, {10, 10, 290, 30}, TextAlign::Right, right);
    const auto [r0, r1] = ExtentNot(right, middle, kWhite);
    QCOMPARE(r0, 290 - advance);
    QCOMPARE(r1, 289);
    // The cell's rows are the font's height, starting where the placement puts them.
    QCOMPARE(RowsWith(left, left.rect(), kYellow), std::make_pair(top, top + metrics.height() - 1));
    // Text colour lies inside the cell, not only its background.
    int inked = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 300; ++x) inked += left.pixel(x, y) == 0xFF0000FF;
    }
    QVERIFY(inked > 0);
  }
  // A label longer than its rectangle stays inside it, right-aligned text losing its start.
  QImage clipped = WhiteImage(300, 40);
  draw("MMMMMMMMMMMMMMMMMMMM", {100, 10, 160, 30}, TextAlign::Right, clipped);
  const auto [c0, c1] = ExtentNot(clipped, middle, kWhite);
  QCOMPARE(c0, 100);
  QCOMPARE(c1, 159);
  for (int x = 0; x < 300; ++x) {
    QCOMPARE(clipped.pixel(x, 9), kWhite);
    QCOMPARE(clipped.pixel(x, 30), kWhite);
  }
}

void QtCanvasTest::textIsWindows1252() {
  // The byte 0xB5 is the micro sign in Windows-1252, one character as wide as the font's µ.
  const QFontMetrics metrics(QApplication::font());
  QImage image = WhiteImage(200, 40);
  {
    QtCanvas canvas(&image, QApplication::font());
    canvas.SetBkColor(0x0000FFFF);
    canvas.DrawText(std::string_view("\xB5" "A", 2), {0, 10, 200, 30}, TextAlign::Left, TextVertical::Top);
  }
  const auto [first, last] = ExtentNot(image, 20, kWhite);
  QCOMPARE(first, 0);
  QCOMPARE(last + 1, metrics.horizontalAdvance(QString::fromUtf8("\u00B5A")));
}

void QtCanvasTest::limitLabelsStartAtTheTopOfTheirRectangles() {
  // The labels' cells in a window colour of their own, to find them among the other pixels.
  constexpr QRgb kLabelBackground = 0xFF00FFFF;
  Graph g;
  GraphScene scene = g.Scene();
  scene.system.window = 0x00FFFF00;
  QImage image = WhiteImage(1000, 600);
  {
    QtCanvas canvas(&image, LabelFont());
    DrawGraphFrame(canvas, scene);
  }
  const int height = QFontMetrics(LabelFont()).height();
  QVERIFY(height <= 18);
  // Time labels below the frame's ends, current labels left of its bottom and top edges: each
  // cell's first row is its rectangle's top, and it takes the font's height.
  const QRect rects[] = {QRect(QPoint(70, 575), QPoint(129, 594)), QRect(QPoint(920, 575), QPoint(979, 594)),
                         QRect(QPoint(0, 565), QPoint(67, 584)), QRect(QPoint(0, 60), QPoint(67, 79))};
  for (const QRect& r : rects) {
    QCOMPARE(RowsWith(image, r, kLabelBackground), std::make_pair(r.top(), r.top() + height - 1));
  }
}

void QtCanvasTest::frameBandAndZeroLine() {
  const QImage image = Graph().Draw();
  // The filler band right of the push buttons: black outline, button face inside.
  QCOMPARE(image.pixel(480, 30), kBlack);
  QCOMPARE(image.pixel(600, 22), kBlack);
  QCOMPARE(image.pixel(600, 46), kBlack);
  QCOMPARE(image.pixel(600, 47), kWhite);
  QCOMPARE(image.pixel(600, 30), kSilver);
  QCOMPARE(image.pixel(999, 30), kSilver);  // the band runs past a narrow client's edge
  // The frame outline, columns 70 .. 979 and rows 70 .. 574, where no grid line crosses it.
  QCOMPARE(image.pixel(70, 300), kBlack);
  QCOMPARE(image.pixel(979, 300), kBlack);
  QCOMPARE(image.pixel(500, 70), kBlack);
  QCOMPARE(image.pixel(69, 300), kWhite);
  QCOMPARE(image.pixel(980, 300), kWhite);
  QCOMPARE(image.pixel(500, 69), kWhite);
  // The zero line at row 322 from the left edge to the last column; dotted grid columns cross
  // it with the background in their gaps.
  const std::vector<int> gridColumns{161, 252, 343, 434, 525, 616, 707, 798, 889};
  std::vector<int> broken = ColumnsNot(image, 322, 70, 980, kGrey);
  for (int x : broken) QVERIFY2(std::find(gridColumns.begin(), gridColumns.end(), x) != gridColumns.end(),
                                qPrintable(QString("row 322 column %1").arg(x)));
  QCOMPARE(image.pixel(980, 322), kWhite);
  QCOMPARE(image.pixel(500, 321), kWhite);
  QCOMPARE(image.pixel(500, 323), kWhite);
}

void QtCanvasTest::dottedGridColumn() {
  const QImage image = Graph().Draw();
  // Column 161 from the top edge down to the first horizontal grid row (120): a dot on every
  // second row from the top edge, the background between; nothing below the frame.
  for (int y = 70; y < 120; ++y) {
    QCOMPARE(image.pixel(161, y), (y - 70) % 2 == 0 ? kGrey : kWhite);
    QCOMPARE(image.pixel(160, y), y == 70 ? kBlack : kWhite);
  }
  QCOMPARE(image.pixel(161, 575), kWhite);
  // No grid line at the left edge, where the grid is anchored.
  QCOMPARE(image.pixel(70, 100), kBlack);
}

void QtCanvasTest::curveStaysInsideThePlot() {
  const Graph g;
  // From far outside through the frame to far outside, and one sample a thousand times too big.
  const DataPoint points[] = {Sample(-50, -2e-6L), Sample(150, 2e-6L), Sample(1e5L, -1e-3L), Sample(50, 0)};
  const QImage image = g.Draw(points);
  int inside = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != kRed) continue;
      QVERIFY2(x >= kPlot.left && x < kPlot.right && y >= kPlot.top && y < kPlot.bottom,
               qPrintable(QString("curve pixel at %1, %2").arg(x).arg(y)));
      ++inside;
    }
  }
  QVERIFY(inside > 900);  // the diagonal alone crosses the whole width
}

void QtCanvasTest::curvePixelsFollowTheSamples() {
  const Graph g;
  std::vector<DataPoint> points;
  for (int k = 0; k <= 100; ++k) points.push_back(Sample(k, 0.5e-6L));  // row 575 - 379 = 196
  const QImage image = g.Draw(points);
  // One polyline along row 196 from column 70; its end point (980) lies on the clip edge.
  QVERIFY(ColumnsNot(image, 196, 70, 980, kRed).empty());
  QCOMPARE(image.pixel(980, 196), kWhite);
  QCOMPARE(image.pixel(500, 195) == kRed, false);
  QCOMPARE(image.pixel(500, 197) == kRed, false);
}

void QtCanvasTest::decayingCurrentIsOneContinuousCurve() {
  const Graph g;
  std::vector<DataPoint> points;
  for (int k = 0; k <= 3000; ++k) {
    const long double t = k / 30.0L;
    points.push_back(Sample(t, 0.95e-6L * std::exp(-t / 12.0L) - 0.2e-6L));
  }
  const QImage image = g.Draw(points);
  // One unbroken curve across the frame, its top falling from column to column.
  int previousTop = kPlot.top;
  for (int x = kPlot.left; x < kPlot.right; ++x) {
    int top = -1;
    for (int y = kPlot.top; y < kPlot.bottom && top < 0; ++y) {
      if (image.pixel(x, y) == kRed) top = y;
    }
    QVERIFY2(top >= 0, qPrintable(QString("no curve in column %1").arg(x)));
    QVERIFY2(top >= previousTop, qPrintable(QString("column %1 rises").arg(x)));
    previousTop = top;
  }
  // It starts at 0.75 uA (row 575 - Round(1.75e-6 * 252.5e6) = 133) and ends near -0.2 uA.
  QCOMPARE(image.pixel(70, 133), kRed);
  QVERIFY(std::abs(previousTop - (575 - 202)) <= 1);
}

void QtCanvasTest::clientAreaRemakesItsBuffer() {
  ClientArea area;
  area.setFillColour(0x00F0E0D0);
  QSignalSpy spy(&area, &ClientArea::resized);
  area.resize(320, 240);
  area.show();
  QVERIFY(QTest::qWaitForWindowExposed(&area));
  QVERIFY(!spy.isEmpty());
  QCOMPARE(spy.last().at(0).toInt(), 320);
  QCOMPARE(spy.last().at(1).toInt(), 240);
  QCOMPARE(area.buffer().size(), QSize(320, 240));
  QCOMPARE(area.buffer().format(), QImage::Format_RGB32);
  QCOMPARE(area.buffer().pixel(5, 5), 0xFFD0E0F0);
  QVERIFY(area.testAttribute(Qt::WA_OpaquePaintEvent));

  {
    QtCanvas canvas(&area.buffer(), QApplication::font());
    canvas.FillRect({10, 10, 20, 20}, 0x000000FF);
  }
  area.update();
  const QImage shown = area.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QCOMPARE(shown.pixel(15, 15), kRed);
  QCOMPARE(shown.pixel(25, 25), 0xFFD0E0F0);

  area.resize(200, 100);
  QTRY_COMPARE(spy.last().at(0).toInt(), 200);
  QCOMPARE(area.buffer().size(), QSize(200, 100));
  QCOMPARE(area.buffer().pixel(15, 15), 0xFFD0E0F0);  // a new buffer: the owner redraws
}

void QtCanvasTest::plotFallsBackToTheDefaultAxes() {
  Experiment e{PointCollection(), MethodRecord::Defaults()};
  e.method.timeMinText.Set("soon");
  e.method.currentMaxText.Set("1 uA");
  e.method.currentMinText.Set("1");  // equal to the maximum: refused
  QVERIFY(e.points.Insert(Sample(50, 0)));
  QVERIFY(e.points.Insert(Sample(100, 1e-6L)));
  const ClientImage picture = RenderClientImage(e, 1000, 600);
  QVERIFY(picture.timeAxisReplaced);
  QVERIFY(picture.currentAxisReplaced);
  // Drawn exactly as the default method would be.
  Experiment defaults{PointCollection(), MethodRecord::Defaults()};
  QVERIFY(defaults.points.Insert(Sample(50, 0)));
  QVERIFY(defaults.points.Insert(Sample(100, 1e-6L)));
  QVERIFY(picture.image == RenderClientImage(defaults, 1000, 600).image);
  QCOMPARE(picture.image.pixel(525, 322), kRed);
}

}  // namespace quellaris

QTEST_MAIN(quellaris::QtCanvasTest)
#include "qt_canvas_test.moc"
