// quellaris-sim rodeostat as a real process: its link is a terminal a program opens, and its end is an unplug.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::WaitUntil;

// lstat looks at the link itself. stat would follow it, and once the emulator's terminal is gone a
// link left behind would look as if it had been removed.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The program's end of the link, opened raw as a serial port is.
class Port {
 public:
  // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK lets
  // reads return at once when nothing is there. A failed open leaves fd_ at -1, so tests check
  // open() before they use the port.
  explicit Port(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {
    // Raw mode turns off echo, line editing and the translation of line ends, which would
    // otherwise alter the bytes in both directions.
    termios raw{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &raw) == 0) {
      ::cfmakeraw(&raw);
      ::tcsetattr(fd_, TCSANOW, &raw);
    }
  }
  ~Port() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }

  // On a non-blocking descriptor a write may take part of the bytes, so a short write counts as a
  // failure. ASSERT_EQ leaves this method but not the test that called it.
  void Send(const std::string& line) {
    const std::string bytes = line + "\n";
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The next line without its CR LF; nothing when none came within the limit or the link hung up.
  std::optional<std::string> Line(std::chrono::milliseconds limit = 10s) {
    // One deadline covers the whole call, so a line that trickles in over several reads cannot
    // stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Looks in the buffer before waiting, because one read may have brought several lines.
      const std::size_t end = buffer_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Fill(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  // True once the other end is gone: poll reports a hang-up, or a read fails with EIO.
  bool HungUp(std::chrono::milliseconds limit) {
    return WaitUntil(
        [&] {
          // Polls without waiting, since WaitUntil does the repeating. A read with no data fails
          // with EAGAIN, which is not a hang-up. A byte that does arrive is thrown away, so lines
          // still wanted must be read before HungUp is called.
          pollfd p{fd_, POLLIN, 0};
          if (::poll(&p, 1, 0) < 0) return false;
          if (p.revents & POLLHUP) return true;
          char c;
          return ::read(fd_, &c, 1) < 0 && errno == EIO;
        },
        limit);
  }

 private:
  // Waits for one batch of bytes and appends it to buffer_; the batch may end in the middle of a
  // line. False means a timeout, a hang-up without data or a failed read, and Line then gives up.
  bool Fill(int waitMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN)) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  // Bytes received but not yet returned by Line.
  std::string buffer_;
};

TEST(RodeostatLink, AnswersRunsATestAndUnplugsOnSigterm) {
  TempDir dir;
  const std::string link = dir.File("rodeostat");
  ChildOptions options;
  options.stdoutPath = dir.File("out");
  options.stderrPath = dir.File("err");
  ChildProcess sim(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", link, "--cell", "resistor", "--device-id", "7"},
                   options);
  const std::string announced = "rodeostat: " + link + " -> /dev/pts/";
  // The announcement tells that the link is there to be opened; opening it right after the start
  // would race with the new process. If it does not come, the emulator's stderr is shown.
  ASSERT_TRUE(WaitUntil([&] { return ReadWholeFile(dir.File("out")).rfind(announced, 0) == 0; }, 10s))
      << ReadWholeFile(dir.File("err"));

  Port port(link);
  ASSERT_TRUE(port.open());
  port.Send(R"({"command":"getVariant"})");
  EXPECT_EQ(port.Line(), R"({"success":true,"response":{"command":"getVariant","variant":"10V_microAmpV0.2"}})");
  port.Send(R"({"command":"getDeviceId"})");
  EXPECT_EQ(port.Line(), R"({"success":true,"response":{"command":"getDeviceId","deviceId":7}})");

  port.Send(R"({"command":"setParam","test":"constant","param":{"value":0.5,"duration":50}})");
  // The reply has to be read even though its text is not checked, or it would be taken for the
  // reply to runTest.
  ASSERT_TRUE(port.Line());
  port.Send(R"({"command":"runTest","test":"constant"})");
  EXPECT_EQ(port.Line(), R"({"success":true,"response":{"command":"runTest","test":"constant"}})");
  std::vector<std::string> samples;
  // Ends at the end marker, or when no line comes within the limit.
  for (std::optional<std::string> line = port.Line(); line && *line != "{}"; line = port.Line()) samples.push_back(*line);
  // 50 ms at the default 10 ms period.
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples.front().rfind(R"({"t":10,"v":0.5,"i":)", 0), 0u) << samples.front();
  EXPECT_EQ(samples.back().rfind(R"({"t":50,"v":0.5,"i":)", 0), 0u) << samples.back();

  // The port stays open across the exit, so that the hang-up can be seen from the program's side
  // below.
  sim.Signal(SIGTERM);
  const auto status = sim.WaitFor(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (testing::ChildStatus{0, 0}));
  EXPECT_FALSE(Exists(link));
  EXPECT_TRUE(port.HungUp(5s));
}

// A program that stops reading fills the terminal; the board's writes then wait and its sample
// buffer drops what comes after, so the program finds a gap when it reads again, and the end.
TEST(RodeostatLink, AReaderThatFallsBehindLosesSamples) {
  TempDir dir;
  const std::string link = dir.File("rodeostat");
  ChildOptions options;
  options.stdoutPath = dir.File("out");
  ChildProcess sim(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", link, "--cell", "resistor"}, options);
  ASSERT_TRUE(WaitUntil([&] { return !ReadWholeFile(dir.File("out")).empty(); }, 10s));
  Port port(link);
  ASSERT_TRUE(port.open());
  port.Send(R"({"command":"setSamplePeriod","samplePeriod":1})");
  ASSERT_TRUE(port.Line());
  port.Send(R"({"command":"setParam","test":"constant","param":{"value":0.5,"duration":4000}})");
  ASSERT_TRUE(port.Line());
  port.Send(R"({"command":"runTest","test":"constant"})");
  // Not reading for longer than the terminal and the board's buffer hold at 1 sample a millisecond.
  std::this_thread::sleep_for(3500ms);
  ASSERT_TRUE(port.Line());  // the reply to runTest
  std::vector<long> times;
  for (std::optional<std::string> line = port.Line(); line && *line != "{}"; line = port.Line()) {
    const std::size_t at = line->find(',');
    ASSERT_EQ(line->rfind("{\"t\":", 0), 0u) << *line;
    // The prefix {"t": is 5 characters long. In {"t":12, the comma is at 7, so 2 characters are
    // converted.
    times.push_back(std::stol(line->substr(5, at - 5)));
  }
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front(), 1);
  EXPECT_LT(times.size(), 4000u);
  EXPECT_EQ(times.back(), 4000);
  // Times may jump over lost samples but may not repeat or go back.
  for (std::size_t k = 1; k < times.size(); ++k) EXPECT_LT(times[k - 1], times[k]);
  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.WaitFor(10s));
}

// Nobody on the link for a while is not an unplug: the emulator keeps serving whoever opens it next.
TEST(RodeostatLink, ServesTheNextProgramAfterOneCloses) {
  TempDir dir;
  const std::string link = dir.File("rodeostat");
  ChildOptions options;
  options.stdoutPath = dir.File("out");
  ChildProcess sim(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", link}, options);
  ASSERT_TRUE(WaitUntil([&] { return !ReadWholeFile(dir.File("out")).empty(); }, 10s));
  for (int program = 0; program < 2; ++program) {
    // The port closes at the end of each pass, so the second program opens the link after the
    // first has left it.
    Port port(link);
    ASSERT_TRUE(port.open());
    port.Send(R"({"command":"getVersion"})");
    EXPECT_EQ(port.Line(), R"({"success":true,"response":{"command":"getVersion","version":"FW0.0.9"}})");
  }
  // An empty result means the emulator is still running after both programs have closed.
  ASSERT_TRUE(sim.Poll() == std::nullopt);
  sim.Signal(SIGINT);
  ASSERT_TRUE(sim.WaitFor(10s));
  EXPECT_FALSE(Exists(link));
}

TEST(RodeostatLink, ReplacesOnlyAStaleLink) {
  TempDir dir;
  const std::string file = dir.File("taken");
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the emulator starts.
  std::ofstream(file) << "not a link";
  ChildOptions options;
  options.stderrPath = dir.File("err");
  ChildProcess refused(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", file}, options);
  EXPECT_EQ(refused.Wait(), (testing::ChildStatus{1, 0}));
  // The refusal must leave the file as it was.
  EXPECT_EQ(ReadWholeFile(file), "not a link");
  EXPECT_NE(ReadWholeFile(dir.File("err")).find("is not a symbolic link"), std::string::npos);

  const std::string stale = dir.File("stale");
  // The target was not created, so the link dangles, as one does when the terminal behind it is
  // gone.
  ASSERT_EQ(::symlink(dir.File("gone").c_str(), stale.c_str()), 0);
  options.stdoutPath = dir.File("out");
  ChildProcess sim(QUELLARIS_SIM_BINARY, {"rodeostat", "--link", stale}, options);
  ASSERT_TRUE(WaitUntil([&] { return !ReadWholeFile(dir.File("out")).empty(); }, 10s));
  // readlink adds no terminating zero. The zeroed array and the size less one make sure that there
  // is one.
  char target[256] = {};
  ASSERT_GT(::readlink(stale.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u);
  sim.Signal(SIGTERM);
  ASSERT_TRUE(sim.WaitFor(10s));
}

TEST(RodeostatLink, RefusesBadOptions) {
  // The cases are a missing --link, --link without a value, a bad cell, a bad variant, a negative
  // device id and an unknown option.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"rodeostat"},
           {"rodeostat", "--link"},
           {"rodeostat", "--link", "x", "--cell", "battery"},
           {"rodeostat", "--link", "x", "--variant", "12V_microAmpV0.2"},
           {"rodeostat", "--link", "x", "--device-id", "-1"},
           {"rodeostat", "--link", "x", "--speed", "9600"},
       }) {
    ChildProcess sim(QUELLARIS_SIM_BINARY, args);
    // Bad options end with status 2, while a path that is taken ends with status 1. Wait has no
    // time limit here, so an option set that was accepted would leave the test waiting for a
    // running emulator.
    EXPECT_EQ(sim.Wait(), (testing::ChildStatus{2, 0})) << args.back();
  }
}

}  // namespace
}  // namespace quellaris
