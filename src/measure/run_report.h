// How a finished run kept its pace, in the words the window shows.
#pragma once

#include <string>

#include "measure/run_engine.h"

namespace quellaris {

// Empty when every sample was on time; otherwise briefly how many were late and by how much at
// most, e.g. "12 samples late, up to 2.1 ms".
std::string LateSamplesText(const RunQuality& quality);

// Empty when no sample was overloaded; otherwise how many, e.g. "35 samples beyond the current range".
std::string OverloadText(const RunQuality& quality);

// What the window's run quality field says after a run: the overloaded samples, then the late ones,
// each only when there are any.
std::string RunNoteText(const RunQuality& quality);

// The full figures: samples, late samples, median, p99 and largest lateness, conversions per
// sample, and how the run thread was scheduled ("real-time: granted, SCHED_FIFO 50, memory locked").
std::string RunQualityText(const RunQuality& quality);

}  // namespace quellaris
