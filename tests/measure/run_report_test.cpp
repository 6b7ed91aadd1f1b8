// What the window and the command line say of a finished run's quality.
#include <gtest/gtest.h>

#include "measure/run_report.h"

#include <algorithm>
#include <string>
#include <vector>

namespace quellaris {
namespace {

// Builds a report from the bare counts, leaving whatever is not set here at its default. With
// limit set, the numbers agree with each other: samples 0 to 16000 make 16001, and 16000 periods
// of 0.1 ms end at 1.6 s of a 30 s axis.
RunReport Report(int overloaded, int late, double latenessMax, bool limit = false, int lost = 0) {
  RunReport r;
  r.quality.lostSamples = lost;
  r.quality.samples = limit ? 16001 : 100;
  r.quality.overloadedSamples = overloaded;
  r.quality.lateSamples = late;
  r.quality.latenessMax = latenessMax;
  if (limit) {
    r.stoppedAtSampleLimit = true;
    r.limitSeconds = 1.6L;
    r.axisSeconds = 30;
  }
  return r;
}

// The field's wordings, fullest first; each keeps every count, the shorter ones drop the words.
TEST(RunReport, NoteFormsKeepEveryCountFromTheFullestToTheShortest) {
  struct Case {
    RunReport report;
    std::vector<std::string> forms;
  };
  // The expected order within a note is late, lost, over range, then the limit, whatever the
  // counts are.
  const Case cases[] = {
      {Report(0, 0, 0.0), {}},
      {Report(1, 0, 0.0), {"1 over range", "1 over"}},
      {Report(0, 1, 500e-6), {"1 late (max 500 us)", "1 late"}},
      {Report(473, 12, 3.1e-3), {"12 late (max 3.1 ms), 473 over range", "12 late (max 3.1 ms), 473 over", "12 late, 473 over"}},
      {Report(0, 0, 0.0, true), {"stopped at 1.6 s of 30 s", "16000 limit"}},
      {Report(0, 0, 0.0, false, 3), {"3 lost"}},
      {Report(2, 1, 1e-3, false, 3), {"1 late (max 1.0 ms), 3 lost, 2 over range", "1 late (max 1.0 ms), 3 lost, 2 over",
                                      "1 late, 3 lost, 2 over"}},
      {Report(16001, 16001, 4.4e-3, true),
       {"16001 late (max 4.4 ms), 16001 over range, stopped at 1.6 s of 30 s",
        "16001 late (max 4.4 ms), 16001 over range, 16000 limit", "16001 late (max 4.4 ms), 16001 over, 16000 limit",
        "16001 late, 16001 over, 16000 limit"}},
  };
  for (const Case& c : cases) {
    // Whole lists are compared, so a form that would repeat its neighbour must not appear twice: a
    // run with lost samples alone has just one form.
    EXPECT_EQ(RunNoteForms(c.report), c.forms);
    // The note text is the last, shortest form. An empty list has no back(), hence the separate
    // case for a run with nothing to report.
    EXPECT_EQ(RunNoteText(c.report), c.forms.empty() ? "" : c.forms.back());
  }
}

TEST(RunReport, LongTextsSayOverloadsAndLateSamples) {
  const RunQuality q = Report(35, 12, 2.1e-3).quality;
  EXPECT_EQ(OverloadText(q), "35 samples beyond the current range");
  EXPECT_EQ(LateSamplesText(q), "12 samples late, up to 2.1 ms");
  EXPECT_EQ(OverloadText(Report(1, 1, 500e-6).quality), "1 sample beyond the current range");
  EXPECT_EQ(LateSamplesText(Report(1, 1, 500e-6).quality), "1 sample late, up to 500 us");
  EXPECT_EQ(LateSamplesText(Report(0, 0, 0).quality), "");
  EXPECT_EQ(LostSamplesText(Report(0, 0, 0, false, 1).quality), "1 sample lost: dropped by the instrument, not filled in");
  EXPECT_EQ(LostSamplesText(Report(0, 0, 0).quality), "");
  // The first 94 characters end just after "lateness", so the figures behind it stay out of the
  // comparison. The first line is exactly 64 characters long, which is why the break comes before
  // "by".
  EXPECT_EQ(RunQualityText(Report(0, 0, 0, false, 4)).substr(0, 94),
            "100 samples, 0 beyond the current range, 0 late, 4 lost (dropped\n  by the instrument)\nlateness");
}

// The limit is said in the unit of the time axis it cut short.
TEST(RunReport, SampleLimitSaysWhereTheRunEndedOfItsAxis) {
  RunReport r = Report(0, 0, 0, true);
  EXPECT_EQ(SampleLimitText(r), "stopped at the 16000-sample limit: 1.6 s of 30 s");
  r.limitSeconds = 0.016L;
  r.axisSeconds = 0.02L;
  EXPECT_EQ(SampleLimitText(r), "stopped at the 16000-sample limit: 16 ms of 20 ms");
  // Both times stay set here, so the flag alone decides whether there is a text.
  r.stoppedAtSampleLimit = false;
  EXPECT_EQ(SampleLimitText(r), "");
  const std::string figures = RunQualityText(Report(0, 0, 0, true));
  // rfind with position 0 can match only at the start, which makes this a test for the prefix.
  EXPECT_EQ(figures.rfind("16001 samples, 0 beyond the current range, 0 late\nstopped at the 16000-sample limit: 1.6 s of 30 s\n", 0), 0u)
      << figures;
}

// Only a run that went on to sample 16000 before the end of its axis has reached the limit.
TEST(RunReport, OnlyARunThatWentToSample16000BeforeItsEndReachedTheLimit) {
  RunPlan plan;
  plan.period = *Real48::FromValue(0.0001L);
  plan.timeAxis.maximum = *Real48::FromValue(30.0L);
  RunResult result;
  result.opened = true;
  // The bound is inclusive because sample 0 counts too: the run holds one point more than
  // kMaxSampleIndex.
  for (int i = 0; i <= kMaxSampleIndex; ++i) result.points.Insert(DataPoint{});
  RunReport report = MakeRunReport(plan, result);
  EXPECT_TRUE(report.stoppedAtSampleLimit);
  // 0.0001 has no exact binary form, so the product of index and period needs a tolerance, while
  // the 30 s of the axis compare exactly.
  EXPECT_NEAR(static_cast<double>(report.limitSeconds), 1.6, 1e-9);
  EXPECT_EQ(report.axisSeconds, 30.0L);
  result.interrupted = true;
  EXPECT_FALSE(MakeRunReport(plan, result).stoppedAtSampleLimit);
  result.interrupted = false;
  // Neither 1.6 nor 0.0001 is exact in binary, so a tiny rounding difference must not pass for an
  // axis cut short.
  plan.timeAxis.maximum = *Real48::FromValue(1.6L);  // 16000 periods exactly: the run's whole length
  EXPECT_FALSE(MakeRunReport(plan, result).stoppedAtSampleLimit);
}

TEST(RunReport, WrapsAtBlanksAndKeepsLines) {
  // The width is inclusive, as "aaa bbb" fills all 7 columns. A continuation line is indented by
  // two blanks, a line after an original break is not, and a word longer than the width stays
  // whole.
  EXPECT_EQ(WrapLines("aaa bbb ccc", 7), "aaa bbb\n  ccc");
  EXPECT_EQ(WrapLines("one\ntwo three", 20), "one\ntwo three");
  EXPECT_EQ(WrapLines("abcdefghij k", 5), "abcdefghij\n  k");
  const std::string figures = RunQualityText(Report(3, 4, 1e-3));
  std::size_t longest = 0;
  std::size_t from = 0;
  // Measures each line without its newline. The last line has no newline, so min turns npos into
  // the text's size; from then becomes size + 1 and ends the loop.
  while (from <= figures.size()) {
    const std::size_t end = std::min(figures.find('\n', from), figures.size());
    longest = std::max(longest, end - from);
    from = end + 1;
  }
  EXPECT_LE(longest, 64u) << figures;
}

TEST(RunReport, FiguresOfADeviceRunSayItTimedTheSamplesItself) {
  RunQuality q = Report(0, 0, 0).quality;
  q.deviceRun = true;
  const std::string text = RunQualityText(q);
  // The newlines on both sides require the sentence to have a line of its own, with more figures
  // following it.
  EXPECT_NE(text.find("\nsampled and timed by the instrument\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("conversions"), std::string::npos) << text;
}

TEST(RunReport, FiguresCountTheOverloadedSamples) {
  RunQuality q;
  q.samples = 31;
  q.overloadedSamples = 2;
  EXPECT_EQ(RunQualityText(q).rfind("31 samples, 2 beyond the current range, 0 late\n", 0), 0u) << RunQualityText(q);
}

TEST(RunReport, FiguresEndWithHowTheRunThreadWasScheduled) {
  struct Case {
    RealtimeStatus::State state;
    bool memoryLocked;
    const char* reason;
    const char* ending;
  };
  const Case cases[] = {
      {RealtimeStatus::State::NotAsked, false, "", "\nreal-time: off"},
      {RealtimeStatus::State::Granted, true, "", "\nreal-time: granted, SCHED_FIFO 50, memory locked (4.8 MiB)"},
      {RealtimeStatus::State::Refused, false, "no permission: RLIMIT_RTPRIO 0, no CAP_SYS_NICE",
       "\nreal-time: refused (no permission: RLIMIT_RTPRIO 0, no CAP_SYS_NICE)"},
  };
  for (const Case& c : cases) {
    RunQuality q;
    q.samples = 3;
    q.realtime.state = c.state;
    q.realtime.policy = 1;  // SCHED_FIFO
    // Policy and priority are set in every case, so the "off" and "refused" endings also prove
    // that they are left out there.
    q.realtime.priority = 50;
    q.realtime.memoryLocked = c.memoryLocked;
    // 5,000,000 bytes divided by 1,048,576 are 4.77, shown as 4.8 MiB.
    q.realtime.lockedBytes = c.memoryLocked ? 5'000'000 : 0;
    q.realtime.refusal = c.reason;
    // Read as one text again: a long reason goes on over an indented line.
    std::string text = RunQualityText(q);
    // Only a break followed by two blanks is undone, so the real line breaks stay. The refused
    // line has 68 characters and would otherwise not match its ending in one piece.
    for (std::size_t at; (at = text.find("\n  ")) != std::string::npos;) text.replace(at, 3, " ");
    const std::string ending = c.ending;
    // The sizes are unsigned: with a text shorter than the ending, the subtraction below would
    // wrap around and substr would throw.
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
  }
}

}  // namespace
}  // namespace quellaris
