// A full repaint of 16001 samples at 1850 x 1000 beside a bare clipped polyline and QCustomPlot.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include <qcustomplot.h>

#include "files/point_collection.h"
#include "graph/graph_frame_cache.h"
#include "graph/graph_painter.h"
#include "platform/qt_canvas.h"
#include "settings/display_settings.h"
#include "settings/method_record.h"

namespace quellaris {
namespace {

// Times three ways of drawing one synthetic curve into an image of the same size: the program's
// Paint, a polyline of points mapped beforehand, and QCustomPlot. The benchmarks share one Scene,
// built on the first call to Shared() and so outside the timed loops. main creates the
// QApplication before running them, since the fonts and widgets they use depend on it.
constexpr int kWidth = 1850;
constexpr int kHeight = 1000;
constexpr int kSamples = 16001;

struct Scene {
  MethodRecord method = MethodRecord::Defaults();
  DisplaySettings display;
  AxisRange time, current;
  PointCollection points;
  GraphScene scene;

  Scene() {
    method.timeMaxText.Set("160 s");
    time = *ParseTimeAxis(method.timeMinText.view(), method.timeMaxText.view());
    current = *ParseCurrentAxis(method.currentMinText.view(), method.currentMaxText.view());
    std::srand(3);
    for (int k = 0; k < kSamples; ++k) {
      const long double t = k * 0.01L;
      // At t = 0 this gives 2e-7 + 6e-7 / sqrt(0.02), about 4.4e-6, and at 160 s about 2.5e-7. The
      // 0.02 keeps the first divisor above zero, and the noise stays within 5e-9.
      const long double i = 2e-7L + 6e-7L / std::sqrt(t + 0.02L) + (std::rand() % 100 - 50) * 1e-10L;
      points.Insert({*Real48::FromValue(t), *Real48::FromValue(i)});
    }
    // The scene points into this very object, so a copied Scene would still refer to the
    // original's axes and method.
    scene.timeAxis = &time;
    scene.currentAxis = &current;
    scene.method = &method;
    scene.style = &display.graphStyle;
    scene.plotRect = PlotRectForClient(kWidth, kHeight);
  }
};

Scene& Shared() {
  static Scene s;
  return s;
}

QImage WhiteBuffer() {
  QImage buffer(kWidth, kHeight, QImage::Format_RGB32);
  buffer.fill(Qt::white);
  return buffer;
}

// Repaints as the window makes them, the grid's partition changed before each one or not.
void RepaintFromKeptFrame(benchmark::State& state, bool changeFrame) {
  Scene& s = Shared();
  QImage buffer = WhiteBuffer();
  BufferDamage damage;
  GraphFrameCache cache;
  GraphStyle style = *s.scene.style;
  GraphScene scene = s.scene;
  scene.style = &style;
  for (auto _ : state) {
    if (changeFrame) style.axisPartition = style.axisPartition == 10 ? 9 : 10;
    benchmark::DoNotOptimize(cache.Paint(buffer, damage, scene, QApplication::font(), 0x00FFFFFF, s.points.points()));
  }
}

// A repaint as the window makes it: the frame kept from the repaint before, what the curve
// covered put back from it, the curve drawn over it.
void BM_RepaintGraph(benchmark::State& state) { RepaintFromKeptFrame(state, false); }
BENCHMARK(BM_RepaintGraph)->Unit(benchmark::kMillisecond);

// The same after every change of what the frame shows (here the grid's partition, in turn 10
// and 9): the frame drawn into the kept picture, all of it copied to the buffer, then the curve.
void BM_RepaintGraphFrameChanged(benchmark::State& state) { RepaintFromKeptFrame(state, true); }
BENCHMARK(BM_RepaintGraphFrameChanged)->Unit(benchmark::kMillisecond);

// The repaint without the kept frame: the frame and the curve drawn straight into the buffer,
// as every repaint did before (and as `plot` and the pictures of the tests still draw).
void BM_RepaintGraphUncached(benchmark::State& state) {
  Scene& s = Shared();
  QImage buffer = WhiteBuffer();
  for (auto _ : state) {
    QtCanvas canvas(&buffer, QApplication::font());
    benchmark::DoNotOptimize(Paint(canvas, s.scene, s.points.points()));
  }
}
BENCHMARK(BM_RepaintGraphUncached)->Unit(benchmark::kMillisecond);

// What the live run pays for the kept frame: the samples drawn in batches of 30 onto the buffer
// as the window's draw timer does, with (1) and without (0) reporting the pixels to the damage.
void BM_LiveBatches(benchmark::State& state) {
  Scene& s = Shared();
  QImage buffer = WhiteBuffer();
  BufferDamage damage;
  damage.Reset(kWidth, kHeight);
  const GraphScales scales = ComputeScales(s.scene.plotRect, s.time, s.current);
  const std::span<const DataPoint> points = s.points.points();
  constexpr std::size_t kBatch = 30;
  for (auto _ : state) {
    damage.Clear();
    CurvePlotter plotter(s.scene, scales);
    for (std::size_t from = 0; from < points.size(); from += kBatch) {
      QtCanvas canvas(&buffer, QApplication::font(), state.range(0) == 1 ? &damage : nullptr);
      canvas.IntersectClipRect(s.scene.plotRect);
      canvas.SelectPen(CurvePen(*s.scene.style));
      plotter.Resume(canvas);
      for (const DataPoint& p : points.subspan(from, std::min(kBatch, points.size() - from)))
        plotter.PlotPoint(canvas, p.time, p.current);
    }
  }
}
BENCHMARK(BM_LiveBatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same points, mapped once, drawn as one clipped polyline: what the repaint cannot beat.
void BM_BareClippedPolyline(benchmark::State& state) {
  Scene& s = Shared();
  const GraphScales scales = ComputeScales(s.scene.plotRect, s.time, s.current);
  CurvePlotter plotter(s.scene, scales);
  QPolygon polygon;
  for (const DataPoint& p : s.points.points()) {
    const PixelPoint px = plotter.Map(p.time, p.current);
    polygon << QPoint(px.x, px.y);
  }
  const CanvasRect& r = s.scene.plotRect;
  QImage buffer = WhiteBuffer();
  for (auto _ : state) {
    QPainter painter(&buffer);
    painter.setClipRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    painter.setPen(QPen(Qt::red, 0));
    painter.drawPolyline(polygon);
  }
}
BENCHMARK(BM_BareClippedPolyline)->Unit(benchmark::kMillisecond);

// A plotting library drawing the same curve, with its axes and grid, into an image of that size.
void BM_QCustomPlot(benchmark::State& state) {
  Scene& s = Shared();
  QCustomPlot plot;
  plot.resize(kWidth, kHeight);
  QVector<double> x, y;
  for (const DataPoint& p : s.points.points()) {
    x << static_cast<double>(p.time.Value());
    y << static_cast<double>(p.current.Value());
  }
  // The true says the keys are already in ascending order, so the library skips its sort.
  plot.addGraph()->setData(x, y, true);
  plot.graph(0)->setPen(QPen(Qt::red));
  plot.xAxis->setRange(0, 160);
  plot.yAxis->setRange(-1e-6, 1e-6);
  QImage buffer(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&buffer);
    // replot() redraws the plot's own buffers and render() then paints them into the image, so the
    // time covers both.
    plot.replot(QCustomPlot::rpImmediateRefresh);
    plot.render(&painter);
  }
}
BENCHMARK(BM_QCustomPlot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellaris

int main(int argc, char** argv) {
  // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
  // value already in the environment wins.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
