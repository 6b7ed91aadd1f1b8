// The real program started after a run was killed: it offers the run back, and Enter takes it.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "desktop_fixture.h"
#include "measure/run_journal.h"

namespace quellaris::testing {
namespace {

using std::chrono::seconds;

class RecoverTest : public DesktopFixture {};

TEST_F(RecoverTest, TheQuestionAtStartUpRecoversAKilledRunOnEnter) {
  // A 200 kohm cell: 0.5 uA at 100 mV, in the middle of the current axis, so the curve shows.
  WriteMethodSettings(dir, ShortMethod("60 s", 0.1L));
  ASSERT_TRUE(Simulator(dir, {"cell", "resistor", "200k"}));
  ChildOptions options;
  options.directory = dir.path();
  options.env = session->ProgramEnvironment();
  options.env["QUELLARIS_INSTRUMENT_DIR"] = InstrumentDir(dir);
  options.stderrPath = dir.File("run.err");
  const std::string journals = *options.env["HOME"] + "/.local/state/quellaris";
  {
    ChildProcess run(QUELLARIS_BINARY, {"run", "--out", "never.qls"}, options);
    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto listed = ListJournals(journals);
          return run.Poll().has_value() || (listed.size() == 1 && listed[0].samples >= 5);
        },
        kShowLimit))
        << ReadWholeFile(dir.File("run.err"));
    ASSERT_FALSE(run.Poll()) << ReadWholeFile(dir.File("run.err"));
    run.Signal(SIGKILL);
    ASSERT_EQ(run.Wait().signal, SIGKILL);
  }
  const std::vector<JournalEntry> left = ListJournals(journals);
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].orphaned());

  ASSERT_NO_FATAL_FAILURE(StartProgram());
  const auto question = program->WaitForOtherWindow("^Recover measurement$");
  ASSERT_TRUE(question) << "the program asked nothing";
  Keep(session->Shot(*question), "question");
  ASSERT_TRUE(session->Focus(*question));
  ASSERT_TRUE(session->Key({"Return"}));
  ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the question stayed open";

  // The samples are the window's now: the journal has gone and the curve is drawn.
  EXPECT_TRUE(WaitUntil([&] { return ListJournals(journals).empty(); }, kShowLimit));
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
  const WindowLayout layout = Layout();
  const auto shot = program->WaitForShot(
      [&](const ScreenImage& s) { return s.CountColour(layout.Graph(), kCurveColour) > 0; });
  Keep(shot, "recovered");
  EXPECT_TRUE(shot) << "no curve in the window";
  EXPECT_EQ(program->Title(), "Quellaris");
  EXPECT_FALSE(program->process().Poll()) << "the program ended";
}

}  // namespace
}  // namespace quellaris::testing
