#include "measure/realtime_run.h"

#include <optional>

#include "instrument/module_potentiostat.h"
#include "platform/run_placement.h"

namespace quellaris {

RunResult RunMeasurementRealtime(Potentiostat& instrument, const RunPlan& plan, RunListener& listener,
                                 const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                                 std::atomic<double>* elapsedOut, RunSampleFeed* feed, bool realtime,
                                 RealtimeSystem& system) {
  std::optional<RealtimeScope> scope;
  if (realtime) scope.emplace(RealtimeRequest{}, system);
  const bool granted = scope && scope->status().granted();
  std::optional<RunPlacement> placement;
  const Pacing pacing{PacingBudget{}, &MonotonicSleep(), [&placement] { placement.emplace(); }};
  RunResult result = RunMeasurementCore(instrument, plan, listener, escape, interrupt, elapsedOut, feed,
                                        granted ? &pacing : nullptr);
  if (scope) result.quality.realtime = scope->status();
  if (placement) result.quality.runCpu = placement->cpu();
  return result;
}

RunResult RunMeasurementRealtime(Instrument& instrument, const RunPlan& plan, RunListener& listener,
                                 const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                                 std::atomic<double>* elapsedOut, RunSampleFeed* feed, bool realtime,
                                 RealtimeSystem& system) {
  ModulePotentiostat modules(instrument, InstrumentIdentity{});
  return RunMeasurementRealtime(modules, plan, listener, escape, interrupt, elapsedOut, feed, realtime, system);
}

}  // namespace quellaris
