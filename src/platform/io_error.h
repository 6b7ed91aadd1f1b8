// IoError: a failed file step, reported with the program's classic I/O error numbers.
#pragma once

#include <cstddef>
#include <string>

namespace quellaris {

// Which step failed decides the number when the system gives no better reason.
enum class IoStep { Open, Read, Write, Close };

struct IoError {
  // 2 file not found, 3 path not found, 4 too many open files, 5 access denied,
  // 100 disk read error (also a file too short), 101 disk write error (also a full disk),
  // 150 write-protected, 162 hardware failure.
  int number = 0;
  IoStep step = IoStep::Open;
  std::string path;
  std::string detail;  // the system's wording, or what was wrong with the file

  // "I/O error 101 writing /x/quellari.ini: No space left on device"
  std::string Text() const;
};

// Builds the error for a failed step from errno (0 when the system reported nothing, e.g. a short read).
IoError MakeIoError(IoStep step, int err, std::string path);

// A record file that ends before its record does: read error 100, saying how much was there.
IoError ShortFileError(std::string path, std::size_t have, std::size_t need);

}  // namespace quellaris
