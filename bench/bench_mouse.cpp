// The mouse readout's costs: the nearest-sample search on a full collection and one rubber-band move.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench_main.h"
#include "graph/mouse_readout.h"
#include "settings/method_record.h"

#ifdef QUELLARIS_BENCH_QT
#include <QApplication>
#include <QImage>

#include "platform/qt_canvas.h"
#endif

namespace quellaris {
namespace {

constexpr int kSamples = 16100;  // the capacity of the collection
constexpr int kWidth = 1850;
constexpr int kHeight = 1000;

struct Scene {
  MethodRecord method = MethodRecord::Defaults();
  AxisRange time = *ParseTimeAxis("0", "161 s");
  AxisRange current = *ParseCurrentAxis("-1", "1 uA");
  CanvasRect plot = PlotRectForClient(kWidth, kHeight);
  std::vector<DataPoint> points;

  Scene() {
    for (int k = 0; k < kSamples; ++k) points.push_back({*Real48::FromValue(k * 0.01L), *Real48::FromValue(0)});
  }
  MouseContext Context() const { return {plot, ComputeScales(plot, time, current), &time, &current, &method, points}; }
};

const Scene& Shared() {
  static const Scene s;
  return s;
}

void BM_FindNearestPoint(benchmark::State& state) {
  const Scene& s = Shared();
  int x = s.plot.left + 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FindNearestPoint(s.plot, s.time, s.points, x));
    if (++x >= s.plot.right) x = s.plot.left + 1;
  }
}
BENCHMARK(BM_FindNearestPoint);

// A left click: search, cross erased and drawn, readout texts composed.
void BM_LeftClickActions(benchmark::State& state) {
  const Scene& s = Shared();
  const MouseContext context = s.Context();
  MouseReadoutState readout;
  int x = s.plot.left + 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(HandleMouse(readout, context, {MouseEventKind::LeftDown, x, 300, false, false}));
    if (++x >= s.plot.right) x = s.plot.left + 1;
  }
}
BENCHMARK(BM_LeftClickActions);

#ifdef QUELLARIS_BENCH_QT
// One move of a right-button drag over most of the plot: the old band inverted back, the new one
// inverted, on a window-sized back buffer.
void BM_RubberBandMove(benchmark::State& state) {
  const Scene& s = Shared();
  const MouseContext context = s.Context();
  QImage buffer(kWidth, kHeight, QImage::Format_RGB32);
  buffer.fill(Qt::white);
  QtCanvas canvas(&buffer, QApplication::font());
  MouseReadoutState band;
  HandleMouse(band, context, {MouseEventKind::RightDown, s.plot.left + 10, s.plot.top + 10, false, false});
  int x = s.plot.right - 200;
  for (auto _ : state) {
    for (const MouseAction& a : HandleMouse(band, context, {MouseEventKind::Move, x, s.plot.bottom - 10, false, true}))
      InvertBand(canvas, a.band);
    if (++x >= s.plot.right) x = s.plot.right - 200;
  }
}
BENCHMARK(BM_RubberBandMove)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
}  // namespace quellaris

int main(int argc, char** argv) { return quellaris::RunBenchmarks(argc, argv); }
