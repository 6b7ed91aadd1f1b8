// DialogueChild: one of our programs started with its standard input and output on named pipes,
// so a test reads each question it asks and answers it, as a user at the terminal would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace quellaris::testing {

class DialogueChild {
 public:
  // The pipes are made as `name`.in and `name`.pipe in `directory`; `options` gives everything
  // else (stderr, environment, working directory).
  DialogueChild(const std::string& binary, const std::vector<std::string>& args, ChildOptions options,
                const std::string& directory, const std::string& name) {
    // An answer written after the program ended must fail, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string inPath = directory + "/" + name + ".in";
    const std::string outPath = directory + "/" + name + ".pipe";
    ::mkfifo(inPath.c_str(), 0600);
    ::mkfifo(outPath.c_str(), 0600);
    // Opened before the child, so neither of its opens waits: reading and writing at once never
    // blocks on a named pipe, and a reader without a writer yet does not either.
    in_ = ::open(inPath.c_str(), O_RDWR | O_CLOEXEC);
    out_ = ::open(outPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    options.stdinPath = inPath;
    options.stdoutPath = outPath;
    child_.emplace(binary, args, options);
  }
  ~DialogueChild() {
    CloseInput();
    child_.reset();
    if (out_ >= 0) ::close(out_);
  }
  DialogueChild(const DialogueChild&) = delete;
  DialogueChild& operator=(const DialogueChild&) = delete;

  ChildProcess& process() { return *child_; }
  // Everything the program wrote to its standard output so far.
  const std::string& transcript() const { return transcript_; }

  // The next question: a line that ends in "]: " and waits for its answer, without the lines
  // written before it. Nothing when the program ended first, or after `limit`.
  std::optional<std::string> NextQuestion(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      const std::size_t lineStart = pending_.rfind('\n') == std::string::npos ? 0 : pending_.rfind('\n') + 1;
      const std::string last = pending_.substr(lineStart);
      if (last.size() >= 3 && last.compare(last.size() - 3, 3, "]: ") == 0) {
        pending_.clear();
        return last;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return std::nullopt;
      pollfd fd{out_, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      ::poll(&fd, 1, static_cast<int>(std::min<long long>(wait, 50)));
      char buffer[4096];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got > 0) {
        pending_.append(buffer, static_cast<std::size_t>(got));
        transcript_.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      // No writer: the program has not opened its end yet, or has ended and closed it.
      if (got == 0) {
        if (child_->Poll()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
  }

  // One line of input; false when the program no longer reads.
  bool Answer(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // The end of the program's input.
  void CloseInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

 private:
  int in_ = -1;
  int out_ = -1;
  std::optional<ChildProcess> child_;
  std::string pending_;
  std::string transcript_;
};

}  // namespace quellaris::testing
