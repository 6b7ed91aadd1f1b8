// `quellaris run` whose journal hits a real limit: a file size limit (raised again mid-run, as room
// freed on a disk) and, for root, a tiny tmpfs that fills up. What the run says and what it kept.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "files/experiment_file.h"
#include "measure/run_journal.h"
#include "support/child_process.h"
#include "support/file_size_limit.h"
#include "support/run_outcome.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ChildStatus;
using testing::ReadWholeFile;
using testing::WaitUntil;

constexpr auto kLimit = 120s;
constexpr std::size_t kRecordsThatFit = 300;
// The journal's header, 300 records and ten bytes of the next one.
constexpr rlim_t kFileLimit = kJournalHeaderSize + kRecordsThatFit * kJournalRecordSize + 10;

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// 3001 samples in 6 s: long enough to see the journal fail and give it room again while it runs.
const std::vector<std::string> kRun = {"run", "--out", "run.qls", "--period-ms", "2", "--time-max", "6 s"};

class JournalDiskProcessTest : public ::testing::Test {
 protected:
  JournalDiskProcessTest() { std::filesystem::create_directory(dir_.File("instrument")); }

  ChildOptions Options(const std::string& name, const std::string& state) const {
    ChildOptions options;
    options.directory = dir_.path();
    options.env["QUELLARIS_INSTRUMENT_DIR"] = dir_.File("instrument");
    options.env["HOME"] = dir_.path();
    options.env["XDG_STATE_HOME"] = state;
    options.stdoutPath = dir_.File(name + ".out");
    options.stderrPath = dir_.File(name + ".err");
    return options;
  }
  std::string Out(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".out")); }
  std::string Err(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".err")); }

  testing::TempDir dir_;
};

// The limit holds for good: the experiment cannot be written either, so the journal stays, and
// it holds exactly the records that fitted, none of them cut.
TEST_F(JournalDiskProcessTest, AFullJournalSaysHowMuchItKept) {
  std::optional<ChildProcess> run;
  {
    // The child takes the limit and the ignored SIGXFSZ with it; this process is limited only
    // while it starts the child.
    const testing::FileSizeLimit full(kFileLimit);
    run.emplace(QUELLARIS_BINARY, kRun, Options("run", dir_.File("state")));
  }
  const auto status = run->WaitFor(kLimit);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ChildStatus{1, 0})) << Err("run");
  const std::string err = Err("run");
  EXPECT_EQ(Count(err, "note: the run journal cannot be written: File too large (writing); the journal holds 300 of "), 1u)
      << err;
  EXPECT_EQ(Count(err, "written again"), 0u) << err;
  const std::vector<JournalEntry> kept = ListJournals(dir_.File("state/quellaris"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(err.find("note: the journal holds 300 of 3001 samples, kept in " + kept[0].path), std::string::npos) << err;
  EXPECT_NE(Out("run").find("journal: holds 300 of 3001 samples, failed 1 time (last: File too large (writing))"),
            std::string::npos)
      << Out("run");
  EXPECT_EQ(std::filesystem::file_size(kept[0].path), kJournalHeaderSize + kRecordsThatFit * kJournalRecordSize);

  ChildProcess recover(QUELLARIS_BINARY, {"recover", "recovered.qls"}, Options("recover", dir_.File("state")));
  ASSERT_EQ(recover.WaitFor(kLimit), (ChildStatus{0, 0})) << Err("recover");
  auto loaded = LoadExperiment(dir_.File("recovered.qls"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->points.count(), kRecordsThatFit);
}

// Room again while the run goes on: the journal catches up, says so once, and ends whole.
TEST_F(JournalDiskProcessTest, AJournalGivenRoomAgainCatchesUp) {
  std::optional<ChildProcess> run;
  {
    const testing::FileSizeLimit full(kFileLimit);
    run.emplace(QUELLARIS_BINARY, kRun, Options("run", dir_.File("state")));
  }
  ASSERT_TRUE(WaitUntil([&] { return run->Poll() || Err("run").find("cannot be written") != std::string::npos; }, kLimit));
  ASSERT_FALSE(run->Poll()) << "the run ended before its journal failed: " << Err("run");
  const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(run->pid(), RLIMIT_FSIZE, &room, nullptr), 0) << std::strerror(errno);
  const auto ended = run->WaitFor(kLimit);
  ASSERT_TRUE(ended && ended->exited()) << Err("run");
  ASSERT_TRUE(testing::EndedAs(ended->exitCode, Out("run"), 0)) << Err("run");
  const std::string err = Err("run");
  EXPECT_EQ(Count(err, "cannot be written"), 1u) << err;
  EXPECT_EQ(Count(err, "note: the run journal is written again after "), 1u) << err;
  EXPECT_NE(Out("run").find("journal: holds 3001 of 3001 samples, failed 1 time"), std::string::npos) << Out("run");
  auto loaded = LoadExperiment(dir_.File("run.qls"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->points.count(), 3001u);
  EXPECT_TRUE(ListJournals(dir_.File("state/quellaris")).empty());
}

// A real file system that fills up: a tmpfs of four pages, which only root may mount.
TEST_F(JournalDiskProcessTest, AJournalOnAFullFileSystem) {
  const std::string state = dir_.File("tiny");
  std::filesystem::create_directory(state);
  if (::geteuid() != 0 || ::mount("tmpfs", state.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k,mode=0700") != 0) {
    GTEST_SKIP() << "a tmpfs can be mounted only by root";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{state};
  ChildProcess run(QUELLARIS_BINARY, kRun, Options("run", state));
  const auto ended = run.WaitFor(kLimit);
  ASSERT_TRUE(ended && ended->exited()) << Err("run");
  ASSERT_TRUE(testing::EndedAs(ended->exitCode, Out("run"), 0)) << Err("run");
  const std::string err = Err("run");
  EXPECT_EQ(Count(err, "note: the run journal cannot be written: No space left on device (writing)"), 1u) << err;
  // The samples are saved, so the journal has served and goes, which frees the file system.
  const std::size_t fits = (16384 - kJournalHeaderSize) / kJournalRecordSize;
  EXPECT_NE(Out("run").find("journal: holds " + std::to_string(fits) + " of 3001 samples, failed 1 time (last: No space "
                            "left on device (writing))"),
            std::string::npos)
      << Out("run");
  auto loaded = LoadExperiment(dir_.File("run.qls"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->points.count(), 3001u);
}

}  // namespace
}  // namespace quellaris
