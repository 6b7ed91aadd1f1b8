// How a finished run kept its pace, its range and its length, in the words the window and the command line show.
#pragma once

#include <string>
#include <vector>

#include "measure/run_engine.h"

namespace quellaris {

// What is said of a run once it has ended.
struct RunReport {
  RunQuality quality;
  // The run went on to sample 16000 and ended there, before the end of its time axis (T / P above
  // 16000: warned about beforehand, and kept).
  bool stoppedAtSampleLimit = false;
  long double limitSeconds = 0;  // where it ended: 16000 * P
  long double axisSeconds = 0;   // the time axis maximum T it did not reach
};

// The report of `result`, a run made with `plan`. A run stopped by Escape or a signal has not
// reached the limit, whatever its length.
RunReport MakeRunReport(const RunPlan& plan, const RunResult& result);

// Empty when every sample was on time; otherwise briefly how many were late and by how much at
// most, e.g. "12 samples late, up to 2.1 ms".
std::string LateSamplesText(const RunQuality& quality);

// Empty when no sample was overloaded; otherwise how many, e.g. "35 samples beyond the current range".
std::string OverloadText(const RunQuality& quality);

// Empty when the instrument dropped no sample; otherwise how many it lost, e.g. "3 samples lost:
// dropped by the instrument, not filled in".
std::string LostSamplesText(const RunQuality& quality);

// Empty unless the run ended at the sample limit: "stopped at the 16000-sample limit: 1.6 s of 30 s".
std::string SampleLimitText(const RunReport& report);

// What the window's run quality field may say after a run, from the fullest wording to the
// shortest, e.g. "12 late (max 3.1 ms), 473 over range" .. "12 late, 473 over": the late samples,
// the ones the instrument dropped ("3 lost"), the overloaded ones and the sample limit, each only when there is something to say. The field
// shows the first that fits; all are empty after a run on time, in range and to its end.
std::vector<std::string> RunNoteForms(const RunReport& report);

// The shortest of those forms, which fits the 230-pixel field in the window's usual font.
std::string RunNoteText(const RunReport& report);
std::string RunNoteText(const RunQuality& quality);

// The full figures, on lines short enough for a tooltip: samples, overloaded and late samples, the
// sample limit when reached, median, p99 and largest lateness, conversions per sample, and how the
// run thread was scheduled ("real-time: granted, SCHED_FIFO 50, memory locked (4.7 MiB)"). The first line
// begins "N samples, K beyond the current range, L late" (", M lost (dropped by the instrument)"
// after it when the instrument dropped some).
std::string RunQualityText(const RunReport& report);
std::string RunQualityText(const RunQuality& quality);

// `text` broken at blanks into lines of at most `width` characters where it can be (a longer word
// stands on a line of its own); lines already in it are kept, and continued lines are indented by
// two blanks.
std::string WrapLines(const std::string& text, std::size_t width);

// A duration for a summary line: seconds, milliseconds or microseconds as `scale` (the larger of
// the durations compared) asks, with at most three decimals and no trailing zeros ("1.6 s", "16 ms").
std::string ShortDuration(long double seconds, long double scale);

}  // namespace quellaris
