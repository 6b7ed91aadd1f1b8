// RunMeasurementRealtime: a whole run on the calling thread, under real-time scheduling where allowed.
#pragma once

#include <atomic>

#include "measure/run_engine.h"

namespace quellaris {

// `RunMeasurementCore` on the calling thread (with its progress and sample feed), which for the run asks for real-time scheduling
// and locked memory (`RealtimeScope`: the thread's stack and the code it runs, and the run's
// reserved storage once the engine has it, see RunListener::OnPrepareLoop) when `realtime` is true.
// Granted, the loop gives the CPU back by the default `PacingBudget` so the kernel never throttles
// it, and before the cell is switched on it takes a CPU of its own (`RunPlacement`, in
// `quality.runCpu`) and locks the storage; refused or not asked for, it
// runs as a normal thread and spins. Either way `quality.realtime` says which it was. The thread's
// scheduling and the memory lock are back as before when this returns.
RunResult RunMeasurementRealtime(Potentiostat& instrument, const RunPlan& plan, RunListener& listener,
                                 const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                                 std::atomic<double>* elapsedOut, RunSampleFeed* feed, bool realtime,
                                 RealtimeSystem& system = LinuxRealtimeSystem());

// The same on module drivers the caller holds.
RunResult RunMeasurementRealtime(Instrument& instrument, const RunPlan& plan, RunListener& listener,
                                 const std::atomic<bool>& escape, const std::atomic<bool>& interrupt,
                                 std::atomic<double>* elapsedOut, RunSampleFeed* feed, bool realtime,
                                 RealtimeSystem& system = LinuxRealtimeSystem());

}  // namespace quellaris
