#include "platform/run_placement.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace quellaris {

namespace {

int ThisThread() { return static_cast<int>(::syscall(SYS_gettid)); }

bool Contains(const std::vector<int>& cpus, int cpu) { return std::find(cpus.begin(), cpus.end(), cpu) != cpus.end(); }

// The numeric entries of a /proc directory.
std::vector<int> NumberedEntries(const std::string& path) {
  std::vector<int> numbers;
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && number > 0) numbers.push_back(static_cast<int>(number));
  }
  ::closedir(dir);
  return numbers;
}

// The scheduling policy of a user thread from its stat line (field 41); -1 for a kernel thread
// (the kernel keeps one real-time thread on every CPU for its own work, such as migration/N) and
// when it cannot be read.
int UserPolicyOf(const std::string& task) {
  std::ifstream in(task + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  // The command name may hold blanks and parentheses; the fields after it never do.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD in field 9, the flags
  for (int number = 3; number <= 41; ++number) {
    if (!(fields >> field)) return -1;
    if (number == 9 && (std::strtoul(field.c_str(), nullptr, 10) & kKernelThread) != 0) return -1;
  }
  return std::atoi(field.c_str());
}

std::vector<int> AllowedCpusOf(const std::string& task) {
  std::ifstream in(task + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Cpus_allowed_list:", 0) == 0) return ParseCpuList(std::string_view(line).substr(18));
  }
  return {};
}

std::vector<int> CpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

cpu_set_t OnlyCpu(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

}  // namespace

std::vector<int> ParseCpuList(std::string_view text) {
  std::vector<int> cpus;
  std::size_t at = 0;
  const auto skipBlanks = [&] {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  };
  const auto number = [&](int& out) {
    skipBlanks();
    const std::size_t start = at;
    long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && value <= CPU_SETSIZE) {
      value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == start || value >= CPU_SETSIZE) return false;
    out = static_cast<int>(value);
    return true;
  };
  skipBlanks();
  if (at == text.size()) return cpus;
  while (true) {
    int first = 0;
    if (!number(first)) return {};
    int last = first;
    if (at < text.size() && text[at] == '-') {
      ++at;
      if (!number(last) || last < first) return {};
    }
    for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
    skipBlanks();
    if (at == text.size()) break;
    if (text[at] != ',') return {};
    ++at;
  }
  std::sort(cpus.begin(), cpus.end());
  cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
  return cpus;
}

std::vector<std::uint64_t> ParseDeviceInterrupts(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::string header;
  if (!std::getline(in, header)) return {};
  // The header names the columns: "CPU0 CPU1 ..."; a CPU that is offline has none.
  std::vector<int> columns;
  std::istringstream names(header);
  for (std::string name; names >> name;) {
    if (name.rfind("CPU", 0) != 0) return {};
    const std::vector<int> cpu = ParseCpuList(std::string_view(name).substr(3));
    if (cpu.size() != 1) return {};
    columns.push_back(cpu[0]);
  }
  if (columns.empty()) return {};
  std::vector<std::uint64_t> perCpu(static_cast<std::size_t>(*std::max_element(columns.begin(), columns.end())) + 1);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    // Device interrupts have numbers; the named ones (LOC, RES, ...) are the CPUs' own.
    if (label.size() < 2 || label.back() != ':' ||
        label.find_first_not_of("0123456789") != label.size() - 1) {
      continue;
    }
    for (int cpu : columns) {
      std::uint64_t count = 0;
      if (!(fields >> count)) break;
      perCpu[static_cast<std::size_t>(cpu)] += count;
    }
  }
  return perCpu;
}

int ChooseRunCpu(const std::vector<int>& usable, const std::vector<int>& held,
                 const std::vector<std::uint64_t>& interrupts, unsigned pick) {
  std::vector<int> free;
  for (int cpu : usable) {
    if (!Contains(held, cpu) && !Contains(free, cpu)) free.push_back(cpu);
  }
  if (free.size() < 3) return -1;
  const auto taken = [&interrupts](int cpu) {
    return static_cast<std::size_t>(cpu) < interrupts.size() ? interrupts[static_cast<std::size_t>(cpu)] : 0;
  };
  std::sort(free.begin(), free.end(), [&taken](int a, int b) {
    if (taken(a) != taken(b)) return taken(a) < taken(b);
    return a > b;
  });
  return free[pick % free.size()];
}

std::vector<int> CpusHeldByRealtimeThreads(int selfTid) {
  std::vector<int> held;
  for (int pid : NumberedEntries("/proc")) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (int tid : NumberedEntries(tasks)) {
      if (tid == selfTid) continue;
      const std::string task = tasks + "/" + std::to_string(tid);
      const int policy = UserPolicyOf(task);
      if (policy != SCHED_FIFO && policy != SCHED_RR) continue;
      const std::vector<int> allowed = AllowedCpusOf(task);
      if (allowed.size() == 1 && !Contains(held, allowed[0])) held.push_back(allowed[0]);
    }
  }
  return held;
}

RunPlacement::RunPlacement() {
  const int slack = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  if (slack > 0 && ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0) oldSlack_ = slack;
  Place();
  if (cpu_ < 0) return;
  KeepOthersOff();
  StartFiller();
}

void RunPlacement::Place() {
  if (::sched_getaffinity(0, sizeof oldMask_, &oldMask_) != 0) return;
  haveOldMask_ = true;
  const std::vector<int> usable = CpusOf(oldMask_);
  std::ifstream file("/proc/interrupts");
  std::ostringstream text;
  text << file.rdbuf();
  const std::vector<std::uint64_t> interrupts = ParseDeviceInterrupts(text.str());
  const int self = ThisThread();
  // Two runs that start together may choose the same CPU: each looks again once it is there, and
  // one that finds another there moves on, to a choice spread by its thread id. The look (every
  // thread of the system read from /proc) is what the next choice is made from.
  constexpr int kAttempts = 6;
  std::vector<int> held = CpusHeldByRealtimeThreads(self);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const unsigned pick = attempt == 0 ? 0U : static_cast<unsigned>(self) + static_cast<unsigned>(attempt);
    const int cpu = ChooseRunCpu(usable, held, interrupts, pick);
    if (cpu < 0) break;
    const cpu_set_t only = OnlyCpu(cpu);
    if (::sched_setaffinity(0, sizeof only, &only) != 0) break;
    held = CpusHeldByRealtimeThreads(self);
    if (!Contains(held, cpu)) {
      cpu_ = cpu;
      return;
    }
  }
  (void)::sched_setaffinity(0, sizeof oldMask_, &oldMask_);
}

void RunPlacement::KeepOthersOff() {
  const int self = ThisThread();
  for (int tid : NumberedEntries("/proc/self/task")) {
    if (tid == self) continue;
    cpu_set_t mask;
    if (::sched_getaffinity(tid, sizeof mask, &mask) != 0) continue;
    cpu_set_t without = mask;
    CPU_CLR(cpu_, &without);
    if (CPU_COUNT(&without) == 0 || CPU_EQUAL(&without, &mask)) continue;
    // Threads they start meanwhile (the journal's writer) inherit the narrower mask.
    if (::sched_setaffinity(tid, sizeof without, &without) == 0) others_.emplace_back(tid, mask);
  }
}

void RunPlacement::StartFiller() {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return;
  // A small stack: all of it may be locked in memory with the rest of the run.
  (void)::pthread_attr_setstacksize(&attr, 64 * 1024);
  const cpu_set_t only = OnlyCpu(cpu_);
  (void)::pthread_attr_setaffinity_np(&attr, sizeof only, &only);
  // Normal scheduling whatever the run thread's, so it only ever takes the time the run gives back.
  (void)::pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
  (void)::pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
  sched_param normal{};
  (void)::pthread_attr_setschedparam(&attr, &normal);
  fillerRunning_ = ::pthread_create(&filler_, &attr, &RunPlacement::Fill, this) == 0;
  ::pthread_attr_destroy(&attr);
}

void* RunPlacement::Fill(void* self) {
  auto& placement = *static_cast<RunPlacement*>(self);
  // The least weight a normal thread can have: any other normal thread that comes to this CPU
  // gets nearly all of the time the run gives back, and the filler keeps only what is left.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(ThisThread()), 19);
  // Plain loads, no pause instruction: in a virtual machine a run of pauses can make the host take
  // the whole virtual CPU away, the run with it.
  while (!placement.stopFiller_.load(std::memory_order_relaxed)) {
  }
  return nullptr;
}

RunPlacement::~RunPlacement() {
  if (fillerRunning_) {
    stopFiller_.store(true, std::memory_order_relaxed);
    (void)::pthread_join(filler_, nullptr);
  }
  // Only threads still of this process: the number of one that has ended may be another
  // program's by now.
  const int self = ThisThread();
  const std::vector<int> tasks = NumberedEntries("/proc/self/task");
  for (const auto& [tid, mask] : others_) {
    if (Contains(tasks, tid)) (void)::sched_setaffinity(tid, sizeof mask, &mask);
  }
  // A thread started during the run by one of those inherited its narrowed mask; one that still
  // has exactly it gets the run's CPU back with the rest.
  for (int tid : tasks) {
    if (tid == self || std::any_of(others_.begin(), others_.end(), [tid](const auto& o) { return o.first == tid; })) {
      continue;
    }
    cpu_set_t mask;
    if (::sched_getaffinity(tid, sizeof mask, &mask) != 0) continue;
    for (const auto& [moved, old] : others_) {
      cpu_set_t narrowed = old;
      CPU_CLR(cpu_, &narrowed);
      if (CPU_EQUAL(&mask, &narrowed)) {
        (void)::sched_setaffinity(tid, sizeof old, &old);
        break;
      }
    }
  }
  if (cpu_ >= 0 && haveOldMask_) (void)::sched_setaffinity(0, sizeof oldMask_, &oldMask_);
  if (oldSlack_ > 0) (void)::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(oldSlack_), 0, 0, 0);
}

}  // namespace quellaris
