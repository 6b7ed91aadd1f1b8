// `quellaris recover`: listing, writing and removing the journals of runs that did not end.
#include "cli/recover_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "files/experiment_file.h"
#include "measure/run_journal.h"
#include "support/journal_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::JournalBytes;
using testing::JournalSamples;
using testing::OrphanHeader;

// Each test has its own state directory with journals of its own making.
class RecoverCommandTest : public ::testing::Test {
 protected:
  // Tests write journal files here directly, so the directory has to exist before the first one;
  // `state_` points the command's state home at the parent of `quellaris`.
  RecoverCommandTest() : state_("XDG_STATE_HOME", dir_.File("state")) {
    std::filesystem::create_directories(Journals());
  }
  std::string Journals() const { return dir_.File("state/quellaris"); }
  std::string Journal(const std::string& name) const { return Journals() + "/" + name; }

  // A journal whose run's process has ended, `samples` of `planned` in it.
  std::vector<DataPoint> Orphan(const std::string& name, std::size_t samples, std::int64_t start = 1700000000) {
    // The samples are returned so a test can compare them with what recover writes. `start` goes
    // into the header, and a larger value makes a newer run: 1700000500 is newer than 1700000000.
    const std::vector<DataPoint> points = JournalSamples(samples);
    testing::WriteJournalFile(Journal(name), JournalBytes(OrphanHeader(100, start), points));
    return points;
  }

  // Runs the command in-process and returns its exit status. Both streams are emptied first, so
  // `out_` and `err_` hold the output of the latest call only.
  int Recover(const std::vector<std::string>& args) {
    // The views borrow the strings in `args`, which must outlive the call.
    const std::vector<std::string_view> views(args.begin(), args.end());
    out_.str("");
    err_.str("");
    return RunRecoverCommand(views, out_, err_);
  }

  // Gives nullopt when the file does not load, so comparing the result with expected points fails
  // the test instead of reading a missing value. The points are copied because `loaded` ends with
  // this function.
  std::optional<std::vector<DataPoint>> Written(const std::string& path) {
    auto loaded = LoadExperiment(path);
    if (!loaded) return std::nullopt;
    return std::vector<DataPoint>(loaded->points.points().begin(), loaded->points.points().end());
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(Journal(name)); }

  // Must stay declared before `state_`: members are built in declaration order, and the
  // constructor uses `dir_` to make the value for `state_`.
  testing::TempDir dir_;
  testing::ScopedEnv state_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(RecoverCommandTest, WritesTheNewestOrphanAndKeepsItUnlessAskedToDiscard) {
  Orphan("old.journal", 3, 1700000000);
  const std::vector<DataPoint> newest = Orphan("new.journal", 5, 1700000500);
  const std::string out = dir_.File("out.qls");

  ASSERT_EQ(Recover({out}), 0) << err_.str();
  EXPECT_EQ(Written(out), newest);
  EXPECT_NE(out_.str().find("5 of 100 samples"), std::string::npos) << out_.str();
  EXPECT_TRUE(Exists("new.journal"));

  // The output file already exists from the call above, and recover is still expected to succeed.
  ASSERT_EQ(Recover({out, "--discard"}), 0) << err_.str();
  EXPECT_EQ(Written(out), newest);
  EXPECT_FALSE(Exists("new.journal"));
  // The next newest is the older one now.
  ASSERT_EQ(Recover({"--discard", out}), 0) << err_.str();
  // Three samples identify old.journal; the discarded one held five.
  EXPECT_EQ(Written(out)->size(), 3u);
  EXPECT_FALSE(Exists("old.journal"));

  // Both journals have been discarded by now, so there is nothing left to choose.
  EXPECT_EQ(Recover({out}), 1);
  EXPECT_NE(err_.str().find("no journal of an unfinished run"), std::string::npos) << err_.str();
}

TEST_F(RecoverCommandTest, ANamedJournalIsTakenByNameOrPathAndDiscardAloneWritesNothing) {
  const std::vector<DataPoint> chosen = Orphan("a.journal", 2, 1700000000);
  Orphan("b.journal", 4, 1700000900);
  // The older journal is named on purpose: without a name, b.journal would be chosen as the
  // newest. The bare name is looked up in the journal directory.
  ASSERT_EQ(Recover({dir_.File("a.qls"), "a.journal"}), 0) << err_.str();
  EXPECT_EQ(Written(dir_.File("a.qls")), chosen);
  // Here the journal is a full path and comes before the output, so the order of the two does not
  // matter.
  ASSERT_EQ(Recover({Journal("a.journal"), dir_.File("b.qls")}), 0) << err_.str();
  EXPECT_EQ(Written(dir_.File("b.qls")), chosen);

  ASSERT_EQ(Recover({"--discard", "a.journal"}), 0) << err_.str();
  EXPECT_FALSE(Exists("a.journal"));
  EXPECT_TRUE(Exists("b.journal"));
  // The bare name must not be mistaken for an output file in the current directory.
  EXPECT_FALSE(std::filesystem::exists("a.journal"));
}

TEST_F(RecoverCommandTest, ListsEveryJournalWithItsState) {
  Orphan("gone.journal", 3);
  JournalHeader mine = OrphanHeader(10, 1700001000);
  // The test's own pid together with its own start time makes the journal belong to a live
  // process, so it counts as running rather than orphaned.
  mine.pid = static_cast<std::uint32_t>(::getpid());
  mine.processStartTime = ThisProcessStartTime();
  testing::WriteJournalFile(Journal("mine.journal"), JournalBytes(mine, JournalSamples(1)));
  // These 900 equal bytes are no journal, yet the listing must show the file and still exit with
  // 0.
  testing::WriteBytes(Journal("bad.journal"), std::vector<std::uint8_t>(900, 1));
  ::chmod(Journal("bad.journal").c_str(), 0600);

  ASSERT_EQ(Recover({"--list"}), 0) << err_.str();
  const std::string list = out_.str();
  EXPECT_NE(list.find(Journal("gone.journal") + "  ended  "), std::string::npos) << list;
  EXPECT_NE(list.find("3 of 100 samples"), std::string::npos) << list;
  EXPECT_NE(list.find(Journal("mine.journal") + "  running  "), std::string::npos) << list;
  EXPECT_NE(list.find(Journal("bad.journal") + "  unreadable  "), std::string::npos) << list;
}

// A run that still goes on removes its own journal: recover neither writes it nor removes it.
TEST_F(RecoverCommandTest, LeavesARunningRunsJournalAlone) {
  JournalHeader mine = OrphanHeader(10);
  mine.pid = static_cast<std::uint32_t>(::getpid());
  mine.processStartTime = ThisProcessStartTime();
  testing::WriteJournalFile(Journal("mine.journal"), JournalBytes(mine, JournalSamples(1)));
  EXPECT_EQ(Recover({dir_.File("out.qls")}), 1);  // not an orphan: nothing to recover
  // Naming the journal passes over the search for orphans and reaches the refusal that the next
  // check looks for.
  EXPECT_EQ(Recover({dir_.File("out.qls"), "mine.journal", "--discard"}), 1);
  EXPECT_NE(err_.str().find("still goes on"), std::string::npos) << err_.str();
  EXPECT_TRUE(Exists("mine.journal"));
  // Covers both calls above, since they share one output path.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.qls")));
}

// A journal whose experiment cannot be written is kept, whatever --discard says.
TEST_F(RecoverCommandTest, AFailedWriteKeepsTheJournal) {
  Orphan("a.journal", 2);
  // The folder `missing` is never made, so the write fails; the journal may go only after a
  // successful write.
  EXPECT_EQ(Recover({dir_.File("missing/out.qls"), "--discard"}), 1);
  EXPECT_TRUE(Exists("a.journal"));
}

// The most samples an experiment holds come back whole; a journal that holds more is cut to that,
// and the output says how many were left out.
TEST_F(RecoverCommandTest, WritesNoMoreThanAnExperimentHolds) {
  // The first pass sits exactly on the limit of 16379 samples, the second one past it at 16380.
  for (const std::size_t records : {kJournalMostSamples, kJournalMostSamples + 1}) {
    const std::string name = std::to_string(records) + ".journal";
    const std::vector<DataPoint> points = JournalSamples(records);
    // The header plans 16001 samples, fewer than the journal holds, which shows that the planned
    // count does not cut the samples.
    testing::WriteJournalFile(Journal(name), JournalBytes(OrphanHeader(16001), points));
    const std::string out = dir_.File(std::to_string(records) + ".qls");
    ASSERT_EQ(Recover({out, name}), 0) << err_.str();
    const auto written = Written(out);
    ASSERT_TRUE(written) << records;
    // The earliest samples are kept, and the excess is dropped from the end.
    EXPECT_EQ(*written, std::vector<DataPoint>(points.begin(), points.begin() + kJournalMostSamples));
    EXPECT_NE(out_.str().find("16379 of 16001 samples"), std::string::npos) << out_.str();
    if (records == kJournalMostSamples) {
      // Exactly at the limit nothing is left out, so no note may appear.
      EXPECT_EQ(err_.str(), "");
    } else {
      EXPECT_EQ(err_.str(), "quellaris: note: 1 sample beyond the 16379 an experiment holds left out\n");
    }
  }
}

// A header that fails its check still gives its samples; what it no longer tells is said.
TEST_F(RecoverCommandTest, ADamagedHeaderStillGivesAnExperiment) {
  const std::vector<DataPoint> points = JournalSamples(9, 0.005L);
  std::vector<std::uint8_t> bytes = JournalBytes(OrphanHeader(100), points);
  // One flipped bit is enough to fail the header's check, while the samples after it stay intact.
  bytes[50] ^= 0x20;  // in the method's time axis
  testing::WriteJournalFile(Journal("damaged.journal"), bytes);
  const std::string out = dir_.File("out.qls");
  ASSERT_EQ(Recover({out}), 0) << err_.str();
  auto loaded = LoadExperiment(out);
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(std::vector<DataPoint>(loaded->points.points().begin(), loaded->points.points().end()), points);
  EXPECT_EQ(loaded->method.potentialText, MethodRecord::Defaults().potentialText);
  // The samples are 0.005 s apart, which gives the 5 ms period; the tolerance absorbs rounding in
  // the stored number.
  EXPECT_NEAR(static_cast<double>(loaded->method.period.Value()), 0.005, 1e-12);
  EXPECT_NE(out_.str().find("recovered: the measurement of an unknown date (the journal's header is damaged: the "
                            "method is unknown (the defaults stand in), the period of 5 ms is inferred from the "
                            "samples' times"),
            std::string::npos)
      << out_.str();
  // The planned 100 is lost with the header, so the number of samples found stands in for it.
  EXPECT_NE(out_.str().find("9 of 9 samples"), std::string::npos) << out_.str();
}

struct UsageCase {
  std::vector<std::string> args;
  int status;
  const char* said;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}
// The fixture already derives from `::testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class RecoverUsageTest : public RecoverCommandTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(RecoverUsageTest, SaysWhatIsWrong) {
  EXPECT_EQ(Recover(GetParam().args), GetParam().status);
  // Help goes to the output stream, complaints to the error stream, so the status decides which
  // one is searched.
  const std::string said = GetParam().status == 0 ? out_.str() : err_.str();
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
}
// Status 2 marks arguments that make no valid command, 1 a valid command that could not be carried
// out.
const UsageCase kUsages[] = {
    {{}, 2, "say where to write"},
    {{"--list", "out.qls"}, 2, "--list takes nothing else"},
    {{"a.qls", "b.qls"}, 2, "more than one output file"},
    {{"a.journal", "b.journal", "--discard"}, 2, "more than one journal"},
    {{"--force"}, 2, "unknown option '--force'"},
    {{"--help"}, 0, "quellaris recover --list"},
    {{"out.qls", "nowhere.journal"}, 1, "cannot open"},
};
// Each row runs as its own test with a fresh, empty journal directory, so nowhere.journal cannot
// exist.
INSTANTIATE_TEST_SUITE_P(Usage, RecoverUsageTest, ::testing::ValuesIn(kUsages));

}  // namespace
}  // namespace quellaris
