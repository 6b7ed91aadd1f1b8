#include "instrument/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

namespace quellaris {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kGone = "the device went away";

InstrumentError NotReady(std::string detail) { return {Message::SystemNotReady, std::move(detail)}; }

std::string NotASerialDevice(const std::string& path) { return path + " is not a serial device"; }

// Milliseconds left until `deadline`, rounded up so that a wait never ends before it.
int RemainingMs(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

Clock::time_point DeadlineIn(int waitMs) { return Clock::now() + std::chrono::milliseconds(std::max(0, waitMs)); }

// Errors by which a tty says that its device has gone: an unplugged USB device, the master of a
// pseudo-terminal closed.
bool DeviceGone(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// The process holding a flock on the file `path` names, found in /proc/locks; nothing when it is
// not there (another kind of lock, a /proc we may not read).
std::optional<long> FlockHolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "12: FLOCK  ADVISORY  WRITE 4711 00:18:3 0 EOF"; a waiter's line has "->" after the number.
    std::istringstream fields(line);
    std::string id, kind, advisory, mode, pid, file;
    if (!(fields >> id >> kind >> advisory >> mode >> pid >> file)) continue;
    if (kind != "FLOCK") continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major != ::major(st.st_dev) || minor != ::minor(st.st_dev) || inode != st.st_ino) continue;
    try {
      return std::stol(pid);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

InstrumentError InUse(const std::string& path) {
  std::string detail = path + " is used by another program";
  if (auto pid = FlockHolder(path)) {
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
    std::getline(comm, name);
    detail += " (process " + std::to_string(*pid) + (name.empty() ? "" : ", " + name) + ")";
  }
  return {Message::SystemInUse, std::move(detail)};
}

InstrumentError OpenRefused(const std::string& path, int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return NotReady("no device at " + path);
    case EACCES:
    case EPERM: {
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && !S_ISCHR(st.st_mode)) return NotReady(NotASerialDevice(path));
      return NotReady("no permission to use " + path +
                      ": serial devices are for members of the dialout group (sudo usermod -aG dialout $USER, "
                      "then log in again)");
    }
    case EBUSY:
      return InUse(path);
    case EISDIR:
    case ELOOP:
      return NotReady(NotASerialDevice(path));
    default:
      return NotReady("cannot open " + path + ": " + std::strerror(error));
  }
}

}  // namespace

Result<std::unique_ptr<SerialLink>, InstrumentError> SerialLink::Open(const std::string& path) {
  // O_NONBLOCK: neither a FIFO put in the device's place nor a modem line that waits for carrier
  // can hold the open; reads and writes wait in poll() with their deadlines.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return Failure{OpenRefused(path, errno)};
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Failure{NotReady("cannot examine " + path + ": " + std::strerror(errno))};
  if (!S_ISCHR(st.st_mode)) return Failure{NotReady(NotASerialDevice(path))};
  struct termios settings;
  if (::tcgetattr(fd.get(), &settings) != 0) return Failure{NotReady(NotASerialDevice(path))};

  // Nothing is changed on the device before it is ours: a program that is refused here must leave
  // the holder's settings and waiting input alone.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return Failure{InUse(path)};
    return Failure{NotReady("cannot lock " + path + ": " + std::strerror(errno))};
  }
  std::unique_ptr<SerialLink> link(new SerialLink(std::move(fd), path));
  const int own = link->fd_.get();

  if (::ioctl(own, TIOCEXCL) != 0) {
    if (errno == EBUSY) return Failure{InUse(path)};
    return Failure{NotReady("cannot take " + path + " for this program alone: " + std::strerror(errno))};
  }
  link->exclusive_ = true;

  ::cfmakeraw(&settings);
  ::cfsetispeed(&settings, B115200);
  ::cfsetospeed(&settings, B115200);
  settings.c_cflag |= CLOCAL | CREAD;
  settings.c_cflag &= ~CRTSCTS;
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  if (::tcsetattr(own, TCSANOW, &settings) != 0) {
    if (DeviceGone(errno)) return Failure{NotReady("no device at " + path)};
    return Failure{NotReady("cannot set up " + path + ": " + std::strerror(errno))};
  }
  // USB CDC firmware commonly sends nothing until the host raises DTR. The open raises it already
  // where the line has a baud rate; a pseudo-terminal has no modem lines and refuses, which is fine.
  int lines = TIOCM_DTR | TIOCM_RTS;
  (void)::ioctl(own, TIOCMBIS, &lines);
  ::tcflush(own, TCIFLUSH);
  return link;
}

SerialLink::SerialLink(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

SerialLink::~SerialLink() {
  const int fd = fd_.get();
  // Only a link that took the device touches its queues: one refused half-way leaves them to
  // whoever else has it open.
  if (exclusive_) {
    // The last close of a tty waits until its output has drained, by default up to 30 s; a device
    // that stopped reading must not hold the program that long. What it has not taken in a short
    // while is thrown away.
    if (!hungUp_) {
      const auto deadline = DeadlineIn(200);
      int queued = 0;
      while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && Clock::now() < deadline) {
        ::usleep(2000);
      }
    }
    ::tcflush(fd, TCOFLUSH);
    ::ioctl(fd, TIOCNXCL);
  }
  ::flock(fd, LOCK_UN);
}

Result<Done, std::string> SerialLink::Write(std::string_view bytes, int waitMs) {
  if (hungUp_) return Failure{std::string(kGone)};
  const auto deadline = DeadlineIn(waitMs);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && DeviceGone(errno)) {
      hungUp_ = true;
      return Failure{std::string(kGone)};
    }
    if (n < 0 && errno != EAGAIN) return Failure{"cannot write to " + path_ + ": " + std::strerror(errno)};
    // The device's queue is full: wait for room until the deadline.
    for (;;) {
      const int left = RemainingMs(deadline);
      if (left == 0) {
        return Failure{"the device took " + std::to_string(done) + " of " + std::to_string(bytes.size()) +
                       " bytes within " + std::to_string(std::max(0, waitMs)) + " ms"};
      }
      struct pollfd p = {fd_.get(), POLLOUT, 0};
      const int ready = ::poll(&p, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return Failure{"cannot wait for " + path_ + ": " + std::strerror(errno)};
      if (ready == 0) continue;
      if (p.revents & (POLLHUP | POLLERR)) {
        hungUp_ = true;
        return Failure{std::string(kGone)};
      }
      if (p.revents & POLLNVAL) return Failure{"the link to " + path_ + " is closed"};
      break;
    }
  }
  return Done{};
}

LineRead SerialLink::HangUp() {
  hungUp_ = true;
  pending_.clear();
  return {LineRead::Kind::HangUp, kGone};
}

LineRead SerialLink::ReadLine(int waitMs) {
  LineRead read;
  if (TakeLine(read)) return read;
  if (hungUp_) return HangUp();
  const auto deadline = DeadlineIn(waitMs);
  char chunk[4096];
  for (;;) {
    struct pollfd p = {fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;  // the rest of the wait, not a new one: the deadline stands
      return {LineRead::Kind::Failed, "cannot wait for " + path_ + ": " + std::strerror(errno)};
    }
    if (ready == 0) {
      if (RemainingMs(deadline) == 0) return {LineRead::Kind::Timeout, {}};
      continue;
    }
    if (p.revents & POLLNVAL) return {LineRead::Kind::Failed, "the link to " + path_ + " is closed"};
    // A hang-up may come with bytes still to read: they are read first, so that lines sent
    // before the device went away are not lost.
    const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n > 0) {
      Take(chunk, static_cast<std::size_t>(n));
      if (TakeLine(read)) return read;
      if (RemainingMs(deadline) == 0) return {LineRead::Kind::Timeout, {}};
      continue;
    }
    // With VMIN and VTIME 0, read() gives 0 only on a tty that was hung up.
    if (n == 0) return HangUp();
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (p.revents & (POLLHUP | POLLERR)) return HangUp();
      continue;
    }
    if (DeviceGone(errno)) return HangUp();
    return {LineRead::Kind::Failed, "cannot read from " + path_ + ": " + std::strerror(errno)};
  }
}

void SerialLink::DiscardInput() {
  ::tcflush(fd_.get(), TCIFLUSH);
  pending_.clear();
  droppingLong_ = false;
}

void SerialLink::Take(const char* bytes, std::size_t count) {
  std::string_view in(bytes, count);
  if (droppingLong_) {
    const auto lf = in.find('\n');
    if (lf == std::string_view::npos) return;
    in.remove_prefix(lf + 1);
    droppingLong_ = false;
  }
  pending_.append(in);
}

bool SerialLink::TakeLine(LineRead& read) {
  const auto tooLong = [&] {
    read = {LineRead::Kind::Failed,
            "the device sent a line longer than " + std::to_string(kLineCap) + " bytes; it was dropped"};
    return true;
  };
  const auto lf = pending_.find('\n');
  if (lf == std::string::npos) {
    // Room is left for the CR of a CR LF whose LF has not come yet.
    if (pending_.size() <= kLineCap + 1) return false;
    pending_.clear();
    droppingLong_ = true;
    return tooLong();
  }
  const std::size_t end = (lf > 0 && pending_[lf - 1] == '\r') ? lf - 1 : lf;
  if (end > kLineCap) {
    pending_.erase(0, lf + 1);
    return tooLong();
  }
  read = {LineRead::Kind::Line, pending_.substr(0, end)};
  pending_.erase(0, lf + 1);
  return true;
}

}  // namespace quellaris
