// ChildProcess: one of our programs started as a real process, for tests that race, signal and wait.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quellaris::testing {

// How a finished child ended: its exit code, or the signal that ended it.
struct ChildStatus {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // 0 when it exited
  bool exited() const { return signal == 0; }
  friend bool operator==(const ChildStatus&, const ChildStatus&) = default;
};

struct ChildOptions {
  std::string directory;  // working directory; empty: the test's own
  // Variables set for the child; a nullopt value removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdoutPath;  // empty: /dev/null
  std::string stderrPath;  // empty: /dev/null
  std::string stdinPath;   // empty: /dev/null
};

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How long a test waits for a child that should end by itself. Generous: a loaded two-core machine
// running the sanitizer build.
inline constexpr std::chrono::seconds kChildDeadline{60};

// A started child is waited for by the destructor; one still running then is killed first, so a
// failing test never leaves a process of its own behind. Only this child's own pid is signalled.
class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& args, const ChildOptions& options = {}) {
    pid_ = ::fork();
    if (pid_ != 0) return;
    // In the child: only async-signal-safe steps would be strictly required, but the parent test
    // is single-threaded at this point or does not care about the child's heap.
    if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
    for (const auto& [name, value] : options.env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    Redirect(options.stdinPath, 0, O_RDONLY);
    Redirect(options.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC);
    Redirect(options.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC);
    // The test may have blocked or ignored signals; the program starts with the defaults.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void Signal(int signal) const {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
  }

  // The status once the child has ended; nothing while it still runs.
  std::optional<ChildStatus> Poll() {
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = Decode(raw);
    return status_;
  }

  // Waits up to `limit`, polling every millisecond; nothing when the child still runs then.
  std::optional<ChildStatus> WaitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!Poll()) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return status_;
  }

  // Waits up to `limit`; a child still running then is killed, and the status says SIGKILL.
  ChildStatus WaitOrKill(std::chrono::milliseconds limit) {
    if (const auto status = WaitFor(limit)) return *status;
    Signal(SIGKILL);
    return Wait();
  }

  ChildStatus Wait() {
    if (status_ || pid_ <= 0) return status_.value_or(ChildStatus{});
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
    }
    status_ = Decode(raw);
    return *status_;
  }

 private:
  static void Redirect(const std::string& path, int fd, int flags) {
    const int opened = ::open(path.empty() ? "/dev/null" : path.c_str(), flags, 0600);
    if (opened < 0) ::_exit(125);
    ::dup2(opened, fd);
    ::close(opened);
  }
  static ChildStatus Decode(int raw) {
    if (WIFSIGNALED(raw)) return {-1, WTERMSIG(raw)};
    return {WEXITSTATUS(raw), 0};
  }

  pid_t pid_ = -1;
  std::optional<ChildStatus> status_;
};

// Waits for a condition polled every few milliseconds, up to `limit`; true when it came true.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quellaris::testing
