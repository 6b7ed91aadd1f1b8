// The host side of a run on the Rodeostat: the run thread's CPU while the emulated board streams its
// samples over a real pseudo-terminal, beside a bare loop that only reads the same lines.
//
// Each benchmark starts `quellaris-sim rodeostat --link` in a process of its own (QUELLARIS_SIM in
// the environment names another build of it) and measures the thread that runs. The board's own
// process is not counted: on a real device that work is done by the board. `cpu_pct` is the thread's
// CPU time per second of the test (its planned length) as a share of one core; `cpu_us_per_sample`
// is the same per sample received; `cpu_ms` the thread's CPU time for one whole run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_scratch.h"
#include "instrument/rodeostat/rodeostat_driver.h"
#include "instrument/serial_link.h"
#include "measure/run_engine.h"

namespace quellaris {
namespace {

constexpr long double kVolts = 0.1L;

double ThreadCpuSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The emulated board on a link in a scratch folder, for as long as the object lives.
class Board {
 public:
  Board() : link_(scratch_.path() + "/rodeostat") {
    const char* other = std::getenv("QUELLARIS_SIM");
    const std::string binary = other != nullptr ? other : QUELLARIS_BENCH_SIM_BINARY;
    const std::string log = scratch_.path() + "/sim.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)
        ::_exit(126);
      ::execl(binary.c_str(), binary.c_str(), "rodeostat", "--link", link_.c_str(), "--cell", "dummy",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The link exists (and leads to the terminal) once the board serves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    while (pid_ > 0 && ::stat(link_.c_str(), &st) != 0) {
      const bool ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (ended || std::chrono::steady_clock::now() > deadline) {
        if (!ended) {
          ::kill(pid_, SIGTERM);
          ::waitpid(pid_, nullptr, 0);
        }
        std::fprintf(stderr, "the emulated Rodeostat (%s) did not start; see %s\n", binary.c_str(), log.c_str());
        std::exit(1);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Board() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::string& link() const { return link_; }

 private:
  ScratchDir scratch_;
  std::string link_;
  pid_t pid_ = -1;
};

class NoListener final : public RunListener {
 public:
  void OnSample(int, const DataPoint&) override {}
};

RunPlan PlanFor(unsigned periodMs, std::uint64_t testMs) {
  RunPlan plan;
  plan.period = *Real48::FromValue(static_cast<long double>(periodMs) / 1000.0L);
  plan.timeAxis.maximum = *Real48::FromValue(static_cast<long double>(testMs) / 1000.0L);
  plan.currentAxis.magnitude = *Real48::FromValue(1e-4L);
  plan.potentialSetpoint = *Real48::FromValue(kVolts);
  plan.electrodeCount = 3;
  return plan;
}

// Totals over the iterations, reported as means per iteration.
struct Tally {
  std::uint64_t testMs = 0;
  double cpu = 0, wall = 0, samples = 0, lost = 0;
  std::optional<double> late;  // only a run judges lateness
  void Report(benchmark::State& state) const {
    const double runs = static_cast<double>(state.iterations());
    const double runSeconds = static_cast<double>(testMs) / 1000.0 * runs;
    state.counters["cpu_pct"] = 100.0 * cpu / runSeconds;
    state.counters["cpu_ms"] = cpu / runs * 1e3;
    state.counters["cpu_us_per_sample"] = samples > 0 ? cpu / samples * 1e6 : 0;
    state.counters["wall_s"] = wall / runs;
    state.counters["samples"] = samples / runs;
    state.counters["lost"] = lost / runs;
    if (late) state.counters["late_over_P"] = *late / runs;
  }
};

// The whole run as `quellaris run` makes it on the device: open (with its listen for a test of
// another's), the ranges, period and test sent, the stream stored, stop, 0 V, release.
void BM_RodeostatRun(benchmark::State& state) {
  const auto periodMs = static_cast<unsigned>(state.range(0));
  const auto testMs = static_cast<std::uint64_t>(state.range(1));
  Board board;
  const std::string path = board.link();
  RodeostatPotentiostat rodeostat(path, [path]() -> Result<std::unique_ptr<LineLink>, InstrumentError> {
    auto opened = SerialLink::Open(path);
    if (!opened) return Failure(opened.error());
    return std::unique_ptr<LineLink>(std::move(*opened));
  });
  const RunPlan plan = PlanFor(periodMs, testMs);
  NoListener listener;
  std::atomic<bool> escape{false}, interrupt{false};
  Tally tally;
  tally.testMs = testMs;
  tally.late = 0;
  for (auto _ : state) {
    const double cpu0 = ThreadCpuSeconds();
    const double wall0 = WallSeconds();
    RunResult result = RunMeasurementCore(rodeostat, plan, listener, escape, interrupt);
    const double wall = WallSeconds() - wall0;
    tally.cpu += ThreadCpuSeconds() - cpu0;
    tally.wall += wall;
    state.SetIterationTime(wall);
    if (result.message != Message::None) {
      state.SkipWithError(("the run failed: " + result.detail).c_str());
      break;
    }
    tally.samples += result.quality.samples;
    tally.lost += result.quality.lostSamples;
    *tally.late += result.quality.lateSamples;
  }
  tally.Report(state);
}

// One command to the board and its reply line, read without parsing: the anchor sets its test up so.
bool Command(SerialLink& link, const std::string& json) {
  if (!link.Write(RodeostatFrame(json), 1000)) return false;
  const LineRead reply = link.ReadLine(1000);
  return reply.kind == LineRead::Kind::Line && reply.text.find("\"success\":true") != std::string::npos;
}

// The anchor: the same test on the same link, its lines read by SerialLink::ReadLine with the
// driver's wait and nothing else done with them, until the end marker. Only this loop is timed.
void BM_RodeostatReadLines(benchmark::State& state) {
  const auto periodMs = static_cast<unsigned>(state.range(0));
  const auto testMs = static_cast<std::uint64_t>(state.range(1));
  Board board;
  auto opened = SerialLink::Open(board.link());
  if (!opened) {
    state.SkipWithError(("cannot open the link: " + opened.error().detail).c_str());
    return;
  }
  SerialLink& link = **opened;
  const std::string setup[] = {
      R"({"command":"setVoltRange","voltRange":"1V"})",
      R"({"command":"setCurrRange","currRange":"100uA"})",
      R"({"command":"setSamplePeriod","samplePeriod":)" + std::to_string(periodMs) + "}",
      R"({"command":"setParam","test":"constant","param":{"quietValue":0.0,"quietTime":0,"value":0.1,"duration":)" +
          std::to_string(testMs) + "}}",
  };
  Tally tally;
  tally.testMs = testMs;
  for (auto _ : state) {
    for (const std::string& command : setup) {
      if (!Command(link, command)) {
        state.SkipWithError(("the board refused " + command).c_str());
        return;
      }
    }
    if (!link.Write(RodeostatFrame(R"({"command":"runTest","test":"constant"})"), 1000)) {
      state.SkipWithError("cannot start the test");
      return;
    }
    const double cpu0 = ThreadCpuSeconds();
    const double wall0 = WallSeconds();
    double lines = 0;
    // A board that falls silent ends the benchmark, as it ends a run.
    const double giveUp = wall0 + static_cast<double>(testMs) / 1000.0 + 5.0;
    for (;;) {
      const LineRead read = link.ReadLine(50);
      if (read.kind == LineRead::Kind::Timeout) {
        if (WallSeconds() < giveUp) continue;
        state.SkipWithError("the board's test did not end");
        return;
      }
      if (read.kind != LineRead::Kind::Line) {
        state.SkipWithError(("the link failed: " + read.text).c_str());
        return;
      }
      if (read.text == "{}") break;
      lines += 1;
    }
    const double wall = WallSeconds() - wall0;
    tally.cpu += ThreadCpuSeconds() - cpu0;
    tally.wall += wall;
    state.SetIterationTime(wall);
    // The runTest reply is one of the lines; the rest are samples.
    tally.samples += lines - 1;
    tally.lost += static_cast<double>(testMs / periodMs) - (lines - 1);
  }
  tally.Report(state);
}

// The arguments are the period and the test's length in ms: a 2 s test at 1 and 10 ms, three times
// over, and (for the run) one of a single 10 ms sample, which shows what a run costs apart from its
// samples: the open with its listen, the five commands that start the test, the stop and 0 V.
BENCHMARK(BM_RodeostatRun)
    ->Args({1, 2000})
    ->Args({10, 2000})
    ->Args({10, 10})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RodeostatReadLines)
    ->Args({1, 2000})
    ->Args({10, 2000})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quellaris
