#include "measure/run_engine.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/simulated/cell_model.h"
#include "measure/realtime_run.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/state_store.h"
#include "support/fake_instrument.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

Real48 R(long double value) { return *Real48::FromValue(value); }

using testing::FakeBench;
using testing::kFakeCurrentSpans;
using testing::MakeFakeInstrument;

// --- a listener and a run on the fake instrument ----------------------------------------------------

class RecordingListener final : public RunListener {
 public:
  explicit RecordingListener(FakeBench* bench = nullptr) : bench_(bench) {}
  void OnOpened(RunVariant variant, int sampleIndexLimit) override {
    if (bench_ != nullptr) bench_->log.push_back("OnOpened");
    openedVariant = variant;
    openedLimit = sampleIndexLimit;
    ++openedCalls;
    openedAt = std::chrono::steady_clock::now();
    if (throwOnOpened) throw std::runtime_error("preparations failed");
  }
  void OnPrepareLoop(std::span<const MemorySpan>) override {
    if (bench_ != nullptr) bench_->log.push_back("OnPrepareLoop");
  }
  void OnLoopStart(std::span<const MemorySpan>) override {
    if (bench_ != nullptr) bench_->log.push_back("OnLoopStart");
  }
  void OnSample(int index, const DataPoint& point) override {
    if (indices.empty()) firstSampleAt = std::chrono::steady_clock::now();
    indices.push_back(index);
    points.push_back(point);
    if (index == throwAtSample) throw std::runtime_error("drawing failed");
  }

  int openedCalls = 0;
  // On the machine's clock: the instrument is set up (the cell connected, the timer begun) between
  // these two.
  std::chrono::steady_clock::time_point openedAt;
  std::chrono::steady_clock::time_point firstSampleAt;
  RunVariant openedVariant = RunVariant::Live;
  int openedLimit = -2;
  std::vector<int> indices;
  std::vector<DataPoint> points;
  bool throwOnOpened = false;
  int throwAtSample = -1;

 private:
  FakeBench* bench_;
};

AxisRange Axis(long double maximum) {
  AxisRange axis;
  axis.maximum = R(maximum);
  axis.magnitude = R(std::fabs(maximum));
  return axis;
}

// Periods that are binary fractions, so the fake clock's sums are exact: one per variant.
constexpr long double kLiveP = 0.25L;
constexpr long double kPlotP = 0.03125L;
constexpr long double kFastP = 0.00390625L;

const char* VariantName(RunVariant v) { return v == RunVariant::Live ? "live" : v == RunVariant::Plot ? "plot" : "fast"; }

class RunEngineTest : public ::testing::Test {
 protected:
  RunEngineTest() {
    plan.period = R(kLiveP);
    plan.timeAxis = Axis(0.75L);
    plan.currentAxis = Axis(1e-6L);
    plan.potentialSetpoint = R(0.1L);
    plan.electrodeCount = 3;
    plan.adcInput = 2;
  }
  // A period and T = samples * P, with the clock stepping a quarter period per timer read.
  void Pace(long double period, int lastIndex) {
    plan.period = R(period);
    plan.timeAxis = Axis(lastIndex * period);
    bench.stepPerRead = period / 4;
  }
  RunResult Run() { return RunMeasurementCore(instrument, plan, listener, escape, interrupt, &elapsed); }
  void ExpectReleased() const {
    EXPECT_EQ(bench.adcUser, "");
    EXPECT_EQ(bench.dacUser, "");
    EXPECT_EQ(bench.ombrUser, "");
    EXPECT_EQ(bench.timerUser, "");
    EXPECT_EQ(bench.dacOutput, 0.0L);
    EXPECT_FALSE(bench.connected);
    ASSERT_FALSE(bench.log.empty());
    EXPECT_EQ(bench.log.back(), "TimerAssignUser(1,)");
  }

  FakeBench bench;
  Instrument instrument = MakeFakeInstrument(bench);
  RunPlan plan;
  RecordingListener listener{&bench};
  std::atomic<bool> escape{false};
  std::atomic<bool> interrupt{false};
  std::atomic<double> elapsed{-1};
};

// --- choosing the variant and the number of samples -------------------------------------------------

struct VariantCase {
  long double milliseconds;
  RunVariant variant;
};
void PrintTo(const VariantCase& c, std::ostream* os) { *os << static_cast<double>(c.milliseconds) << " ms"; }

class VariantTest : public ::testing::TestWithParam<VariantCase> {};

// The window stores a typed period as the Real48 of ms / 1000.
TEST_P(VariantTest, TypedPeriodFallsIntoItsClass) {
  const VariantCase& c = GetParam();
  EXPECT_EQ(ChooseVariant(*Real48::FromValue(c.milliseconds / 1000.0L)), c.variant);
}

const VariantCase kVariants[] = {
    {1000, RunVariant::Live}, {100, RunVariant::Live}, {99, RunVariant::Plot}, {99.999L, RunVariant::Plot},
    {10, RunVariant::Plot},   {9, RunVariant::Fast},   {9.999L, RunVariant::Fast}, {0.1L, RunVariant::Fast},
};
INSTANTIATE_TEST_SUITE_P(Periods, VariantTest, ::testing::ValuesIn(kVariants));

struct LimitCase {
  long double duration;
  long double period;
  int lastIndex;
};
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << static_cast<double>(c.duration) << " s / " << static_cast<double>(c.period) << " s";
}

class SampleLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(SampleLimitTest, RoundsTheRatioAndCapsIt) {
  const LimitCase& c = GetParam();
  EXPECT_EQ(SampleIndexLimit(R(c.duration), R(c.period)), c.lastIndex);
}

const LimitCase kLimits[] = {
    {1, 0.01L, 100},        {0.75L, 0.25L, 3},      {100.4L, 1, 100},
    {100.6L, 1, 101},       {201, 2, 100},          {203, 2, 102},  // ties go to the even neighbour
    {160, 0.01L, 16000},    {160.01L, 0.01L, 16000}, {200, 0.01L, 16000},
    {1e30L, 1e-30L, 16000}, {1, 0, 16000},          // however far above, even without a period
    {0, 0.01L, 0},          {-1, 1, -1},            {-0.25L, 1, -1},
};
INSTANTIATE_TEST_SUITE_P(Ratios, SampleLimitTest, ::testing::ValuesIn(kLimits));

// The planned length is the last sample's nominal time, n * P, for every ratio above: the cap
// shortens it, no samples or only the one at t = 0 make it 0.
TEST_P(SampleLimitTest, PlannedLengthIsTheLastSamplesTime) {
  const LimitCase& c = GetParam();
  RunPlan plan;
  plan.timeAxis = Axis(c.duration);
  plan.period = R(c.period);
  const long double expected = c.lastIndex > 0 ? c.lastIndex * R(c.period).Value() : 0.0L;
  EXPECT_EQ(PlannedRunSeconds(plan), expected);
}

// --- the samples ----------------------------------------------------------------------------------

struct PaceCase {
  long double period;
  RunVariant variant;
};
void PrintTo(const PaceCase& c, std::ostream* os) { *os << VariantName(c.variant); }
const PaceCase kPaces[] = {{kLiveP, RunVariant::Live}, {kPlotP, RunVariant::Plot}, {kFastP, RunVariant::Fast}};

class RunPaceTest : public RunEngineTest, public ::testing::WithParamInterface<PaceCase> {};

TEST_P(RunPaceTest, TakesSamplesAtEveryMultipleOfThePeriodUpToT) {
  Pace(GetParam().period, 100);
  const RunResult result = Run();
  EXPECT_EQ(result.variant, GetParam().variant);
  EXPECT_EQ(result.message, Message::None);
  ASSERT_EQ(result.points.count(), 101u);
  for (std::size_t i = 0; i < result.points.count(); ++i) {
    EXPECT_EQ(result.points[i].time.Value(), static_cast<long double>(i) * GetParam().period) << i;
  }
  EXPECT_EQ(listener.openedVariant, GetParam().variant);
  EXPECT_EQ(listener.openedLimit, 100);
  // The fast variant hands nothing over; the others hand over every sample as stored.
  if (GetParam().variant == RunVariant::Fast) {
    EXPECT_TRUE(listener.points.empty());
  } else {
    ASSERT_EQ(listener.points.size(), 101u);
    for (std::size_t i = 0; i < 101; ++i) {
      EXPECT_EQ(listener.indices[i], static_cast<int>(i));
      EXPECT_EQ(listener.points[i], result.points[i]);
    }
  }
  EXPECT_EQ(elapsed.load(), static_cast<double>(result.runElapsed.Value()));
}

TEST_P(RunPaceTest, AboveSixteenThousandPeriodsStopsAtSixteenThousandWithoutWarning) {
  Pace(GetParam().period, 100);
  plan.timeAxis = Axis(20000 * GetParam().period);
  const RunResult result = Run();
  ASSERT_EQ(result.points.count(), 16001u);
  EXPECT_EQ(result.points[16000].time.Value(), 16000 * GetParam().period);
  EXPECT_EQ(result.quality.plannedSeconds, 16000 * GetParam().period);
  EXPECT_LT(result.runElapsed.Value(), plan.timeAxis.maximum.Value());
  EXPECT_EQ(result.message, Message::None);
}

// A conversion late in the last sample holds the run up; more than 5 % over T is message 8.
TEST_P(RunPaceTest, RunLongerThanTByMoreThanFivePercentGivesMessage8) {
  const long double p = GetParam().period;
  for (const auto& [factor, message] :
       {std::pair{1.06L, Message::PeriodTooShort}, std::pair{1.04L, Message::None}}) {
    bench = FakeBench{};
    plan.period = R(p);
    plan.timeAxis = Axis(1);
    bench.stepPerRead = p / 256;
    bench.stallAt = 1 - p / 2;
    bench.stallBy = (factor - 1) + p / 2;
    const RunResult result = Run();
    EXPECT_NEAR(static_cast<double>(result.quality.elapsedSeconds), static_cast<double>(factor), 0.005) << factor;
    EXPECT_EQ(result.message, message) << factor;
    EXPECT_FALSE(result.stoppedByEscape);
  }
}

// The fast variant publishes its progress while it runs, not only at the end.
TEST_P(RunPaceTest, PublishesElapsedTimeDuringTheRun) {
  Pace(GetParam().period, 100);
  bench.progress = &elapsed;
  bench.progressAtConversion = 201;  // the first of sample 51
  Run();
  EXPECT_DOUBLE_EQ(bench.progressSeen, static_cast<double>(50 * GetParam().period));
}

INSTANTIATE_TEST_SUITE_P(Variants, RunPaceTest, ::testing::ValuesIn(kPaces));

// With the clock at a quarter period per read, sample 0 is one conversion, sample 1 three and
// every later one four; the codes are chosen so each sample's mean is a round number.
TEST_F(RunEngineTest, EachSampleIsTheMeanOfTheConversionsSinceThePreviousOne) {
  Pace(kLiveP, 3);
  bench.codes = {100, 200, 400, 600, 1, 2, 3, 6, 10, 20, 30, 40};
  const RunResult result = Run();
  EXPECT_EQ(bench.meansSeen, (std::vector<long double>{100, 400, 3, 25}));
  ASSERT_EQ(result.points.count(), 4u);
  // A millivolt per count on the 1 uA range (1 uA per volt), no calibration.
  const double expected[] = {1e-7, 4e-7, 3e-9, 2.5e-8};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(static_cast<double>(result.points[i].current.Value()), expected[i], expected[i] * 1e-9) << i;
  }
  EXPECT_EQ(result.quality.conversionsMin, 1u);
  EXPECT_DOUBLE_EQ(result.quality.conversionsMean, 3.0);
}

// A conversion at the converter's lowest or highest code marks its sample as overloaded, whatever
// the other conversions of that sample read; the value is still their mean.
TEST_F(RunEngineTest, ASampleWithAClippedConversionIsOverloaded) {
  struct Case {
    const char* name;
    std::uint16_t top;
    std::vector<std::uint16_t> codes;  // samples of 1, 3, 4 and 4 conversions
    std::vector<std::uint8_t> overloaded;
  };
  const Case cases[] = {
      {"none", 65535, {100, 200, 400, 600, 1, 2, 3, 6, 10, 20, 30, 40}, {0, 0, 0, 0}},
      {"lowest code", 65535, {100, 200, 0, 600, 1, 2, 3, 6, 10, 20, 30, 40}, {0, 1, 0, 0}},
      {"highest code", 65535, {65535, 200, 400, 600, 1, 2, 3, 6, 10, 20, 30, 65535}, {1, 0, 0, 1}},
      {"a smaller converter", 4095, {100, 200, 400, 600, 4095, 2, 3, 6, 10, 20, 30, 40}, {0, 0, 1, 0}},
      {"one below the top", 4095, {4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094, 4094},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    FakeBench fresh;
    bench = fresh;
    Pace(kLiveP, 3);
    bench.topCode = c.top;
    bench.codes = c.codes;
    const RunResult result = Run();
    EXPECT_EQ(result.overloaded, c.overloaded) << c.name;
    EXPECT_EQ(result.quality.overloadedSamples, std::count(c.overloaded.begin(), c.overloaded.end(), 1)) << c.name;
    EXPECT_EQ(result.points.count(), 4u) << c.name;
  }
}

struct RangeCase {
  long double axisMagnitude;
  std::uint8_t range;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << "range " << int{c.range}; }

class CalibrationRangeTest : public RunEngineTest, public ::testing::WithParamInterface<RangeCase> {};

// Only the range that SetupRun chose carries a plausible calibration; any other would show.
TEST_P(CalibrationRangeTest, CurrentIsCorrectedWithTheChosenRange) {
  Pace(kLiveP, 3);
  plan.currentAxis = Axis(GetParam().axisMagnitude);
  const std::uint8_t r = GetParam().range;
  plan.calibration.currentZero.fill(R(0.5L));
  plan.calibration.currentGain.fill(R(10));
  plan.calibration.currentZero[r] = R(0.01L);
  plan.calibration.currentGain[r] = R(2);
  plan.calibration.potentialZero.fill(R(0.3L));
  plan.calibration.potentialGain.fill(R(3));
  plan.calibration.potentialZero[0] = R(0.002L);  // the +-1 V range holds 0.1 V * 1.1
  plan.calibration.potentialGain[0] = R(1.01L);
  bench.codes = {400};
  const RunResult result = Run();
  ASSERT_EQ(bench.currentRange, r);
  const long double expected = (0.4L - 0.01L) * kFakeCurrentSpans[r] * 2;
  for (const DataPoint& p : result.points.points()) {
    EXPECT_NEAR(static_cast<double>(p.current.Value()), static_cast<double>(expected), 1e-9 * expected);
  }
  EXPECT_NE(std::find(bench.log.begin(), bench.log.end(), "DacSetOutput(0.09898)"), bench.log.end());
}

const RangeCase kRangeCases[] = {{1e-6L, 2}, {2e-4L, 4}, {2e-8L, 0}};
INSTANTIATE_TEST_SUITE_P(Ranges, CalibrationRangeTest, ::testing::ValuesIn(kRangeCases));

// A stall in sample 10 closes it 1.75 periods late, sample 11 exactly one period late (which does
// not count as late), sample 12 a quarter; sample 0 closes at the first read, a quarter late too.
TEST_F(RunEngineTest, ReportsLatenessAndConversionsPerSample) {
  Pace(kLiveP, 100);
  bench.stallAt = 9.5L * kLiveP;
  bench.stallBy = 2 * kLiveP;
  const RunResult result = Run();
  const RunQuality& q = result.quality;
  EXPECT_EQ(q.samples, 101);
  EXPECT_EQ(q.lateSamples, 1);
  EXPECT_DOUBLE_EQ(q.latenessMedian, 0.0);
  EXPECT_DOUBLE_EQ(q.latenessP99, static_cast<double>(kLiveP));
  EXPECT_DOUBLE_EQ(q.latenessMax, static_cast<double>(1.75L * kLiveP));
  EXPECT_EQ(q.conversionsMin, 1u);
  // 1 + 3, then 4 each but 3, 1, 1, 3 in samples 10..13.
  EXPECT_DOUBLE_EQ(q.conversionsMean, 392.0 / 101.0);
  EXPECT_EQ(q.plannedSeconds, 100 * kLiveP);
  EXPECT_EQ(q.elapsedSeconds, result.runElapsed.Value());
  // The point keeps its nominal time, not the late reading.
  EXPECT_EQ(result.points[10].time.Value(), 10 * kLiveP);
}

// The summary on its own, on lateness in any order.
struct SummaryCase {
  const char* name;
  std::vector<double> lateness;
  double period;
  int late;
  double median, p99, max;
};
void PrintTo(const SummaryCase& c, std::ostream* os) { *os << c.name; }

// 0, 1, ..., n - 1 seconds, largest first, so the summary has to sort them.
std::vector<double> Countdown(int n) {
  std::vector<double> values;
  for (int k = n - 1; k >= 0; --k) values.push_back(k);
  return values;
}

class SummaryTest : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryTest, GivesTheMedianTheNearestRankP99AndTheLateCount) {
  const SummaryCase& c = GetParam();
  const RunQuality q = SummariseLateness(c.lateness, c.period);
  EXPECT_EQ(q.samples, static_cast<int>(c.lateness.size()));
  EXPECT_EQ(q.lateSamples, c.late);
  EXPECT_DOUBLE_EQ(q.latenessMedian, c.median);
  EXPECT_DOUBLE_EQ(q.latenessP99, c.p99);
  EXPECT_DOUBLE_EQ(q.latenessMax, c.max);
  EXPECT_EQ(q.conversionsMin, 0u);
  EXPECT_EQ(q.conversionsMean, 0.0);
}

// Nearest rank: ceil(0.99 n), so 100 samples take the 99th value and 101 the 100th.
const SummaryCase kSummaries[] = {
    {"odd count", {0.3, 0.1, 0.2}, 0.25, 1, 0.2, 0.3, 0.3},
    {"even count", {0.4, 0.1, 0.3, 0.2}, 0.3, 1, 0.25, 0.4, 0.4},  // exactly one period is not late
    {"one sample", {0.5}, 0.25, 1, 0.5, 0.5, 0.5},
    {"100 samples", Countdown(100), 97, 2, 49.5, 98, 99},
    {"101 samples", Countdown(101), 100, 0, 50, 99, 100},
    {"200 samples", Countdown(200), 0.5, 199, 99.5, 197, 199},
    {"none", {}, 1, 0, 0, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Counts, SummaryTest, ::testing::ValuesIn(kSummaries));

// --- Escape ---------------------------------------------------------------------------------------

struct EscapeCase {
  long double period;
  std::size_t atConversion;  // 0: already set when the run starts
  std::size_t samples;
};
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << static_cast<double>(c.period) << " s, at " << c.atConversion; }

class EscapeTest : public RunEngineTest, public ::testing::WithParamInterface<EscapeCase> {};

// Conversion 18 falls in sample 5 (conversions 17..20), so the run ends before sample 6.
TEST_P(EscapeTest, StopsBeforeTheNextSampleAndKeepsTheSamples) {
  const EscapeCase& c = GetParam();
  Pace(c.period, 100);
  escape = c.atConversion == 0;
  bench.escapeAt = {&escape, c.atConversion};
  const RunResult result = Run();
  ASSERT_EQ(result.points.count(), c.samples);
  EXPECT_EQ(result.stoppedByEscape, c.samples != 101);
  EXPECT_FALSE(result.interrupted);
  for (std::size_t i = 0; i < result.points.count(); ++i) {
    EXPECT_EQ(result.points[i].time.Value(), static_cast<long double>(i) * c.period);
  }
  ExpectReleased();
}

const EscapeCase kEscapes[] = {
    {kLiveP, 18, 6},   {kPlotP, 18, 6},
    {kFastP, 18, 101},  // the fast variant does not look
    {kLiveP, 0, 0},    {kFastP, 0, 101},
};
INSTANTIATE_TEST_SUITE_P(Variants, EscapeTest, ::testing::ValuesIn(kEscapes));

// --- the interrupt (a termination signal) -------------------------------------------------------------

struct InterruptCase {
  const char* name;
  long double period;
  long double stepPerRead;   // seconds the clock moves per timer read
  std::size_t atConversion;  // 0: already set when the run starts
  std::size_t samples;       // complete samples kept
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class InterruptTest : public RunEngineTest, public ::testing::WithParamInterface<InterruptCase> {};

// The loop ends on the very conversion that saw the request, in every variant: the sample then
// under way is dropped (its time has not come), the complete ones are kept, the run is released.
TEST_P(InterruptTest, EndsAtTheNextConversionAndKeepsTheCompleteSamples) {
  const InterruptCase& c = GetParam();
  plan.period = R(c.period);
  plan.timeAxis = Axis(100 * c.period);
  bench.stepPerRead = c.stepPerRead;
  interrupt = c.atConversion == 0;
  bench.interruptAt = {&interrupt, c.atConversion};
  const RunResult result = Run();
  EXPECT_EQ(bench.conversions, c.atConversion);
  ASSERT_EQ(result.points.count(), c.samples);
  for (std::size_t i = 0; i < result.points.count(); ++i) {
    EXPECT_EQ(result.points[i].time.Value(), static_cast<long double>(i) * c.period);
  }
  EXPECT_TRUE(result.interrupted);
  EXPECT_FALSE(result.stoppedByEscape);
  EXPECT_EQ(result.message, Message::None);
  EXPECT_EQ(result.quality.samples, static_cast<int>(c.samples));
  EXPECT_EQ(result.runElapsed.Value(), bench.now);
  ExpectReleased();
}

// With a quarter period per read, conversion 18 falls in sample 5 (conversions 17..20). A 16 s
// period read in steps of a millisecond needs 16000 conversions for sample 1: the request at
// conversion 100 must not wait for them.
const InterruptCase kInterrupts[] = {
    {"live, within a sample", kLiveP, kLiveP / 4, 18, 5},
    {"plot, within a sample", kPlotP, kPlotP / 4, 18, 5},
    {"fast, within a sample", kFastP, kFastP / 4, 18, 5},
    {"long period", 16, 0.0009765625L, 100, 1},
    {"during the first conversion", kLiveP, kLiveP / 4, 1, 1},  // sample 0 is complete with it
    {"before the run, live", kLiveP, kLiveP / 4, 0, 0},
    {"before the run, fast", kFastP, kFastP / 4, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Variants, InterruptTest, ::testing::ValuesIn(kInterrupts));

enum class StopBy { Escape, Interrupt };
class StoppedRunTest : public RunEngineTest, public ::testing::WithParamInterface<StopBy> {};

// Sample 1 hangs for 2 T, then the stop: the run is short by intent, so no timing warning.
TEST_P(StoppedRunTest, GetsNoTimingCheck) {
  Pace(kLiveP, 4);
  bench.stallAt = 0.1L;
  bench.stallBy = 2;
  if (GetParam() == StopBy::Escape) {
    bench.escapeAt = {&escape, 3};
  } else {
    bench.interruptAt = {&interrupt, 3};
  }
  const RunResult result = Run();
  EXPECT_EQ(result.stoppedByEscape, GetParam() == StopBy::Escape);
  EXPECT_EQ(result.interrupted, GetParam() == StopBy::Interrupt);
  EXPECT_EQ(result.points.count(), 2u);
  EXPECT_GT(result.runElapsed.Value(), 2 * plan.timeAxis.maximum.Value());
  EXPECT_EQ(result.message, Message::None);
}
INSTANTIATE_TEST_SUITE_P(Stops, StoppedRunTest, ::testing::Values(StopBy::Escape, StopBy::Interrupt),
                         [](const ::testing::TestParamInfo<StopBy>& info) {
                           return std::string(info.param == StopBy::Escape ? "Escape" : "Interrupt");
                         });

TEST_F(RunEngineTest, ZeroDurationTakesOneSingleConversionSampleAndNoCheck) {
  plan.timeAxis = Axis(0);
  bench.stepPerRead = 0.01L;
  const RunResult result = Run();
  ASSERT_EQ(result.points.count(), 1u);
  EXPECT_TRUE(result.points[0].time.IsZero());
  EXPECT_EQ(bench.conversions, 1u);
  EXPECT_GT(result.runElapsed.Value(), 0);
  EXPECT_EQ(result.message, Message::None);
}

// --- set-up, opening and release ----------------------------------------------------------------------

TEST_F(RunEngineTest, SetupRunIssuesItsStepsInOrder) {
  SetupRun(instrument, 1, plan);
  const std::vector<std::string> expected = {
      "TimerDuration(1,0.75)",
      "AdcSetInput(2,2)",
      "AdcInit",
      "DacSelectRangeFor(0.11)",
      "DacRange",
      "DacSetOutput(0.1)",
      "OmbrDisconnect",
      "OmbrSelectRangeFor(5e-07)",
      "OmbrPrepare",
      "TimerConfigure(1)",
      "OmbrConnect",
      "OmbrSetElectrodes(3)",
  };
  EXPECT_EQ(bench.log, expected);
}

// After the claims: the caller's preparations, the run's own (its CPU, its storage), the set-up,
// the timer started, the release. What the run prepares takes milliseconds, so it all comes before
// the cell is switched on: the sample at t = 0 is then the step's first, as the cell saw it.
TEST_F(RunEngineTest, RunPreparesSetsUpStartsTheTimerAndReleases) {
  Pace(kLiveP, 3);
  Pacing pacing;
  pacing.beforeLoop = [this] { bench.log.push_back("beforeLoop"); };
  RunMeasurementCore(instrument, plan, listener, escape, interrupt, &elapsed, nullptr, &pacing);
  const auto opened = std::find(bench.log.begin(), bench.log.end(), "OnOpened");
  ASSERT_NE(opened, bench.log.end());
  EXPECT_EQ(std::count(bench.log.begin(), opened, "TimerAssignUser(1,Quellaris)"), 1);
  const std::vector<std::string> rest(opened, bench.log.end());
  const std::vector<std::string> expected = {
      "OnOpened",       "beforeLoop",                "OnPrepareLoop",        "TimerDuration(1,0.75)",
      "AdcSetInput(2,2)", "AdcInit",                 "DacSelectRangeFor(0.11)", "DacRange",
      "DacSetOutput(0.1)", "OmbrDisconnect",         "OmbrSelectRangeFor(5e-07)", "OmbrPrepare",
      "TimerConfigure(1)", "OmbrConnect",            "OmbrSetElectrodes(3)", "OnLoopStart",
      "TimerClear(1)",  "TimerBegin(1)",             "DacSetOutput(0)",      "OmbrDisconnect",
      "OmbrSetUser()",  "AdcSetUser()",              "DacSetUser()",         "TimerAssignUser(1,)",
  };
  EXPECT_EQ(rest, expected);
  ExpectReleased();
}

enum class Path { Completed, NoSamples, PreparationsThrow, ListenerThrows };
class ReleaseTest : public RunEngineTest, public ::testing::WithParamInterface<Path> {};

TEST_P(ReleaseTest, ReleasesOnEveryPath) {
  Pace(kLiveP, 10);
  switch (GetParam()) {
    case Path::Completed:
      EXPECT_EQ(Run().points.count(), 11u);
      break;
    case Path::NoSamples:
      plan.timeAxis = Axis(-1);
      EXPECT_EQ(Run().points.count(), 0u);
      break;
    case Path::PreparationsThrow:
      listener.throwOnOpened = true;
      EXPECT_THROW(Run(), std::runtime_error);
      break;
    case Path::ListenerThrows:
      listener.throwAtSample = 4;
      EXPECT_THROW(Run(), std::runtime_error);
      break;
  }
  ExpectReleased();
}
INSTANTIATE_TEST_SUITE_P(Paths, ReleaseTest,
                         ::testing::Values(Path::Completed, Path::NoSamples, Path::PreparationsThrow,
                                           Path::ListenerThrows));

struct RefusalCase {
  const char* name;
  void (*arrange)(FakeBench&);
  int message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public RunEngineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, RefusedOpenChangesNothing) {
  GetParam().arrange(bench);
  const FakeBench before = bench;
  const RunResult result = Run();
  EXPECT_EQ(MessageNumber(result.message), GetParam().message);
  EXPECT_FALSE(result.opened);
  EXPECT_TRUE(result.points.empty());
  EXPECT_EQ(listener.openedCalls, 0);
  EXPECT_EQ(bench.adcUser, before.adcUser);
  EXPECT_EQ(bench.dacUser, before.dacUser);
  EXPECT_EQ(bench.ombrUser, before.ombrUser);
  EXPECT_EQ(bench.timerUser, "");
  EXPECT_EQ(bench.dacOutput, -99);
  EXPECT_FALSE(bench.connected);
  EXPECT_EQ(bench.conversions, 0u);
  const std::vector<std::string> questions = {"AdcPresent", "OmbrPresent", "DacPresent", "TimerPresent",
                                              "AdcUser",    "DacUser",     "OmbrUser",   "TimerAllocate"};
  for (const std::string& call : bench.log) {
    EXPECT_NE(std::find(questions.begin(), questions.end(), call), questions.end()) << call;
  }
}

const RefusalCase kRefusals[] = {
    {"no ADC", [](FakeBench& b) { b.adcPresent = false; }, 1},
    {"no DAC", [](FakeBench& b) { b.dacPresent = false; }, 1},
    {"no OMBR", [](FakeBench& b) { b.ombrPresent = false; }, 1},
    {"no timer", [](FakeBench& b) { b.timerPresent = false; }, 1},
    {"ADC held", [](FakeBench& b) { b.adcUser = "Other"; }, 2},
    {"DAC held", [](FakeBench& b) { b.dacUser = "Other"; }, 2},
    {"OMBR held", [](FakeBench& b) { b.ombrUser = "Other"; }, 2},
    {"no free channel", [](FakeBench& b) { b.freeChannel = 0; }, 2},
};
INSTANTIATE_TEST_SUITE_P(Modules, RefusalTest, ::testing::ValuesIn(kRefusals));

// --- date and time stamps ------------------------------------------------------------------------------

struct StampCase {
  int year, month, day, hour, minute, second;
  const char* date;
  const char* time;
};
void PrintTo(const StampCase& c, std::ostream* os) { *os << c.date << ' ' << c.time; }

class StampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(StampTest, FormatsDateAndTime) {
  const StampCase& c = GetParam();
  std::tm when{};
  when.tm_year = c.year - 1900;
  when.tm_mon = c.month - 1;
  when.tm_mday = c.day;
  when.tm_hour = c.hour;
  when.tm_min = c.minute;
  when.tm_sec = c.second;
  EXPECT_EQ(DateText(when), c.date);
  EXPECT_EQ(TimeText(when), c.time);
}

const StampCase kStamps[] = {
    {2026, 3, 7, 9, 5, 4, "2026.03.07", "9:05:04"},
    {1999, 12, 31, 23, 59, 59, "1999.12.31", "23:59:59"},
    {2030, 1, 1, 0, 0, 0, "2030.01.01", "0:00:00"},
    {2026, 10, 9, 10, 0, 9, "2026.10.09", "10:00:09"},
};
INSTANTIATE_TEST_SUITE_P(Stamps, StampTest, ::testing::ValuesIn(kStamps));

// --- the simulated instrument ------------------------------------------------------------------------

// A run on the real simulated instrument in a state directory of this test's own, with a
// calibration that undoes the instrument's built-in errors on every range.
class SimulatedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", dir_.path().c_str(), 1);
    auto opened = StateStore::OpenIn(dir_.path());
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(*opened);
    const SimulatorState state = store_->Read();
    for (std::size_t r = 0; r < kCalibrationRanges; ++r) {
      if (r < kDacRanges) {
        plan.calibration.potentialZero[r] = R(state.dacErrors[r].zero);
        plan.calibration.potentialGain[r] = R(1.0L / state.dacErrors[r].gain);
      }
      plan.calibration.currentZero[r] = R(state.currentErrors[r].zero);
      plan.calibration.currentGain[r] = R(1.0L / state.currentErrors[r].gain);
    }
    plan.period = *Real48::FromValue(10 / 1000.0L);
    plan.potentialSetpoint = R(0.1L);
    plan.electrodeCount = 3;
    plan.adcInput = static_cast<std::uint8_t>(SimAdcInput::CurrentMonitor);
  }
  RunResult Run() {
    Instrument in = MakeInstrument();
    return RunMeasurementCore(in, plan, listener, escape, interrupt);
  }

  testing::TempDir dir_;
  std::optional<StateStore> store_;
  RunPlan plan;
  RecordingListener listener;
  std::atomic<bool> escape{false};
  std::atomic<bool> interrupt{false};
};

// The dummy cell carries about 0.2 uA at 100 mV: on the 10 nA range that is ten times full scale,
// so every conversion clips and every sample is overloaded; on the 10 uA range only the charging
// spike right after the step can clip, and nothing does once it has decayed (tau is 1 ms).
TEST_F(SimulatedRunTest, SamplesBeyondTheCurrentRangeAreMarked) {
  plan.timeAxis = Axis(0.1L);
  plan.currentAxis = Axis(1e-8L);
  RunResult result = Run();
  ASSERT_EQ(result.points.count(), 11u);
  EXPECT_EQ(result.quality.overloadedSamples, 11);
  EXPECT_EQ(result.overloaded, std::vector<std::uint8_t>(11, 1));

  plan.currentAxis = Axis(1e-5L);
  result = Run();
  ASSERT_EQ(result.overloaded.size(), 11u);
  EXPECT_LE(result.quality.overloadedSamples, 2);
  for (std::size_t i = 3; i < result.overloaded.size(); ++i) EXPECT_EQ(result.overloaded[i], 0) << i;
}

// Page faults of the calling thread so far, minor and major.
long ThreadFaults() {
  rusage usage{};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
  return usage.ru_minflt + usage.ru_majflt;
}

// Counts the run thread's page faults from the loop's start to its end.
class FaultCounter final : public RunListener {
 public:
  void OnSample(int, const DataPoint&) override {}
  void OnLoopStart(std::span<const MemorySpan> storage) override {
    for (const MemorySpan& span : storage) storageBytes += span.bytes;
    atStart = ThreadFaults();
  }
  void OnLoopEnd() override { atEnd = ThreadFaults(); }
  std::size_t storageBytes = 0;
  long atStart = -1;
  long atEnd = -1;
};

// A real-time run's memory is locked and faulted in before its loop: the loop itself takes no page
// fault, neither in the fast variant nor where it hands samples over.
TEST_F(SimulatedRunTest, RealtimeLoopTakesNoPageFault) {
  plan.currentAxis = Axis(1e-5L);
  // The run's storage fresh from the system, as in a program's first run, rather than memory that
  // earlier tests of this process used and freed (which would not fault anyway).
  ::mallopt(M_MMAP_THRESHOLD, 64 << 10);
  // Enough samples of the fast run to write several pages of each of its stores.
  for (const auto& [ms, seconds] : {std::pair{1.0L, 1.0L}, std::pair{10.0L, 0.3L}}) {
    plan.period = *Real48::FromValue(ms / 1000.0L);
    plan.timeAxis = Axis(seconds);
    FaultCounter counter;
    RunResult result;
    std::thread run([&] {
      Instrument in = MakeInstrument();
      result = RunMeasurementRealtime(in, plan, counter, escape, interrupt, nullptr, nullptr, true);
    });
    run.join();
    const RealtimeStatus& realtime = result.quality.realtime;
    if (!realtime.granted() || !realtime.memoryLocked) GTEST_SKIP() << RealtimeText(realtime);
    ASSERT_EQ(result.points.count(), static_cast<std::size_t>(std::lround(seconds * 1000 / ms)) + 1);
    // The samples, their flags and their lateness, each with room for the whole run.
    EXPECT_GE(counter.storageBytes, result.points.count() * (sizeof(DataPoint) + 1 + sizeof(double)));
    ASSERT_GE(counter.atStart, 0);
    EXPECT_EQ(counter.atEnd - counter.atStart, 0) << ms << " ms, " << RealtimeText(realtime);
  }
}

// The cell's mean current at 100 mV over [from, to] by the midpoint rule.
double WindowMean(const DummyCell& cell, double from, double to) {
  constexpr int kSteps = 1000;
  double sum = 0;
  for (int k = 0; k < kSteps; ++k) sum += DummyCellCurrent(cell, from + (to - from) * (k + 0.5) / kSteps, 0.1);
  return sum / kSteps;
}

// The dummy cell's current falls after the step, and a sample averages the conversions since the
// previous one, which came after (i - 1) P and by i P + lateness on the run's clock; the cell's
// own clock started at OmbrConnect, a little before the run's.
TEST_F(SimulatedRunTest, CurrentsFollowTheDummyCell) {
  plan.timeAxis = Axis(0.2L);
  plan.currentAxis = Axis(1e-5L);  // the 10 uA range
  const RunResult result = Run();
  ASSERT_TRUE(result.opened);
  ASSERT_EQ(result.points.count(), 21u);
  EXPECT_EQ(result.variant, RunVariant::Plot);
  EXPECT_EQ(listener.points.size(), 21u);
  // The cell's clock ahead of the run's, at most: OmbrConnect to TimerBegin is a few calls, but a
  // loaded machine may hold the thread between them. Both lie between the listener's OnOpened and
  // the first sample, which bounds it however long the machine held the thread.
  const double setUpSeconds =
      std::chrono::duration<double>(listener.firstSampleAt - listener.openedAt).count();
  const double lead = std::max(0.05, setUpSeconds + 0.005);
  const double noise = 3e-9;
  const DummyCell cell;
  std::vector<double> deviations;
  for (std::size_t i = 2; i < result.points.count(); ++i) {
    const double t = static_cast<double>(result.points[i].time.Value());
    const double current = static_cast<double>(result.points[i].current.Value());
    EXPECT_LE(current, DummyCellCurrent(cell, t - 0.01, 0.1) + noise) << "t = " << t;
    EXPECT_GE(current, DummyCellCurrent(cell, t + result.quality.latenessMax + lead, 0.1) - noise) << "t = " << t;
    deviations.push_back(current / WindowMean(cell, t - 0.01, t) - 1);
  }
  // On an idle machine every sample spreads its conversions evenly over its period and the median
  // deviation from the window's mean is far below 1 %. A loaded machine preempts the loop and
  // bunches a sample's conversions, at worst all at one end of the window (and a late close
  // pushes them past it): that moves the median by up to about 2 % here, so the margin is 5 %. It
  // still catches a cell clock that runs apart from the run's. Whether a sample averages all its
  // conversions is decided on the fake clock (EachSampleIsTheMeanOfTheConversionsSinceThePreviousOne),
  // which no load can disturb.
  // When the set-up itself was held up, the cell's clock may be ahead by that much and no window
  // of the run's clock says what the cell gave: the per-sample bounds above still hold.
  std::sort(deviations.begin(), deviations.end());
  // Likewise when the machine held the loop for more than a millisecond during the run: the
  // lateness shows it, and the held samples bunch their conversions far more than the margin allows.
  const double heldSeconds = static_cast<double>(result.quality.latenessMax);
  if (setUpSeconds < 0.02 && heldSeconds < 0.001) {
    EXPECT_NEAR(deviations[deviations.size() / 2], 0.0, 0.05)
        << "set-up " << setUpSeconds << " s, largest lateness " << heldSeconds << " s";
  } else {
    std::cout << "note: the set-up took " << setUpSeconds << " s and the largest lateness was " << heldSeconds
              << " s on this busy machine; median not judged\n";
  }
  EXPECT_GT(result.quality.conversionsMin, 0u);
  const SimulatorState after = store_->Read();
  EXPECT_EQ(after.dacOutput, 0);
  EXPECT_FALSE(after.connected);
  EXPECT_EQ(LiveHolderName(after.holders[0]), "");
}

// A resistor carries E / R at every moment, so every sample, even the single conversion at t = 0,
// reads 1 uA within the noise, which only a calibration applied on the chosen ranges gives.
TEST_F(SimulatedRunTest, CalibratedRunReadsTheResistorsCurrent) {
  store_->Update([](SimulatorState& s) {
    s.cell = SimCell::Resistor;
    s.resistorOhms = 100e3;
  });
  plan.timeAxis = Axis(0.05L);
  plan.currentAxis = Axis(2e-6L);  // the 1 uA range
  const RunResult result = Run();
  ASSERT_EQ(result.points.count(), 6u);
  for (const DataPoint& p : result.points.points()) {
    EXPECT_NEAR(static_cast<double>(p.current.Value()), 1e-6, 0.5e-9);
  }
}

}  // namespace
}  // namespace quellaris
