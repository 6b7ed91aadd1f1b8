// The main of a benchmark that may draw with Qt: an offscreen QApplication (when built with the
// window's library) lives while the benchmarks run.
#pragma once

#include <benchmark/benchmark.h>

#ifdef QUELLARIS_BENCH_QT
#include <QApplication>
#endif

namespace quellaris {

inline int RunBenchmarks(int argc, char** argv) {
#ifdef QUELLARIS_BENCH_QT
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quellaris
