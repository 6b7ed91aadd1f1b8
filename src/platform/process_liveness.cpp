#include "platform/process_liveness.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace quellaris {

namespace {

enum class ProcessLook { Gone, Unknown, Found };

struct ProcessInfo {
  ProcessLook look = ProcessLook::Unknown;
  char state = '?';
  std::uint64_t startTime = 0;
};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n')) ++i;
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// State (field 3) and start time (field 22, clock ticks after boot) from /proc/PID/stat. The
// command name (field 2) is in parentheses and may itself hold blanks and ")", so the fields are
// counted from the last ")".
ProcessInfo LookAtProcess(std::int64_t pid) {
  ProcessInfo info;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ESRCH) info.look = ProcessLook::Gone;
    return info;
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A process that ends while its file is read gives ESRCH here.
      if (errno == ESRCH) info.look = ProcessLook::Gone;
      return info;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > 16384) break;
  }
  fd.Reset();

  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return info;
  const auto fields = Words(std::string_view(text).substr(close + 1));
  // fields[0] is field 3 of the line, so field 22 is fields[19].
  if (fields.size() < 20 || fields[0].size() != 1) return info;
  std::uint64_t start = 0;
  const std::string_view word = fields[19];
  const auto read = std::from_chars(word.data(), word.data() + word.size(), start);
  if (read.ec != std::errc() || read.ptr != word.data() + word.size()) return info;
  info.look = ProcessLook::Found;
  info.state = fields[0][0];
  info.startTime = start;
  return info;
}

}  // namespace

ProcessFate FateOfProcess(std::int64_t pid, std::uint64_t startTime) {
  // kill() with a negative number (or 0) would ask about a whole process group.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return ProcessFate::Gone;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return ProcessFate::Gone;
  const ProcessInfo info = LookAtProcess(pid);
  if (info.look == ProcessLook::Gone) return ProcessFate::Gone;
  if (info.look == ProcessLook::Unknown) return ProcessFate::Unknown;
  // A process that has ended but was not yet collected by its parent runs no more.
  if (info.state == 'Z' || info.state == 'X' || info.state == 'x') return ProcessFate::Gone;
  if (startTime != 0 && info.startTime != startTime) return ProcessFate::Gone;
  return ProcessFate::Running;
}

std::uint64_t ThisProcessStartTime() {
  const ProcessInfo info = LookAtProcess(::getpid());
  return info.look == ProcessLook::Found ? info.startTime : 0;
}

}  // namespace quellaris
