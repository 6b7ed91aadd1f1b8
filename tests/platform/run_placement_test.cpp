// The CPU a real-time run thread takes for itself: the choice, the kernel's texts it reads, and the undo.
#include "platform/run_placement.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quellaris {
namespace {

// A text for ParseCpuList and the CPU numbers it must give; a text it rejects and an empty one
// both give an empty vector, so a case can't tell them apart.
struct ListCase {
  const char* text;
  std::vector<int> cpus;  // empty: not readable (or empty)
};
// The quotes keep an empty or space-led text visible in a failure message.
void PrintTo(const ListCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// The result is sorted and free of duplicates: "8,1-2,2" gives 1, 2, 8. One bad item voids the
// whole list, so "1,,2" gives nothing rather than 1 and 2, as do a backward range and a number far
// too large.
const ListCase kLists[] = {
    {"0-3,8", {0, 1, 2, 3, 8}},
    {"5", {5}},
    {" 2-2\n", {2}},
    {"8,1-2,2", {1, 2, 8}},
    {"", {}},
    {"3-1", {}},
    {"1,,2", {}},
    {"1-", {}},
    {"x", {}},
    {"99999999", {}},
};

class CpuListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(CpuListTest, Reads) { EXPECT_EQ(ParseCpuList(GetParam().text), GetParam().cpus); }

INSTANTIATE_TEST_SUITE_P(Lists, CpuListTest, ::testing::ValuesIn(kLists));

TEST(DeviceInterruptsTest, SumsPerCpu) {
  const char* text =
      "           CPU0       CPU1       CPU2       CPU3\n"
      "  0:         40          0          0          0   IO-APIC   2-edge      timer\n"
      " 36:          0          0          7    2734309   PCI-MSIX-0000:00:02.0    1-edge      virtio1-req.0\n"
      " 41:          1          0          0         12   PCI-MSIX-0000:00:04.0    1-edge      virtio3-rx\n"
      "LOC:    4406449    4180849    4079115    3928125   Local timer interrupts\n"
      "ERR:          0\n";
  // CPU0 is 40 + 0 + 1 = 41 and CPU3 is 2734309 + 12 = 2734321. Only the numbered rows count: the
  // LOC row would otherwise swamp the device counts.
  EXPECT_EQ(ParseDeviceInterrupts(text), (std::vector<std::uint64_t>{41, 0, 7, 2734321}));
  // An offline CPU has no column; the ones after it keep their numbers.
  EXPECT_EQ(ParseDeviceInterrupts("  CPU0 CPU2\n 5: 3 4 edge\n"), (std::vector<std::uint64_t>{3, 0, 4}));
  EXPECT_TRUE(ParseDeviceInterrupts("").empty());
  // Without a CPU header no count can be given to a CPU, so the row below it is dropped.
  EXPECT_TRUE(ParseDeviceInterrupts("no header\n 5: 3\n").empty());
}

struct ChoiceCase {
  const char* name;
  std::vector<int> usable;
  std::vector<int> held;
  // Indexed by CPU number, not by position in `usable`; a CPU past the end ranks as quiet.
  std::vector<std::uint64_t> interrupts;
  // How many preferred CPUs to pass over, wrapping around.
  unsigned pick;
  // -1 when no CPU may be taken.
  int cpu;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

const std::vector<int> kEight = {0, 1, 2, 3, 4, 5, 6, 7};
// Among equally quiet CPUs the highest number wins. In "fewest_irqs" CPUs 1, 3, 4 and 6 have no
// interrupts, so 6 is chosen; holding 6 as well leaves 4. Pick 9 over eight equal CPUs wraps to 1,
// the second choice, 6. Three free CPUs suffice, but "two_spare" has only 1 and 3 left after the
// held one and gets none.
const ChoiceCase kChoices[] = {
    {"all_quiet", kEight, {}, {}, 0, 7},
    {"held", kEight, {7, 6}, {}, 0, 5},
    {"fewest_irqs", kEight, {}, {5, 0, 9, 0, 0, 3, 0, 900}, 0, 6},
    {"held_and_busy", kEight, {6}, {5, 0, 9, 0, 0, 3, 0, 900}, 0, 4},
    {"later_pick", kEight, {}, {}, 2, 5},
    {"pick_wraps", kEight, {}, {}, 9, 6},
    {"short_irq_list", {2, 9, 10}, {}, {0, 0, 4}, 0, 10},
    {"usable_only", {1, 3, 4}, {}, {}, 0, 4},
    {"two_spare", {1, 3, 4}, {4}, {}, 0, -1},
    {"too_few", {0, 1}, {}, {}, 0, -1},
};

class ChooseRunCpuTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseRunCpuTest, Chooses) {
  const ChoiceCase& c = GetParam();
  EXPECT_EQ(ChooseRunCpu(c.usable, c.held, c.interrupts, c.pick), c.cpu);
}

// The case names become part of the test names, where gtest takes only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Choices, ChooseRunCpuTest, ::testing::ValuesIn(kChoices),
                         [](const auto& info) { return std::string(info.param.name); });

// A `tid` of 0 means the calling thread, so another thread's mask needs its real id.
cpu_set_t AffinityOf(int tid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(tid, sizeof set, &set), 0);
  return set;
}

int ThreadCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Without real time: the placement only moves threads of this process, which needs no privilege.
TEST(RunPlacementTest, TakesACpuAndPutsBack) {
  // Taken here because the lambda below runs on another thread, where 0 would mean that thread.
  const int mainThread = static_cast<int>(::syscall(SYS_gettid));
  const cpu_set_t mainBefore = AffinityOf(mainThread);
  std::thread run([&] {
    const cpu_set_t before = AffinityOf(0);
    const int slackBefore = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    const int threadsBefore = ThreadCount();
    {
      RunPlacement placement;
      // Expected even when no CPU could be taken, hence outside the check below.
      EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
      if (placement.cpu() >= 0) {
        const cpu_set_t mine = AffinityOf(0);
        EXPECT_EQ(CPU_COUNT(&mine), 1);
        EXPECT_TRUE(CPU_ISSET(placement.cpu(), &mine));
        EXPECT_TRUE(CPU_ISSET(placement.cpu(), &before));
        const cpu_set_t others = AffinityOf(mainThread);
        EXPECT_FALSE(CPU_ISSET(placement.cpu(), &others));
        // The main thread loses the run's CPU and no other.
        EXPECT_EQ(CPU_COUNT(&others), CPU_COUNT(&mainBefore) - 1);
        // The thread that takes the CPU when the run sleeps.
        EXPECT_EQ(ThreadCount(), threadsBefore + 1);
      }
    }
    const cpu_set_t after = AffinityOf(0);
    EXPECT_TRUE(CPU_EQUAL(&after, &before));
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), slackBefore);
    EXPECT_EQ(ThreadCount(), threadsBefore);
  });
  run.join();
  const cpu_set_t mainAfter = AffinityOf(mainThread);
  EXPECT_TRUE(CPU_EQUAL(&mainAfter, &mainBefore));
}

// A thread another thread starts while the run holds its CPU (the window's, the journal's) inherits
// the narrowed mask; when the run ends it gets the run's CPU back like the thread that started it.
TEST(RunPlacementTest, AThreadStartedDuringTheRunGetsTheCpuBack) {
  // The later thread is started from this one and inherits its mask, so this is also what that
  // thread must end up with.
  const cpu_set_t mainBefore = AffinityOf(0);
  std::atomic<bool> placed{false}, started{false}, finish{false};
  std::atomic<int> laterTid{0};
  int cpu = -1;
  std::thread run([&] {
    RunPlacement placement;
    cpu = placement.cpu();
    placed = true;
    while (!started) std::this_thread::yield();
  });
  while (!placed) std::this_thread::yield();
  std::thread later([&] {
    // Stored before `started`, so whoever sees the flag reads a real id and not 0, which would
    // query the caller's own mask.
    laterTid = static_cast<int>(::syscall(SYS_gettid));
    started = true;
    while (!finish) std::this_thread::yield();
  });
  while (!started) std::this_thread::yield();
  const cpu_set_t during = AffinityOf(laterTid);
  run.join();
  // The join has ended the placement, while the later thread still spins on `finish`, so its id
  // remains valid.
  const cpu_set_t after = AffinityOf(laterTid);
  finish = true;
  later.join();
  // The skip returns from the test, so it must follow both joins: destroying a joinable
  // std::thread terminates the program.
  if (cpu < 0) GTEST_SKIP() << "no CPU could be taken here";
  EXPECT_FALSE(CPU_ISSET(cpu, &during)) << "it started with the narrowed mask";
  EXPECT_TRUE(CPU_EQUAL(&after, &mainBefore)) << "it has the run's CPU back";
}

}  // namespace
}  // namespace quellaris
