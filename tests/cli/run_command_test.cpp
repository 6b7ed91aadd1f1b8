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
#include <thread>
#include <vector>

#include "cli/command_report.h"
#include "files/experiment_file.h"
#include "instrument/simulated/state_store.h"
#include "measure/run_journal.h"
#include "settings/settings_record.h"
#include "support/run_outcome.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::EndedAs;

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

  // A run whose timing is not what the test is about: `expected`, or 4 with the late samples shown.
  ::testing::AssertionResult Ended(std::vector<std::string> args, int expected) {
    const int status = Run(std::move(args));
    return EndedAs(status, out_.str(), expected);
  }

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
  ASSERT_TRUE(Ended({"--out", "run.qls", "--txt", "run.txt", "--time-max", "50 ms", "--electrodes", "3"}, 0))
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
  EXPECT_TRUE(out_.str().ends_with("\noutcome: complete and on time (exit 0)\n") ||
              out_.str().ends_with("\noutcome: samples late or missing (exit 4)\n"))
      << out_.str();
  EXPECT_EQ(store_->Read().electrodes, 3);
  EXPECT_EQ(LiveHolderName(store_->Read().holders[0]), "");  // released
}

std::vector<std::string> Journals(const std::string& directory) {
  std::vector<std::string> paths;
  for (const JournalEntry& entry : ListJournals(directory)) paths.push_back(entry.path);
  return paths;
}

// The journal goes once what was asked for is written; when it could not be written (the target,
// checked before the run, became a folder during it), the journal keeps the samples and says where.
TEST_F(RunCommandTest, TheJournalGoesOnceTheSamplesAreWrittenAndStaysWhenTheyCannotBe) {
  const std::string journals = dir_.File("state/quellaris");
  ASSERT_TRUE(Ended({"--out", "run.qls", "--time-max", "50 ms"}, 0)) << err_.str();
  EXPECT_TRUE(Journals(journals).empty());
  EXPECT_EQ(err_.str(), "");

  int status = -1;
  std::thread run([&] { status = Run({"--out", "taken.qls", "--time-max", "100 s", "--period-ms", "100"}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Journals(journals).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::filesystem::create_directory("taken.qls");
  stop_.requested = true;
  run.join();
  EXPECT_EQ(status, 1) << err_.str();
  const std::vector<std::string> kept = Journals(journals);
  ASSERT_EQ(kept.size(), 1u);
  // However many samples the run took before it was stopped, the journal holds every one.
  const std::string said = err_.str();
  std::smatch held;
  ASSERT_TRUE(std::regex_search(said, held, std::regex(R"(the journal holds (\d+) of (\d+) samples, kept in (\S+);)")))
      << err_.str();
  EXPECT_EQ(held[1].str(), held[2].str()) << err_.str();
  EXPECT_EQ(held[3].str(), kept[0]);
  auto journal = ReadJournal(kept[0]);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(std::to_string(journal->points.size()), held[1].str());
  EXPECT_EQ(journal->header.plannedSamples, 1001u);
  EXPECT_EQ(journal->header.method.timeMaxText.view(), "100 s");
}

// Without a place for the journal the run is still made, and the user is told.
TEST_F(RunCommandTest, ARunWithoutAJournalMeasuresOnAndSaysSo) {
  testing::WriteBytes(dir_.File("state"), std::vector<std::uint8_t>{'x'});  // a file where the directory would go
  ASSERT_TRUE(Ended({"--out", "run.qls", "--time-max", "50 ms"}, 0)) << err_.str();
  EXPECT_NE(err_.str().find("note: no run journal ("), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("); measuring on"), std::string::npos) << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->points.count(), 6u);
}

// The dummy cell's 0.2 uA at 100 mV is ten times the 10 nA range's full scale: every sample is
// overloaded, and the summary says how many.
TEST_F(RunCommandTest, SummaryCountsTheSamplesBeyondTheCurrentRange) {
  ASSERT_TRUE(Ended({"--out", "run.qls", "--time-max", "50 ms", "--current-max", "10 nA"}, 0))
      << err_.str();
  EXPECT_NE(out_.str().find("overloaded samples: 6 "), std::string::npos) << out_.str();
  ASSERT_TRUE(Ended({"--out", "run.qls", "--overwrite", "--time-max", "50 ms", "--current-max", "1 mA"}, 0))
      << err_.str();
  EXPECT_NE(out_.str().find("overloaded samples: 0 "), std::string::npos) << out_.str();
}

// The summary says how the run thread was scheduled: asked for by default (granted or refused,
// whichever this machine allows), never with --realtime off.
TEST_F(RunCommandTest, SummarySaysWhetherRealTimeWasGranted) {
  const auto run = [this](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--txt", "run.txt", "--overwrite", "--time-max", "20 ms", "--period-ms", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Ended(args, 0);
  };
  ASSERT_TRUE(run({"--realtime", "on"})) << err_.str();
  EXPECT_TRUE(std::regex_search(out_.str(), std::regex(R"(\nreal-time: (granted, SCHED_FIFO \d+, memory |refused \())")))
      << out_.str();
  ASSERT_TRUE(run({"--realtime", "off"})) << err_.str();
  EXPECT_NE(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
  EXPECT_EQ(out_.str().find("sleeps: "), std::string::npos) << out_.str();
  // Without the option the environment decides; the option wins over it.
  {
    const testing::ScopedEnv off("QUELLARIS_REALTIME", "off");
    ASSERT_TRUE(run({})) << err_.str();
    EXPECT_NE(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
    ASSERT_TRUE(run({"--realtime", "on"})) << err_.str();
    EXPECT_EQ(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
  }
  {
    const testing::ScopedEnv unset("QUELLARIS_REALTIME", nullptr);
    ASSERT_TRUE(run({})) << err_.str();
    EXPECT_EQ(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
  }
  // A value that is not understood is said, and the run keeps normal scheduling.
  {
    const testing::ScopedEnv bogus("QUELLARIS_REALTIME", "bogus");
    ASSERT_TRUE(run({})) << err_.str();
    EXPECT_EQ(err_.str(),
              "quellaris: warning: QUELLARIS_REALTIME=bogus is not understood (on or off): runs keep normal "
              "scheduling\n");
    EXPECT_NE(out_.str().find("\nreal-time: off\n"), std::string::npos) << out_.str();
    ASSERT_TRUE(run({"--realtime", "off"})) << err_.str();
    EXPECT_EQ(err_.str(), "");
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
    {{"--overwrite", "--overwrite"}, 2, "--overwrite given twice"},
    // A negative maximum would measure nothing, as 0 .. 0 s would.
    {{"--time-max", "-1 s"}, 2, "Invalid value of time (0 .. -1 s: a run needs a maximum of 0 or more)"},
    {{"--time-max", "0 s"}, 2, "Invalid value of time (0 .. 0 s)"},
    {{"--time-max", "1"}, 2, "Invalid value of time (0 .. 1: the maximum needs a unit, e.g. 1 s)"},
    {{"--current-max", " 2 "}, 2, "Invalid value of current (-1 ..  2 : the maximum needs a unit, e.g. 2 uA)"},
    {{"--potential", "100"}, 2, "Invalid value of potential (100: the potential needs a unit, e.g. 100 mV)"},
    // Periods the run cannot keep.
    {{"--period-ms", "0.0001", "--time-max", "0.05 s"}, 2,
     "Invalid value of period (0.0001 ms: shorter than 0.1 ms, the shortest period a run keeps)"},
    {{"--period-ms", "0.099"}, 2, "Invalid value of period (0.099 ms: shorter than 0.1 ms"},
    {{"--period-ms", " "}, 2, "Invalid value of period"},
};
INSTANTIATE_TEST_SUITE_P(Overrides, RunCommandRefusalTest, ::testing::ValuesIn(kBadArgs));

// Samples that would go nowhere are refused before the instrument is touched.
TEST_F(RunCommandTest, NeedsSomewhereToKeepTheSamples) {
  EXPECT_EQ(Run({"--time-max", "50 ms"}), kExitUsage);
  EXPECT_EQ(err_.str(),
            "quellaris: run: --out FILE.qls or --txt FILE.txt is needed (or both): nothing would keep the samples "
            "(see quellaris run --help)\n");
  EXPECT_TRUE(Journals(dir_.File("state/quellaris")).empty());
  EXPECT_EQ(LiveHolderName(store_->Read().holders[0]), "");
  EXPECT_FALSE(store_->Read().connected);
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* said;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RunOutputTest : public RunCommandTest, public ::testing::WithParamInterface<OutputCase> {};

// Where the samples go is checked before the run: nothing is measured for an output that cannot
// take them, and an existing file is kept unless --overwrite replaces it.
TEST_P(RunOutputTest, RefusedBeforeMeasuring) {
  std::filesystem::create_directory("folder");
  testing::WriteBytes("old.qls", std::vector<std::uint8_t>{'o', 'l', 'd'});
  std::vector<std::string> args = GetParam().args;
  args.insert(args.end(), {"--time-max", "50 ms"});
  EXPECT_EQ(Run(args), GetParam().status);
  EXPECT_NE(err_.str().find(GetParam().said), std::string::npos) << err_.str();
  EXPECT_TRUE(Journals(dir_.File("state/quellaris")).empty()) << "a run was made";
  EXPECT_EQ(testing::ReadBytes("old.qls"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(store_->Read().connected);
}

const OutputCase kOutputs[] = {
    {"missing_folder", {"--out", "missing/run.qls"}, 1, "missing/run.qls"},
    {"a_folder", {"--out", "folder"}, 1, "folder"},
    {"txt_in_missing_folder", {"--out", "run.qls", "--txt", "missing/run.txt"}, 1, "missing/run.txt"},
    {"existing_experiment", {"--out", "old.qls"}, 1, "old.qls exists; --overwrite replaces it"},
    {"existing_text", {"--txt", "old.qls"}, 1, "old.qls exists; --overwrite replaces it"},
    {"empty_name", {"--txt", ""}, 1, "an empty name is no file to write"},
    {"same_file_twice", {"--out", "new.qls", "--txt", "./new.qls"}, 2, "--out and --txt name the same file"},
};
INSTANTIATE_TEST_SUITE_P(Targets, RunOutputTest, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunCommandTest, OverwriteReplacesAnExistingExperiment) {
  testing::WriteBytes("old.qls", std::vector<std::uint8_t>{'o', 'l', 'd'});
  ASSERT_TRUE(Ended({"--out", "old.qls", "--overwrite", "--time-max", "50 ms"}, 0)) << err_.str();
  auto loaded = LoadExperiment("old.qls");
  ASSERT_TRUE(loaded) << loaded.error().Text();
  EXPECT_EQ(loaded->points.count(), 6u);
}

// Blanks around a typed number are taken on either side; a micro sign is stored as "u".
TEST_F(RunCommandTest, TakesBlanksAroundNumbersAndAMicroSign) {
  for (const char* period : {" 10", "10 ", " 10 "}) {
    ASSERT_TRUE(Ended({"--out", "run.qls", "--overwrite", "--time-max", "50 ms", "--period-ms", period,
                             "--electrodes", " 3 "}, 0))
        << "'" << period << "': " << err_.str();
    auto loaded = LoadExperiment("run.qls");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->points.count(), 6u) << period;
  }
  ASSERT_TRUE(Ended({"--out", "run.qls", "--overwrite", "--time-max", "50 ms", "--current-max", "10 \xC2\xB5" "A"}, 0))
      << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->method.currentMaxText.view(), "10 uA");
}

// A settings file whose period the run cannot keep is the file's fault.
TEST_F(RunCommandTest, APeriodTooShortInTheSettingsIsRefused) {
  SettingsRecord rec = SettingsRecord::Defaults();
  rec.methods[0].period = *Real48::FromValue(0.00001L);
  testing::WriteBytes("quellari.ini", rec.Encode());
  EXPECT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms"}), kExitFailure);
  EXPECT_EQ(err_.str(),
            "quellaris: Invalid value of period (0.01 ms: shorter than 0.1 ms, the shortest period a run keeps)\n");
  EXPECT_FALSE(std::filesystem::exists("run.qls"));
}

TEST_F(RunCommandTest, ModuleHeldByAnotherProgramIsMessage2) {
  store_->Update([](SimulatorState& s) { s.holders[0] = SimHolder{"Other", 0, 0}; });
  EXPECT_EQ(Run({"--out", "run.qls", "--time-max", "50 ms"}), 1);
  EXPECT_EQ(err_.str(), "quellaris: System is used by other program. (the ADC module is held by Other)\n");
  EXPECT_FALSE(std::filesystem::exists("run.qls"));
  EXPECT_EQ(store_->Read().holders[0].name, "Other");
}

// 2 s at 0.1 ms would be 20000 periods: a warning, then 16000 periods are measured; the summary and
// the exit status say that the run stopped at the limit, before the end of its axis.
TEST_F(RunCommandTest, TooManyPointsIsAWarningAndTheRunIsCapped) {
  EXPECT_TRUE(Ended({"--out", "run.qls", "--time-max", "2 s", "--period-ms", "0.1"}, kExitStopped))
      << err_.str();
  EXPECT_NE(err_.str().find("warning: To many points (max 16000) (the run stops at sample 16000: 1.6 s of 2 s)"),
            std::string::npos)
      << err_.str();
  auto loaded = LoadExperiment("run.qls");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->points.count(), 16001u);
  EXPECT_NE(out_.str().find("variant: fast\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("\nstopped: at the 16000-sample limit, 1.6 s of 2 s\n"), std::string::npos) << out_.str();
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
  EXPECT_EQ(Run({"--out", "run.qls", "--txt", "run.txt", "--time-max", "100 s", "--period-ms", GetParam().period}),
            kExitStopped)
      << err_.str();
  EXPECT_TRUE(out_.str().ends_with("\noutcome: stopped early (exit 3)\n")) << out_.str();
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
