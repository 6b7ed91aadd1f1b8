// SerialLink: a serial device (a USB CDC tty, or the slave of a pseudo-terminal) opened raw and for this program alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "instrument/line_link.h"
#include "instrument/potentiostat.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace quellaris {

// The link holds its device exclusively in two ways: a flock on the open device, which every
// program of ours honours (root included), and the tty's own exclusive mode (TIOCEXCL), which
// makes the kernel refuse a later open() to any other program not run as root. A program that is
// refused leaves the holder's settings, input and lock exactly as they were.
//
// Neither copyable nor movable: the one owner is the unique_ptr that Open returns, and the lock
// and the exclusive mode stay with the object as long as it lives. One thread uses it at a time.
class SerialLink final : public LineLink {
 public:
  // The longest line kept; a longer one is dropped up to its line end and reported as a failure.
  static constexpr std::size_t kLineCap = 64 * 1024;

  // Opens `path` (symbolic links such as /dev/serial/by-id/... are followed), takes it for this
  // program, and sets it raw at 115200 baud with no hardware flow control, input that was waiting
  // thrown away. Refused with SystemNotReady when there is no device there, it is not a serial
  // device or may not be opened, and with SystemInUse when another program holds it.
  static Result<std::unique_ptr<SerialLink>, InstrumentError> Open(const std::string& path);

  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  Result<Done, std::string> Write(std::string_view bytes, int waitMs) override;
  LineRead ReadLine(int waitMs) override;
  void DiscardInput() override;

  const std::string& path() const { return path_; }

 private:
  SerialLink(UniqueFd fd, std::string path);
  LineRead HangUp();
  // A whole line from what was read, if there is one.
  bool TakeLine(LineRead& read);
  // Adds bytes read, dropping those of a line already found too long.
  void Take(const char* bytes, std::size_t count);

  UniqueFd fd_;
  std::string path_;
  std::string pending_;         // bytes received after the last line handed out
  bool droppingLong_ = false;   // inside a line that passed kLineCap: dropped up to its LF
  bool hungUp_ = false;         // once the device went away, it stays away
  bool exclusive_ = false;      // TIOCEXCL was set by us, so it is ours to clear
};

}  // namespace quellaris
