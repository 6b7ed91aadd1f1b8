// The loop's sleeps under real-time scheduling: when, how long, and that they cost no sample.
#include "measure/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <vector>

#include "measure/run_engine.h"
#include "support/fake_instrument.h"

namespace quellaris {
namespace {

using testing::FakeBench;
using testing::MakeFakeInstrument;

constexpr double kUs = 1e-6;
constexpr double kMs = 1e-3;
// With the default share of 8 %, each second busy owes 0.08 / 0.92 s asleep.
constexpr double kOwedPerBusy = 0.08 / 0.92;

struct SleepCase {
  const char* name;
  double untilNext, busy;
  double sleep;
};
void PrintTo(const SleepCase& c, std::ostream* os) { *os << c.name; }

const SleepCase kSleepCases[] = {
    {"nothing_busy", 100 * kUs, 0, 0},
    {"owing_less_than_the_shortest_sleep", 100 * kUs, 200 * kUs, 0},
    {"owing_fits_before_the_next_sample", 95 * kUs, 300 * kUs, 300 * kUs * kOwedPerBusy},
    {"owing_fits_only_in_part", 61 * kUs, 300 * kUs, 21 * kUs},
    {"no_room_before_the_next_sample", 50 * kUs, 300 * kUs, 0},
    {"a_long_sample_pays_whole", 10 * kMs, 10 * kMs, 10 * kMs * kOwedPerBusy},
    {"no_room_for_long_but_not_yet_forced", 50 * kUs, 39 * kMs, 0},
    {"no_room_for_too_long_sleeps_anyway", 50 * kUs, 40 * kMs, 40 * kMs * kOwedPerBusy},
    {"the_next_sample_already_due", -5 * kUs, 300 * kUs, 0},
};

class PacingSleepTest : public ::testing::TestWithParam<SleepCase> {};

TEST_P(PacingSleepTest, SleepsWhatIsOwedWhereItFits) {
  EXPECT_NEAR(PacingSleep(GetParam().untilNext, GetParam().busy, PacingBudget{}), GetParam().sleep, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, PacingSleepTest, ::testing::ValuesIn(kSleepCases));

TEST(BusyAfterSleep, EachSecondAsleepPaysForElevenAndAHalfBusy) {
  const PacingBudget budget;
  EXPECT_NEAR(BusyAfterSleep(300 * kUs, 300 * kUs * kOwedPerBusy, budget), 0, 1e-12);
  EXPECT_NEAR(BusyAfterSleep(1 * kMs, 20 * kUs, budget), 1 * kMs - 20 * kUs / kOwedPerBusy, 1e-12);
  EXPECT_EQ(BusyAfterSleep(100 * kUs, 1 * kMs, budget), 0);
}

// --- the loop with its sleeps, on the fake clock ------------------------------------------------

// Sleeps on the fake clock and notes when each sleep began and ended.
class FakeSleep final : public CpuSleep {
 public:
  explicit FakeSleep(FakeBench& bench) : bench_(bench) {}
  void Sleep(double seconds) override {
    spans.push_back({static_cast<double>(bench_.now), static_cast<double>(bench_.now) + seconds});
    bench_.now += seconds;
    asleep += seconds;
  }
  struct Span {
    double from, to;
  };
  std::vector<Span> spans;
  double asleep = 0;

 private:
  FakeBench& bench_;
};

class NoListener final : public RunListener {
 public:
  void OnSample(int, const DataPoint&) override {}
};

struct PacedCase {
  const char* name;
  long double period;  // binary fractions, so the fake clock's sums are exact
  int lastIndex;
  long double conversion;  // seconds each conversion moves the clock on
};
void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }

const PacedCase kPacedCases[] = {
    {"tenth_of_a_millisecond", 1.0L / 8192, 2000, 1.0L / (1 << 20)},  // 122 us, conversions of 0.95 us
    {"millisecond", 1.0L / 1024, 500, 1.0L / (1 << 20)},
    {"quarter_second", 0.25L, 4, 1.0L / (1 << 14)},  // sleeps inside each sample
};

class PacedRunTest : public ::testing::TestWithParam<PacedCase> {
 protected:
  RunResult Run(const Pacing* pacing) {
    bench.stepPerConversion = GetParam().conversion;
    RunPlan plan;
    plan.period = *Real48::FromValue(GetParam().period);
    plan.timeAxis.maximum = *Real48::FromValue(GetParam().period * GetParam().lastIndex);
    plan.currentAxis.magnitude = *Real48::FromValue(1e-6L);
    plan.potentialSetpoint = *Real48::FromValue(0.1L);
    Instrument instrument = MakeFakeInstrument(bench);
    const std::atomic<bool> never{false};
    return RunMeasurementCore(instrument, plan, listener, never, never, nullptr, nullptr, pacing);
  }
  FakeBench bench;
  NoListener listener;
};

TEST_P(PacedRunTest, SleepsItsShareWithoutLosingAConversionOrASample) {
  FakeSleep sleep(bench);
  const Pacing pacing{PacingBudget{}, &sleep};
  const RunResult result = Run(&pacing);
  const RunQuality& q = result.quality;
  ASSERT_EQ(q.samples, GetParam().lastIndex + 1);
  EXPECT_EQ(q.sleeps, static_cast<int>(sleep.spans.size()));
  // Every conversion made went into a sample.
  EXPECT_NEAR(q.conversionsMean * q.samples, static_cast<double>(bench.conversions), 1e-6);
  // No sleep ran into a sample's time: each closed within one conversion of it.
  EXPECT_LE(q.latenessMax, static_cast<double>(GetParam().conversion) * 1.01);
  EXPECT_EQ(q.lateSamples, 0);
  // The loop gave back more than the kernels' 5 % and was never busy long without a sleep.
  EXPECT_GE(sleep.asleep / static_cast<double>(q.elapsedSeconds), 0.06);
  double awakeFrom = 0;
  double longestBusy = 0;
  for (const FakeSleep::Span& span : sleep.spans) {
    longestBusy = std::max(longestBusy, span.from - awakeFrom);
    awakeFrom = span.to;
  }
  EXPECT_LT(longestBusy, PacingBudget{}.checkEvery * 1.5);
}

TEST_P(PacedRunTest, WithoutPacingTheLoopNeverSleeps) {
  const RunResult result = Run(nullptr);
  EXPECT_EQ(result.quality.sleeps, 0);
  EXPECT_EQ(result.quality.samples, GetParam().lastIndex + 1);
}

INSTANTIATE_TEST_SUITE_P(Periods, PacedRunTest, ::testing::ValuesIn(kPacedCases));

}  // namespace
}  // namespace quellaris
