// What the window and the command line say of a finished run's quality.
#include <gtest/gtest.h>

#include "measure/run_report.h"

namespace quellaris {
namespace {

TEST(RunReport, NoteSaysOverloadsThenLateSamples) {
  struct Case {
    int overloaded, late;
    double latenessMax;
    const char* note;
  };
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
  EXPECT_EQ(RunQualityText(q).rfind("31 samples, 2 beyond the current range, 0 late; ", 0), 0u) << RunQualityText(q);
}

}  // namespace
}  // namespace quellaris
