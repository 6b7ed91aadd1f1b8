// LineLink: how lines of text reach a device and come back (a tty, a pseudo-terminal, a test's script).
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace quellaris {

// What one read gave.
struct LineRead {
  enum class Kind {
    Line,     // `text` holds one line without its line end (CR LF or LF)
    Timeout,  // no whole line within the wait; a part read so far is kept for the next read
    HangUp,   // the other end went away (unplugged, closed): no line ever comes again
    Failed,   // the link failed otherwise, or a line grew beyond any the device sends; `text` says why
  };
  Kind kind = Kind::Timeout;
  std::string text;
};

// A transport under a driver: it moves bytes and cuts lines, and knows nothing of what they mean.
// Nothing here waits longer than it is told.
class LineLink {
 public:
  virtual ~LineLink() = default;
  // Writes the bytes as they are (the caller adds the line end), waiting at most `waitMs` for the
  // link to take them; fails, saying why, on a hang-up, an error or the wait running out.
  virtual Result<Done, std::string> Write(std::string_view bytes, int waitMs) = 0;
  // The next line, waiting at most `waitMs` for it.
  virtual LineRead ReadLine(int waitMs) = 0;
  // Forgets whatever was received and not read yet.
  virtual void DiscardInput() = 0;
};

}  // namespace quellaris
