#include "instrument/simulated/sim_holder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string_view>

#include "instrument/simulated/sim_text.h"
#include "platform/unique_fd.h"

namespace quellaris {

namespace {

using namespace sim_text;

enum class ProcessLook { Gone, Unknown, Found };

struct ProcessInfo {
  ProcessLook look = ProcessLook::Unknown;
  char state = '?';
  std::uint64_t startTime = 0;
};

// State (field 3) and start time (field 22, clock ticks after boot) from /proc/PID/stat. The
// command name (field 2) is in parentheses and may itself hold blanks and ")", so the fields are
// counted from the last ")".
ProcessInfo LookAtProcess(std::int64_t pid) {
  ProcessInfo info;
  const std::string path = "/proc/" + FormatInt(pid) + "/stat";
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
  const auto start = ReadInt<std::uint64_t>(fields[19]);
  if (!start) return info;
  info.look = ProcessLook::Found;
  info.state = fields[0][0];
  info.startTime = *start;
  return info;
}

}  // namespace

std::string LiveHolderName(const SimHolder& holder) {
  if (holder.name.empty()) return {};
  if (holder.pid == 0) return holder.name;
  // kill() with a negative number would ask about a whole process group.
  if (holder.pid < 0 || holder.pid > std::numeric_limits<pid_t>::max()) return {};
  const auto pid = static_cast<pid_t>(holder.pid);
  if (::kill(pid, 0) != 0 && errno != EPERM) return {};

  const ProcessInfo info = LookAtProcess(holder.pid);
  if (info.look == ProcessLook::Gone) return {};
  // When /proc cannot tell, the claim stands: freeing a module that is still in use is worse.
  if (info.look == ProcessLook::Unknown) return holder.name;
  // A process that has ended but was not yet collected by its parent holds nothing any more.
  if (info.state == 'Z' || info.state == 'X' || info.state == 'x') return {};
  if (holder.startTime != 0 && info.startTime != holder.startTime) return {};
  return holder.name;
}

SimHolder ThisProcessHolder(const std::string& name) {
  if (name.empty()) return {};
  const std::int64_t pid = ::getpid();
  const ProcessInfo info = LookAtProcess(pid);
  return SimHolder{name, pid, info.look == ProcessLook::Found ? info.startTime : 0};
}

}  // namespace quellaris
