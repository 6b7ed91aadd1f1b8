// Every analysis of a full run, and the text and JSON of its report, each on one noisy transient.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_report.h"

namespace quellaris {
namespace {

constexpr int kSamples = 16001;

// 160 s at 10 ms of a Cottrell decay on a small steady current, with noise of 1 nA rms: the
// samples as a run stores them (Real48 time and current).
std::vector<DataPoint> NoisyTransient() {
  std::mt19937_64 random(7);
  std::normal_distribution<double> noise(0.0, 1e-9);
  std::vector<DataPoint> points;
  points.reserve(kSamples);
  for (int k = 0; k < kSamples; ++k) {
    const long double t = k * 0.01L;
    const long double i = t > 0 ? 1.0608e-5L / std::sqrt(t) + 2e-7L + noise(random) : 1e-4L;
    points.push_back({Real48::FromValueOrZero(t), Real48::FromValueOrZero(i)});
  }
  return points;
}

const std::vector<DataPoint>& Shared() {
  static const std::vector<DataPoint> points = NoisyTransient();
  return points;
}

// A 3 mm disc, one electron, 1 mmol/L, a 10 um microdisc radius for the steady state, and a
// double-layer charge so that Anson reports the adsorbed amount too: every result is computed.
AnalysisRequest Request(AnalysisKind kind) {
  AnalysisRequest request;
  request.kind = kind;
  request.cell = CellConstants{1.0, 0.070686, 1e-3, 1e-3, 1e-7};
  return request;
}

void BM_Analyze(benchmark::State& state) {
  const auto kind = static_cast<AnalysisKind>(state.range(0));
  const AnalysisRequest request = Request(kind);
  state.SetLabel(std::string(AnalysisWord(kind)));
  for (auto _ : state) {
    auto report = Analyze(Shared(), request);
    if (!report) {
      state.SkipWithError(report.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(report);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Analyze)
    ->Arg(static_cast<int>(AnalysisKind::Cottrell))
    ->Arg(static_cast<int>(AnalysisKind::Anson))
    ->Arg(static_cast<int>(AnalysisKind::Charge))
    ->Arg(static_cast<int>(AnalysisKind::Steady))
    ->Unit(benchmark::kMicrosecond);

// The report of the analysis with the most results, as the command line prints it.
const AnalysisReport& SharedReport() {
  static const AnalysisReport report = [] {
    auto made = Analyze(Shared(), Request(AnalysisKind::Anson));
    return made ? *made : AnalysisReport{};
  }();
  return report;
}

void BM_ReportText(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = ReportText(SharedReport());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReportText)->Unit(benchmark::kMicrosecond);

void BM_ReportJson(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = ReportJson(SharedReport());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ReportJson)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quellaris
