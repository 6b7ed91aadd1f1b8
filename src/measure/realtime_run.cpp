/*
 * Runs one measurement through RunMeasurementCore, under real-time scheduling when that is asked
 * for and granted. The grant decides two things together: whether the run's storage is held in
 * memory and whether the loop is paced. Without it the same core runs unpaced, with the listener
 * calls merely passed on. What was obtained is written into the result's quality.
 */
#include "measure/realtime_run.h"

#include <optional>

#include "instrument/module_potentiostat.h"
#include "platform/run_placement.h"

namespace quellaris {

namespace {

// Passes everything on to the caller's listener, and locks the run's storage in the scope's memory
// before the cell is switched on.
class HoldingListener final : public RunListener {
 public:
  // Keeps only references, so the inner listener and the scope must outlive it. A null scope means
  // nothing is held.
  HoldingListener(RunListener& inner, RealtimeScope* scope) : inner_(inner), scope_(scope) {}
  void OnOpened(RunVariant variant, int sampleIndexLimit) override { inner_.OnOpened(variant, sampleIndexLimit); }
  void OnSample(int index, const DataPoint& point) override { inner_.OnSample(index, point); }
  void OnPrepareLoop(std::span<const MemorySpan> storage) override {
    // Done first, so the storage is already held when the caller's listener does its own
    // preparation.
    if (scope_ != nullptr) scope_->HoldStorage(storage);
    inner_.OnPrepareLoop(storage);
  }
  void OnLoopStart(std::span<const MemorySpan> storage) override { inner_.OnLoopStart(storage); }
  void OnLoopEnd() override { inner_.OnLoopEnd(); }

 private:
  RunListener& inner_;
  RealtimeScope* scope_;
};

}  // namespace

RunResult RunMeasurementRealtime(Potentiostat& instrument, const RunPlan& plan, RunListener& listener,
                                 const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                                 std::atomic<double>* elapsedOut, RunSampleFeed* feed, bool realtime,
                                 RealtimeSystem& system) {
  // Declaration order matters: locals are destroyed in reverse, so the scope outlives the
  // placement, the pacing and the listener that points to it.
  std::optional<RealtimeScope> scope;
  if (realtime) scope.emplace(RealtimeRequest{}, system);
  const bool granted = scope && scope->status().granted();
  std::optional<RunPlacement> placement;
  // The placement stays empty until the core calls this hook on the run thread, and then lasts
  // until this function returns.
  const Pacing pacing{PacingBudget{}, &MonotonicSleep(), [&placement] { placement.emplace(); }};
  HoldingListener holding(listener, granted ? &*scope : nullptr);
  RunResult result = RunMeasurementCore(instrument, plan, holding, escape, interrupt, elapsedOut, feed,
                                        granted ? &pacing : nullptr);
  // A scope that was refused still reports its status; a run that never asked for real time leaves
  // the field as the core set it.
  if (scope) result.quality.realtime = scope->status();
  if (placement) result.quality.runCpu = placement->cpu();
  return result;
}

RunResult RunMeasurementRealtime(Instrument& instrument, const RunPlan& plan, RunListener& listener,
                                 const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                                 std::atomic<double>* elapsedOut, RunSampleFeed* feed, bool realtime,
                                 RealtimeSystem& system) {
  // The adapter lives on this stack frame, which suffices because the call returns only once the
  // run is over.
  ModulePotentiostat modules(instrument, InstrumentIdentity{});
  return RunMeasurementRealtime(modules, plan, listener, escape, interrupt, elapsedOut, feed, realtime, system);
}

}  // namespace quellaris
