/*
 * Turns a failed file step and its errno into a numbered IoError, and that into one line of text.
 * The errno is asked first; the step decides the number only when the errno has no case of its
 * own. ShortFileError starts from MakeIoError's result and lengthens the detail.
 */
#include "platform/io_error.h"

#include <cerrno>
#include <cstring>

namespace quellaris {

namespace {

int NumberFor(IoStep step, int err) {
  switch (err) {
    case ENOENT: return 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EMFILE:
    case ENFILE: return 4;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY: return 5;
    case EROFS: return 150;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return 101;
    case EIO: return 162;
    default: break;
  }
  // An errno of 0 also gets here, so a short read becomes 100, while ENOSPC has already given 101
  // whatever the step.
  switch (step) {
    case IoStep::Read: return 100;
    case IoStep::Write:
    case IoStep::Close: return 101;
    case IoStep::Open: return 5;
  }
  return 5;
}

const char* Verb(IoStep step) {
  switch (step) {
    case IoStep::Open: return "opening";
    case IoStep::Read: return "reading";
    case IoStep::Write: return "writing";
    case IoStep::Close: return "closing";
  }
  return "using";
}

}  // namespace

IoError MakeIoError(IoStep step, int err, std::string path) {
  IoError e;
  e.number = NumberFor(step, err);
  e.step = step;
  e.path = std::move(path);
  if (err != 0) {
    e.detail = std::strerror(err);
  } else if (step == IoStep::Read) {
    e.detail = "the file ends too soon";
  } else {
    e.detail = "the step failed";
  }
  return e;
}

IoError ShortFileError(std::string path, std::size_t have, std::size_t need) {
  IoError e = MakeIoError(IoStep::Read, 0, std::move(path));
  // Step Read with errno 0 chose the wording extended here: "the file ends too soon (3 of 8
  // bytes)".
  e.detail += " (" + std::to_string(have) + " of " + std::to_string(need) + " bytes)";
  return e;
}

std::string IoError::Text() const {
  return "I/O error " + std::to_string(number) + " " + Verb(step) + " " + path + ": " + detail;
}

}  // namespace quellaris
