// Tests of the holders of the simulated instrument: a claim counts only while its process runs.
#include "instrument/simulated/sim_holder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "sim_state_test_support.h"

namespace quellaris {
namespace {

using testing::ForkChild;
using testing::WaitExit;

// A process number that no process has: far above the kernel's highest (2^22).
constexpr std::int64_t kUnusedPid = std::int64_t{1} << 30;


// Clock ticks since boot, for checking that a start time is one.
std::uint64_t UptimeTicks() {
  std::ifstream in("/proc/uptime");
  double seconds = 0;
  in >> seconds;
  return static_cast<std::uint64_t>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

TEST(SimHolderLiveness, ANameCountsOnlyWhileItsProcessRuns) {
  const SimHolder me = ThisProcessHolder("Quellaris GUI");
  ASSERT_EQ(me.pid, ::getpid());
  // The start time is a time since boot, not a neighbouring field of /proc/PID/stat.
  ASSERT_GT(me.startTime, 0u);
  ASSERT_LE(me.startTime, UptimeTicks() + 100);
  EXPECT_EQ(ThisProcessHolder(""), SimHolder{});

  const pid_t ended = ForkChild([] { return 0; });
  ASSERT_EQ(WaitExit(ended), 0);

  struct Case {
    const char* what;
    SimHolder holder;
    std::string live;
  };
  const Case cases[] = {
      {"free", {}, ""},
      {"free, with a leftover process number", {"", me.pid, me.startTime}, ""},
      {"another program placed by quellaris-sim", {"Other program", 0, 0}, "Other program"},
      {"this process", me, "Quellaris GUI"},
      {"this process, start time not known", {"Quellaris GUI", me.pid, 0}, "Quellaris GUI"},
      {"a later process with this number", {"Quellaris GUI", me.pid, me.startTime + 1}, ""},
      {"a process that has ended", {"Gone", ended, 0}, ""},
      {"a number no process has", {"Gone", kUnusedPid, 0}, ""},
      {"a number kill() would take for a process group", {"Group", -1, 0}, ""},
      {"a number too large for a process", {"Huge", std::int64_t{1} << 40, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LiveHolderName(c.holder), c.live) << c.what;
}

// ---- The directory ----------------------------------------------------------------------------

}  // namespace
}  // namespace quellaris
