// Measurement runs in the real window: the growing curve and the instrument's claims, Escape,
// resizing, closing the window and termination signals during a run, and the fields after it.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>

#include "desktop_fixture.h"

namespace quellaris::testing {
namespace {

using std::chrono::seconds;

// How long a whole run of the given length may take on a loaded machine before the test gives up.
std::chrono::milliseconds RunLimit(int runSeconds) { return seconds(3 * runSeconds + 60); }

class RunTest : public DesktopFixture {
 protected:
  // The program with a method of `timeMax` at `period`, a 200 kohm cell (0.5 uA at 100 mV, in the
  // middle of the current axis), and a window large enough for every status field.
  void StartWithMethod(const std::string& timeMax, long double period) {
    WriteMethodSettings(dir, ShortMethod(timeMax, period));
    ASSERT_TRUE(Simulator(dir, {"cell", "resistor", "200k"}));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
    layout = Layout();
  }
  // Presses R and waits until the run holds the instrument.
  void StartRun() {
    ASSERT_TRUE(session->Key({"r"}));
    ASSERT_TRUE(WaitUntil([this] { return ReadInstrument(dir).allHeldBy; }, kShowLimit))
        << "the run did not claim the instrument:\n" << ReadInstrument(dir).text;
  }
  bool WaitReleased(std::chrono::milliseconds limit) {
    return WaitUntil([this] { return !ReadInstrument(dir).anyHolder; }, limit);
  }
  // Waits until the window shows the run's end: field 901 no longer says "Measuring".
  std::optional<ScreenImage> WaitForRunEnd() {
    return program->WaitForShot([this](const ScreenImage& s) {
      return FindLayout(s) && Blank(s, FindLayout(s)->Field(901));
    });
  }

  WindowLayout layout;
};

// R starts a run from an experiment just opened: the title drops the file's name, the instrument
// is claimed while the curve grows on the screen, and released (0 V, cell disconnected) after.
TEST_F(RunTest, CurveGrowsWhileTheInstrumentIsClaimed) {
  // Opening it makes its method the working one: it must be as short.
  WriteExperimentFile(dir.File("empty.qls"), 0, ShortMethod("6 s", 0.1L));
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("6 s", 0.1L));
  ASSERT_TRUE(session->Key({"F2"}));
  ASSERT_NO_FATAL_FAILURE(ChooseInOpenDialog(dir.File("empty.qls")));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  EXPECT_EQ(program->Title(), "Quellaris");

  int firstSeen = 0;  // the first nonzero amount of curve seen while the run still went on
  std::optional<ScreenImage> during;
  WaitUntil(
      [&] {
        const auto shot = program->Shot();
        if (!shot || !ReadInstrument(dir).anyHolder) return true;
        const int red = shot->CountColour(layout.Graph(), kCurveColour);
        if (red > 0 && firstSeen == 0) {
          firstSeen = red;
          during = shot;
        }
        return false;
      },
      RunLimit(6));
  Keep(during, "during");
  EXPECT_GT(firstSeen, 0) << "no curve was seen during the run";
  ASSERT_TRUE(WaitReleased(RunLimit(6)));
  const auto after = WaitForRunEnd();
  Keep(after, "after");
  ASSERT_TRUE(after);
  EXPECT_GT(after->CountColour(layout.Graph(), kCurveColour), firstSeen) << "the curve did not grow";
  const InstrumentState state = ReadInstrument(dir);
  EXPECT_TRUE(state.Released()) << state.text;
  EXPECT_EQ(program->Title(), "Quellaris");
}

// Escape stops a run of the two slower kinds early, and the instrument is released.
class EscapeTest : public RunTest, public ::testing::WithParamInterface<long double> {};

TEST_P(EscapeTest, StopsTheRunEarly) {
  // Ten minutes: only Escape can have ended it within the limit below.
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("600 s", GetParam()));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_TRUE(session->Key({"Escape"}));
  EXPECT_TRUE(WaitReleased(seconds(120))) << "Escape did not stop the run";
  const InstrumentState state = ReadInstrument(dir);
  EXPECT_TRUE(state.Released()) << state.text;
  EXPECT_FALSE(program->process().Poll()) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(Periods, EscapeTest, ::testing::Values(0.01L, 0.1L),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param * 1000)) + "ms"; });

// Resizing during a live run: the live fields 903-905 keep their texts, and once the run has
// ended the graph on the screen is what a full repaint draws.
TEST_F(RunTest, ResizeDuringARunLeavesAWholeGraph) {
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("12 s", 1.0L));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  auto liveFieldsShown = [&](const ScreenImage& s) {
    const auto l = FindLayout(s);
    return l && !Blank(s, l->Field(903)) && !Blank(s, l->Field(904)) && !Blank(s, l->Field(905));
  };
  ASSERT_TRUE(program->WaitForShot(liveFieldsShown)) << "no live readout";
  ASSERT_TRUE(session->Resize(program->window(), 1100, 780));

  int shotsAfterResize = 0, blanked = 0;
  WaitUntil(
      [&] {
        const auto shot = program->Shot();
        if (!shot || !ReadInstrument(dir).anyHolder) return true;
        if (shot->width() == 1100 && shot->height() == 780) {
          ++shotsAfterResize;
          if (!liveFieldsShown(*shot)) {
            if (blanked++ == 0) Keep(shot, "blanked");
          }
        }
        return false;
      },
      RunLimit(12));
  EXPECT_GT(shotsAfterResize, 0);
  EXPECT_EQ(blanked, 0) << "the live fields were empty on " << blanked << " of " << shotsAfterResize
                        << " screenshots after the resize";

  ASSERT_TRUE(WaitReleased(RunLimit(12)));
  const auto drawn = WaitForRunEnd();
  ASSERT_TRUE(drawn);
  Keep(drawn, "after-run");
  const WindowLayout big = FindLayout(*drawn).value_or(WindowLayout{});
  ASSERT_GT(drawn->CountColour(big.Graph(), kCurveColour), 0);

  // About repaints when it closes. It is opened twice: once the second one is seen, the first one's
  // repaint has been handled, so what the screen shows after it is the full repaint.
  for (int time = 0; time < 2; ++time) {
    ASSERT_TRUE(session->Focus(program->window()));
    ASSERT_TRUE(session->Key({"alt+h"}));
    ASSERT_TRUE(program->WaitForOtherWindow({}, seconds(30))) << "no Help menu";
    ASSERT_TRUE(session->Key({"a"}));
    const auto about = program->WaitForOtherWindow("^Quellaris$", seconds(30));
    ASSERT_TRUE(about) << "no About dialog";
    ASSERT_TRUE(session->Focus(*about));
    ASSERT_TRUE(session->Key({"Return"}));
    ASSERT_TRUE(program->WaitForNoOtherWindow());
  }
  const auto repainted = program->WaitForShot(
      [&](const ScreenImage& s) { return s.Crop(big.Graph()) == drawn->Crop(big.Graph()); }, seconds(20));
  Keep(repainted, "repainted");
  ASSERT_TRUE(repainted);
  EXPECT_TRUE(repainted->Crop(big.Graph()) == drawn->Crop(big.Graph()))
      << "the graph drawn during the run differs from its full repaint";
}

// After a run whose samples were all on time, field 906 is empty.
TEST_F(RunTest, LastFieldEmptyAfterAnOnTimeRun) {
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("2 s", 0.2L));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_TRUE(WaitReleased(RunLimit(2)));
  ASSERT_TRUE(WaitForRunEnd());
  const auto shot = program->WaitForShot([this](const ScreenImage& s) { return Blank(s, layout.Field(906)); },
                                         seconds(15));
  Keep(shot, "after");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(Blank(*shot, layout.Field(906))) << "field 906 shows something";
}

// Closing the window during a run (Alt+F4 through the window manager): field 901 says so at once,
// the run goes on to its end, then the unsaved data is asked about; No ends the program with 0.
class CloseDuringRunTest : public RunTest {
 protected:
  XSessionOptions SessionOptions() const override { return {1280, 1024, true}; }
};

TEST_F(CloseDuringRunTest, RunEndsThenUnsavedDataIsAsked) {
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("12 s", 0.5L));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  const auto measuring = program->WaitForShot(
      [this](const ScreenImage& s) { return !Blank(s, layout.Field(901)); });
  ASSERT_TRUE(measuring);
  const ScreenImage measuringField = measuring->Crop(layout.Field(901));
  ASSERT_TRUE(session->Key({"alt+F4"}));

  bool changedDuringRun = false;
  WaitUntil(
      [&] {
        const auto shot = program->Shot();
        const bool held = ReadInstrument(dir).anyHolder;
        if (shot && held && shot->Crop(layout.Field(901)) != measuringField) {
          changedDuringRun = true;
          Keep(shot, "closing");
        }
        return changedDuringRun || !held || program->process().Poll().has_value();
      },
      RunLimit(12));
  EXPECT_TRUE(changedDuringRun) << "field 901 did not change while the run went on";

  const auto box = program->WaitForOtherWindow("^Quellaris$", RunLimit(12));
  ASSERT_TRUE(box) << "no message about the unsaved data";
  const InstrumentState state = ReadInstrument(dir);
  EXPECT_TRUE(state.Released()) << "the message came before the run had ended:\n" << state.text;
  const auto graph = program->Shot();
  Keep(session->Shot(), "message");
  ASSERT_TRUE(graph);
  // The curve reaches the end of the time axis: the run was not cut short. The plot ends 20
  // pixels before the right edge of the window.
  EXPECT_GE(RightmostColumn(*graph, layout.Graph(), kCurveColour), layout.width - 20 - 12);
  ASSERT_TRUE(session->Focus(*box));
  ASSERT_TRUE(session->Key({"n"}));
  const auto status = program->process().WaitFor(seconds(60));
  ASSERT_TRUE(status) << "the program did not end after No";
  EXPECT_EQ(*status, (ChildStatus{0, 0}));
}

// SIGTERM or SIGHUP during a run with a long period: the program ends within seconds, not at the
// next sample, and leaves the instrument released.
class SignalDuringRunTest : public RunTest, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringRunTest, EndsPromptlyAndReleases) {
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("200 s", 20.0L));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  program->process().Signal(GetParam());
  // Well inside the 20 s to the next sample.
  const auto status = program->process().WaitFor(seconds(12));
  ASSERT_TRUE(status) << "still running";
  EXPECT_TRUE(status->exited() || status->signal == GetParam()) << "ended by signal " << status->signal;
  const InstrumentState state = ReadInstrument(dir);
  EXPECT_TRUE(state.Released()) << state.text;
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringRunTest, ::testing::Values(SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP"); });

}  // namespace
}  // namespace quellaris::testing
