// Measurement runs in the real window: the growing curve and the instrument's claims, Escape,
// resizing, closing the window and termination signals during a run, and the fields after it.
// Nothing here needs real-time scheduling: the runs keep their pace on a starved machine too.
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
  void StartWithMethod(const std::string& timeMax, long double period, const std::vector<std::string>& args = {}) {
    WriteMethodSettings(dir, ShortMethod(timeMax, period));
    ASSERT_TRUE(Simulator(dir, {"cell", "resistor", "200k"}));
    ASSERT_NO_FATAL_FAILURE(StartProgram(args));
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

  // What the program said on its standard error (where it warns of what field 906 shows).
  std::string Stderr() const { return ReadWholeFile(dir.File("quellaris.err")); }

  WindowLayout layout;
};

std::string PeriodName(long double period) { return std::to_string(static_cast<int>(period * 1000 + 0.5L)) + "ms"; }

// R starts a run from an experiment just opened: the title drops the file's name, the instrument
// is claimed while the curve grows on the screen, and released (0 V, cell disconnected) after. The
// fast kind (below 10 ms) draws as it goes as well.
class CurveTest : public RunTest, public ::testing::WithParamInterface<long double> {};

TEST_P(CurveTest, GrowsWhileTheInstrumentIsClaimed) {
  // Opening it makes its method the working one: it must be as short. It is named on the command
  // line, which opens it as the Open dialog does.
  const long double period = GetParam();
  WriteExperimentFile(dir.File("empty.qls"), 0, ShortMethod("6 s", period));
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("6 s", period, {dir.File("empty.qls")}));
  ASSERT_TRUE(WaitUntil([this] { return program->Title() == "Quellaris - [empty.qls]"; }, kShowLimit))
      << "the title is \"" << program->Title() << "\"";
  ASSERT_TRUE(session->Focus(program->window()));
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

INSTANTIATE_TEST_SUITE_P(Periods, CurveTest, ::testing::Values(0.1L, 0.001L),
                         [](const auto& info) { return PeriodName(info.param); });

// Escape stops a run of every kind early, and the instrument is released.
class EscapeTest : public RunTest, public ::testing::WithParamInterface<long double> {};

TEST_P(EscapeTest, StopsTheRunEarly) {
  // Ten minutes (at 9 ms the 16000 samples take 144 s): only Escape can have ended it within the
  // limit below.
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("600 s", GetParam()));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_TRUE(session->Key({"Escape"}));
  EXPECT_TRUE(WaitReleased(seconds(120))) << "Escape did not stop the run";
  const InstrumentState state = ReadInstrument(dir);
  EXPECT_TRUE(state.Released()) << state.text;
  EXPECT_FALSE(program->process().Poll()) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(Periods, EscapeTest, ::testing::Values(0.009L, 0.01L, 0.1L),
                         [](const auto& info) { return PeriodName(info.param); });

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

// After a run whose samples were all on time, field 906 is empty. A second between samples: on a
// starved machine no sample is a whole period late.
TEST_F(RunTest, LastFieldEmptyAfterAnOnTimeRun) {
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("3 s", 1.0L));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  ASSERT_TRUE(WaitReleased(RunLimit(3)));
  ASSERT_TRUE(WaitForRunEnd());
  const auto shot = program->WaitForShot([this](const ScreenImage& s) { return Blank(s, layout.Field(906)); },
                                         seconds(15));
  Keep(shot, "after");
  ASSERT_TRUE(shot);
  EXPECT_TRUE(Blank(*shot, layout.Field(906))) << "field 906 shows something; the program said: " << Stderr();
}

// Closing the window during a run (Alt+F4 through the window manager) asks whether to stop it. No
// measures on; Yes stops it, says so in field 901, and once the run has ended the unsaved data is
// asked about; No there ends the program with 0.
class CloseDuringRunTest : public RunTest {
 protected:
  XSessionOptions SessionOptions() const override { return {1280, 1024, true}; }

  // Alt+F4 and the question it brings, answered with `key`.
  void CloseAndAnswer(const std::string& key) {
    ASSERT_TRUE(session->Focus(program->window()));
    ASSERT_TRUE(session->Key({"alt+F4"}));
    const auto question = program->WaitForOtherWindow("^Stop measurement$");
    ASSERT_TRUE(question) << "no question; the program's windows:" << Windows();
    Keep(session->Shot(), "question-" + key);
    ASSERT_TRUE(session->Focus(*question));
    ASSERT_TRUE(session->Key({key}));
    ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the question stayed; the program's windows:" << Windows();
  }
  std::string Windows() const {
    std::string names;
    for (const std::string& w : program->OtherWindows()) names += " \"" + session->Title(w) + "\"";
    return names;
  }
};

TEST_F(CloseDuringRunTest, OffersToStopTheRun) {
  // Long enough that only Yes can have ended it within the limits below.
  ASSERT_NO_FATAL_FAILURE(StartWithMethod("300 s", 0.5L));
  ASSERT_NO_FATAL_FAILURE(StartRun());
  const auto measuring = program->WaitForShot(
      [this](const ScreenImage& s) { return !Blank(s, layout.Field(901)); });
  ASSERT_TRUE(measuring);
  const ScreenImage measuringField = measuring->Crop(layout.Field(901));

  ASSERT_NO_FATAL_FAILURE(CloseAndAnswer("n"));
  // No: the run goes on and its curve grows.
  const auto before = program->Shot();
  ASSERT_TRUE(before);
  const int drawn = before->CountColour(layout.Graph(), kCurveColour);
  const auto grown = program->WaitForShot(
      [&](const ScreenImage& s) { return s.CountColour(layout.Graph(), kCurveColour) > drawn; });
  EXPECT_TRUE(grown && grown->CountColour(layout.Graph(), kCurveColour) > drawn) << "the run did not go on";
  EXPECT_TRUE(ReadInstrument(dir).allHeldBy);

  ASSERT_NO_FATAL_FAILURE(CloseAndAnswer("y"));
  const auto box = program->WaitForOtherWindow("^Quellaris$", seconds(120));
  ASSERT_TRUE(box) << "no message about the unsaved data; the program's windows:" << Windows();
  const InstrumentState state = ReadInstrument(dir);
  EXPECT_TRUE(state.Released()) << "the message came before the run had ended:\n" << state.text;
  Keep(session->Shot(), "message");
  const auto graph = program->Shot();
  ASSERT_TRUE(graph);
  EXPECT_NE(graph->Crop(layout.Field(901)), measuringField) << "field 901 still says the run goes on";
  // The curve stops well before the end of the time axis: the run was cut short.
  EXPECT_LT(RightmostColumn(*graph, layout.Graph(), kCurveColour), layout.width / 2);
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
