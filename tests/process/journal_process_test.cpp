// `quellaris run` killed outright at some moment of its run, then `quellaris recover`: what the
// journal kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/experiment_file.h"
#include "measure/parameter_rules.h"
#include "measure/run_journal.h"
#include "support/child_process.h"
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

// Generous: the program starts under AddressSanitizer on a loaded machine.
constexpr auto kStartLimit = 60s;

double RealNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class JournalProcessTest : public ::testing::TestWithParam<double> {
 protected:
  JournalProcessTest() { std::filesystem::create_directory(dir_.File("instrument")); }

  ChildOptions Options(const std::string& name) const {
    ChildOptions options;
    options.directory = dir_.path();
    options.env["QUELLARIS_INSTRUMENT_DIR"] = dir_.File("instrument");
    options.env["HOME"] = dir_.path();
    options.env["XDG_STATE_HOME"] = dir_.File("state");
    options.stdoutPath = dir_.File(name + ".out");
    options.stderrPath = dir_.File(name + ".err");
    return options;
  }
  std::string Err(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".err")); }
  std::string Out(const std::string& name) const { return ReadWholeFile(dir_.File(name + ".out")); }
  std::string Journals() const { return dir_.File("state/quellaris"); }

  std::optional<ChildStatus> Finish(const std::vector<std::string>& args, const std::string& name) {
    ChildProcess child(QUELLARIS_BINARY, args, Options(name));
    return child.WaitFor(kStartLimit);
  }

  testing::TempDir dir_;
};

// Killed at any moment, the run keeps in its journal every sample measured up to a second before,
// with the times and values the run stores, and a second run does not touch it.
TEST_P(JournalProcessTest, AKilledRunKeepsAllButItsLastSecond) {
  const Real48 period = *PeriodFromMillisecondsText("1");
  ChildProcess run(QUELLARIS_BINARY, {"run", "--out", "run.qls", "--period-ms", "1", "--time-max", "10 s"},
                   Options("run"));
  // The journal's header is written once the run has the instrument, just before it measures.
  std::vector<JournalEntry> listed;
  ASSERT_TRUE(WaitUntil(
      [&] {
        listed = ListJournals(Journals());
        return run.Poll().has_value() || (listed.size() == 1 && listed[0].error.empty());
      },
      kStartLimit));
  ASSERT_FALSE(run.Poll()) << Err("run");
  const std::string path = listed[0].path;
  const double start = static_cast<double>(listed[0].header.startSeconds) + listed[0].header.startNanoseconds * 1e-9;

  std::mt19937 random(std::random_device{}());
  const double delay = GetParam() + std::uniform_real_distribution<double>(0.0, 0.05)(random);
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  // The header's time was taken before the run began, so this overstates the run's time a little:
  // the test asks for a few samples more, never fewer.
  const double elapsed = RealNow() - start;
  run.Signal(SIGKILL);
  ASSERT_EQ(run.Wait(), (ChildStatus{-1, SIGKILL}));

  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(Journals()), 0700u);
  const auto before = testing::ReadBytes(path);

  // A second run while the journal waits keeps a journal of its own and removes only that one.
  const std::optional<ChildStatus> secondRun =
      Finish({"run", "--out", "second.qls", "--period-ms", "10", "--time-max", "50 ms"}, "second");
  ASSERT_TRUE(secondRun && secondRun->exited() && testing::EndedAs(secondRun->exitCode, Out("second"), 0))
      << Err("second");
  EXPECT_EQ(testing::ReadBytes(path), before);
  ASSERT_EQ(ListJournals(Journals()).size(), 1u);

  ASSERT_EQ(Finish({"recover", "recovered.qls"}, "recover"), (ChildStatus{0, 0})) << Err("recover");
  auto loaded = LoadExperiment(dir_.File("recovered.qls"));
  ASSERT_TRUE(loaded) << loaded.error().Text();
  const std::size_t samples = loaded->points.count();
  // Sample i closes when the run's clock reaches i * P, so by `elapsed - 1` seconds at most
  // floor((elapsed - 1) / P) + 1 had been measured; the journal must hold at least that many.
  const double second = elapsed - 1.0;
  const std::size_t measured =
      second < 0 ? 0 : static_cast<std::size_t>(std::floor(second / static_cast<double>(period.Value()))) + 1;
  EXPECT_GE(samples, measured) << "killed " << elapsed << " s into the run";
  EXPECT_LE(samples, 10001u);
  for (std::size_t i = 0; i < samples; ++i) {
    const Real48 nominal = Real48::FromValueOrZero(static_cast<long double>(i) * period.Value());
    ASSERT_EQ(loaded->points[i].time, nominal) << "sample " << i;
    ASSERT_TRUE(std::isfinite(static_cast<double>(loaded->points[i].current.Value()))) << "sample " << i;
  }
  EXPECT_EQ(loaded->method.timeMaxText.view(), "10 s");
  EXPECT_EQ(loaded->method.period, period);
  // Kept until asked: then it goes.
  ASSERT_TRUE(std::filesystem::exists(path));
  ASSERT_EQ(Finish({"recover", "--discard"}, "discard"), (ChildStatus{0, 0})) << Err("discard");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// Kill moments spread over the first three seconds of a ten-second run at 1 ms.
INSTANTIATE_TEST_SUITE_P(Moments, JournalProcessTest,
                         ::testing::Values(0.2, 0.5, 0.8, 1.1, 1.4, 1.7, 2.0, 2.3, 2.6, 2.95));

}  // namespace
}  // namespace quellaris
