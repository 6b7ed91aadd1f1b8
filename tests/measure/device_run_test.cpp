// The run on an instrument that runs the step itself: what it streams is stored, counted and ended
// on the same path as the paced loop.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "calib/calibration_record.h"
#include "instrument/potentiostat.h"
#include "measure/run_engine.h"
#include "support/scripted_device.h"

namespace quellaris {
namespace {

using testing::ScriptedDevice;

// The result is dereferenced unchecked, so the value must be one that Real48 can hold. Expected
// values in the tests pass through here too, so both sides are rounded to Real48 alike and can be
// compared with exact equality.
Real48 R(long double value) { return *Real48::FromValue(value); }

// Keeps the index of each reported sample and drops the point, which the tests read from the run's
// result instead.
class NoListener final : public RunListener {
 public:
  void OnSample(int index, const DataPoint&) override { indices.push_back(index); }
  std::vector<int> indices;
};

// The default 0.5 V and 5 uA decide which ranges the run picks, so a test that depends on a range
// other than voltage 0 or current 1 has to pass its own values.
RunPlan PlanOf(long double periodSeconds, long double durationSeconds, long double volts = 0.5L,
               long double currentSpan = 5e-6L) {
  RunPlan plan;
  plan.period = R(periodSeconds);
  plan.timeAxis.maximum = R(durationSeconds);
  plan.currentAxis.magnitude = R(currentSpan);
  plan.potentialSetpoint = R(volts);
  return plan;
}

struct Ran {
  RunResult result;
  std::vector<int> indices;
};

// A flag left null is replaced by a local one that stays false, so a test passes only the stops it
// uses. The run finishes inside the initializer of the result, which is why the listener's indices
// are copied afterwards and not in the same braces.
Ran RunOn(ScriptedDevice& device, const RunPlan& plan, std::atomic<bool>* escape = nullptr,
          std::atomic<bool>* interrupt = nullptr) {
  std::atomic<bool> never{false};
  NoListener listener;
  Ran ran{RunMeasurementCore(device, plan, listener, escape ? *escape : never, interrupt ? *interrupt : never), {}};
  ran.indices = listener.indices;
  return ran;
}

TEST(DeviceRun, StoresTheDevicesTimesAndCurrentsWithTheFirstOnePeriodAfterTheStep) {
  ScriptedDevice device;
  device.Samples({100, 200, 300});
  // Only the last sample is marked, so the flags expected below are 0, 0, 1, one for each stored
  // point.
  device.script.back().sample.limit = true;
  const Ran ran = RunOn(device, PlanOf(0.1L, 0.3L));

  EXPECT_TRUE(ran.result.opened);
  EXPECT_EQ(ran.result.message, Message::None) << ran.result.detail;
  ASSERT_EQ(ran.result.points.count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // Point 0 belongs at 0.1 s and point 2 at 0.3 s; no point is stored for the moment of the step
    // itself.
    EXPECT_EQ(ran.result.points.points()[i].time, R(0.1L * static_cast<long double>(i + 1)));
    EXPECT_EQ(ran.result.points.points()[i].current, R(1e-6L));
  }
  EXPECT_EQ(ran.result.overloaded, (std::vector<std::uint8_t>{0, 0, 1}));
  EXPECT_EQ(ran.result.quality.overloadedSamples, 1);
  EXPECT_EQ(ran.result.quality.lostSamples, 0);
  EXPECT_EQ(ran.result.quality.lateSamples, 0);
  // On the device's clock an on-time sample is exactly on time.
  EXPECT_EQ(ran.result.quality.latenessMax, 0.0);
  EXPECT_TRUE(ran.result.quality.deviceRun);
  EXPECT_EQ(ran.indices, (std::vector<int>{0, 1, 2}));
  // 300 ms of test at 100 ms, on the smallest ranges that hold 5 uA and 0.5 V.
  EXPECT_EQ(device.started.periodMs, 100u);
  EXPECT_EQ(device.started.durationMs, 300u);
  EXPECT_EQ(device.started.currentRange, 1u);
  EXPECT_EQ(device.started.voltageRange, 0u);
  EXPECT_EQ(device.log, (std::vector<std::string>{"Open", "Start", "Stop", "Release"}));
}

TEST(DeviceRun, AppliesTheCalibrationOfTheChosenRanges) {
  ScriptedDevice device;
  device.Samples({10}, 2.0L);
  RunPlan plan = PlanOf(0.01L, 0.01L, 1.5L, 50e-6L);
  // Calibration is held per range, so these values go into slot 1, the voltage range that 1.5 V
  // must select. The zero comes off before the gain is applied: (1.5 - 0.1) * 2 = 2.8 V is sent to
  // the device.
  plan.calibration.potentialZero[1] = R(0.1L);
  plan.calibration.potentialGain[1] = R(2.0L);
  // A hundredth of the 100 uA range: 1 uA.
  plan.calibration.currentZero[2] = R(0.01L);
  plan.calibration.currentGain[2] = R(3.0L);
  const Ran ran = RunOn(device, plan);
  EXPECT_EQ(device.started.voltageRange, 1u);
  EXPECT_EQ(device.started.currentRange, 2u);
  EXPECT_NEAR(static_cast<double>(device.started.volts), (1.5 - 0.1) * 2.0, 1e-12);
  ASSERT_EQ(ran.result.points.count(), 1u);
  // Measured current is corrected in the same order: 2 uA less the 1 uA zero, times 3, gives 3 uA.
  EXPECT_NEAR(static_cast<double>(ran.result.points.points()[0].current.Value()), (2e-6 - 1e-6) * 3.0, 1e-15);
}

TEST(DeviceRun, CountsTheSamplesTheDeviceDroppedAndFillsNothingIn) {
  ScriptedDevice device;
  // At 10 ms a sample, the jump from 20 to 50 leaves out 30 and 40, which makes two lost. The
  // sample after the gap keeps its own time of 50 ms.
  device.Samples({10, 20, 50, 60});
  const Ran ran = RunOn(device, PlanOf(0.01L, 0.06L));
  ASSERT_EQ(ran.result.points.count(), 4u);
  EXPECT_EQ(ran.result.points.points()[2].time, R(0.05L));
  EXPECT_EQ(ran.result.quality.lostSamples, 2);
  EXPECT_EQ(ran.result.quality.lateSamples, 0);
}

TEST(DeviceRun, ATestThatEndsEarlyHasItsMissingSamplesLost) {
  ScriptedDevice device;
  device.Samples({10, 20});
  const Ran ran = RunOn(device, PlanOf(0.01L, 0.05L));
  EXPECT_EQ(ran.result.points.count(), 2u);
  // 50 ms at 10 ms makes five samples due; two came, so three are lost. A stream that ends by
  // itself is not a lost instrument.
  EXPECT_EQ(ran.result.quality.lostSamples, 3);
  EXPECT_FALSE(ran.result.instrumentLost);
}

TEST(DeviceRun, ALostDeviceEndsTheRunWithTheSamplesKept) {
  ScriptedDevice device;
  device.Samples({10, 20});
  device.script.push_back(StreamItem{StreamItem::Kind::Lost, {}, "the device went away"});
  const Ran ran = RunOn(device, PlanOf(0.01L, 0.1L));
  EXPECT_TRUE(ran.result.instrumentLost);
  EXPECT_EQ(ran.result.message, Message::SystemNotReady);
  EXPECT_NE(ran.result.detail.find("the device went away"), std::string::npos) << ran.result.detail;
  EXPECT_EQ(ran.result.points.count(), 2u);
  EXPECT_EQ(device.log.back(), "Release");
  // Stop is still asked of a device reported lost, and Release comes last.
  EXPECT_NE(std::find(device.log.begin(), device.log.end(), "Stop"), device.log.end());
}

TEST(DeviceRun, ASilentDeviceCountsAsLostSoonAfterItsPeriod) {
  ScriptedDevice device;
  device.Samples({100});
  // Without this the script's end would count as the end of the test, as in the early-ending case
  // above, and not as silence.
  device.quietWhenDone = true;
  const Ran ran = RunOn(device, PlanOf(0.1L, 1.0L));
  EXPECT_TRUE(ran.result.instrumentLost);
  EXPECT_NE(ran.result.detail.find("sent nothing"), std::string::npos) << ran.result.detail;
  EXPECT_EQ(ran.result.points.count(), 1u);
}

TEST(DeviceRun, APeriodTheDeviceCannotRunIsRefusedBeforeItIsOpened) {
  ScriptedDevice device;
  // Half a millisecond lies below the 1 ms minimum, and the empty log shows that not even Open was
  // tried.
  const Ran ran = RunOn(device, PlanOf(0.0005L, 0.1L));
  EXPECT_FALSE(ran.result.opened);
  EXPECT_EQ(ran.result.message, Message::InvalidPeriod);
  EXPECT_EQ(ran.result.detail, "1 to 1000 ms");
  EXPECT_TRUE(device.log.empty());
}

TEST(DeviceRun, ARefusedOpenOrStartSaysWhy) {
  ScriptedDevice held;
  held.refuseOpen = InstrumentError{Message::SystemInUse, "used by another program"};
  const Ran refused = RunOn(held, PlanOf(0.01L, 0.1L));
  EXPECT_FALSE(refused.result.opened);
  EXPECT_EQ(refused.result.message, Message::SystemInUse);
  // A refused Open leaves nothing to stop or release, whereas a refused Start below comes after a
  // successful Open and so needs both.
  EXPECT_EQ(held.log, (std::vector<std::string>{"Open"}));

  ScriptedDevice busy;
  busy.refuseStart = InstrumentError{Message::SystemNotReady, "sample period too small"};
  const Ran failed = RunOn(busy, PlanOf(0.01L, 0.1L));
  EXPECT_TRUE(failed.result.instrumentLost);
  EXPECT_EQ(failed.result.detail, "sample period too small");
  EXPECT_EQ(busy.log, (std::vector<std::string>{"Open", "Start", "Stop", "Release"}));
}

TEST(DeviceRun, EscapeAndTheInterruptStopTheTestOnTheDevice) {
  for (const bool byEscape : {true, false}) {
    SCOPED_TRACE(byEscape ? "escape" : "interrupt");
    ScriptedDevice device;
    device.Samples({100, 200, 300, 400});
    std::atomic<bool> escape{false};
    std::atomic<bool> interrupt{false};
    device.stopFlag = byEscape ? &escape : &interrupt;
    // The device raises the flag itself at its second sample, so the stop falls at a fixed place
    // in the stream and does not depend on timing.
    device.stopAfterNext = 2;
    const Ran ran = RunOn(device, PlanOf(0.1L, 1.0L), &escape, &interrupt);
    EXPECT_EQ(ran.result.stoppedByEscape, byEscape);
    EXPECT_EQ(ran.result.interrupted, !byEscape);
    EXPECT_EQ(ran.result.points.count(), 2u);
    // Ten samples were planned and two stored, yet the eight given up by a deliberate stop do not
    // count as lost.
    EXPECT_EQ(ran.result.quality.lostSamples, 0);
    EXPECT_EQ(ran.result.message, Message::None);
    EXPECT_EQ(device.log, (std::vector<std::string>{"Open", "Start", "Stop", "Release"}));
  }
}

TEST(DeviceRun, SamplesOutOfOrderOrBeyondTheTestAreNotTheRunsOwn) {
  ScriptedDevice device;
  // The second 10 repeats a time, 5 goes backwards and 40 lies past the 20 ms test, which leaves
  // 10 and 20.
  device.Samples({10, 10, 5, 20, 40});
  const Ran ran = RunOn(device, PlanOf(0.01L, 0.02L));
  ASSERT_EQ(ran.result.points.count(), 2u);
  EXPECT_EQ(ran.result.points.points()[1].time, R(0.02L));
}

TEST(DeviceRun, SmallestRangeForTakesTheFirstThatHoldsElseTheLargest) {
  const std::vector<long double> spans{1, 2, 5, 10};
  EXPECT_EQ(SmallestRangeFor(spans, 0), 0u);
  EXPECT_EQ(SmallestRangeFor(spans, 1), 0u);
  EXPECT_EQ(SmallestRangeFor(spans, 1.5L), 1u);
  EXPECT_EQ(SmallestRangeFor(spans, 10), 3u);
  EXPECT_EQ(SmallestRangeFor(spans, 11), 3u);
  // With no spans the answer is still 0, so a caller must not index an empty list with it.
  EXPECT_EQ(SmallestRangeFor({}, 1), 0u);
}

}  // namespace
}  // namespace quellaris
