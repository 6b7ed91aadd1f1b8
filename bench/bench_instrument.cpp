// One conversion of the simulated instrument beside the clock it rests on, and the timer read that paces every sample.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_store.h"
#include "calib/calibration_record.h"
#include "calib/current_calibration.h"
#include "instrument/instrument.h"
#include "instrument/simulated/cell_model.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/simulator_state.h"

namespace quellaris {
namespace {

Real48 R(long double value) { return *Real48::FromValue(value); }

// Runs the loop and adds how many calls fit in one 0.1 ms sampling period, from the loop's own
// wall time (the library's rate counters would print it per second).
template <class Call>
void RunCounted(benchmark::State& state, Call call) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) call();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds > 0) state.counters["per_0.1ms"] = static_cast<double>(state.iterations()) * 1e-4 / seconds;
}

void BM_ClockGettime(benchmark::State& state) {
  timespec now{};
  RunCounted(state, [&] {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    benchmark::DoNotOptimize(now);
  });
}
BENCHMARK(BM_ClockGettime);

void BM_TimerElapsed(benchmark::State& state) {
  BenchStore files;
  Instrument in = MakeSimulatedInstrument(files.Open());
  const std::uint8_t channel = in.timer->TimerAllocate();
  in.timer->TimerClear(channel);
  in.timer->TimerBegin(channel);
  RunCounted(state, [&] { benchmark::DoNotOptimize(in.timer->TimerElapsed(channel)); });
}
BENCHMARK(BM_TimerElapsed);

// Most of a TimerElapsed: turning the extended-precision seconds into a Real48.
void BM_Real48FromValue(benchmark::State& state) {
  long double seconds = 12.345678L;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seconds);
    benchmark::DoNotOptimize(Real48::FromValue(seconds));
  }
}
BENCHMARK(BM_Real48FromValue);

// The inner loop of a run: the dummy cell connected at 100 mV on the 1 uA range, the built-in
// errors and noise of a fresh instrument, the current monitor selected.
void BM_Conversion(benchmark::State& state) {
  BenchStore files;
  Instrument in = MakeSimulatedInstrument(files.Open());
  in.adc->AdcSetInput(2, R(2.0L));
  in.adc->AdcInit();
  in.dac->DacSelectRangeFor(R(0.11L));
  in.dac->DacSetOutput(R(0.1L));
  in.ombr->OmbrSelectRangeFor(R(0.5e-6L));
  in.ombr->OmbrConnect();
  RunCounted(state, [&] {
    in.adc->AdcTrigger();
    benchmark::DoNotOptimize(in.adc->AdcReadCounts());
  });
}
BENCHMARK(BM_Conversion);

// The cell alone, during the charging spike (where exp is evaluated) and after it (where it is not).
void BM_CellTransient(benchmark::State& state) {
  const CellTransient cell(SimCell::Dummy, DummyCell{}, 0, 0.1);
  double seconds = state.range(0) == 0 ? 1e-4 : 10.0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(seconds);
    benchmark::DoNotOptimize(cell.At(seconds));
  }
  state.SetLabel(state.range(0) == 0 ? "during the spike" : "after the spike");
}
BENCHMARK(BM_CellTransient)->Arg(0)->Arg(1);

// The presence test reads the shared state file under its lock; the current calibration calls it
// ten times between conversions.
void BM_OmbrPresent(benchmark::State& state) {
  BenchStore files;
  Instrument in = MakeSimulatedInstrument(files.Open());
  for (auto _ : state) benchmark::DoNotOptimize(in.ombr->OmbrPresent());
}
BENCHMARK(BM_OmbrPresent);

// The full calibration of one current range as `calibrate current` runs it, on the simulated
// instrument: two settle waits (0.6 s) and 4000 averaged conversions with ten presence calls each.
// "over_waits" is the wall time over the waits alone, which is the least a calibration can take.
void BM_CurrentCalibrationOfARange(benchmark::State& state) {
  BenchStore files;
  Instrument in = MakeSimulatedInstrument(files.Open());
  in.adc->AdcInit();
  in.adc->AdcSetInput(2, R(2.0L));
  CurrentCalibration procedure(*in.adc, *in.dac, *in.ombr, CalibrationRecord::Defaults());
  procedure.Initialise();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    procedure.Choose(3, true);
    (void)procedure.CheckResistor(procedure.resistorText());
    benchmark::DoNotOptimize(procedure.Measure());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double waits = 1e-3 * (kZeroSettleMilliseconds + kFullScaleSettleMilliseconds);
  state.counters["over_waits"] = seconds / (waits * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CurrentCalibrationOfARange)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
}  // namespace quellaris
