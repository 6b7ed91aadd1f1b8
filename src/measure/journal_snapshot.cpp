/*
 * Encodes the whole journal in memory, writes it to a temporary file in the journal directory,
 * syncs it and then hard-links it to its final name. Both names lie in one directory, since a hard
 * link cannot cross file systems. Once the link is made, removing the temporary name leaves the
 * data under the final one.
 */
#include "measure/journal_snapshot.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file_access.h"
#include "platform/private_directory.h"
#include "platform/unique_fd.h"

namespace quellaris {

namespace {

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

Result<std::string, std::string> WriteJournalSnapshot(const std::string& directory, const JournalHeader& header,
                                                      std::span<const DataPoint> points,
                                                      std::span<const std::uint8_t> overloaded) {
  auto dir = MakePrivateDirectory(directory, "the journal directory", true);
  if (!dir) return Failure{dir.error()};

  std::vector<std::uint8_t> bytes;
  bytes.reserve(kJournalHeaderSize + points.size() * kJournalRecordSize);
  const auto head = EncodeJournalHeader(header);
  bytes.insert(bytes.end(), head.begin(), head.end());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const bool over = i < overloaded.size() && overloaded[i] != 0;
    const auto record = EncodeJournalRecord(static_cast<std::uint32_t>(i), points[i], over);
    bytes.insert(bytes.end(), record.begin(), record.end());
  }

  // A hidden name while it is written: the journal list passes over names that begin with ".".
  std::string temporary = *dir + "/.unsaved-XXXXXX";
  // mkostemp replaces the X's in place, so `temporary` holds the real name only from here on.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return Failure{Reason("cannot create a journal in", *dir, errno)};
  int err = WriteAllBytes(fd.get(), bytes, FlushToDisk::No);
  // An interrupted sync is tried again; any other error lands in `err` and ends the loop.
  while (err == 0 && ::fdatasync(fd.get()) != 0) {
    if (errno != EINTR) err = errno;
  }
  // Closed only when all went well so far, so a close error cannot hide an earlier one.
  if (err == 0 && fd.Close() != 0) err = errno;
  if (err != 0) {
    ::unlink(temporary.c_str());
    return Failure{Reason("cannot write the journal", temporary, err)};
  }

  // link() never replaces a file of that name: a journal waiting for recovery stays as it is.
  const std::string base = *dir + "/" + JournalBaseName(header, "unsaved");
  std::string path;
  bool linked = false;
  // The first try has no number, the second ends in "-2" before the suffix, the last in "-100".
  // When every name is taken `err` stays 0, which tells that case from a failed link below.
  for (int attempt = 1; attempt <= 100 && !linked; ++attempt) {
    path = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + std::string(kJournalSuffix);
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      linked = true;
    } else if (errno != EEXIST) {
      err = errno;
      break;
    }
  }
  ::unlink(temporary.c_str());
  if (!linked) {
    if (err != 0) return Failure{Reason("cannot name the journal", path, err)};
    return Failure{"cannot name the journal " + path + ": too many of that name"};
  }
  // Syncing the directory puts the new name on disk too; the journal is already in place, so
  // failing here does not fail the call.
  if (UniqueFd parent(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); parent.valid()) {
    (void)::fsync(parent.get());
  }
  return path;
}

}  // namespace quellaris
