// The kept frame: a repaint from it shows exactly what drawing everything anew shows.
#include <QTest>

#include <cmath>
#include <vector>

#include "graph/graph_frame_cache.h"
#include "graph/graph_images.h"
#include "graph/mouse_readout.h"
#include "graph/plot_image.h"
#include "platform/client_area.h"

namespace quellaris {

using testing::Sample;

namespace {

// Everything a repaint of the window reads, besides the samples.
struct Setup {
  int width = 1000;
  int height = 600;
  qreal ratio = 1;
  int dotsPerMeter = 3780;  // 96 dpi
  testing::Graph graph;
  CanvasRect plot = PlotRectForClient(1000, 600);
  SystemColours system;
  QFont font = QApplication::font();
  CanvasColour fill = 0x00FFFFFF;

  GraphScene Scene() const {
    GraphScene scene = graph.Scene();
    scene.plotRect = plot;
    scene.system = system;
    return scene;
  }
  // A buffer of this kind as the window makes one, filled with a colour no drawing uses, so a
  // pixel left undrawn shows.
  QImage Buffer() const {
    QImage image(static_cast<int>(std::ceil(width * ratio)), static_cast<int>(std::ceil(height * ratio)),
                 QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    image.fill(qRgb(1, 2, 3));
    return image;
  }
  // The picture drawn from nothing: filled, then the whole graph.
  QImage Uncached(std::span<const DataPoint> points, std::span<const DataPoint> overlay = {}) const {
    QImage image = Buffer();
    image.fill(ToQColor(fill));
    QtCanvas canvas(&image, font);
    Paint(canvas, Scene(), points, overlay);
    return image;
  }
};

// A window's buffer with its damage and its kept frame.
struct Window {
  QImage buffer;
  BufferDamage damage;
  GraphFrameCache cache;

  explicit Window(const Setup& s) : buffer(s.Buffer()) {}
  GraphScales Repaint(const Setup& s, std::span<const DataPoint> points, std::span<const DataPoint> overlay = {}) {
    return cache.Paint(buffer, damage, s.Scene(), s.font, s.fill, points, overlay);
  }
};

// A decay with noise, as a run draws it: steep at first, then nearly flat.
std::vector<DataPoint> Decay(int count, long double seconds) {
  std::vector<DataPoint> points;
  for (int k = 0; k < count; ++k) {
    const long double t = seconds * k / count;
    points.push_back(Sample(t, 1e-7L + 4e-7L / std::sqrt(t + 0.05L) + ((k * 7919) % 13 - 6) * 3e-9L));
  }
  return points;
}

struct KeyCase {
  const char* name;
  void (*change)(Setup&);
  bool newBuffer;  // the change makes the window make a new buffer
};

const KeyCase kKeyCases[] = {
    {"client size", [](Setup& s) { s.width = 900; s.plot = PlotRectForClient(900, 600); }, true},
    {"plot rectangle", [](Setup& s) { s.plot.bottom -= 40; }, false},
    {"time maximum", [](Setup& s) {
       s.graph.method.timeMaxText.Set("50 s");
       testing::Into(s.graph.time, ParseTimeAxis("0", "50 s"));
     }, false},
    {"time minimum", [](Setup& s) {
       s.graph.method.timeMinText.Set("-20 s");
       testing::Into(s.graph.time, ParseTimeAxis("-20 s", "100 s"));
     }, false},
    {"current axis", [](Setup& s) {
       s.graph.method.currentMinText.Set("0");
       s.graph.method.currentMaxText.Set("2 uA");
       testing::Into(s.graph.current, ParseCurrentAxis("0", "2 uA"));
     }, false},
    {"limit text alone", [](Setup& s) { s.graph.method.currentMaxText.Set("1.0 uA"); }, false},
    {"grid style", [](Setup& s) { s.graph.style.markStyle = kMarkSolid; }, false},
    {"grid partition", [](Setup& s) { s.graph.style.axisPartition = 4; }, false},
    {"mark colour", [](Setup& s) { s.graph.style.markColour = 0x00008000; }, false},
    {"background", [](Setup& s) { s.graph.style.backgroundColour = 0x00E0FFFF; }, false},
    {"curve colour", [](Setup& s) { s.graph.style.curveColour = 0x00FF0000; }, false},
    {"button face", [](Setup& s) { s.system.buttonFace = 0x00A0A0A0; }, false},
    {"window colour", [](Setup& s) { s.system.window = 0x00F0F0F0; }, false},
    {"window text", [](Setup& s) { s.system.windowText = 0x00800000; }, false},
    {"font", [](Setup& s) { s.font.setPixelSize(s.font.pixelSize() > 0 ? s.font.pixelSize() + 5 : 20); }, false},
    {"fill colour", [](Setup& s) { s.fill = 0x00E0E0E0; }, false},
    {"pixel ratio", [](Setup& s) { s.ratio = 2; }, true},
    {"resolution", [](Setup& s) { s.dotsPerMeter = 2 * 3780; }, true},
};

// What is drawn over the frame between two repaints, through the buffer's damage or behind it.
struct Overdraw {
  const char* name;
  void (*draw)(Window& w, const Setup& s);
};

const Overdraw kOverdraws[] = {
    {"nothing", [](Window&, const Setup&) {}},
    {"readout cross and band", [](Window& w, const Setup& s) {
       QtCanvas canvas(&w.buffer, s.font, &w.damage);
       DrawReadoutCross(canvas, s.plot, {s.plot.left + 2, s.plot.top + 3});
       DrawReadoutCross(canvas, s.plot, {s.plot.right - 1, s.plot.bottom - 1});
       InvertBand(canvas, {s.plot.left + 30, s.plot.top + 20, s.plot.right - 50, s.plot.bottom - 10});
     }},
    {"lines, a wide pen, text, rectangles", [](Window& w, const Setup& s) {
       QtCanvas canvas(&w.buffer, s.font, &w.damage);
       canvas.SelectPen(Pen{PenStyle::Solid, 5, 0x0000FF00});
       canvas.MoveTo(-400, -300);
       canvas.LineTo(s.width + 500, s.height / 2);
       canvas.LineTo(s.width / 3, s.height / 3 + 2);
       canvas.SelectPen(Pen{PenStyle::Dot, 1, 0x00FF00FF});
       canvas.MoveTo(5, s.height - 1);
       canvas.LineTo(s.width - 1, 5);
       canvas.SelectPen(Pen{PenStyle::Solid, 1, 0x00000080, true});
       canvas.IntersectClipRect(s.plot);
       for (int k = 0; k < 300; ++k) canvas.LineTo(s.plot.left + k * 3, s.plot.top + (k * k) % 97);
       canvas.ResetClip();
       canvas.SetBkColor(0x0000FFFF);
       canvas.DrawText("written over", {s.width - 90, s.height - 12, s.width + 40, s.height + 20}, TextAlign::Left,
                       TextVertical::Top);
       canvas.SelectBrush(Brush{0x00123456, false});
       canvas.Rectangle({3, 3, 60, 40});
       canvas.FillRect({s.width - 7, 0, s.width + 9, 9}, 0x00654321);
       canvas.InvertRect({0, s.height - 3, s.width, s.height + 3});
     }},
    {"a live batch and a moved sample", [](Window& w, const Setup& s) {
       const std::vector<DataPoint> more = Decay(50, 10);
       const GraphScales scales = ComputeScales(s.plot, s.graph.time, s.graph.current);
       CurvePlotter plotter(s.Scene(), scales);
       QtCanvas canvas(&w.buffer, s.font, &w.damage);
       canvas.IntersectClipRect(s.plot);
       canvas.SelectPen(CurvePen(s.graph.style));
       for (const DataPoint& p : more) plotter.PlotPoint(canvas, p.time, Real48::FromValueOrZero(p.current.Value() * 2));
       canvas.ResetClip();
       std::vector<DataPoint> edited = more;
       MoveSampleOnCanvas(canvas, s.Scene(), scales, edited, 20, *Real48::FromValue(-5e-7L));
     }},
    {"pixels written behind the damage", [](Window& w, const Setup& s) {
       w.buffer.setPixel(w.buffer.width() / 2, w.buffer.height() / 2, qRgb(9, 9, 9));
       w.buffer.setPixel(0, 0, qRgb(9, 9, 9));
       QtCanvas canvas(&w.buffer, s.font);  // a canvas that reports nothing
       canvas.FillRect({s.plot.left + 100, s.plot.top + 100, s.plot.left + 300, s.plot.top + 150}, 0x000000FF);
     }},
};

// Buffers of several sizes and pixel ratios, with several grids.
struct BufferKind {
  const char* name;
  qreal ratio;
  int width;
  int height;
  std::int16_t markStyle;
};

const BufferKind kBufferKinds[] = {
    {"1000x600", 1, 1000, 600, kMarkDots},
    {"ratio 2, dashed", 2, 640, 480, kMarkDash},
    {"ratio 1.5", 1.5, 731, 417, kMarkSolid},
    {"tiny", 1, 43, 29, kMarkDots},
};

QString Where(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return QString("sizes %1x%2 and %3x%4").arg(a.width()).arg(a.height()).arg(b.width()).arg(b.height());
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        return QString("first difference at %1,%2: %3 and %4").arg(x).arg(y).arg(a.pixel(x, y), 0, 16).arg(b.pixel(x, y), 0, 16);
      }
    }
  }
  return "equal";
}

}  // namespace

class FrameCacheTest : public QObject {
  Q_OBJECT

 private slots:
  // Each input of the frame changed in turn after a repaint from the kept frame: the next repaint
  // shows the new frame, pixel for pixel what drawing it anew shows.
  void theFrameFollowsEachOfItsInputs_data() {
    QTest::addColumn<int>("index");
    for (int k = 0; k < static_cast<int>(std::size(kKeyCases)); ++k) QTest::newRow(kKeyCases[k].name) << k;
  }
  void theFrameFollowsEachOfItsInputs() {
    QFETCH(int, index);
    const KeyCase& c = kKeyCases[index];
    const std::vector<DataPoint> points = Decay(400, 100);
    Setup s;
    Window w(s);
    w.Repaint(s, points);
    w.Repaint(s, points);  // now from the kept frame
    const QImage before = s.Uncached(points);
    QCOMPARE(w.buffer, before);

    c.change(s);
    if (c.newBuffer) w.buffer = s.Buffer();
    const QImage expected = s.Uncached(points);
    // The change shows, so a frame left as it was could not pass.
    if (!c.newBuffer) QVERIFY(expected != before);
    const GraphScales scales = w.Repaint(s, points);
    QVERIFY2(w.buffer == expected, qPrintable(Where(w.buffer, expected)));
    const GraphScales fresh = ComputeScales(s.plot, s.graph.time, s.graph.current);
    QVERIFY(scales.timeScale == fresh.timeScale && scales.currentScale == fresh.currentScale);
  }

  // Whatever was drawn over the frame since, reported or not, a repaint with other samples (and
  // an overlay) shows exactly what drawing everything anew shows, for several kinds of buffer.
  void aRepaintIsTheFullDrawing_data() {
    QTest::addColumn<int>("overdraw");
    QTest::addColumn<int>("kind");
    for (int k = 0; k < static_cast<int>(std::size(kOverdraws)); ++k) {
      for (int b = 0; b < static_cast<int>(std::size(kBufferKinds)); ++b) {
        QTest::newRow(QByteArray(kOverdraws[k].name) + ", " + kBufferKinds[b].name) << k << b;
      }
    }
  }
  void aRepaintIsTheFullDrawing() {
    QFETCH(int, overdraw);
    QFETCH(int, kind);
    const BufferKind& b = kBufferKinds[kind];
    Setup s;
    s.width = b.width;
    s.height = b.height;
    s.ratio = b.ratio;
    s.plot = PlotRectForClient(b.width, b.height);
    s.graph.style.markStyle = b.markStyle;
    const std::vector<DataPoint> first = Decay(2000, 100);
    const std::vector<DataPoint> second = Decay(700, 60);
    const std::vector<DataPoint> overlay = Decay(30, 100);
    Window w(s);
    w.Repaint(s, first);
    kOverdraws[overdraw].draw(w, s);
    w.Repaint(s, second, overlay);
    const QImage expected = s.Uncached(second, overlay);
    QVERIFY2(w.buffer == expected, qPrintable(Where(w.buffer, expected)));
    // And once more, over the curves the kept frame was put back under.
    kOverdraws[overdraw].draw(w, s);
    w.Repaint(s, first);
    QVERIFY2(w.buffer == s.Uncached(first), qPrintable(Where(w.buffer, s.Uncached(first))));
  }

  // The pictures of `plot` are drawn without the kept frame; the window's repaints from it are
  // the same pixels.
  void theWindowsRepaintIsThePlotPicture() {
    MethodRecord method = MethodRecord::Defaults();
    method.timeMaxText.Set("60 s");
    GraphStyle style;
    style.markStyle = kMarkDash;
    style.axisPartition = 7;
    const std::vector<DataPoint> points = Decay(1500, 60);
    const std::vector<DataPoint> overlay = Decay(40, 60);
    const ClientImage picture = RenderClientImage(method, points, style, 800, 500, overlay);

    ClientArea area;
    area.setFillColour(SystemColoursOf(QGuiApplication::palette()).window);
    area.resize(800, 500);
    area.show();
    QTRY_COMPARE(area.buffer().size(), QSize(800, 500));
    AxisRange time, current;
    testing::Into(time, ParseTimeAxis(method.timeMinText.view(), method.timeMaxText.view()));
    testing::Into(current, ParseCurrentAxis(method.currentMinText.view(), method.currentMaxText.view()));
    const GraphScene scene{.timeAxis = &time, .currentAxis = &current, .method = &method, .style = &style,
                           .plotRect = PlotRectForClient(800, 500),
                           .system = SystemColoursOf(QGuiApplication::palette())};
    GraphFrameCache cache;
    for (int round = 0; round < 2; ++round) {
      cache.Paint(area.buffer(), area.damage(), scene, QGuiApplication::font(), area.fillColour(), points, overlay);
      QVERIFY2(area.buffer() == picture.image, qPrintable(Where(area.buffer(), picture.image)));
      QtCanvas canvas = area.OpenCanvas();
      DrawReadoutCross(canvas, scene.plotRect, {300, 200});
    }
  }
};

}  // namespace quellaris

QTEST_MAIN(quellaris::FrameCacheTest)
#include "frame_cache_test.moc"
