// Many real runs at once on one simulated instrument, with another program holding and releasing
// the DAC among them: the instrument is never shared and no claim is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "instrument/simulated/state_store.h"
#include "support/child_process.h"
#include "support/run_outcome.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using Clock = std::chrono::steady_clock;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ReadWholeFile;
using testing::ScopedEnv;

constexpr auto kAdc = static_cast<std::size_t>(SimModule::Adc);
constexpr auto kDac = static_cast<std::size_t>(SimModule::Dac);
constexpr auto kOmbr = static_cast<std::size_t>(SimModule::Ombr);

// Every run measures 0.2 s; a run that measured held the instrument at least this long.
constexpr const char* kTimeMax = "0.2 s";
constexpr double kShortestHoldSeconds = 0.2 * 0.95;
constexpr int kRunsAtOnce = 12;
constexpr const char* kOtherName = "Other";

// The faults seen by any thread of the test, with the first few kept in words.
class Faults {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (++count_ <= 20) words_ += what + "\n";
  }
  int count() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
  }
  std::string words() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return words_;
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  std::string words_;
};

// A run's claim as the state records it: the process and its start time.
using Claimant = std::pair<std::int64_t, std::uint64_t>;

bool IsOther(const SimHolder& holder) { return holder == SimHolder{kOtherName, 0, 0}; }

std::string Shown(const SimHolder& holder) {
  if (holder.name.empty()) return "free";
  return holder.name + " (pid " + std::to_string(holder.pid) + (LiveHolderName(holder).empty() ? ", ended)" : ")");
}

// Looks at the state again and again, under its lock, and checks at each look that ADC, DAC and OMBR
// are all free, all held by one live run (with a timer channel), or the DAC alone by the other
// program. It also notes over which looks each run held them: a run claims once, so a claim seen,
// then gone, then seen again was lost on the way.
class ClaimWatcher {
 public:
  struct Hold {
    Claimant claimant;
    Clock::time_point claimedAfter;  // the run's claim came after this
    Clock::time_point goneBefore;    // and was gone before this
  };

  ClaimWatcher(const StateStore& store, Faults& faults) : store_(store), faults_(faults) {}

  void Look() {
    const Clock::time_point before = Clock::now();
    auto state = store_.TryRead();
    const Clock::time_point after = Clock::now();
    if (!state) {
      faults_.Add("the state cannot be read: " + state.error());
      return;
    }
    ++looks_;
    const std::optional<Claimant> holder = Check(*state);
    for (auto it = open_.begin(); it != open_.end();) {
      if (holder && *holder == it->first) {
        ++it;
        continue;
      }
      holds_.push_back({it->first, it->second, after});
      gone_.insert(it->first);
      it = open_.erase(it);
    }
    if (holder && open_.count(*holder) == 0) {
      if (gone_.count(*holder) != 0) faults_.Add("pid " + std::to_string(holder->first) + " lost its claim and held again");
      open_.emplace(*holder, previousBefore_);
    }
    previousBefore_ = before;
  }

  // The holds still open at the end count as ending now.
  std::vector<Hold> Holds() {
    for (const auto& [claimant, claimedAfter] : open_) holds_.push_back({claimant, claimedAfter, Clock::now()});
    open_.clear();
    return holds_;
  }
  long looks() const { return looks_; }

 private:
  // The run that holds the modules, if one does; a fault for any other mixture.
  std::optional<Claimant> Check(const SimulatorState& s) {
    const SimHolder* modules[] = {&s.holders[kAdc], &s.holders[kDac], &s.holders[kOmbr]};
    std::optional<Claimant> run;
    bool mixed = false;
    int held = 0;
    for (const SimHolder* h : modules) {
      if (LiveHolderName(*h).empty()) continue;
      ++held;
      if (h->pid == 0) {
        mixed = mixed || h != modules[1] || !IsOther(*h);
        continue;
      }
      const Claimant claimant{h->pid, h->startTime};
      mixed = mixed || (run && *run != claimant);
      run = claimant;
    }
    bool otherHolds = IsOther(s.holders[kDac]);
    if (mixed || (run && (held != 3 || otherHolds)) || (otherHolds && held != 1)) {
      faults_.Add("ADC " + Shown(s.holders[kAdc]) + ", DAC " + Shown(s.holders[kDac]) + ", OMBR " +
                  Shown(s.holders[kOmbr]));
      return std::nullopt;
    }
    int channels = 0;
    for (const SimHolder& channel : s.timerChannels) {
      if (LiveHolderName(channel).empty()) continue;
      if (!run || Claimant{channel.pid, channel.startTime} != *run) {
        faults_.Add("timer channel held by " + Shown(channel) + " beside ADC " + Shown(s.holders[kAdc]));
      }
      ++channels;
    }
    if (run && channels != 1) faults_.Add(std::to_string(channels) + " timer channels held by pid " + std::to_string(run->first));
    return run;
  }

  const StateStore& store_;
  Faults& faults_;
  long looks_ = 0;
  Clock::time_point previousBefore_ = Clock::time_point::min();
  std::map<Claimant, Clock::time_point> open_;
  std::set<Claimant> gone_;
  std::vector<Hold> holds_;
};

struct Finished {
  testing::ChildStatus status;
  std::string out;
  std::string err;
};

Finished RunToEnd(const std::string& binary, const std::vector<std::string>& args, const std::string& directory) {
  ChildOptions options;
  options.directory = directory;
  options.env["XDG_STATE_HOME"] = directory + "/state";
  options.stdoutPath = directory + "/out";
  options.stderrPath = directory + "/err";
  ChildProcess child(binary, args, options);
  Finished finished;
  finished.status = child.WaitFor(std::chrono::seconds(60)).value_or(testing::ChildStatus{});
  finished.out = ReadWholeFile(options.stdoutPath);
  finished.err = ReadWholeFile(options.stderrPath);
  return finished;
}

TEST(Claims, RunsAndAnotherProgramNeverShareTheInstrumentAndLoseNoClaim) {
  testing::TempDir temp;
  const std::string instrumentDir = temp.File("instrument");
  auto opened = StateStore::OpenIn(instrumentDir);
  ASSERT_TRUE(opened) << opened.error();
  const StateStore store = *opened;
  ScopedEnv env("QUELLARIS_INSTRUMENT_DIR", instrumentDir);
  Faults faults;

  std::atomic<bool> stop{false};
  ClaimWatcher watcher(store, faults);
  std::thread watching([&] {
    while (!stop) {
      watcher.Look();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  // The other program: holds the DAC whenever it is free, makes sure nobody took it over, and
  // releases it again.
  std::atomic<int> otherHeld{0}, otherRefused{0};
  const std::string otherDir = temp.File("other");
  std::filesystem::create_directory(otherDir);
  std::thread other([&] {
    while (!stop) {
      const Finished hold = RunToEnd(QUELLARIS_SIM_BINARY, {"hold", "dac", kOtherName}, otherDir);
      if (hold.status.exitCode == 1 && hold.err.find("dac is held by") != std::string::npos) {
        ++otherRefused;
        continue;
      }
      if (hold.status.exitCode != 0) {
        faults.Add("quellaris-sim hold: exit " + std::to_string(hold.status.exitCode) + ", " + hold.err);
        continue;
      }
      ++otherHeld;
      const auto seen = store.TryRead();
      if (!seen || !IsOther(seen->holders[kDac])) {
        faults.Add("the other program's DAC was taken over: " + (seen ? Shown(seen->holders[kDac]) : seen.error()));
      }
      const Finished release = RunToEnd(QUELLARIS_SIM_BINARY, {"release", "dac"}, otherDir);
      if (release.status.exitCode != 0) faults.Add("quellaris-sim release: " + release.err);
    }
  });

  // Rounds of runs started together, until enough have measured and the other program has held
  // often enough; a slow machine (or a sanitizer build) just takes longer per round.
  std::map<pid_t, bool> measuredByPid;
  int measured = 0, refused = 0, rounds = 0;
  while (rounds < 2 || ((measured < 10 || otherHeld < 10) && rounds < 20)) {
    ++rounds;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    std::vector<std::string> dirs;
    for (int k = 0; k < kRunsAtOnce; ++k) {
      dirs.push_back(temp.File("run-" + std::to_string(rounds) + "-" + std::to_string(k)));
      std::filesystem::create_directory(dirs.back());
      ChildOptions options;
      options.directory = dirs.back();
      options.env["XDG_STATE_HOME"] = dirs.back() + "/state";
      options.stdoutPath = dirs.back() + "/out";
      options.stderrPath = dirs.back() + "/err";
      runs.push_back(std::make_unique<ChildProcess>(
          QUELLARIS_BINARY, std::vector<std::string>{"run", "--out", "run.qls", "--period-ms", "10", "--time-max", kTimeMax},
          options));
    }
    for (int k = 0; k < kRunsAtOnce; ++k) {
      const auto status = runs[k]->WaitFor(std::chrono::seconds(60));
      const std::string out = ReadWholeFile(dirs[k] + "/out"), err = ReadWholeFile(dirs[k] + "/err");
      if (status && testing::EndedAs(status->exitCode, out, 0) && out.find("samples: 21\n") != std::string::npos) {
        ++measured;
        measuredByPid[runs[k]->pid()] = true;
      } else if (status && status->exitCode == 1 && err.find("System is used by other program.") != std::string::npos) {
        ++refused;
      } else {
        faults.Add("run " + dirs[k] + ": " + (status ? "exit " + std::to_string(status->exitCode) : "still running") +
                   ", " + out + err);
      }
    }
  }
  stop = true;
  other.join();
  watching.join();

  // A run that measured held the instrument throughout: from its claim to its release at least the
  // time it measured. A hold seen to end sooner than that after the look before it began was lost.
  int seenHolding = 0;
  for (const ClaimWatcher::Hold& hold : watcher.Holds()) {
    if (measuredByPid.count(static_cast<pid_t>(hold.claimant.first)) == 0) continue;
    ++seenHolding;
    if (hold.claimedAfter == Clock::time_point::min()) continue;
    const double longest = std::chrono::duration<double>(hold.goneBefore - hold.claimedAfter).count();
    if (longest < kShortestHoldSeconds) {
      faults.Add("pid " + std::to_string(hold.claimant.first) + " measured but held the instrument at most " +
                 std::to_string(longest) + " s");
    }
  }

  const auto final = store.TryRead();
  ASSERT_TRUE(final) << final.error();
  for (const SimHolder& holder : final->holders) EXPECT_EQ(holder, SimHolder{}) << Shown(holder);
  for (const SimHolder& channel : final->timerChannels) EXPECT_EQ(channel, SimHolder{}) << Shown(channel);

  const std::string figures = std::to_string(rounds) + " rounds: " + std::to_string(measured) + " measured, " +
                              std::to_string(refused) + " refused, " + std::to_string(seenHolding) +
                              " holds of measuring runs seen; the other program held " + std::to_string(otherHeld) +
                              " times and was refused " + std::to_string(otherRefused) + " times; " +
                              std::to_string(watcher.looks()) + " looks";
  EXPECT_EQ(faults.count(), 0) << figures << "\n" << faults.words();
  EXPECT_GT(measured, 0) << figures;
  EXPECT_GT(otherHeld, 0) << figures;
  std::printf("%s\n", figures.c_str());
}

}  // namespace
}  // namespace quellaris
