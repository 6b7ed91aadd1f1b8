// What the window and the command line say of a finished run's quality.
#include <gtest/gtest.h>

#include "measure/run_report.h"

namespace quellaris {
namespace {

// Pins the wording that a finished run's quality figures turn into. RunNoteText gives a short
// remark, empty when nothing went wrong, while RunQualityText gives the full figures. Each test
// fills a RunQuality by hand and compares the text, whole or only at its start or end.
TEST(RunReport, NoteSaysOverloadsThenLateSamples) {
  struct Case {
    int overloaded, late;
    double latenessMax;
    const char* note;
  };
  // Covers singular and plural, and both units: latenessMax is in seconds, so 500e-6 reads as 500
  // us and 2.1e-3 as 2.1 ms.
  const Case cases[] = {
      {0, 0, 0.0, ""},
      {1, 0, 0.0, "1 sample beyond the current range"},
      {35, 0, 0.0, "35 samples beyond the current range"},
      {0, 1, 500e-6, "1 sample late, up to 500 us"},
      {35, 12, 2.1e-3, "35 samples beyond the current range; 12 samples late, up to 2.1 ms"},
  };
  for (const Case& c : cases) {
    RunQuality q;
    q.samples = 100;
    q.overloadedSamples = c.overloaded;
    q.lateSamples = c.late;
    q.latenessMax = c.latenessMax;
    EXPECT_EQ(RunNoteText(q), c.note);
  }
}

TEST(RunReport, FiguresCountTheOverloadedSamples) {
  RunQuality q;
  q.samples = 31;
  q.overloadedSamples = 2;
  // Searching backwards from position 0 can match only at the start.
  EXPECT_EQ(RunQualityText(q).rfind("31 samples, 2 beyond the current range, 0 late; ", 0), 0u) << RunQualityText(q);
}

TEST(RunReport, FiguresEndWithHowTheRunThreadWasScheduled) {
  struct Case {
    RealtimeStatus::State state;
    bool memoryLocked;
    const char* reason;
    const char* ending;
  };
  const Case cases[] = {
      {RealtimeStatus::State::NotAsked, false, "", "; real-time: off"},
      {RealtimeStatus::State::Granted, true, "", "; real-time: granted, SCHED_FIFO 50, memory locked"},
      {RealtimeStatus::State::Refused, false, "no permission: RLIMIT_RTPRIO 0, no CAP_SYS_NICE",
       "; real-time: refused (no permission: RLIMIT_RTPRIO 0, no CAP_SYS_NICE)"},
  };
  for (const Case& c : cases) {
    RunQuality q;
    q.samples = 3;
    q.realtime.state = c.state;
    // Set in every row, so the off and refused endings also show that policy and priority are left
    // out there.
    q.realtime.policy = 1;  // SCHED_FIFO
    q.realtime.priority = 50;
    q.realtime.memoryLocked = c.memoryLocked;
    q.realtime.refusal = c.reason;
    const std::string text = RunQualityText(q);
    const std::string ending = c.ending;
    // Must come first: with a shorter text the unsigned subtraction below would wrap and substr
    // would throw.
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
  }
}

}  // namespace
}  // namespace quellaris
