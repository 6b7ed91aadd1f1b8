// The driver suite: every instrument, whatever its kind, keeps the same promises to the run above it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "instrument/module_potentiostat.h"
#include "instrument/rodeostat/rodeostat_driver.h"
#include "instrument/serial_link.h"
#include "instrument/potentiostat.h"
#include "instrument/simulated/simulated_instrument.h"
#include "instrument/simulated/state_store.h"
#include "measure/run_engine.h"
#include "support/board_query.h"
#include "support/child_process.h"
#include "support/driver_harness.h"
#include "support/fake_instrument.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::DriverHarness;

// --- the instruments -----------------------------------------------------------------------------

// Four fake modules on a fake clock: a run of any length takes no time.
class FakeHarness final : public DriverHarness {
 public:
  FakeHarness() {
    bench_.stepPerConversion = 1e-4L;
    instrument_ = Make();
  }
  Potentiostat& instrument() override { return *instrument_; }
  // The bench keeps the claims, so a second set of modules on it sees the first one's.
  std::unique_ptr<Potentiostat> SecondProgram() override { return Make(); }
  long double OutputVolts() override { return bench_.dacOutput; }
  bool Connected() override { return bench_.connected; }

 private:
  std::unique_ptr<Potentiostat> Make() {
    return std::make_unique<ModulePotentiostat>(testing::MakeFakeInstrument(bench_),
                                                InstrumentIdentity{"fake", "fake", "fake instrument", {}, {}, {}});
  }
  testing::FakeBench bench_;
  std::unique_ptr<Potentiostat> instrument_;
};

// The simulated instrument on a state directory of its own; a second program is a second handle
// on the same directory, as another process would make.
class SimulatedHarness final : public DriverHarness {
 public:
  SimulatedHarness() : store_(*StateStore::OpenIn(dir_.path())) { instrument_ = Make(); }
  Potentiostat& instrument() override { return *instrument_; }
  std::unique_ptr<Potentiostat> SecondProgram() override { return Make(); }
  long double OutputVolts() override { return store_.Read().dacOutput; }
  bool Connected() override { return store_.Read().connected; }

 private:
  std::unique_ptr<Potentiostat> Make() {
    return std::make_unique<ModulePotentiostat>(MakeSimulatedInstrument(store_),
                                                InstrumentIdentity{"simulated", "simulated", "simulated instrument", {}, {}, {}});
  }
  testing::TempDir dir_;
  StateStore store_;
  std::unique_ptr<Potentiostat> instrument_;
};

// The Rodeostat's driver over a real pseudo-terminal, with the emulator at its other end in a
// process of its own; a second program is a second driver on the same link. What it puts out is
// asked of the board itself once the driver has let it go.
class RodeostatHarness final : public DriverHarness {
 public:
  RodeostatHarness()
      : link_(dir_.path() + "/rodeostat"),
        sim_(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", link_, "--cell", "resistor"}, Options(dir_.path())) {
    const bool up = testing::WaitUntil(
        [&] { return testing::ReadWholeFile(dir_.path() + "/out").find(" -> ") != std::string::npos; },
        std::chrono::seconds(10));
    EXPECT_TRUE(up) << testing::ReadWholeFile(dir_.path() + "/err");
    instrument_ = Make();
  }
  Potentiostat& instrument() override { return *instrument_; }
  std::unique_ptr<Potentiostat> SecondProgram() override { return Make(); }
  long double OutputVolts() override { return testing::AskBoard(link_, "getVolt", "v").value_or(99.0); }
  bool Connected() override { return testing::AskBoard(link_, "getAllElectConnected", "connected").value_or(1.0) != 0; }
  // The emulator ends: its side of the pseudo-terminal closes, and the driver's side hangs up.
  bool CanUnplug() const override { return true; }
  bool Unplug() override {
    sim_.Signal(SIGTERM);
    return sim_.WaitFor(std::chrono::seconds(10)).has_value();
  }

 private:
  static testing::ChildOptions Options(const std::string& dir) {
    testing::ChildOptions options;
    options.stdoutPath = dir + "/out";
    options.stderrPath = dir + "/err";
    return options;
  }
  std::unique_ptr<Potentiostat> Make() {
    const std::string path = link_;
    return std::make_unique<RodeostatPotentiostat>(path, [path]() -> Result<std::unique_ptr<LineLink>, InstrumentError> {
      auto opened = SerialLink::Open(path);
      if (!opened) return Failure(opened.error());
      return std::unique_ptr<LineLink>(std::move(*opened));
    });
  }
  testing::TempDir dir_;
  std::string link_;
  testing::ChildProcess sim_;
  std::unique_ptr<Potentiostat> instrument_;
};

struct Kind {
  const char* name;
  std::function<std::unique_ptr<DriverHarness>()> make;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {
    {"fake", [] { return std::make_unique<FakeHarness>(); }},
    {"simulated", [] { return std::make_unique<SimulatedHarness>(); }},
    {"rodeostat", [] { return std::make_unique<RodeostatHarness>(); }},
};

// --- the promises --------------------------------------------------------------------------------

class DriverSuite : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { harness_ = GetParam().make(); }

  RunPlan Plan(long double periodSeconds, long double durationSeconds) {
    RunPlan plan;
    plan.period = *Real48::FromValue(periodSeconds);
    plan.timeAxis.maximum = *Real48::FromValue(durationSeconds);
    plan.currentAxis.magnitude = *Real48::FromValue(100e-6L);
    plan.potentialSetpoint = *Real48::FromValue(0.25L);
    return plan;
  }

  RunResult Run(const RunPlan& plan, std::atomic<bool>* interrupt = nullptr) {
    struct Quiet final : RunListener {
      void OnSample(int, const DataPoint&) override {}
    } listener;
    std::atomic<bool> never{false};
    return RunMeasurementCore(harness_->instrument(), plan, listener, never, interrupt ? *interrupt : never);
  }

  std::unique_ptr<DriverHarness> harness_;
};

TEST_P(DriverSuite, SaysWhoItIsWithItsFamily) {
  auto identity = harness_->instrument().Identify();
  ASSERT_TRUE(identity.ok()) << identity.error().detail;
  EXPECT_FALSE(identity->family.empty());
  EXPECT_FALSE(identity->model.empty());
  EXPECT_EQ(harness_->instrument().Modules() != nullptr, harness_->instrument().Device() == nullptr)
      << "an instrument is exactly one kind";
}

TEST_P(DriverSuite, IsHeldForOneProgramUntilReleased) {
  Potentiostat& first = harness_->instrument();
  ASSERT_TRUE(first.Open().ok());
  std::unique_ptr<Potentiostat> second = harness_->SecondProgram();
  if (second == nullptr) GTEST_SKIP() << "nobody else can reach this instrument";
  auto refused = second->Open();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, Message::SystemInUse) << refused.error().detail;
  EXPECT_FALSE(refused.error().detail.empty());
  first.Release();
  auto taken = second->Open();
  EXPECT_TRUE(taken.ok()) << taken.error().detail;
  second->Release();
}

TEST_P(DriverSuite, ARunTakesASampleEveryPeriodToTheEndAndLeavesTheOutputAtZero) {
  const RunResult result = Run(Plan(0.01L, 0.1L));
  ASSERT_TRUE(result.opened) << result.detail;
  // A run this short is over 5 % late after one stall of 5 ms on a loaded machine, which the run
  // reports (PeriodTooShort) with every sample still kept: that is not what this case is about.
  EXPECT_TRUE(result.message == Message::None || result.message == Message::PeriodTooShort)
      << MessageNumber(result.message) << " " << result.detail;
  const auto points = result.points.points();
  // A module instrument samples at the step as well; a device-run one first a period after it.
  ASSERT_GE(points.size(), 10u);
  ASSERT_LE(points.size(), 11u);
  for (std::size_t i = 1; i < points.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(points[i].time.Value() - points[i - 1].time.Value()), 0.01, 1e-9) << i;
  }
  EXPECT_NEAR(static_cast<double>(points.back().time.Value()), 0.1, 1e-9);
  EXPECT_EQ(result.overloaded.size(), points.size());
  EXPECT_EQ(result.quality.lostSamples, 0);
  // 0 V within a step of the converter that sets it.
  EXPECT_NEAR(static_cast<double>(harness_->OutputVolts()), 0.0, 1e-3);
  EXPECT_FALSE(harness_->Connected());
}

TEST_P(DriverSuite, AStoppedRunKeepsItsSamplesAndLeavesTheOutputAtZero) {
  std::atomic<bool> interrupt{true};
  const RunResult result = Run(Plan(0.01L, 10.0L), &interrupt);
  ASSERT_TRUE(result.opened) << result.detail;
  EXPECT_TRUE(result.interrupted);
  EXPECT_NEAR(static_cast<double>(harness_->OutputVolts()), 0.0, 1e-3);
  EXPECT_FALSE(harness_->Connected());
  // Let go: the next run opens it again.
  EXPECT_TRUE(Run(Plan(0.01L, 0.02L)).opened);
}

TEST_P(DriverSuite, AtOneMillisecondNoSampleIsLost) {
  const RunResult result = Run(Plan(0.001L, 1.0L));
  ASSERT_TRUE(result.opened) << result.detail;
  EXPECT_EQ(result.message, Message::None) << result.detail;
  EXPECT_GE(result.points.count(), 1000u);
  EXPECT_EQ(result.quality.lostSamples, 0);
}

TEST_P(DriverSuite, AnInstrumentUnpluggedMidRunEndsItSoonWithTheSamplesKept) {
  if (!harness_->CanUnplug()) GTEST_SKIP() << "this instrument cannot be taken away";
  std::atomic<bool> unplugged{false};
  std::chrono::steady_clock::time_point unpluggedAt;
  std::thread cable([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    unplugged = harness_->Unplug();
    unpluggedAt = std::chrono::steady_clock::now();
  });
  std::atomic<bool> never{false};
  struct Quiet final : RunListener {
    void OnSample(int, const DataPoint&) override {}
  } listener;
  // Long enough that only the unplug ends it.
  const RunPlan plan = Plan(0.01L, 1.5L);
  const RunResult result = RunMeasurementCore(harness_->instrument(), plan, listener, never, never);
  const auto endedAt = std::chrono::steady_clock::now();
  cable.join();
  ASSERT_TRUE(unplugged);
  EXPECT_TRUE(result.instrumentLost);
  EXPECT_EQ(result.message, Message::SystemNotReady);
  EXPECT_NE(result.detail.find("lost"), std::string::npos) << result.detail;
  EXPECT_GT(result.points.count(), 0u);
  EXPECT_LT(endedAt - unpluggedAt, std::chrono::seconds(2));
}

TEST_P(DriverSuite, ReleaseIsHarmlessWhenNotOpenAndTwice) {
  Potentiostat& instrument = harness_->instrument();
  instrument.Release();
  ASSERT_TRUE(instrument.Open().ok());
  instrument.Release();
  instrument.Release();
  EXPECT_TRUE(instrument.Open().ok());
  instrument.Release();
}

INSTANTIATE_TEST_SUITE_P(Instruments, DriverSuite, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quellaris
