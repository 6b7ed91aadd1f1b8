// Tests of the serial transport over a real pseudo-terminal: the test holds the master side, as an
// instrument's emulator would, and the link opens the slave by its path.
#include "instrument/serial_link.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Long enough for what must arrive on a loaded machine; the tests never wait it out when they pass.
constexpr int kArrives = 10000;
// Short: only for what must not come.
constexpr int kQuiet = 30;

class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char name[128] = {};
    if (::ptsname_r(master_, name, sizeof name) == 0) slavePath_ = name;
  }
  ~Pty() { CloseMaster(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && !slavePath_.empty(); }
  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  // Waits for room as long as something that must arrive may take, then gives up: a link that
  // stopped reading fails the test instead of hanging it.
  void Send(std::string_view bytes) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kArrives);
    while (!bytes.empty()) {
      const ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EINTR && errno != EAGAIN) {
        ADD_FAILURE() << "the device side cannot write: " << std::strerror(errno);
        return;
      }
      if (Clock::now() >= deadline) {
        ADD_FAILURE() << "the link read nothing for " << kArrives << " ms; " << bytes.size() << " bytes unsent";
        return;
      }
      struct pollfd p = {master_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
  }

  // What the device side receives: up to `count` bytes, waiting at most `waitMs` for them.
  std::string Receive(std::size_t count, int waitMs = kArrives) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (got.size() < count && Clock::now() < deadline) {
      struct pollfd p = {master_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char chunk[65536];
      const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slavePath_;
};

// A test whose link fails to keep a deadline would wait for ever: the alarm ends it as failed.
// (Not for the test that uses the interval timer itself.)
struct HangGuard {
  HangGuard() { ::alarm(60); }
  ~HangGuard() { ::alarm(0); }
};

std::unique_ptr<SerialLink> OpenLink(const std::string& path) {
  auto opened = SerialLink::Open(path);
  EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().detail);
  if (!opened.ok()) return nullptr;
  return std::move(opened).value();
}

std::string KindName(LineRead::Kind kind) {
  switch (kind) {
    case LineRead::Kind::Line: return "Line";
    case LineRead::Kind::Timeout: return "Timeout";
    case LineRead::Kind::HangUp: return "HangUp";
    case LineRead::Kind::Failed: return "Failed";
  }
  return "?";
}

// One step of a conversation: the device sends bytes, or the link must give a line, or nothing.
struct Step {
  enum Kind { Send, Line, Nothing } kind;
  std::string text;
};
Step Sends(std::string text) { return {Step::Send, std::move(text)}; }
Step Gives(std::string line) { return {Step::Line, std::move(line)}; }
const Step kNothingYet = {Step::Nothing, {}};

struct LinesCase {
  const char* name;
  std::vector<Step> steps;
};
void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class SerialLinkLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SerialLinkLines, CutsAtLineEnds) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  for (const Step& step : GetParam().steps) {
    if (step.kind == Step::Send) {
      pty.Send(step.text);
      continue;
    }
    const LineRead read = link->ReadLine(step.kind == Step::Line ? kArrives : kQuiet);
    if (step.kind == Step::Line) {
      ASSERT_EQ(KindName(read.kind), "Line") << read.text;
      EXPECT_EQ(read.text, step.text);
    } else {
      ASSERT_EQ(KindName(read.kind), "Timeout") << read.text;
    }
  }
}

const LinesCase kLinesCases[] = {
    {"CrLf", {Sends("{\"success\":true}\r\n"), Gives("{\"success\":true}"), kNothingYet}},
    {"Lf", {Sends("abc\n"), Gives("abc"), kNothingYet}},
    {"SeveralInOneWrite", {Sends("one\r\ntwo\nthree\r\n"), Gives("one"), Gives("two"), Gives("three"), kNothingYet}},
    {"SplitOverWrites",
     {Sends("{\"t\":"), kNothingYet, Sends("10,\"i\":"), kNothingYet, Sends("1.5}\r"), kNothingYet, Sends("\n"),
      Gives("{\"t\":10,\"i\":1.5}")}},
    {"PartKeptBehindALine", {Sends("first\nsec"), Gives("first"), kNothingYet, Sends("ond\n"), Gives("second")}},
    {"EmptyLines", {Sends("\r\n\n{}\r\n"), Gives(""), Gives(""), Gives("{}")}},
    {"CrElsewhereKept", {Sends("a\rb\r\r\n"), Gives("a\rb\r")}},
};
INSTANTIATE_TEST_SUITE_P(Pty, SerialLinkLines, ::testing::ValuesIn(kLinesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialLink, WritesEveryByteAndTheDeviceReadsThem) {
  HangGuard guard;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  const std::string command = "{\"command\":\"getVariant\"}\n";
  ASSERT_TRUE(link->Write(command, kArrives).ok());
  EXPECT_EQ(pty.Receive(command.size()), command);

  // Far more than a pseudo-terminal holds at once: written in parts as the device reads.
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  std::string received;
  std::thread device([&] { received = pty.Receive(big.size()); });
  const auto written = link->Write(big, kArrives);
  device.join();
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error());
  EXPECT_EQ(received.size(), big.size());
  EXPECT_TRUE(received == big);
}

TEST(SerialLink, WriteGivesUpAtItsDeadlineWhenTheDeviceReadsNothing) {
  HangGuard guard;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  const auto start = Clock::now();
  const auto written = link->Write(std::string(4 * 1024 * 1024, 'x'), 100);
  const auto elapsed = Clock::now() - start;
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().find("within 100 ms"), std::string::npos) << written.error();
  EXPECT_GE(elapsed, std::chrono::milliseconds(100));
  EXPECT_LT(elapsed, std::chrono::milliseconds(kArrives));
}

void Ignore(int) {}

TEST(SerialLink, DeadlineHoldsWhileSignalsInterruptTheWait) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  // A signal every 2 ms, without SA_RESTART, so every poll() is cut short with EINTR.
  struct sigaction action = {};
  action.sa_handler = Ignore;
  struct sigaction before = {};
  ASSERT_EQ(::sigaction(SIGALRM, &action, &before), 0);
  struct itimerval every2ms = {{0, 2000}, {0, 2000}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every2ms, nullptr), 0);
  const auto start = Clock::now();
  const LineRead read = link->ReadLine(150);
  const auto elapsed = Clock::now() - start;
  struct itimerval off = {};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &before, nullptr);
  EXPECT_EQ(KindName(read.kind), "Timeout");
  EXPECT_GE(elapsed, std::chrono::milliseconds(150));
  EXPECT_LT(elapsed, std::chrono::milliseconds(kArrives));
}

TEST(SerialLink, HangUpWithinTheWaitWhenTheDeviceGoes) {
  HangGuard guard;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  pty.Send("partial");
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty.CloseMaster();
  });
  const auto start = Clock::now();
  const LineRead read = link->ReadLine(60000);
  const auto elapsed = Clock::now() - start;
  unplug.join();
  EXPECT_EQ(KindName(read.kind), "HangUp") << read.text;
  EXPECT_LT(elapsed, std::chrono::milliseconds(kArrives));
  // Gone for good: no read waits for it again, and no write reaches it.
  const auto again = Clock::now();
  EXPECT_EQ(KindName(link->ReadLine(60000).kind), "HangUp");
  EXPECT_LT(Clock::now() - again, std::chrono::milliseconds(kArrives));
  const auto written = link->Write("{}\n", 60000);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "the device went away");
}

TEST(SerialLink, WriteFailsWhenTheDeviceHasGone) {
  HangGuard guard;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  pty.CloseMaster();
  const auto written = link->Write("{\"command\":\"stopTest\"}\n", 60000);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "the device went away");
}

TEST(SerialLink, DiscardInputForgetsWhatWaited) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  // Still in the tty's buffers: nothing was read yet.
  pty.Send("stale 1\nstale 2\n");
  link->DiscardInput();
  pty.Send("old 1\nold 2\nold pa");
  ASSERT_EQ(link->ReadLine(kArrives).text, "old 1");
  // Now also in the link's own buffer, read with the line before.
  link->DiscardInput();
  pty.Send("rt\nnew\n");
  EXPECT_EQ(link->ReadLine(kArrives).text, "rt");
  EXPECT_EQ(link->ReadLine(kArrives).text, "new");
}

TEST(SerialLink, OpenThrowsAwayInputThatWaitedBefore) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // The device said something before anyone listened (the slave is open so that it is kept).
  const int early = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(early, 0);
  pty.Send("stale\n");
  auto link = OpenLink(pty.slavePath());
  ::close(early);
  ASSERT_TRUE(link);
  pty.Send("fresh\n");
  EXPECT_EQ(link->ReadLine(kArrives).text, "fresh");
}

struct CapCase {
  const char* name;
  std::size_t length;  // of the long line, without its line end
  const char* lineEnd;
  bool kept;
};
void PrintTo(const CapCase& c, std::ostream* os) { *os << c.name; }

class SerialLinkCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(SerialLinkCap, DropsALineThatPassesTheCap) {
  HangGuard guard;
  const CapCase& c = GetParam();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto link = OpenLink(pty.slavePath());
  ASSERT_TRUE(link);
  std::string sent(c.length, 'x');
  sent += c.lineEnd;
  sent += "after\r\n";
  // The pseudo-terminal holds only a few kilobytes: the device writes while the link reads.
  std::thread device([&] { pty.Send(sent); });
  const LineRead first = link->ReadLine(kArrives);
  const LineRead second = link->ReadLine(kArrives);
  device.join();
  if (c.kept) {
    ASSERT_EQ(KindName(first.kind), "Line");
    EXPECT_EQ(first.text.size(), c.length);
  } else {
    ASSERT_EQ(KindName(first.kind), "Failed");
    EXPECT_NE(first.text.find("65536"), std::string::npos) << first.text;
  }
  ASSERT_EQ(KindName(second.kind), "Line") << second.text;
  EXPECT_EQ(second.text, "after");
}

const CapCase kCapCases[] = {
    {"AtTheCapCrLf", SerialLink::kLineCap, "\r\n", true},
    {"AtTheCapLf", SerialLink::kLineCap, "\n", true},
    {"OneOverCrLf", SerialLink::kLineCap + 1, "\r\n", false},
    {"OneOverLf", SerialLink::kLineCap + 1, "\n", false},
    // The link gives up long before this line ends, and drops the rest of it up to its LF: the
    // line after it comes whole.
    {"FarOverDroppedToItsEnd", 200000, "\n", false},
};
INSTANTIATE_TEST_SUITE_P(Pty, SerialLinkCap, ::testing::ValuesIn(kCapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialLinkOpen, ASecondOpenIsRefusedAndTheHolderKeepsWorking) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  {
    auto holder = OpenLink(pty.slavePath());
    ASSERT_TRUE(holder);
    // The holder's settings and its waiting input, which a refused open must not touch.
    struct termios marked;
    ASSERT_EQ(::tcgetattr(pty.master(), &marked), 0);  // a master's termios calls reach the slave's
    ::cfsetispeed(&marked, B9600);
    ::cfsetospeed(&marked, B9600);
    ASSERT_EQ(::tcsetattr(pty.master(), TCSANOW, &marked), 0);
    pty.Send("waiting\r\n");

    const auto second = SerialLink::Open(pty.slavePath());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().message, Message::SystemInUse);
    EXPECT_NE(second.error().detail.find(pty.slavePath() + " is used by another program"), std::string::npos)
        << second.error().detail;
    EXPECT_NE(second.error().detail.find("process " + std::to_string(::getpid())), std::string::npos)
        << second.error().detail;

    struct termios after;
    ASSERT_EQ(::tcgetattr(pty.master(), &after), 0);
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(holder->ReadLine(kArrives).text, "waiting");
    ASSERT_TRUE(holder->Write("still mine\n", kArrives).ok());
    EXPECT_EQ(pty.Receive(11), "still mine\n");
  }
  // Let go with the holder: the next program gets it.
  auto next = OpenLink(pty.slavePath());
  ASSERT_TRUE(next);
  pty.Send("hello\n");
  EXPECT_EQ(next->ReadLine(kArrives).text, "hello");
}

TEST(SerialLinkOpen, AnotherProcessIsRefusedWhileOneHoldsIt) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  auto holder = OpenLink(pty.slavePath());
  ASSERT_TRUE(holder);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto opened = SerialLink::Open(pty.slavePath());
    if (opened.ok()) ::_exit(1);
    if (opened.error().message != Message::SystemInUse) ::_exit(2);
    if (opened.error().detail.find("process " + std::to_string(parent)) == std::string::npos) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: not SystemInUse, 3: the holder not named";
  pty.Send("unharmed\n");
  EXPECT_EQ(holder->ReadLine(kArrives).text, "unharmed");
}

struct NotDeviceCase {
  const char* name;
  const char* made;  // what the test puts at the path
  const char* expected;
};
void PrintTo(const NotDeviceCase& c, std::ostream* os) { *os << c.name; }

class SerialLinkRefuses : public ::testing::TestWithParam<NotDeviceCase> {};

TEST_P(SerialLinkRefuses, WhatIsNotASerialDevice) {
  const NotDeviceCase& c = GetParam();
  TempDir dir;
  std::string path = dir.File("device");
  const std::string made = c.made;
  if (made == "file") {
    std::ofstream(path) << "{\"success\":true}\n";
  } else if (made == "directory") {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  } else if (made == "fifo") {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  } else if (made == "null") {
    path = "/dev/null";  // a character device, but no tty
  } else if (made == "dangling link") {
    ASSERT_EQ(::symlink(dir.File("unplugged").c_str(), path.c_str()), 0);
  }
  const auto start = Clock::now();
  const auto opened = SerialLink::Open(path);
  ASSERT_FALSE(opened.ok());
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kArrives));
  EXPECT_EQ(opened.error().message, Message::SystemNotReady);
  EXPECT_EQ(opened.error().detail, std::string(c.expected) == "no device"
                                       ? "no device at " + path
                                       : path + " is not a serial device");
  if (made == "file") {
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"success\":true}\n");
  }
}

const NotDeviceCase kNotDevices[] = {
    {"Missing", "nothing", "no device"},
    {"DanglingLink", "dangling link", "no device"},
    {"RegularFile", "file", "not serial"},
    {"Directory", "directory", "not serial"},
    {"Fifo", "fifo", "not serial"},
    {"CharacterDeviceThatIsNoTty", "null", "not serial"},
};
INSTANTIATE_TEST_SUITE_P(Paths, SerialLinkRefuses, ::testing::ValuesIn(kNotDevices),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SerialLinkOpen, NoPermissionNamesTheDialoutGroup) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root opens anything: the child becomes a user without rights on the device first.
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(4);
    } else if (::chmod(pty.slavePath().c_str(), 0) != 0) {
      ::_exit(4);
    }
    const auto opened = SerialLink::Open(pty.slavePath());
    if (opened.ok()) ::_exit(1);
    if (opened.error().message != Message::SystemNotReady) ::_exit(2);
    if (opened.error().detail.find("dialout") == std::string::npos) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: not SystemNotReady, 3: no word of dialout, 4: set-up";
}

}  // namespace
}  // namespace quellaris
