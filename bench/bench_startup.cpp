// Whole-process time of the commands that draw nothing, each beside its plain-tool anchor, the
// two started in turn in the same iteration so that both meet the same machine.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "bench_scratch.h"
#include "files/experiment_file.h"

extern char** environ;

namespace quellaris {
namespace {

// A run of 160 s at 10 ms, as bench_files has it.
std::string FullRunFile(const std::string& dir) {
  PointCollection points;
  for (int k = 0; k < 16001; ++k) {
    const long double t = k * 0.01L;
    points.Insert({*Real48::FromValue(t), *Real48::FromValue(2e-7L + 8e-7L / std::sqrt(t + 0.01L))});
  }
  const std::string path = dir + "/run.qls";
  if (!SaveExperiment(path, points, MethodRecord::Defaults()).ok()) std::abort();
  return path;
}

struct Scratch {
  ScratchDir scratch;
  std::string file = FullRunFile(scratch.path());
};
Scratch& Shared() {
  static Scratch s;
  return s;
}

// Starts the program with its output to /dev/null unless it writes a file, waits for it; seconds.
double Run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The command and its anchor alternate; the time reported is the command's, the counters give
// both (min and median, milliseconds) and their ratios.
void Alternate(benchmark::State& state, const std::vector<std::string>& command, const std::vector<std::string>& anchor) {
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    const double t = Run(command);
    theirs.push_back(Run(anchor));
    ours.push_back(t);
    state.SetIterationTime(t);
  }
  const double oursMin = *std::min_element(ours.begin(), ours.end());
  const double theirsMin = *std::min_element(theirs.begin(), theirs.end());
  state.counters["min_ms"] = 1e3 * oursMin;
  state.counters["median_ms"] = 1e3 * Median(ours);
  state.counters["anchor_min_ms"] = 1e3 * theirsMin;
  state.counters["anchor_median_ms"] = 1e3 * Median(theirs);
  state.counters["ratio_min"] = oursMin / theirsMin;
  state.counters["ratio_median"] = Median(ours) / Median(theirs);
}

const std::string kProgram = QUELLARIS_BENCH_BINARY;

void BM_InfoBesideWc(benchmark::State& state) {
  Alternate(state, {kProgram, "info", Shared().file}, {"/usr/bin/wc", "-l", Shared().file});
}
BENCHMARK(BM_InfoBesideWc)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ExportBesideACReader(benchmark::State& state) {
  const std::string out = Shared().scratch.path() + "/out.txt";
  const std::string anchorOut = Shared().scratch.path() + "/anchor.txt";
  Alternate(state, {kProgram, "export", Shared().file, out}, {QUELLARIS_BENCH_ANCHOR_READER, Shared().file, anchorOut});
}
BENCHMARK(BM_ExportBesideACReader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_AnalyzeBesideACReader(benchmark::State& state) {
  const std::string anchorOut = Shared().scratch.path() + "/anchor.txt";
  Alternate(state, {kProgram, "analyze", Shared().file, "cottrell"},
            {QUELLARIS_BENCH_ANCHOR_READER, Shared().file, anchorOut});
}
BENCHMARK(BM_AnalyzeBesideACReader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_VersionBesideTrue(benchmark::State& state) {
  Alternate(state, {kProgram, "--version"}, {"/bin/true"});
}
BENCHMARK(BM_VersionBesideTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

#ifdef QUELLARIS_BENCH_WINDOW_BINARY
// The same commands in the window program, which links Qt's GUI and printing: what every command
// cost while there was one program for all.
void BM_InfoInTheWindowProgram(benchmark::State& state) {
  Alternate(state, {QUELLARIS_BENCH_WINDOW_BINARY, "info", Shared().file}, {"/usr/bin/wc", "-l", Shared().file});
}
BENCHMARK(BM_InfoInTheWindowProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ExportInTheWindowProgram(benchmark::State& state) {
  const std::string out = Shared().scratch.path() + "/out.txt";
  const std::string anchorOut = Shared().scratch.path() + "/anchor.txt";
  Alternate(state, {QUELLARIS_BENCH_WINDOW_BINARY, "export", Shared().file, out},
            {QUELLARIS_BENCH_ANCHOR_READER, Shared().file, anchorOut});
}
BENCHMARK(BM_ExportInTheWindowProgram)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
#endif

}  // namespace
}  // namespace quellaris
