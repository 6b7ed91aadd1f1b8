// How much memory a run locks and keeps resident: `quellaris run` and the window, with real time
// and without, read from the process's /proc status while it runs.
//
// Each benchmark starts the real program in a scratch folder of its own with the simulated
// instrument there, and reads /proc/PID/status every 5 ms while it runs: the largest VmLck (memory
// locked), VmRSS (resident) and VmSize (mapped) it saw. Without real time nothing is locked, so
// the same run without it is the resident size to compare with. The window is started in an X
// server of its own (Xvfb, as the desktop tests do), shown idle for a second, and given R to run
// its method. Real time needs root (or a desktop's grant); without it `vm_lck_mib` stays 0.
// QUELLARIS_BINARY in the environment names another build of the program to measure.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <thread>

#ifdef QUELLARIS_BENCH_WINDOW
#include "desktop_fixture.h"
#include "program_window.h"
#include "x_session.h"
#endif

namespace quellaris {
namespace {

using namespace std::chrono_literals;

std::string Binary() {
  const char* named = std::getenv("QUELLARIS_BINARY");
  return named != nullptr && *named != '\0' ? named : QUELLARIS_BENCH_BINARY;
}

// The largest of what a process's status said, in KiB.
struct Memory {
  long locked = 0;
  long resident = 0;
  long mapped = 0;
};

// A "Name:   value kB" line of /proc/PID/status; -1 when the process has no such line (it ended).
long StatusKib(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(name) + ":";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

void Sample(pid_t pid, Memory& seen) {
  seen.locked = std::max(seen.locked, StatusKib(pid, "VmLck"));
  seen.resident = std::max(seen.resident, StatusKib(pid, "VmRSS"));
  seen.mapped = std::max(seen.mapped, StatusKib(pid, "VmSize"));
}

double Mib(long kib) { return static_cast<double>(kib) / 1024.0; }

struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quellaris-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(dir + "/instrument");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// `quellaris run` of 3 s at 1 ms, with real time (1) or without (0).
void BM_RunMemory(benchmark::State& state) {
  const bool realtime = state.range(0) == 1;
  Memory seen;
  for (auto _ : state) {
    Scratch scratch;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("QUELLARIS_INSTRUMENT_DIR", (scratch.dir + "/instrument").c_str(), 1);
      ::setenv("XDG_STATE_HOME", (scratch.dir + "/state").c_str(), 1);
      ::setenv("HOME", scratch.dir.c_str(), 1);
      if (::chdir(scratch.dir.c_str()) != 0) ::_exit(126);
      std::freopen("out.txt", "w", stdout);
      std::freopen("err.txt", "w", stderr);
      const std::string binary = Binary();
      ::execl(binary.c_str(), binary.c_str(), "run", "--out", "run.qls", "--period-ms", "1", "--time-max", "3 s",
              "--realtime", realtime ? "on" : "off", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      Sample(pid, seen);
      std::this_thread::sleep_for(5ms);
    }
    // Late samples (exit 4) are what a run without real time has on a busy machine; its memory is
    // measured all the same.
    constexpr int kLateSamples = 4;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != kLateSamples)) {
      std::ifstream out(scratch.dir + "/out.txt");
      std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
      std::ifstream err(scratch.dir + "/err.txt");
      said.append((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      state.SkipWithError(("the run did not end well:\n" + said).c_str());
    }
  }
  state.counters["vm_lck_mib"] = Mib(seen.locked);
  state.counters["vm_rss_mib"] = Mib(seen.resident);
  state.counters["vm_size_mib"] = Mib(seen.mapped);
}
BENCHMARK(BM_RunMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

#ifdef QUELLARIS_BENCH_WINDOW
// The window idle for a second, then running a method of 3 s at 1 ms (R), with real time (1) or
// without (0): `idle_rss_mib` before R, the rest while it runs.
void BM_WindowMemory(benchmark::State& state) {
  const bool realtime = state.range(0) == 1;
  ::setenv("QUELLARIS_REALTIME", realtime ? "on" : "off", 1);
  Memory idle;
  Memory running;
  for (auto _ : state) {
    testing::TempDir dir;
    testing::XSession session(dir);
    if (!session.missing().empty() || !session.failure().empty()) {
      state.SkipWithError(("no X session: " + session.missing() + session.failure()).c_str());
      break;
    }
    testing::WriteMethodSettings(dir, testing::ShortMethod("3 s", 0.001L));
    testing::ProgramWindow program(session, dir, {}, Binary());
    if (!program.WaitShown()) {
      state.SkipWithError("the window did not show");
      break;
    }
    const auto idleUntil = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < idleUntil) {
      Sample(program.pid(), idle);
      std::this_thread::sleep_for(5ms);
    }
    (void)session.Key({"r"});
    // The run holds the instrument from its start to its end.
    (void)testing::WaitUntil([&] { return testing::ReadInstrument(dir).allHeldBy; }, 10s);
    while (testing::ReadInstrument(dir).allHeldBy) {
      Sample(program.pid(), running);
      std::this_thread::sleep_for(5ms);
    }
    program.process().Signal(SIGKILL);
    (void)program.process().Wait();
  }
  state.counters["idle_rss_mib"] = Mib(idle.resident);
  state.counters["vm_lck_mib"] = Mib(running.locked);
  state.counters["vm_rss_mib"] = Mib(running.resident);
  state.counters["vm_size_mib"] = Mib(running.mapped);
  state.counters["rss_over_idle"] = idle.resident > 0 ? static_cast<double>(running.resident) / static_cast<double>(idle.resident) : 0;
}
BENCHMARK(BM_WindowMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
#endif

}  // namespace
}  // namespace quellaris

BENCHMARK_MAIN();
