#include "rodeostat_link.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "instrument/rodeostat/rodeostat_emulator.h"
#include "settings/quantity.h"

namespace quellaris {

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
// What the link keeps beside the board's own transmit buffer: the host side of a USB serial port.
constexpr std::size_t kHostBuffer = 4096;

volatile sig_atomic_t gStop = 0;
void OnSignal(int) { gStop = 1; }

int Complain(int status, const std::string& message) {
  std::fprintf(stderr, "quellaris-sim: %s\n", message.c_str());
  return status;
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::int64_t MonotonicMicros() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

struct Options {
  std::string link;
  RodeostatSetup setup;
};

// The options, or a usage complaint.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& complaint) {
  Options options;
  std::optional<std::string> resistor;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name != "--link" && name != "--cell" && name != "--resistor" && name != "--variant" && name != "--device-id") {
      complaint = "rodeostat: unknown option \"" + name + "\" (see quellaris-sim --help)";
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      complaint = "rodeostat: " + name + " needs a value";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    if (name == "--link") {
      options.link = value;
    } else if (name == "--cell") {
      if (value == "dummy") {
        options.setup.cell = SimCell::Dummy;
      } else if (value == "resistor") {
        options.setup.cell = SimCell::Resistor;
      } else if (value == "open") {
        options.setup.cell = SimCell::Open;
      } else {
        complaint = "rodeostat: unknown cell \"" + value + "\": use dummy, resistor or open";
        return std::nullopt;
      }
    } else if (name == "--resistor") {
      resistor = value;
    } else if (name == "--variant") {
      std::string why;
      auto variant = ParseRodeostatVariant(value, &why);
      if (!variant) {
        complaint = "rodeostat: variant \"" + value + "\": " + why;
        return std::nullopt;
      }
      options.setup.variant = *variant;
    } else {
      std::uint32_t id = 0;
      const auto read = std::from_chars(value.data(), value.data() + value.size(), id);
      if (read.ec != std::errc() || read.ptr != value.data() + value.size()) {
        complaint = "rodeostat: the device id \"" + value + "\" is not a whole number 0 to 4294967295";
        return std::nullopt;
      }
      options.setup.deviceId = id;
    }
  }
  if (options.link.empty()) {
    complaint = "rodeostat needs --link PATH";
    return std::nullopt;
  }
  if (resistor) {
    const auto ohms = ParseResistance(*resistor);
    if (!ohms || ohms->Value() <= 0) {
      complaint = "rodeostat: \"" + *resistor + "\" is not a resistance above 0 with a unit (ohm, k, kohm, M, Mohm)";
      return std::nullopt;
    }
    options.setup.resistorOhms = static_cast<double>(ohms->Value());
  }
  return options;
}

// PATH may be a symbolic link whose target is gone (an emulator that was killed), never anything
// else: a file or a link to a live terminal stays as it is.
std::optional<std::string> MakeLink(const std::string& path, const std::string& target) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) return path + " exists and is not a symbolic link; choose another path";
    struct stat pointed {};
    if (::stat(path.c_str(), &pointed) == 0) {
      return path + " links to a terminal that exists (another emulator?); remove it if it is stale";
    }
    if (::unlink(path.c_str()) != 0) return Errno("cannot remove the stale link " + path);
  }
  if (::symlink(target.c_str(), path.c_str()) != 0) return Errno("cannot make the link " + path);
  return std::nullopt;
}

// Removes PATH only while it is still our link.
void RemoveLink(const std::string& path, const std::string& target) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)) == target) ::unlink(path.c_str());
}

// The board against the real clock until a signal comes. Reads and writes never block: when the
// program on the link reads nothing, the terminal fills up, the board's writes wait and its
// sample buffer drops samples, as on the real board.
void Serve(int master, RodeostatEmulator& board, const sigset_t& waitMask) {
  const std::int64_t start = MonotonicMicros();
  std::string pending;
  bool nobodyThere = false;  // no program has the terminal open: reads fail with EIO
  char buffer[4096];

  auto flush = [&] {
    if (pending.size() < kHostBuffer) pending += board.TakeOutput(kHostBuffer - pending.size());
    while (!pending.empty()) {
      const ssize_t n = ::write(master, pending.data(), pending.size());
      if (n > 0) {
        pending.erase(0, static_cast<std::size_t>(n));
        if (pending.size() < kHostBuffer) pending += board.TakeOutput(kHostBuffer - pending.size());
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // With nobody on the link what the board sends is lost, as with a closed port.
      if (n < 0 && errno == EIO) pending.clear();
      break;
    }
  };
  // After this process was held up, the board catches up a millisecond at a time, sending as it
  // goes, so that a late wake-up alone does not fill its buffer.
  auto catchUp = [&] {
    const std::int64_t target = MonotonicMicros() - start;
    while (board.now() + 1000 < target) {
      board.AdvanceTo(board.now() + 1000);
      flush();
    }
    board.AdvanceTo(target);
  };

  while (!gStop) {
    catchUp();
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) {
        nobodyThere = false;
        catchUp();
        board.Receive(std::string_view(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) nobodyThere = false;
      if (n < 0 && errno == EIO) nobodyThere = true;
      break;
    }
    flush();
    // A running test needs the clock every millisecond or so; an idle board only input. While
    // nobody has the terminal open, polling it would return at once, so the wait is a plain one.
    const long waitNs = board.testRunning() ? 1'000'000 : (nobodyThere ? 20'000'000 : 50'000'000);
    const timespec wait{0, waitNs};
    pollfd fd{master, static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0};
    ::ppoll(&fd, nobodyThere ? 0 : 1, &wait, &waitMask);
  }
}

}  // namespace

int RunRodeostatLink(const std::vector<std::string>& args) {
  std::string complaint;
  auto options = ParseOptions(args, complaint);
  if (!options) return Complain(kUsage, complaint);

  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Complain(kFailed, Errno("cannot open a pseudo-terminal"));
  char slave[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slave, sizeof slave) != 0) {
    const std::string why = Errno("cannot set up the pseudo-terminal");
    ::close(master);
    return Complain(kFailed, why);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  termios raw{};
  if (::tcgetattr(master, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(master, TCSANOW, &raw);
  }

  // The signals wait blocked and are let in only inside ppoll, so none is missed between the
  // check of the flag and the wait.
  sigset_t stopSignals, waitMask;
  sigemptyset(&stopSignals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stopSignals, s);
  ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&waitMask, s);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  if (auto problem = MakeLink(options->link, slave)) {
    ::close(master);
    return Complain(kFailed, *problem);
  }
  std::printf("rodeostat: %s -> %s\n", options->link.c_str(), slave);
  std::fflush(stdout);

  RodeostatEmulator board(options->setup);
  Serve(master, board, waitMask);

  RemoveLink(options->link, slave);
  ::close(master);
  return 0;
}

}  // namespace quellaris
