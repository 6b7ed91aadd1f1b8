// The run's paced loop on the simulated instrument beside a bare loop on the same clock and ADC, and
// (with the window's library) the run on its thread while the window's thread draws its curve.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "bench_main.h"
#include "bench_store.h"
#include "instrument/instrument.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/simulator_state.h"
#include "measure/realtime_run.h"
#include "measure/run_engine.h"

#ifdef QUELLARIS_BENCH_QT
#include <QApplication>
#include <QImage>
#include <QPalette>

#include <chrono>
#include <thread>

#include "graph/graph_painter.h"
#include "graph/plot_geometry.h"
#include "platform/qt_canvas.h"
#include "settings/format_fixed.h"
#include "settings/quantity.h"
#include "settings/settings_record.h"
#endif

namespace quellaris {
namespace {

Real48 R(long double value) { return *Real48::FromValue(value); }

class NoListener final : public RunListener {
 public:
  void OnSample(int, const DataPoint&) override {}
};

// The benchmark's argument is the period in microseconds and the last sample index; T = n * P.
RunPlan PlanFor(const benchmark::State& state) {
  const long double period = static_cast<long double>(state.range(0)) * 1e-6L;
  RunPlan plan;
  plan.period = R(period);
  plan.timeAxis.maximum = R(static_cast<long double>(state.range(1)) * period);
  plan.currentAxis.magnitude = R(1e-5L);
  plan.potentialSetpoint = R(0.1L);
  plan.electrodeCount = 2;
  plan.adcInput = static_cast<std::uint8_t>(SimAdcInput::CurrentMonitor);
  return plan;
}

void Report(benchmark::State& state, const RunQuality& q) {
  state.SetIterationTime(static_cast<double>(q.elapsedSeconds));
  state.counters["late_median_us"] = q.latenessMedian * 1e6;
  state.counters["late_p99_us"] = q.latenessP99 * 1e6;
  state.counters["late_max_us"] = q.latenessMax * 1e6;
  state.counters["late_over_P"] = q.lateSamples;
  state.counters["samples"] = q.samples;
  state.counters["planned_s"] = static_cast<double>(q.plannedSeconds);
  state.counters["elapsed_s"] = static_cast<double>(q.elapsedSeconds);
  state.counters["overrun_pct"] =
      q.plannedSeconds > 0 ? static_cast<double>((q.elapsedSeconds - q.plannedSeconds) / q.plannedSeconds * 100) : 0;
  state.counters["conv_min"] = static_cast<double>(q.conversionsMin);
  state.counters["conv_mean"] = q.conversionsMean;
  state.counters["sleeps"] = q.sleeps;
  state.counters["late_pct"] = q.samples > 0 ? 100.0 * q.lateSamples / q.samples : 0;
}

// The whole run as the window and the command line make it: open, set up, the loop, release. The
// third argument asks for normal scheduling (0), real-time scheduling as the program uses it (1), or
// real time with a loop that never sleeps (2, to see what the kernel's throttling does to it); the
// label says what was granted.
void BM_RunLoop(benchmark::State& state) {
  BenchStore files;
  const RunPlan plan = PlanFor(state);
  NoListener listener;
  const std::atomic<bool> escape{false};
  const std::atomic<bool> interrupt{false};
  std::atomic<double> elapsed{0};
  for (auto _ : state) {
    Instrument in = MakeSimulatedInstrument(files.Open());
    RunResult result;
    if (state.range(2) == 2) {
      const RealtimeScope scope{RealtimeRequest{}};
      result = RunMeasurementCore(in, plan, listener, escape, interrupt, &elapsed);
      result.quality.realtime = scope.status();
    } else {
      result = RunMeasurementRealtime(in, plan, listener, escape, interrupt, &elapsed, nullptr, state.range(2) == 1);
    }
    if (!result.opened) {
      state.SkipWithError("the simulated instrument did not open");
      return;
    }
    Report(state, result.quality);
    state.SetLabel("real-time: " + RealtimeText(result.quality.realtime));
  }
}

std::int64_t MonotonicNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What pacing costs without the engine and the timer driver: the same conversions on the same set-up
// instrument, paced on CLOCK_MONOTONIC read directly, with nothing done per sample but the bookkeeping.
void BM_BareLoop(benchmark::State& state) {
  BenchStore files;
  const RunPlan plan = PlanFor(state);
  const long double period = plan.period.Value();
  const int lastIndex = SampleIndexLimit(plan.timeAxis.maximum, plan.period);
  for (auto _ : state) {
    Instrument in = MakeSimulatedInstrument(files.Open());
    const OpenOutcome opened = OpenInstrument(in);
    if (!opened.opened()) {
      state.SkipWithError("the simulated instrument did not open");
      return;
    }
    SetupRun(in, opened.timerChannel, plan);
    AdcDriver& adc = *in.adc;
    std::vector<double> lateness;
    std::vector<std::uint64_t> conversions;
    lateness.reserve(static_cast<std::size_t>(lastIndex + 1));
    conversions.reserve(static_cast<std::size_t>(lastIndex + 1));
    std::uint64_t sink = 0;
    const std::int64_t start = MonotonicNanoseconds();
    long double reading = 0;
    for (int i = 0; i <= lastIndex; ++i) {
      const long double nominal = static_cast<long double>(i) * period;
      std::uint64_t count = 0;
      do {
        adc.AdcTrigger();
        ++count;
        sink += adc.AdcReadCounts();
        reading = static_cast<long double>(MonotonicNanoseconds() - start) * 1e-9L;
      } while (reading < nominal);
      lateness.push_back(static_cast<double>(reading - nominal));
      conversions.push_back(count);
    }
    const long double end = static_cast<long double>(MonotonicNanoseconds() - start) * 1e-9L;
    benchmark::DoNotOptimize(sink);
    ReleaseInstrument(in, opened.timerChannel);
    // The engine's own summary, so the two loops' figures compare like with like.
    RunQuality q = SummariseLateness(std::move(lateness), static_cast<double>(period));
    q.conversionsMin = *std::min_element(conversions.begin(), conversions.end());
    q.conversionsMean = static_cast<double>(std::accumulate(conversions.begin(), conversions.end(), std::uint64_t{0})) /
                        static_cast<double>(conversions.size());
    q.plannedSeconds = lastIndex * period;
    q.elapsedSeconds = end;
    Report(state, q);
  }
}

#ifdef QUELLARIS_BENCH_QT
// The run as the window makes it: the loop on a thread of its own, normal scheduling (as a user
// without real-time rights has it), and the calling thread taking the samples from the feed every
// 30 ms and drawing them on a window-sized back buffer, as the window's draw timer does. The third
// argument: 1 draws, 0 only waits, so the two compare what drawing costs the pace.
void BM_RunWhileDrawing(benchmark::State& state) {
  BenchStore files;
  const RunPlan plan = PlanFor(state);
  const bool draw = state.range(2) == 1;
  const SettingsRecord settings = SettingsRecord::Defaults();
  const MethodRecord& method = settings.methods[0];
  const AxisRange timeAxis = *ParseTimeAxis("0", FormatFixed(plan.timeAxis.maximum.Value(), 0, 3) + " s");
  const AxisRange currentAxis = *ParseCurrentAxis("-10 uA", "10 uA");
  GraphScene scene;
  scene.timeAxis = &timeAxis;
  scene.currentAxis = &currentAxis;
  scene.method = &method;
  scene.style = &settings.storedDisplay.graphStyle;
  scene.plotRect = PlotRectForClient(1000, 640);
  scene.system = SystemColoursOf(QApplication::palette());
  NoListener listener;
  const std::atomic<bool> escape{false};
  const std::atomic<bool> interrupt{false};
  std::atomic<double> elapsed{0};
  int drawnTotal = 0;
  for (auto _ : state) {
    Instrument in = MakeSimulatedInstrument(files.Open());
    QImage buffer(1000, 640, QImage::Format_RGB32);
    GraphScales scales;
    {
      QtCanvas frame(&buffer, QApplication::font());
      scales = Paint(frame, scene, {});
    }
    CurvePlotter plotter(scene, scales);
    RunSampleFeed feed;
    std::atomic<bool> done{false};
    RunResult result;
    std::thread run([&] {
      result = RunMeasurementRealtime(in, plan, listener, escape, interrupt, &elapsed, &feed, false);
      done = true;
    });
    int drawn = 0;
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      if (!draw) continue;
      const int stored = feed.stored.load(std::memory_order_acquire);
      const DataPoint* points = feed.points.load(std::memory_order_relaxed);
      if (points == nullptr || stored <= drawn) continue;
      QtCanvas canvas(&buffer, QApplication::font());
      canvas.IntersectClipRect(scene.plotRect);
      canvas.SelectPen(CurvePen(*scene.style));
      plotter.Resume(canvas);
      for (int i = drawn; i < stored; ++i) plotter.PlotPoint(canvas, points[i].time, points[i].current);
      canvas.Flush();
      drawn = stored;
    }
    run.join();
    if (!result.opened) {
      state.SkipWithError("the simulated instrument did not open");
      return;
    }
    drawnTotal = drawn;
    Report(state, result.quality);
  }
  state.counters["drawn_during_run"] = drawnTotal;
}
#endif

// 10 ms over 1000 periods (10 s; 5000 would take 50 s), 1 ms over 5000 (5 s) and 0.1 ms over
// 16000 (1.6 s, the most a run takes). Each period measures the engine with normal and with
// real-time scheduling, then the bare loop, one after the other in the same process; pick one with
// --benchmark_filter (e.g. 'BM_RunLoop/100/16000/1').
BENCHMARK(BM_RunLoop)->Args({10000, 1000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoop)->Args({10000, 1000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Args({10000, 1000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoop)->Args({1000, 5000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoop)->Args({1000, 5000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Args({1000, 5000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoop)->Args({100, 16000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoop)->Args({100, 16000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunLoop)->Args({100, 16000, 2})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLoop)->Args({100, 16000})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#ifdef QUELLARIS_BENCH_QT
// The window's three kinds of run: live (100 ms), plot (10 ms) and fast (1 ms and 0.1 ms), each
// with and without drawing.
BENCHMARK(BM_RunWhileDrawing)->Args({100000, 30, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({100000, 30, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({10000, 300, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({10000, 300, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({1000, 3000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({1000, 3000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({100, 16000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunWhileDrawing)->Args({100, 16000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

}  // namespace
}  // namespace quellaris

int main(int argc, char** argv) { return quellaris::RunBenchmarks(argc, argv); }
