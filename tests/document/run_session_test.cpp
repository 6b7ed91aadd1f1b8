// A run's life in its session, without a face: the preparation, the stops, the samples, the journal.
#include "document/run_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "instrument/module_potentiostat.h"
#include "measure/run_journal.h"
#include "support/fake_device.h"
#include "support/fake_instrument.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::FakeBench;
using testing::FakeDevice;
using testing::TempDir;

Real48 R(long double value) { return *Real48::FromValue(value); }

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

PointCollection Samples(int n) {
  PointCollection points;
  for (int k = 0; k < n; ++k) points.Insert({R(k * 0.5L), R(k * 1e-8L)});
  return points;
}

std::vector<DataPoint> AsVector(std::span<const DataPoint> points) { return {points.begin(), points.end()}; }

// Polls as a window's draw timer does until `until` holds (or, without one, until the run has
// ended), collecting what each poll took. `ended` says whether a poll found the end.
std::vector<DataPoint> PollUntil(RunSession& session, bool& ended, const std::function<bool()>& until = {}) {
  std::vector<DataPoint> taken;
  ended = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    const RunPoll poll = session.Poll();
    taken.insert(taken.end(), poll.fresh.begin(), poll.fresh.end());
    ended = poll.ended;
    if (until ? until() : ended) return taken;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the run did not get there within 30 s";
  session.Interrupt();
  return taken;
}

// A workspace with the defaults and five samples of an earlier, saved experiment; a fake module
// instrument on a fake clock that steps a quarter period per timer read.
class RunSessionTest : public ::testing::Test {
 protected:
  RunSessionTest() {
    (void)workspace.Start(dir.path());
    workspace.TakeMeasuredData(Samples(5));
    (void)workspace.SaveExperimentTo(dir.File("earlier.qls"));
    Pace(kLiveP, 3);
  }
  void Pace(long double period, int lastIndex) {
    setup.plan = workspace.MakeRunPlan();
    setup.plan.period = R(period);
    setup.plan.timeAxis = Axis(lastIndex * period);
    setup.plan.currentAxis = Axis(1e-6L);
    setup.realtime = false;
    setup.journalDirectory = Journals();
    bench.stepPerRead = period / 4;
  }
  std::string Journals() const { return dir.File("journals"); }
  std::vector<JournalEntry> Listed() const { return ListJournals(Journals()); }
  void ExpectReleased() const {
    EXPECT_EQ(bench.adcUser, "");
    EXPECT_EQ(bench.timerUser, "");
    EXPECT_EQ(bench.dacOutput, 0.0L);
    EXPECT_FALSE(bench.connected);
  }
  // The workspace as the earlier experiment left it.
  void ExpectUntouched() const {
    EXPECT_EQ(workspace.points(), Samples(5));
    EXPECT_FALSE(workspace.modified());
    EXPECT_FALSE(workspace.untitled());
    EXPECT_TRUE(workspace.activeMethod().description[0].empty());
  }

  TempDir dir;
  Workspace workspace;
  FakeBench bench;
  Instrument modules = testing::MakeFakeInstrument(bench);
  ModulePotentiostat instrument{modules, InstrumentIdentity{}};
  RunSessionSetup setup;
};

// The run asks once the instrument is open and waits; the owner answers from a poll or from a
// blocking wait. The face's two steps come in order around the stamp and the journal; the
// samples go into the workspace; the run's own samples are its measured data at the end.
TEST_F(RunSessionTest, ThePreparationIsAnsweredByAPollOrByAWait) {
  for (const bool byWait : {false, true}) {
    SCOPED_TRACE(byWait ? "by a wait" : "by polls");
    workspace.TakeMeasuredData(Samples(5));
    (void)workspace.SaveExperimentTo(dir.File("earlier.qls"));
    std::vector<std::string> steps;
    setup.beforePreparation = [&](const RunSession& s) {
      // The run has the instrument, nothing is stamped yet, the earlier samples are there.
      steps.push_back("before " + std::to_string(workspace.points().count()) + (s.journal() ? " journal" : ""));
    };
    setup.afterPreparation = [&](const RunSession& s) {
      steps.push_back("after " + std::to_string(workspace.points().count()) + (s.journal() ? " journal" : ""));
      EXPECT_TRUE(s.prepared());
      EXPECT_TRUE(std::regex_match(workspace.activeMethod().description[0].str(), std::regex(R"(\d{4}\.\d{2}\.\d{2})")));
      EXPECT_TRUE(std::regex_match(workspace.activeMethod().description[1].str(), std::regex(R"(\d{1,2}:\d{2}:\d{2})")));
      EXPECT_TRUE(workspace.modified());
      EXPECT_TRUE(workspace.untitled());
    };
    RunSession session(workspace, instrument, setup);
    session.Start();
    std::vector<DataPoint> taken;
    if (byWait) {
      session.Wait(RunSession::Answer::Prepare);
      // A wait took the end over: a poll after it takes the samples but leaves the end alone.
      const RunPoll poll = session.Poll();
      taken = AsVector(poll.fresh);
      EXPECT_FALSE(poll.ended);
    } else {
      bool ended = false;
      taken = PollUntil(session, ended);
      EXPECT_TRUE(ended);
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"before 5", "after 0 journal"}));
    const RunResult& result = session.Finish();
    ASSERT_TRUE(result.opened);
    EXPECT_EQ(result.points.count(), 4u);
    EXPECT_EQ(taken, AsVector(result.points.points()));
    EXPECT_EQ(workspace.points(), result.points);
    EXPECT_EQ(session.samplesTaken(), 4);
    EXPECT_TRUE(workspace.modified());
    EXPECT_TRUE(workspace.untitled());
    EXPECT_EQ(session.progressPermille(), 1000);
    EXPECT_EQ(session.plannedSeconds(), 3 * kLiveP);
    ExpectReleased();
    EXPECT_TRUE(session.RemoveJournal());
  }
}

// The face's preparation may poll (a timer fired from inside it): that poll finds the
// preparation under way and leaves it alone, so it is made once and the run goes on.
TEST_F(RunSessionTest, APollFromInsideThePreparationLeavesItAlone) {
  int prepared = 0;
  RunSession* running = nullptr;
  setup.afterPreparation = [&](const RunSession&) {
    ++prepared;
    const RunPoll inner = running->Poll();
    EXPECT_TRUE(inner.fresh.empty());
    EXPECT_FALSE(inner.ended);
  };
  RunSession session(workspace, instrument, setup);
  running = &session;
  session.Start();
  bool ended = false;
  (void)PollUntil(session, ended);
  EXPECT_TRUE(ended);
  EXPECT_EQ(prepared, 1);
  EXPECT_EQ(session.Finish().points.count(), 4u);
  EXPECT_TRUE(session.RemoveJournal());
}

enum class Refusal { ByTheOwner, ByTheInstrument, BySessionEnd };
struct RefusalCase {
  const char* name;
  Refusal how;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RunSessionRefusalTest : public RunSessionTest, public ::testing::WithParamInterface<RefusalCase> {};

// A run whose preparation is refused (the window goes away), whose instrument refuses, or whose
// session ends before anyone answered takes nothing: the workspace stays as it was, no journal
// is made, and the instrument is let go.
TEST_P(RunSessionRefusalTest, TakesNothing) {
  int prepared = 0;
  setup.beforePreparation = [&](const RunSession&) { ++prepared; };
  setup.afterPreparation = [&](const RunSession&) { ++prepared; };
  if (GetParam().how == Refusal::ByTheInstrument) bench.adcPresent = false;
  {
    RunSession session(workspace, instrument, setup);
    session.Start();
    if (GetParam().how != Refusal::BySessionEnd) {
      session.Wait(RunSession::Answer::Refuse);
      const RunResult& result = session.Finish();
      EXPECT_EQ(result.opened, GetParam().how == Refusal::ByTheOwner);
      EXPECT_EQ(result.points.count(), 0u);
      EXPECT_FALSE(session.prepared());
      EXPECT_EQ(session.KeepJournal(), "");
      EXPECT_TRUE(session.RemoveJournal());
      EXPECT_TRUE(session.Poll().fresh.empty());
    }
  }
  EXPECT_EQ(prepared, 0);
  ExpectUntouched();
  EXPECT_TRUE(Listed().empty());
  if (GetParam().how == Refusal::ByTheInstrument) {
    EXPECT_EQ(bench.adcUser, "");
    EXPECT_FALSE(bench.connected);
  } else {
    ExpectReleased();
  }
}

const RefusalCase kRefusals[] = {
    {"refused_by_the_owner", Refusal::ByTheOwner},
    {"refused_by_the_instrument", Refusal::ByTheInstrument},
    {"session_ended_unanswered", Refusal::BySessionEnd},
};
INSTANTIATE_TEST_SUITE_P(Ways, RunSessionRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Stop { Escape, Interrupt, RaiseOutsideFlag };
struct StopCase {
  const char* name;
  long double period;
  Stop stop;
  bool outsideFlag;  // the session reads a flag of the caller's as its interrupt
  bool byEscape;     // the run ends as stopped by Escape; else as interrupted
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class RunSessionStopTest : public RunSessionTest, public ::testing::WithParamInterface<StopCase> {};

// A stop asked for as the run starts ends it before its first sample. Escape stops the live and
// plot runs by Escape; the fast run looks only at the interrupt, so there Escape is the interrupt;
// the interrupt (the session's own or the caller's flag) ends every variant.
TEST_P(RunSessionStopTest, EndsTheRunAsItsVariantStops) {
  const StopCase& c = GetParam();
  Pace(c.period, 200);
  std::atomic<bool> outside{false};
  if (c.outsideFlag) setup.interrupt = &outside;
  RunSession* running = nullptr;
  setup.afterPreparation = [&](const RunSession&) {
    switch (c.stop) {
      case Stop::Escape:
        running->Escape();
        break;
      case Stop::Interrupt:
        running->Interrupt();
        break;
      case Stop::RaiseOutsideFlag:
        outside = true;
        break;
    }
  };
  RunSession session(workspace, instrument, setup);
  running = &session;
  session.Start();
  session.Wait(RunSession::Answer::Prepare);
  const RunResult& result = session.Finish();
  ASSERT_TRUE(result.opened);
  EXPECT_EQ(result.stoppedByEscape, c.byEscape);
  EXPECT_EQ(result.interrupted, !c.byEscape);
  EXPECT_EQ(result.points.count(), 0u);
  if (c.outsideFlag) {
    EXPECT_EQ(outside.load(), !c.byEscape);
  }
  EXPECT_TRUE(workspace.points().empty());
  ExpectReleased();
  // A run without samples has nothing to keep.
  EXPECT_EQ(session.KeepJournal(), "");
  EXPECT_TRUE(Listed().empty());
}

const StopCase kStops[] = {
    {"live_escape", kLiveP, Stop::Escape, false, true},
    {"plot_escape", kPlotP, Stop::Escape, false, true},
    {"fast_escape", kFastP, Stop::Escape, false, false},
    {"fast_escape_outside_flag", kFastP, Stop::Escape, true, false},
    {"live_escape_outside_flag", kLiveP, Stop::Escape, true, true},
    {"live_interrupt", kLiveP, Stop::Interrupt, false, false},
    {"plot_interrupt_outside_flag", kPlotP, Stop::Interrupt, true, false},
    {"plot_outside_flag_raised", kPlotP, Stop::RaiseOutsideFlag, true, false},
};
INSTANTIATE_TEST_SUITE_P(Variants, RunSessionStopTest, ::testing::ValuesIn(kStops),
                         [](const auto& info) { return std::string(info.param.name); });

// What becomes of the journal is the face's choice, made once: kept with the unsaved samples
// (the window), or removed once they are written (the command line). Either way it held them all.
TEST_F(RunSessionTest, TheJournalIsKeptOrRemovedAsTheFaceAsks) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "removed");
    RunSession session(workspace, instrument, setup);
    session.Start();
    session.Wait(RunSession::Answer::Prepare);
    const RunResult& result = session.Finish();
    ASSERT_NE(session.journal(), nullptr);
    const std::string path = session.journal()->path();
    auto journal = ReadJournal(path);
    ASSERT_TRUE(journal) << journal.error();
    EXPECT_EQ(journal->points, AsVector(result.points.points()));
    EXPECT_EQ(journal->header.method.description[0], workspace.activeMethod().description[0]);
    if (keep) {
      EXPECT_EQ(session.KeepJournal(), path);
      EXPECT_TRUE(std::filesystem::exists(path));
      ASSERT_TRUE(RemoveJournal(path));
    } else {
      EXPECT_TRUE(session.RemoveJournal());
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_TRUE(Listed().empty());
  }
}

// Where no journal can be made the run is made all the same, and the session says why.
TEST_F(RunSessionTest, ARunWithoutAJournalMeasuresOnAndSaysWhy) {
  testing::WriteBytes(dir.File("blocker"), std::vector<std::uint8_t>{'x'});
  setup.journalDirectory = dir.File("blocker/journals");
  std::string problemSeen;
  setup.afterPreparation = [&](const RunSession& s) { problemSeen = s.journalProblem(); };
  RunSession session(workspace, instrument, setup);
  session.Start();
  session.Wait(RunSession::Answer::Prepare);
  EXPECT_EQ(session.Finish().points.count(), 4u);
  EXPECT_EQ(session.journal(), nullptr);
  EXPECT_NE(problemSeen.find("journal directory"), std::string::npos) << problemSeen;
  EXPECT_EQ(session.journalProblem(), problemSeen);
  EXPECT_EQ(session.KeepJournal(), "");
  EXPECT_TRUE(session.RemoveJournal());
  EXPECT_EQ(workspace.points().count(), 4u);
}

// Finish a second time, and a poll after it, change nothing; a session never started finishes
// with nothing taken.
TEST_F(RunSessionTest, ASecondFinishIsHarmless) {
  {
    RunSession never(workspace, instrument, setup);
    EXPECT_FALSE(never.Finish().opened);
    EXPECT_FALSE(never.Poll().ended);
    ExpectUntouched();
  }
  RunSession session(workspace, instrument, setup);
  session.Start();
  session.Wait(RunSession::Answer::Prepare);
  const RunResult& first = session.Finish();
  const PointCollection measured = workspace.points();
  const std::size_t logged = bench.log.size();
  const RunResult& second = session.Finish();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(second.points, measured);
  EXPECT_EQ(workspace.points(), measured);
  EXPECT_EQ(bench.log.size(), logged);  // the instrument is not touched again
  const RunPoll poll = session.Poll();
  EXPECT_TRUE(poll.fresh.empty());
  EXPECT_FALSE(poll.ended);
  EXPECT_TRUE(session.RemoveJournal());
}

// Five samples of a device that runs the step itself, at 10 s periods: the device's own times.
std::vector<DeviceSample> DeviceSamples() {
  std::vector<DeviceSample> samples;
  for (int k = 1; k <= 5; ++k) samples.push_back({static_cast<std::uint64_t>(k) * 10000, k * 1e-7L, k == 3});
  return samples;
}

// A device-run instrument feeds the same session: what it streams reaches the workspace in order
// as the owner polls, two samples first and the rest once the device lets them go; the journal
// holds them all; the device was started for the plan, stopped and let go.
TEST_F(RunSessionTest, ADeviceRunsStreamReachesTheWorkspaceInOrder) {
  FakeDevice device;
  device.Stream(DeviceSamples());
  device.Hold(2);
  setup.plan.period = R(10);
  setup.plan.timeAxis = Axis(50);
  RunSession session(workspace, device, setup);
  session.Start();
  bool ended = false;
  // The clock is published just after the sample.
  std::vector<DataPoint> taken =
      PollUntil(session, ended, [&] { return session.samplesTaken() >= 2 && session.elapsedSeconds() >= 20; });
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_FALSE(ended);
  EXPECT_EQ(AsVector(workspace.points().points()), taken);
  EXPECT_EQ(session.elapsedSeconds(), 20.0);
  EXPECT_EQ(session.progressPermille(), 400);
  device.LetThrough(5);
  const std::vector<DataPoint> rest = PollUntil(session, ended);
  EXPECT_TRUE(ended);
  taken.insert(taken.end(), rest.begin(), rest.end());
  const RunResult& result = session.Finish();
  ASSERT_TRUE(result.opened);
  ASSERT_EQ(result.points.count(), 5u);
  EXPECT_EQ(taken, AsVector(result.points.points()));
  EXPECT_EQ(workspace.points(), result.points);
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(result.points[k].time.Value(), R(10.0L * (k + 1)).Value()) << k;
  EXPECT_EQ(result.quality.overloadedSamples, 1);
  EXPECT_EQ(device.started().periodMs, 10000u);
  EXPECT_EQ(device.started().durationMs, 50000u);
  EXPECT_GE(device.stops(), 1);
  EXPECT_FALSE(device.isOpen());
  ASSERT_NE(session.journal(), nullptr);
  auto journal = ReadJournal(session.journal()->path());
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->points, taken);
  EXPECT_TRUE(session.RemoveJournal());
}

// Escape in the middle of a device's run stops the test on the device; the samples before it stay.
TEST_F(RunSessionTest, EscapeStopsADeviceRunAndKeepsItsSamples) {
  FakeDevice device;
  device.Stream(DeviceSamples());
  device.Hold(1);
  setup.plan.period = R(10);
  setup.plan.timeAxis = Axis(50);
  RunSession session(workspace, device, setup);
  session.Start();
  bool ended = false;
  (void)PollUntil(session, ended, [&] { return session.samplesTaken() >= 1; });
  session.Escape();
  (void)PollUntil(session, ended);
  const RunResult& result = session.Finish();
  EXPECT_TRUE(result.stoppedByEscape);
  EXPECT_EQ(result.points.count(), 1u);
  EXPECT_EQ(workspace.points(), result.points);
  EXPECT_EQ(device.sent(), 1u);
  EXPECT_GE(device.stops(), 1);
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(session.KeepJournal(), session.journal()->path());
  EXPECT_TRUE(session.RemoveJournal());
}

// A stop asked while the device was being opened (a signal during its slow first answers) is a stop
// before the step: the device is never started, so the cell never sees the potential.
TEST_F(RunSessionTest, AStopBeforeTheStepNeverStartsTheDevice) {
  FakeDevice device;
  device.Stream(DeviceSamples());
  setup.plan.period = R(10);
  setup.plan.timeAxis = Axis(50);
  std::atomic<bool> outside{true};
  setup.interrupt = &outside;
  RunSession session(workspace, device, setup);
  session.Start();
  bool ended = false;
  (void)PollUntil(session, ended);
  const RunResult& result = session.Finish();
  EXPECT_TRUE(result.opened);
  EXPECT_TRUE(result.interrupted);
  EXPECT_FALSE(result.instrumentLost);
  EXPECT_EQ(result.points.count(), 0u);
  EXPECT_EQ(device.starts(), 0);
  EXPECT_FALSE(device.isOpen());
  EXPECT_TRUE(session.RemoveJournal());
}

// A time axis shorter than the device's first sample (one period after the step) is refused
// before the device is opened: the cell is not switched on for a run without a sample.
TEST_F(RunSessionTest, ADeviceRunWithoutASampleIsRefused) {
  FakeDevice device;
  device.Stream(DeviceSamples());
  setup.plan.period = R(10);
  setup.plan.timeAxis = Axis(4);
  RunSession session(workspace, device, setup);
  session.Start();
  bool ended = false;
  (void)PollUntil(session, ended);
  const RunResult& result = session.Finish();
  EXPECT_FALSE(result.opened);
  EXPECT_EQ(result.message, Message::InvalidTime);
  EXPECT_NE(result.detail.find("at least one period"), std::string::npos) << result.detail;
  EXPECT_EQ(device.starts(), 0);
  EXPECT_EQ(device.releases(), 0);
  ExpectUntouched();
}

// A device that refuses to open takes nothing, and says why as a run's message.
TEST_F(RunSessionTest, ADeviceThatRefusesTakesNothing) {
  FakeDevice device;
  device.RefuseOpen(InstrumentError{Message::SystemInUse, "the device is busy with a test of its own"});
  setup.plan.period = R(10);
  setup.plan.timeAxis = Axis(50);
  RunSession session(workspace, device, setup);
  session.Start();
  bool ended = false;
  (void)PollUntil(session, ended);
  const RunResult& result = session.Finish();
  EXPECT_FALSE(result.opened);
  EXPECT_EQ(result.message, Message::SystemInUse);
  EXPECT_EQ(result.detail, "the device is busy with a test of its own");
  EXPECT_EQ(device.starts(), 0);
  ExpectUntouched();
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
}  // namespace quellaris
