#include "cli/run_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "files/experiment_file.h"
#include "instrument/simulated/state_store.h"
#include "measure/run_journal.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

// Each test works in a directory of its own (no settings or calibration file: the defaults, whose
// method runs 0 .. 100 s at 10 ms on -1 .. 1 uA and 100 mV) with an instrument of its own.
class RunCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const std::string instrumentDir = dir_.File("instrument");
    std::filesystem::create_directory(instrumentDir);
    ::setenv("QUELLARIS_INSTRUMENT_DIR", instrumentDir.c_str(), 1);
    // Each run keeps a journal while it goes on.
    ::setenv("XDG_STATE_HOME", dir_.File("state").c_str(), 1);
    auto opened = StateStore::OpenIn(instrumentDir);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(*opened);
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  int Run(std::vector<std::string> args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    out_.str("");
    err_.str("");
    return RunRunCommand(views, out_, err_, stop_);
  }

  testing::TempDir dir_;
  std::filesystem::path saved_;
  std::optional<StateStore> store_;
  std::ostringstream out_;
  std::ostringstream err_;
  RunStop stop_;
};

TEST_F(RunCommandTest, MeasuresAndSavesExperimentAndText) {
  ASSERT_EQ(Run({"--out", "run.qls", "--txt", "run.txt", "--time-max", "50 ms", "--electrodes", "3"}), 0)
      << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->points.count(), 6u);
  EXPECT_EQ(loaded->points[5].time.Value(), Real48::FromValue(5 * Real48::FromValue(0.01L)->Value())->Value());
  EXPECT_EQ(loaded->method.timeMaxText.view(), "50 ms");
  EXPECT_TRUE(std::regex_match(loaded->method.description[0].str(), std::regex(R"(\d{4}\.\d{2}\.\d{2})")));
  EXPECT_TRUE(std::regex_match(loaded->method.description[1].str(), std::regex(R"(\d{1,2}:\d{2}:\d{2})")));
  const auto text = testing::ReadBytes("run.txt");
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_NE(out_.str().find("samples: 6\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("conversions per sample: min "), std::string::npos);
  EXPECT_EQ(store_->Read().electrodes, 3);
  EXPECT_EQ(LiveHolderName(store_->Read().holders[0]), "");  // released
}

std::vector<std::string> Journals(const std::string& directory) {
  std::vector<std::string> paths;
  for (const JournalEntry& entry : ListJournals(directory)) paths.push_back(entry.path);
  return paths;
}

// The journal goes once what was asked for is written; when it could not be written, the journal
// keeps the samples and says where.
TEST_F(RunCommandTest, TheJournalGoesOnceTheSamplesAreWrittenAndStaysWhenTheyCannotBe) {
  const std::string journals = dir_.File("state/quellaris");
  ASSERT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms"}), 0) << err_.str();
  EXPECT_TRUE(Journals(journals).empty());
  EXPECT_EQ(err_.str(), "");

  ASSERT_EQ(Run({"--out", "missing/run.qls", "--time-max", "50 ms"}), 1) << err_.str();
  const std::vector<std::string> kept = Journals(journals);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(err_.str().find("the journal holds 6 of 6 samples, kept in " + kept[0]), std::string::npos) << err_.str();
  auto journal = ReadJournal(kept[0]);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->points.size(), 6u);
  EXPECT_EQ(journal->header.plannedSamples, 6u);
  EXPECT_EQ(journal->header.method.timeMaxText.view(), "50 ms");
}

// Without a place for the journal the run is still made, and the user is told.
TEST_F(RunCommandTest, ARunWithoutAJournalMeasuresOnAndSaysSo) {
  testing::WriteBytes(dir_.File("state"), std::vector<std::uint8_t>{'x'});  // a file where the directory would go
  ASSERT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms"}), 0) << err_.str();
  EXPECT_NE(err_.str().find("note: no run journal ("), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("); measuring on"), std::string::npos) << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->points.count(), 6u);
}

// The dummy cell's 0.2 uA at 100 mV is ten times the 10 nA range's full scale: every sample is
// overloaded, and the summary says how many.
TEST_F(RunCommandTest, SummaryCountsTheSamplesBeyondTheCurrentRange) {
  ASSERT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms", "--current-max", "10 nA"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("overloaded samples: 6 "), std::string::npos) << out_.str();
  ASSERT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms", "--current-max", "1 mA"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("overloaded samples: 0 "), std::string::npos) << out_.str();
}

// The summary says how the run thread was scheduled: asked for by default (granted or refused,
// whichever this machine allows), never with --realtime off.
TEST_F(RunCommandTest, SummarySaysWhetherRealTimeWasGranted) {
  ASSERT_EQ(Run({"--time-max", "20 ms", "--period-ms", "1", "--realtime", "on"}), 0) << err_.str();
  EXPECT_TRUE(std::regex_search(out_.str(), std::regex(R"(\nreal-time: (granted, SCHED_FIFO \d+, memory |refused \())")))
      << out_.str();
  ASSERT_EQ(Run({"--time-max", "20 ms", "--period-ms", "1", "--realtime", "off"}), 0) << err_.str();
  EXPECT_NE(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
  EXPECT_EQ(out_.str().find("sleeps: "), std::string::npos) << out_.str();
  // Without the option the environment decides; the option wins over it.
  {
    const testing::ScopedEnv off("QUELLARIS_REALTIME", "off");
    ASSERT_EQ(Run({"--time-max", "20 ms", "--period-ms", "1"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
    ASSERT_EQ(Run({"--time-max", "20 ms", "--period-ms", "1", "--realtime", "on"}), 0) << err_.str();
    EXPECT_EQ(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
  }
  {
    const testing::ScopedEnv unset("QUELLARIS_REALTIME", nullptr);
    ASSERT_EQ(Run({"--time-max", "20 ms", "--period-ms", "1"}), 0) << err_.str();
    EXPECT_EQ(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
  }
}

struct BadArgs {
  std::vector<std::string> args;
  int status;
  const char* message;
};
void PrintTo(const BadArgs& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class RunCommandRefusalTest : public RunCommandTest, public ::testing::WithParamInterface<BadArgs> {};

TEST_P(RunCommandRefusalTest, RefusesWithOneLineAndMeasuresNothing) {
  std::vector<std::string> args = {"--out", "run.qls"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  EXPECT_EQ(Run(args), GetParam().status);
  const std::string err = err_.str();
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(std::filesystem::exists("run.qls"));
  EXPECT_FALSE(store_->Read().connected);
}

const BadArgs kBadArgs[] = {
    {{"--time-max", "abc"}, 2, "Invalid value of time"},
    {{"--time-min", "60 s", "--time-max", "1 min"}, 2, "Invalid value of time"},  // equal after scaling
    {{"--current-max", "1 V"}, 2, "Invalid value of current"},
    {{"--potential", "20 V"}, 2, "Invalid value of potential"},
    {{"--period-ms", "0"}, 2, "Invalid value of period"},
    {{"--period-ms", "-5"}, 2, "Invalid value of period"},
    {{"--period-ms", "10 ms"}, 2, "Invalid value of period"},
    {{"--electrodes", "5"}, 2, "Electrode number error"},
    {{"--electrodes", "three"}, 2, "Electrode number error"},
    {{"--method", "1"}, 2, "--method takes 0..0"},
    {{"--colour", "red"}, 2, "unknown argument '--colour'"},
    {{"--txt"}, 2, "--txt needs a value"},
    {{"--out", "again.qls"}, 2, "--out given twice"},
    {{"--realtime", "yes"}, 2, "--realtime takes on or off"},
};
INSTANTIATE_TEST_SUITE_P(Overrides, RunCommandRefusalTest, ::testing::ValuesIn(kBadArgs));

TEST_F(RunCommandTest, ModuleHeldByAnotherProgramIsMessage2) {
  store_->Update([](SimulatorState& s) { s.holders[0] = SimHolder{"Other", 0, 0}; });
  EXPECT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms"}), 1);
  EXPECT_EQ(err_.str(), "quellaris: System is used by other program.\n");
  EXPECT_FALSE(std::filesystem::exists("run.qls"));
  EXPECT_EQ(store_->Read().holders[0].name, "Other");
}

// 20 ms at 1 us would be 20000 periods: a warning, then 16000 periods are measured.
TEST_F(RunCommandTest, TooManyPointsIsAWarningAndTheRunIsCapped) {
  EXPECT_EQ(Run({"--out", "run.qls", "--time-max", "20 ms", "--period-ms", "0.001"}), 0) << err_.str();
  EXPECT_NE(err_.str().find("warning: To many points (max 16000)"), std::string::npos) << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->points.count(), 16001u);
  EXPECT_NE(out_.str().find("variant: fast\n"), std::string::npos) << out_.str();
}

struct StopCase {
  int signal;
  const char* period;  // ms: one per variant
  const char* said;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.said << " at " << c.period << " ms"; }

class RunCommandStopTest : public RunCommandTest, public ::testing::WithParamInterface<StopCase> {};

// A stop asked for before the run began ends it before its first sample in every variant; what was
// measured (here nothing) is still saved, the summary names the signal, the instrument is released.
TEST_P(RunCommandStopTest, EndsTheRunSavesWhatWasMeasuredAndNamesTheSignal) {
  stop_.requested = true;
  stop_.signal = GetParam().signal;
  EXPECT_EQ(Run({"--out", "run.qls", "--txt", "run.txt", "--time-max", "100 s", "--period-ms", GetParam().period}), 0)
      << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->points.count(), 0u);
  EXPECT_TRUE(std::filesystem::exists("run.txt"));
  EXPECT_NE(out_.str().find(std::string("stopped: by ") + GetParam().said + "\n"), std::string::npos) << out_.str();
  EXPECT_EQ(out_.str().find("warning:"), std::string::npos) << out_.str();
  const SimulatorState after = store_->Read();
  EXPECT_EQ(after.dacOutput, 0);
  EXPECT_FALSE(after.connected);
  EXPECT_EQ(LiveHolderName(after.holders[1]), "");
}

const StopCase kStops[] = {
    {SIGINT, "20000", "Ctrl+C (SIGINT)"},
    {SIGTERM, "50", "SIGTERM"},
    {SIGHUP, "1", "SIGHUP"},
    {0, "1", "a stop request"},
};
INSTANTIATE_TEST_SUITE_P(Signals, RunCommandStopTest, ::testing::ValuesIn(kStops));

// A state directory that cannot be made refuses the run with the reason on the same line.
TEST_F(RunCommandTest, UnusableInstrumentDirectoryIsNamedBesideMessage1) {
  const std::string blocker = dir_.File("plain-file");
  testing::WriteBytes(blocker, std::vector<std::uint8_t>{'x'});
  // Below a regular file nothing can be made, by root neither.
  const std::string refused = blocker + "/instrument";
  ::setenv("QUELLARIS_INSTRUMENT_DIR", refused.c_str(), 1);
  EXPECT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms"}), 1);
  const std::string err = err_.str();
  EXPECT_EQ(err.rfind("quellaris: System not ready. (", 0), 0u) << err;
  EXPECT_NE(err.find(refused), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_FALSE(std::filesystem::exists("run.qls"));
}

struct ProgressCase {
  double elapsed;
  double planned;
  const char* line;
};
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.elapsed << " of " << c.planned; }

class ProgressLineTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLineTest, ShowsShareOfPlannedTime) {
  EXPECT_EQ(ProgressLine(GetParam().elapsed, GetParam().planned, 10), GetParam().line);
}

const ProgressCase kProgress[] = {
    {0, 10, "[..........]   0%  0.0 / 10.0 s"},
    {2.54, 10, "[##........]  25%  2.5 / 10.0 s"},
    {10, 10, "[##########] 100%  10.0 / 10.0 s"},
    {12, 10, "[##########] 100%  12.0 / 10.0 s"},  // a late end shows full, not more
    {0.3, 0, "[##########] 100%  0.3 / 0.0 s"},
};
INSTANTIATE_TEST_SUITE_P(Lines, ProgressLineTest, ::testing::ValuesIn(kProgress));

}  // namespace
}  // namespace quellaris
