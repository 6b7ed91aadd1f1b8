// The real program started after a run was killed: it offers the run back, and Enter takes it. A
// window's samples that were not saved outlive it the same way.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

  // The samples are the window's now, in a journal of its own until they are saved, and the curve
  // is drawn.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto listed = ListJournals(journals);
        return listed.size() == 1 && listed[0].header.pid == static_cast<std::uint32_t>(program->pid()) &&
               listed[0].samples == left[0].samples;
      },
      kShowLimit));
  ASSERT_NO_FATAL_FAILURE(ResizeWindow(1000, 700));
  const WindowLayout layout = Layout();
  const auto shot = program->WaitForShot(
      [&](const ScreenImage& s) { return s.CountColour(layout.Graph(), kCurveColour) > 0; });
  Keep(shot, "recovered");
  EXPECT_TRUE(shot) << "no curve in the window";
  EXPECT_EQ(program->Title(), "Quellaris");
  EXPECT_FALSE(program->process().Poll()) << "the program ended";
}

// A run in the window ends and its samples are not saved; the program is then killed outright or
// told to end (a logout): the next start offers them. Taken back, they are kept again until saved,
// so a second kill loses nothing either, and No keeps them for the start after.
class UnsavedRunTest : public DesktopFixture, public ::testing::WithParamInterface<int> {
 protected:
  std::vector<JournalEntry> Journals() const {
    return ListJournals(*session->ProgramEnvironment()["HOME"] + "/.local/state/quellaris");
  }
  std::string Listed() const {
    std::string text;
    for (const JournalEntry& e : Journals()) {
      text += "\n  " + e.path + ": pid " + std::to_string(e.header.pid) + ", " + std::to_string(e.samples) +
              " samples" + (e.error.empty() ? "" : ", " + e.error);
    }
    return text.empty() ? " none" : text;
  }
  // The journal list holds one journal, of `pid` (0: of an ended process), with `samples` samples.
  bool HoldsOne(pid_t pid, std::size_t samples) const {
    const auto listed = Journals();
    if (listed.size() != 1 || listed[0].samples != samples) return false;
    return pid == 0 ? listed[0].orphaned() : listed[0].header.pid == static_cast<std::uint32_t>(pid);
  }
  // Starts the program and answers its question about the unsaved run with `key`.
  void StartAndAnswer(const std::string& key) {
    ASSERT_NO_FATAL_FAILURE(StartProgram());
    const auto question = program->WaitForOtherWindow("^Recover measurement$");
    ASSERT_TRUE(question) << "the program asked nothing; journals:" << Listed();
    Keep(session->Shot(*question), "question-" + key);
    ASSERT_TRUE(session->Focus(*question));
    ASSERT_TRUE(session->Key({key}));
    ASSERT_TRUE(program->WaitForNoOtherWindow()) << "the question stayed";
  }
};

TEST_P(UnsavedRunTest, IsOfferedAtTheNextStart) {
  // 21 samples of a 200 kohm cell.
  WriteMethodSettings(dir, ShortMethod("2 s", 0.1L));
  ASSERT_TRUE(Simulator(dir, {"cell", "resistor", "200k"}));
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(session->Key({"r"}));
  ASSERT_TRUE(WaitUntil([&] { return ReadInstrument(dir).allHeldBy; }, kShowLimit)) << "the run did not start";
  ASSERT_TRUE(WaitUntil([&] { return !ReadInstrument(dir).anyHolder; }, seconds(120))) << "the run did not end";
  ASSERT_TRUE(WaitUntil([&] { return HoldsOne(program->pid(), 21); }, kShowLimit))
      << "the run's samples are not kept; journals:" << Listed();

  program->process().Signal(GetParam());
  const auto status = program->process().WaitFor(seconds(60));
  ASSERT_TRUE(status) << "the program did not end";
  if (GetParam() == SIGKILL) {
    EXPECT_EQ(status->signal, SIGKILL);
  } else {
    EXPECT_EQ(*status, (ChildStatus{0, 0})) << ReadWholeFile(dir.File("quellaris.err"));
  }
  ASSERT_TRUE(HoldsOne(0, 21)) << "journals:" << Listed();

  // Yes takes them back: the window's own journal holds them now, and a kill loses nothing.
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer("Return"));
  ASSERT_TRUE(WaitUntil([&] { return HoldsOne(program->pid(), 21); }, kShowLimit)) << "journals:" << Listed();
  program->process().Signal(SIGKILL);
  ASSERT_TRUE(program->process().WaitFor(seconds(60)));
  ASSERT_TRUE(HoldsOne(0, 21)) << "journals:" << Listed();

  // No keeps them for the next start.
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer("n"));
  EXPECT_TRUE(HoldsOne(0, 21)) << "journals:" << Listed();
  EXPECT_FALSE(program->process().Poll()) << "the program ended";
}

// A run that could not keep a journal (its folder was unusable then) measures on; a termination
// signal afterwards still leaves its samples for the next start, once the folder can be written.
TEST_F(UnsavedRunTest, WithoutARunJournalASignalStillKeepsThem) {
  WriteMethodSettings(dir, ShortMethod("2 s", 0.1L));
  ASSERT_TRUE(Simulator(dir, {"cell", "resistor", "200k"}));
  const std::string state = *session->ProgramEnvironment()["HOME"] + "/.local/state";
  std::filesystem::create_directories(std::filesystem::path(state).parent_path());
  WriteBytes(state, std::vector<std::uint8_t>{'x'});
  ASSERT_NO_FATAL_FAILURE(StartProgram());
  ASSERT_TRUE(session->Key({"r"}));
  ASSERT_TRUE(WaitUntil([&] { return ReadInstrument(dir).allHeldBy; }, kShowLimit)) << "the run did not start";
  ASSERT_TRUE(WaitUntil([&] { return !ReadInstrument(dir).anyHolder; }, seconds(120))) << "the run did not end";
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir.File("quellaris.err")).find("no journal") != std::string::npos; },
                        kShowLimit))
      << "the program did not say the run had no journal: " << ReadWholeFile(dir.File("quellaris.err"));

  std::filesystem::remove(state);
  program->process().Signal(SIGTERM);
  const auto status = program->process().WaitFor(seconds(60));
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, (ChildStatus{0, 0})) << ReadWholeFile(dir.File("quellaris.err"));
  ASSERT_TRUE(HoldsOne(0, 21)) << "journals:" << Listed() << "\nthe program said: "
                               << ReadWholeFile(dir.File("quellaris.err"));
  ASSERT_NO_FATAL_FAILURE(StartAndAnswer("Return"));
  EXPECT_TRUE(WaitUntil([&] { return HoldsOne(program->pid(), 21); }, kShowLimit)) << "journals:" << Listed();
}

INSTANTIATE_TEST_SUITE_P(Signals, UnsavedRunTest, ::testing::Values(SIGKILL, SIGTERM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

}  // namespace
}  // namespace quellaris::testing
