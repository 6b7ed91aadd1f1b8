// How much of a killed run its journal loses when more real-time runs go on than there are CPUs.
//
// Starts `runs` processes of `quellaris run --realtime on` at a period of 1 ms, each with an
// instrument and a journal directory of its own, kills them all outright `kill_ms` after the last
// one began measuring, and reads each journal: a run's loss is the time from its start to the kill
// minus the time its journal's samples cover. The promise is at most the last second. Real time
// needs root (or a desktop's grant); without it the runs are normal threads and the figure says
// less. QUELLARIS_BINARY in the environment names another build of the program to measure.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "measure/run_journal.h"

namespace quellaris {
namespace {

double RealNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quellaris-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

pid_t StartRun(const std::string& binary, const std::string& dir) {
  std::filesystem::create_directories(dir + "/instrument");
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setenv("QUELLARIS_INSTRUMENT_DIR", (dir + "/instrument").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  ::setenv("HOME", dir.c_str(), 1);
  ::unsetenv("QUELLARIS_REALTIME");
  if (::chdir(dir.c_str()) != 0) ::_exit(126);
  std::freopen("/dev/null", "w", stdout);
  std::freopen("/dev/null", "w", stderr);
  ::execl(binary.c_str(), binary.c_str(), "run", "--out", "run.qls", "--realtime", "on", "--period-ms", "1",
          "--time-max", "15 s", static_cast<char*>(nullptr));
  ::_exit(127);
}

void BM_JournalLossUnderLoad(benchmark::State& state) {
  const int runs = static_cast<int>(state.range(0));
  const double killAfter = static_cast<double>(state.range(1)) / 1000.0;
  const char* other = std::getenv("QUELLARIS_BINARY");
  const std::string binary = other != nullptr ? other : QUELLARIS_BENCH_BINARY;
  for (auto _ : state) {
    Scratch scratch;
    std::vector<pid_t> pids;
    for (int i = 0; i < runs; ++i) pids.push_back(StartRun(binary, scratch.dir + "/run" + std::to_string(i)));
    // Every run has its journal (it measures from then on), or the measurement is off.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<JournalEntry> first(runs);
    for (int i = 0; i < runs; ++i) {
      const std::string journals = scratch.dir + "/run" + std::to_string(i) + "/state/quellaris";
      for (;;) {
        const auto listed = ListJournals(journals);
        if (listed.size() == 1 && listed[0].error.empty()) {
          first[i] = listed[0];
          break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
          state.SkipWithError("a run did not start its journal");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(killAfter));
    const double killed = RealNow();
    for (pid_t pid : pids) ::kill(pid, SIGKILL);
    for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);

    std::vector<double> losses;
    double sinceWriteMax = 0;
    for (int i = 0; i < runs; ++i) {
      auto journal = ReadJournal(first[i].path);
      if (!journal) continue;
      // The journal's last write before the kill: what a stalled writer shows, apart from a run
      // that began measuring late.
      struct stat st {};
      if (::stat(first[i].path.c_str(), &st) == 0) {
        const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9;
        sinceWriteMax = std::max(sinceWriteMax, killed - written);
      }
      const JournalHeader& h = journal->header;
      const double start = static_cast<double>(h.startSeconds) + h.startNanoseconds * 1e-9;
      const double covered =
          journal->points.empty() ? 0.0 : static_cast<double>(journal->points.back().time.Value());
      losses.push_back(killed - start - covered);
    }
    std::sort(losses.begin(), losses.end());
    double sum = 0;
    for (double loss : losses) sum += loss;
    state.counters["read"] = static_cast<double>(losses.size());
    state.counters["since_write_max_s"] = sinceWriteMax;
    state.counters["loss_max_s"] = losses.empty() ? 0 : losses.back();
    state.counters["loss_median_s"] = losses.empty() ? 0 : losses[losses.size() / 2];
    state.counters["loss_mean_s"] = losses.empty() ? 0 : sum / static_cast<double>(losses.size());
    state.counters["over_1s"] = static_cast<double>(std::count_if(losses.begin(), losses.end(), [](double l) { return l > 1.0; }));
  }
}
// 20 runs on a machine of 15 CPUs was the case that lost up to 2.6 s; 4 runs is the unloaded figure.
BENCHMARK(BM_JournalLossUnderLoad)->Args({4, 6000})->Args({20, 6000})->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quellaris
