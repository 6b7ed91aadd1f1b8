/*
 * Turns a run's quality counts and lateness figures into text. The late and overload texts come
 * back empty when their count is zero or below, and RunNoteText relies on that to join them;
 * RunQualityText prints its figures whatever their value. Lateness is taken in seconds.
 */
#include "measure/run_report.h"

#include "settings/format_fixed.h"

namespace quellaris {

namespace {

// A duration as a user reads it: microseconds below a millisecond, milliseconds below a second.
std::string Duration(double seconds) {
  // The unit is chosen on the raw seconds, before formatting: 0.0005 becomes 500 us, while exactly
  // 0.001 already takes the ms branch.
  if (seconds < 1e-3) return FormatFixed(seconds * 1e6, 0, 0) + " us";
  if (seconds < 1.0) return FormatFixed(seconds * 1e3, 0, 1) + " ms";
  return FormatFixed(seconds, 0, 2) + " s";
}

}  // namespace

std::string LateSamplesText(const RunQuality& q) {
  if (q.lateSamples <= 0) return {};
  return std::to_string(q.lateSamples) + (q.lateSamples == 1 ? " sample" : " samples") + " late, up to " +
         Duration(q.latenessMax);
}

std::string OverloadText(const RunQuality& q) {
  if (q.overloadedSamples <= 0) return {};
  return std::to_string(q.overloadedSamples) + (q.overloadedSamples == 1 ? " sample" : " samples") +
         " beyond the current range";
}

std::string RunNoteText(const RunQuality& q) {
  const std::string overload = OverloadText(q);
  const std::string late = LateSamplesText(q);
  // With at least one text empty, plain joining gives the other alone, or nothing when both are.
  if (overload.empty() || late.empty()) return overload + late;
  return overload + "; " + late;
}

std::string RunQualityText(const RunQuality& q) {
  return std::to_string(q.samples) + " samples, " + std::to_string(q.overloadedSamples) + " beyond the current range, " +
         std::to_string(q.lateSamples) + " late; lateness median " + Duration(q.latenessMedian) + ", p99 " + Duration(q.latenessP99) + ", max " +
         Duration(q.latenessMax) + "; conversions per sample min " + std::to_string(q.conversionsMin) + ", mean " +
         FormatFixed(q.conversionsMean, 0, 1) + "; real-time: " + RealtimeText(q.realtime);
}

}  // namespace quellaris
