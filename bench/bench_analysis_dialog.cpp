// The Analysis dialog's answer to one move of a drag on 16001 samples: the window from the mouse,
// the fit, the results and the plot drawn anew.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "analysis/analysis_report.h"
#include "analysis/analysis_view.h"
#include "app/analysis_dialog.h"
#include "app/analysis_plot.h"
#include "bench_main.h"
#include "support/cottrell_experiment.h"

namespace quellaris {
namespace {

// A 160 s run at 10 ms: the most samples a run keeps.
const std::vector<DataPoint>& Samples() {
  static const std::vector<DataPoint> points = testing::CottrellSamples(16001, 0.01);
  return points;
}

void SendMouse(QWidget* widget, QEvent::Type type, double x, double y) {
  const QPointF at(x, y);
  QMouseEvent event(type, at, widget->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// The real dialog at its opening size, the left button held on its plot: each iteration is one
// move of the mouse, to and fro across the plot, as the dialog handles it (fields, fit, results
// text, plot image).
void BM_AnalysisDragMove(benchmark::State& state) {
  AnalysisDialog dialog(nullptr, Samples());
  dialog.show();
  auto* plot = dialog.findChild<AnalysisPlot*>(QString::fromLatin1(kAnalysisPlot));
  if (plot == nullptr) {
    state.SkipWithError("no plot in the dialog");
    return;
  }
  QApplication::processEvents();
  const double row = plot->height() / 2.0;
  const double start = plot->width() * 0.5;
  SendMouse(plot, QEvent::MouseButtonPress, start, row);
  int step = 0;
  for (auto _ : state) {
    const double column = plot->width() * (0.1 + 0.02 * (step++ % 20));
    SendMouse(plot, QEvent::MouseMove, column, row);
    benchmark::DoNotOptimize(plot->image().constBits());
  }
  SendMouse(plot, QEvent::MouseButtonRelease, start, row);
  state.counters["samples"] = static_cast<double>(Samples().size());
  state.counters["width"] = plot->width();
  state.counters["height"] = plot->height();
}
BENCHMARK(BM_AnalysisDragMove)->Unit(benchmark::kMillisecond);

// The same move's two parts alone, on a plot image of 700 x 300: the fit and the drawing.
void BM_AnalysisFitAndPlot(benchmark::State& state) {
  const PlotSeries series = TransformedSeries(AnalysisKind::Cottrell, Samples());
  QImage image(700, 300, QImage::Format_RGB32);
  AnalysisPlotScene scene;
  scene.series = &series;
  scene.frame = AnalysisPlotFrame(series, image.width(), image.height());
  int step = 0;
  for (auto _ : state) {
    const double column = image.width() * (0.1 + 0.02 * (step++ % 20));
    const auto window = WindowOfDrag(AnalysisKind::Cottrell, scene.frame, image.width() * 0.5, column,
                                     series.time.back());
    const auto report = Analyze(Samples(), {AnalysisKind::Cottrell, window->from, window->to, {}});
    scene.window = window;
    scene.line = report ? FittedLine(*report) : std::nullopt;
    RenderAnalysisPlot(image, scene);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_AnalysisFitAndPlot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellaris

int main(int argc, char** argv) { return quellaris::RunBenchmarks(argc, argv); }
