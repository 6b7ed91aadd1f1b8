/*
 * Turns the counts and timings of a finished run into a report, and the report into English text.
 * MakeRunReport decides once whether the run ended at the sample limit, and all later wording of
 * the limit depends on that flag and its two durations. RunNoteForms builds short notes in several
 * lengths for a narrow field, while RunQualityText gives the full figures wrapped for a tooltip.
 * Nothing here keeps state between calls.
 */
#include "measure/run_report.h"

#include <cmath>
#include <sstream>

#include "settings/format_fixed.h"

namespace quellaris {

namespace {

// A duration as a user reads it: microseconds below a millisecond, milliseconds below a second.
std::string Duration(double seconds) {
  if (seconds < 1e-3) return FormatFixed(seconds * 1e6, 0, 0) + " us";
  if (seconds < 1.0) return FormatFixed(seconds * 1e3, 0, 1) + " ms";
  return FormatFixed(seconds, 0, 2) + " s";
}

// Empty parts leave no separator behind, so a caller can pass one part per kind of trouble whether
// or not it occurred: "12 late", "" and "473 over" give "12 late, 473 over".
std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!text.empty()) text += ", ";
    text += part;
  }
  return text;
}

// The tooltip's lines stay about a third of a common screen wide.
constexpr std::size_t kTipLineWidth = 64;

// A run that went to its end: every sample it was to take (a result made by hand, without the
// count, is taken as a module instrument's).
std::size_t FullRunSamples(const RunResult& result) {
  // Indices start at 0, so a run up to index 16000 holds 16001 samples.
  return result.plannedSamples > 0 ? static_cast<std::size_t>(result.plannedSamples)
                                   : static_cast<std::size_t>(kMaxSampleIndex) + 1;
}

}  // namespace

RunReport MakeRunReport(const RunPlan& plan, const RunResult& result) {
  RunReport report;
  report.quality = result.quality;
  const bool stopped = result.stoppedByEscape || result.interrupted;
  // Without the limit the last sample would have been a later one: T / P rounds above 16000. (A
  // ratio a rounding's hair above 16000 earns the warning, but the run still ends at T.)
  const long double ratio = plan.timeAxis.maximum.Value() / plan.period.Value();
  // The count must match too, so a run that broke off early for another reason is not reported as
  // limited. With T = 30 s and P = 0.1 ms the ratio is 300000 and the flag can be set; a ratio of
  // 16000.3 rounds to 16000 and leaves it false.
  report.stoppedAtSampleLimit = result.opened && !stopped && std::nearbyint(ratio) > kMaxSampleIndex &&
                                result.points.count() == FullRunSamples(result);
  if (report.stoppedAtSampleLimit) {
    // Both durations stay 0 unless the flag is set, so check the flag before using them. For P =
    // 0.1 ms the run ended at 16000 * 0.1 ms = 1.6 s.
    report.limitSeconds = kMaxSampleIndex * plan.period.Value();
    report.axisSeconds = plan.timeAxis.maximum.Value();
  }
  return report;
}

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

std::string LostSamplesText(const RunQuality& q) {
  if (q.lostSamples <= 0) return {};
  return std::to_string(q.lostSamples) + (q.lostSamples == 1 ? " sample" : " samples") +
         " lost: dropped by the instrument, not filled in";
}

// The unit follows `scale`, not `seconds`, so two durations shown side by side share one: 0.8 s
// against an axis of 1.2 s reads "0.8 s of 1.2 s", not "800 ms of 1.2 s".
std::string ShortDuration(long double seconds, long double scale) {
  long double factor = 1;
  const char* unit = " s";
  if (scale < 1e-3L) {
    factor = 1e6L;
    unit = " us";
  } else if (scale < 1) {
    factor = 1e3L;
    unit = " ms";
  }
  return FormatTrimmed(seconds * factor, 3) + unit;
}

std::string SampleLimitText(const RunReport& r) {
  if (!r.stoppedAtSampleLimit) return {};
  return "stopped at the " + std::to_string(kMaxSampleIndex) + "-sample limit: " +
         ShortDuration(r.limitSeconds, r.axisSeconds) + " of " + ShortDuration(r.axisSeconds, r.axisSeconds);
}

// Each kind of trouble gets a long and a short wording, both empty when its count is 0. The
// candidates then swap long for short one kind at a time; the lost count has a single wording and
// stays in all of them.
std::vector<std::string> RunNoteForms(const RunReport& r) {
  const RunQuality& q = r.quality;
  const std::string lateCount = q.lateSamples > 0 ? std::to_string(q.lateSamples) + " late" : "";
  const std::string lateLong = lateCount.empty() ? "" : lateCount + " (max " + Duration(q.latenessMax) + ")";
  const std::string overCount = q.overloadedSamples > 0 ? std::to_string(q.overloadedSamples) + " over" : "";
  const std::string overLong = overCount.empty() ? "" : overCount + " range";
  const std::string lost = q.lostSamples > 0 ? std::to_string(q.lostSamples) + " lost" : "";
  std::string limitShort;
  std::string limitLong;
  if (r.stoppedAtSampleLimit) {
    limitShort = std::to_string(kMaxSampleIndex) + " limit";
    limitLong = "stopped at " + ShortDuration(r.limitSeconds, r.axisSeconds) + " of " +
                ShortDuration(r.axisSeconds, r.axisSeconds);
  }
  // Shortened in this order: the limit's times, then the overload's wording, then the lateness.
  const std::string candidates[] = {
      Joined({lateLong, lost, overLong, limitLong}),
      Joined({lateLong, lost, overLong, limitShort}),
      Joined({lateLong, lost, overCount, limitShort}),
      Joined({lateCount, lost, overCount, limitShort}),
  };
  std::vector<std::string> forms;
  for (const std::string& form : candidates) {
    // A step that shortens nothing repeats the form before it, so comparing with the last one kept
    // is enough. With late and overloaded samples but no limit, the first two candidates are equal
    // and three forms remain.
    if (forms.empty() || forms.back() != form) forms.push_back(form);
  }
  // With nothing to report, all candidates are empty and collapse into one empty form; callers get
  // an empty list instead.
  if (forms.size() == 1 && forms[0].empty()) return {};
  return forms;
}

std::string RunNoteText(const RunReport& report) {
  const std::vector<std::string> forms = RunNoteForms(report);
  return forms.empty() ? std::string() : forms.back();
}

// Bare quality figures carry no limit flag, so this text never mentions the sample limit.
std::string RunNoteText(const RunQuality& quality) { return RunNoteText(RunReport{.quality = quality}); }

std::string WrapLines(const std::string& text, std::size_t width) {
  std::string wrapped;
  std::istringstream lines(text);
  std::string line;
  bool firstLine = true;
  while (std::getline(lines, line)) {
    if (!firstLine) wrapped += '\n';
    firstLine = false;
    // Reading word by word drops leading blanks and reduces runs of blanks to one; an empty line
    // between others stays empty.
    std::istringstream words(line);
    std::string word;
    std::size_t column = 0;
    bool lineStart = true;
    while (words >> word) {
      // The first word is taken whatever its length, so a word wider than `width` is never split.
      if (lineStart) {
        wrapped += word;
        column = word.size();
        lineStart = false;
      } else if (column + 1 + word.size() <= width) {
        wrapped += ' ' + word;
        column += 1 + word.size();
      } else {
        // The indent counts towards the width. At width 64, a 4-letter word after column 60 would
        // need 65, so it starts a new line and the column becomes 6.
        wrapped += "\n  " + word;
        column = 2 + word.size();
      }
    }
  }
  return wrapped;
}

std::string RunQualityText(const RunReport& r) {
  const RunQuality& q = r.quality;
  std::string text = std::to_string(q.samples) + " samples, " + std::to_string(q.overloadedSamples) +
                     " beyond the current range, " + std::to_string(q.lateSamples) + " late";
  if (q.lostSamples > 0) text += ", " + std::to_string(q.lostSamples) + " lost (dropped by the instrument)";
  if (r.stoppedAtSampleLimit) text += "\n" + SampleLimitText(r);
  text += "\nlateness: median " + Duration(q.latenessMedian) + ", p99 " + Duration(q.latenessP99) + ", max " +
          Duration(q.latenessMax);
  // A run timed by the instrument gets this line in place of the conversion figures.
  if (q.deviceRun) {
    text += "\nsampled and timed by the instrument";
  } else {
    text += "\nconversions per sample: min " + std::to_string(q.conversionsMin) + ", mean " +
            FormatFixed(q.conversionsMean, 0, 1);
  }
  text += "\nreal-time: " + RealtimeText(q.realtime);
  // Wrapping comes last and keeps the line breaks put in above, so each group of figures still
  // starts on its own line.
  return WrapLines(text, kTipLineWidth);
}

std::string RunQualityText(const RunQuality& quality) { return RunQualityText(RunReport{.quality = quality}); }

}  // namespace quellaris
