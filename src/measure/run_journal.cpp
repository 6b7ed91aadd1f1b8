#include "measure/run_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>

#include "files/point_collection.h"
#include "platform/file_access.h"
#include "platform/private_directory.h"
#include "platform/realtime.h"
#include "settings/real48_field.h"

namespace quellaris {

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'Q', 'L', 'S', 'J', 'R', 'N', 'L', 0x1A};
constexpr std::size_t kHeaderChecked = kJournalHeaderSize - 4;
constexpr std::size_t kRecordChecked = kJournalRecordSize - 4;
// No run makes more samples than a collection can hold; anything far larger is not a journal.
static_assert(kJournalMostSamples + 1 == PointCollection::kMaxCapacity, "an experiment's collection holds the method too");
constexpr std::size_t kJournalLimit = kJournalHeaderSize + PointCollection::kMaxCapacity * kJournalRecordSize;

// One entry per byte value, built at compile time with the bit-reversed polynomial. For n = 128
// seven shifts bring the single bit down to 1, and the eighth step gives 0xEDB88320 itself.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

// CRC-32 as zip and PNG compute it.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  // Starting from all ones makes leading zero bytes count, so a stretch of 24 zero bytes in a file
  // does not pass as a record. Empty input gives 0.
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string Reason(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

int SyncData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The length test must come first: with a shorter text the unsigned subtraction would wrap around.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

std::string JournalBaseName(const JournalHeader& header, std::string_view kind) {
  const std::time_t when = static_cast<std::time_t>(header.startSeconds);
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d-%u", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, header.pid);
  return std::string(kind) + "-" + text;
}

namespace {

}  // namespace

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const JournalHeader& header) {
  std::array<std::uint8_t, kJournalHeaderSize> bytes{};
  const std::span<std::uint8_t> b(bytes);
  PutBlock(b, 0, kMagic);
  PutU16(b, 8, kJournalVersion);
  PutU16(b, 10, static_cast<std::uint16_t>(kJournalHeaderSize));
  PutU32(b, 12, header.pid);
  PutU64(b, 16, header.processStartTime);
  PutU64(b, 24, static_cast<std::uint64_t>(header.startSeconds));
  PutU32(b, 32, header.startNanoseconds);
  PutReal48(b, 36, header.period);
  PutU32(b, 42, header.plannedSamples);
  header.method.EncodeTo(b.subspan<46, MethodRecord::kSize>());
  // Must stay the last write, since the checksum covers every field before it.
  PutU32(b, kHeaderChecked, Crc32(b.first(kHeaderChecked)));
  return bytes;
}

std::array<std::uint8_t, kJournalRecordSize> EncodeJournalRecord(std::uint32_t index, const DataPoint& point,
                                                                 bool overloaded) {
  // The zero fill also supplies bytes 17 to 19, which DecodeJournal requires to be zero.
  std::array<std::uint8_t, kJournalRecordSize> bytes{};
  const std::span<std::uint8_t> b(bytes);
  PutU32(b, 0, index);
  PutReal48(b, 4, point.time);
  PutReal48(b, 10, point.current);
  b[16] = overloaded ? 1 : 0;
  PutU32(b, kRecordChecked, Crc32(b.first(kRecordChecked)));
  return bytes;
}

namespace {

// The records from `at` on, up to the first that is not sound, into `contents`.
void DecodeRecords(std::span<const std::uint8_t> bytes, JournalContents& contents) {
  std::size_t at = kJournalHeaderSize;
  std::size_t next = 0;
  for (; at + kJournalRecordSize <= bytes.size(); at += kJournalRecordSize, ++next) {
    const std::span<const std::uint8_t> r = bytes.subspan(at, kJournalRecordSize);
    const bool sound = GetU32(r, kRecordChecked) == Crc32(r.first(kRecordChecked)) && GetU32(r, 0) == next &&
                       (r[16] & ~1u) == 0 && r[17] == 0 && r[18] == 0 && r[19] == 0;
    if (!sound) break;
    // More than an experiment holds could never be saved; they are counted, not taken.
    if (contents.points.size() == kJournalMostSamples) {
      ++contents.leftOut;
      continue;
    }
    contents.points.push_back(DataPoint{GetReal48(r, 4), GetReal48(r, 10)});
    contents.overloaded.push_back(r[16]);
  }
  contents.droppedBytes = bytes.size() - at;
}

// A header of another version carries its own size and its check at its own end.
bool IsWholeHeaderOfAnotherVersion(std::span<const std::uint8_t> bytes) {
  const std::size_t size = GetU16(bytes, 10);
  return GetBlock<8>(bytes, 0) == kMagic && GetU16(bytes, 8) != kJournalVersion && size >= 16 &&
         size <= bytes.size() && GetU32(bytes, size - 4) == Crc32(bytes.first(size - 4));
}

std::string MillisecondsText(long double seconds) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6Lg ms", seconds * 1000);
  return text;
}

// Stand-ins for the fields of a damaged header: the default method, with the period the samples'
// times show (they are taken at i * P); nothing is known of the process, the start or the plan.
void StandInForHeader(JournalContents& contents) {
  JournalHeader& h = contents.header;
  h = JournalHeader{};
  h.method = MethodRecord::Defaults();
  h.plannedSamples = static_cast<std::uint32_t>(contents.points.size() + contents.leftOut);
  std::string period;
  if (contents.points.size() >= 2) {
    const long double last = contents.points.back().time.Value();
    const long double inferred = last / static_cast<long double>(contents.points.size() - 1);
    if (const auto real = Real48::FromValue(inferred); real && real->Value() > 0) {
      h.method.period = *real;
      period = "the period of " + MillisecondsText(real->Value()) + " is inferred from the samples' times";
    }
  }
  if (period.empty()) {
    period = "the period is unknown (the default's " + MillisecondsText(h.method.period.Value()) + " stands in)";
  }
  h.period = h.method.period;
  h.damage = "the journal's header is damaged: the method is unknown (the defaults stand in), " + period +
             ", the date and time are unknown, the planned samples are unknown";
}

}  // namespace

Result<JournalContents, std::string> DecodeJournal(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kJournalHeaderSize) {
    return Failure{"too short for a journal (" + std::to_string(bytes.size()) + " bytes)"};
  }
  std::string refusal;
  if (GetBlock<8>(bytes, 0) != kMagic) {
    refusal = "not a run journal";
  } else if (GetU16(bytes, 8) != kJournalVersion) {
    refusal = "a journal of another version (" + std::to_string(GetU16(bytes, 8)) + ")";
    if (IsWholeHeaderOfAnotherVersion(bytes)) return Failure{refusal};
  } else if (GetU16(bytes, 10) != kJournalHeaderSize ||
             GetU32(bytes, kHeaderChecked) != Crc32(bytes.first(kHeaderChecked))) {
    refusal = "the journal's header is damaged";
  }
  JournalContents contents;
  DecodeRecords(bytes, contents);
  if (!refusal.empty()) {
    // Without one sound record there is nothing to say it is a journal at all.
    if (contents.points.empty()) return Failure{refusal};
    StandInForHeader(contents);
    return contents;
  }
  JournalHeader& h = contents.header;
  h.pid = GetU32(bytes, 12);
  h.processStartTime = GetU64(bytes, 16);
  h.startSeconds = static_cast<std::int64_t>(GetU64(bytes, 24));
  h.startNanoseconds = GetU32(bytes, 32);
  h.period = GetReal48(bytes, 36);
  h.plannedSamples = GetU32(bytes, 42);
  h.method = MethodRecord::Decode(bytes.subspan<46, MethodRecord::kSize>());
  return contents;
}

namespace {

// "run-20240131-142501-4711.journal" (maybe "-2" before the suffix): the start, to the second in
// local time, and the process, as the writer names its journals.
bool StartFromName(const std::string& path, JournalHeader& header) {
  const std::string name = path.substr(path.rfind('/') + 1);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
  unsigned pid = 0;
  if (std::sscanf(name.c_str(), "run-%4d%2d%2d-%2d%2d%2d-%u%n", &year, &month, &day, &hour, &minute, &second, &pid,
                  &used) != 7) {
    return false;
  }
  const std::string_view rest = std::string_view(name).substr(static_cast<std::size_t>(used));
  if (rest != kJournalSuffix && !(rest.starts_with("-") && EndsWith(rest, kJournalSuffix))) return false;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1) || local.tm_mday != day || local.tm_hour != hour) return false;
  header.startSeconds = when;
  header.pid = pid;
  header.method.description[kDescDate].Set(DateText(local));
  header.method.description[kDescTime].Set(TimeText(local));
  const std::string unknown = "the date and time are unknown";
  if (const std::size_t at = header.damage.find(unknown); at != std::string::npos) {
    header.damage.replace(at, unknown.size(), "the date and time are taken from the journal's name");
  }
  return true;
}

}  // namespace

Result<JournalContents, std::string> ReadJournal(const std::string& path) {
  // O_NONBLOCK: a FIFO planted under the name must not hang the open.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    if (errno == ELOOP) return Failure{path + " is a symbolic link, not a journal of its own"};
    return Failure{Reason("cannot open", path, errno)};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Failure{Reason("cannot examine", path, errno)};
  if (!S_ISREG(st.st_mode)) return Failure{path + " is not a regular file"};
  if (st.st_uid != ::geteuid()) {
    return Failure{path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")"};
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return Failure{path + " may be written by others"};
  if (static_cast<std::uint64_t>(st.st_size) > kJournalLimit) return Failure{path + " is too large for a journal"};

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failure{Reason("cannot read", path, errno)};
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  auto decoded = DecodeJournal(bytes);
  if (!decoded) return Failure{path + ": " + decoded.error()};
  if (!decoded->header.damage.empty()) (void)StartFromName(path, decoded->header);
  return decoded;
}

std::string JournalDirectory() {
  // Only an absolute path counts as a state or home directory; a relative one would move with the
  // working directory.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
    return std::string(state) + "/quellaris";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::string(home) + "/.local/state/quellaris";
  }
  return {};
}

std::string JournalStartText(const JournalHeader& header) {
  if (!header.damage.empty() && header.startSeconds == 0) return "an unknown date (" + header.damage + ")";
  const std::time_t when = static_cast<std::time_t>(header.startSeconds);
  std::tm local{};
  localtime_r(&when, &local);
  const std::string text = DateText(local) + " " + TimeText(local);
  return header.damage.empty() ? text : text + " (" + header.damage + ")";
}

std::vector<JournalEntry> ListJournals(const std::string& directory) {
  std::vector<JournalEntry> entries;
  DIR* dir = ::opendir(directory.c_str());
  // Any failure to open the directory, not just a missing one, gives an empty list.
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Skips hidden names and a file called just ".journal", which has no base name.
    if (name.size() <= kJournalSuffix.size() || !EndsWith(name, kJournalSuffix) || name[0] == '.') continue;
    JournalEntry item;
    item.path = directory + "/" + name;
    auto contents = ReadJournal(item.path);
    if (contents) {
      item.header = contents->header;
      item.samples = contents->points.size();
      item.process = FateOfProcess(item.header.pid, item.header.processStartTime);
    } else {
      // Unreadable files stay in the list with their reason. Their header keeps its defaults, so
      // with start time 0 they sort before runs dated after 1970, and `process` stays Unknown, so
      // they do not count as orphaned.
      item.error = contents.error();
    }
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  // readdir gives no useful order. The path comes last in the key, so equal start times, such as
  // those of unreadable files, still sort the same way each time.
  std::sort(entries.begin(), entries.end(), [](const JournalEntry& a, const JournalEntry& b) {
    const auto key = [](const JournalEntry& e) {
      return std::tuple(e.header.startSeconds, e.header.startNanoseconds, e.path);
    };
    return key(a) < key(b);
  });
  return entries;
}

Result<Done, std::string> RemoveJournal(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself; stat would follow it and see a regular target.
  if (::lstat(path.c_str(), &st) != 0) return Failure{Reason("cannot remove", path, errno)};
  if (!S_ISREG(st.st_mode)) return Failure{path + " is not a journal file; left as it is"};
  if (::unlink(path.c_str()) != 0) return Failure{Reason("cannot remove", path, errno)};
  return Done{};
}

JournalHeader JournalHeaderForRun(const MethodRecord& method, const Real48& period, int sampleIndexLimit) {
  JournalHeader header;
  header.pid = static_cast<std::uint32_t>(::getpid());
  // Stored with the pid because the system reuses pids: ListJournals passes both to FateOfProcess.
  header.processStartTime = ThisProcessStartTime();
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  header.startSeconds = now.tv_sec;
  header.startNanoseconds = static_cast<std::uint32_t>(now.tv_nsec);
  header.period = period;
  // The limit is the last index, not a count: 16000 gives 16001 samples, 0 gives 1, and -1,
  // meaning no samples, gives 0.
  header.plannedSamples = static_cast<std::uint32_t>(std::max(sampleIndexLimit + 1, 0));
  header.method = method;
  return header;
}

// ---- JournalAppender -----------------------------------------------------------------------------

int FdJournalFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int FdJournalFile::Flush() { return SyncData(fd_); }

int FdJournalFile::Truncate(std::uint64_t size) {
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

std::string JournalErrorText(const JournalHealth& health) {
  const char* step = health.step == JournalHealth::Step::Flush ? "flushing to disk" : "writing";
  return std::string(std::strerror(health.error)) + " (" + step + ")";
}

std::string JournalHoldsText(const JournalHealth& health) {
  return "the journal holds " + std::to_string(health.written) + " of " + std::to_string(health.measured) + " samples";
}

namespace {

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

}  // namespace

std::string JournalChangeText(const JournalHealth& health) {
  if (health.failing) {
    return "the run journal cannot be written: " + JournalErrorText(health) + "; " + JournalHoldsText(health) +
           " and tries again; the run goes on";
  }
  return "the run journal is written again after " + SecondsText(health.failedSeconds) + ": " +
         JournalHoldsText(health);
}

std::string JournalSummaryText(const JournalHealth& health) {
  std::string text = "holds " + std::to_string(health.written) + " of " + std::to_string(health.measured) + " samples";
  if (health.failures > 0) {
    text += ", failed " + std::to_string(health.failures) + (health.failures == 1 ? " time" : " times") +
            " (last: " + JournalErrorText(health) + ")";
  }
  return text + ", writer " +
         (health.writerPriority > 0 ? "SCHED_FIFO " + std::to_string(health.writerPriority) : std::string("normal scheduling"));
}

JournalAppender::JournalAppender(JournalFile& file, const RunSampleFeed& feed, Clock::time_point start)
    : file_(file), feed_(feed), lastFlush_(start) {
  buffer_.reserve(static_cast<std::size_t>(PointCollection::kMaxCapacity) * kJournalRecordSize);
}

bool JournalAppender::Fail(int what, JournalHealth::Step step, int error, Clock::time_point now) {
  step_.store(static_cast<int>(step), std::memory_order_relaxed);
  errno_.store(error, std::memory_order_relaxed);
  // The thread that turns "nothing fails" into "something fails" starts the stretch.
  if (failing_.fetch_or(what, std::memory_order_acq_rel) == 0) {
    failingSince_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    failures_.fetch_add(1, std::memory_order_relaxed);
  }
  return false;
}

void JournalAppender::Mend(int what, Clock::time_point now) {
  if ((failing_.load(std::memory_order_acquire) & what) == 0) return;
  // The thread that clears the last failing part ends the stretch.
  if (failing_.fetch_and(~what, std::memory_order_acq_rel) == what) {
    failedFor_.store(now.time_since_epoch().count() - failingSince_.load(std::memory_order_relaxed),
                     std::memory_order_relaxed);
  }
}

std::string JournalAppender::error() const {
  if (!failing()) return {};
  const bool flush = static_cast<JournalHealth::Step>(step_.load(std::memory_order_relaxed)) == JournalHealth::Step::Flush;
  return std::string(flush ? "cannot flush the journal to disk: " : "cannot write the journal: ") +
         std::strerror(errno_.load(std::memory_order_relaxed));
}

bool JournalAppender::Write(Clock::time_point now) {
  // After a failed flush the system may drop the pages it could not write and call the next
  // flush good: what came after the last good flush is written again.
  // The count goes back before the mark is cleared: a flush that sees no mark sees the count.
  if (rewind_.load(std::memory_order_acquire)) {
    written_.store(std::min(written_.load(std::memory_order_relaxed), flushed_.load(std::memory_order_acquire)),
                   std::memory_order_release);
    rewind_.store(false, std::memory_order_release);
  }
  // Acquire: the samples below the count are complete, and so is where they live.
  const int stored = feed_.stored.load(std::memory_order_acquire);
  const DataPoint* points = feed_.points.load(std::memory_order_relaxed);
  const std::uint8_t* overloaded = feed_.overloaded.load(std::memory_order_relaxed);
  const std::size_t available = points != nullptr && overloaded != nullptr && stored > 0 ? static_cast<std::size_t>(stored) : 0;
  measured_.store(available, std::memory_order_relaxed);
  std::size_t written = written_.load(std::memory_order_relaxed);
  if (available > written) {
    buffer_.clear();
    for (std::size_t i = written; i < available; ++i) {
      const auto record = EncodeJournalRecord(static_cast<std::uint32_t>(i), points[i], overloaded[i] != 0);
      buffer_.insert(buffer_.end(), record.begin(), record.end());
    }
    std::size_t done = 0;
    const int err = file_.WriteAt(kJournalHeaderSize + written * kJournalRecordSize, buffer_, done);
    done = std::min(done, buffer_.size());
    written += done / kJournalRecordSize;
    written_.store(written, std::memory_order_release);
    if (err != 0 || done < buffer_.size()) {
      // A record cut part-way would be overwritten whole by the next write; cut it now, so that
      // the file holds whole records only whenever it is read.
      if (done % kJournalRecordSize != 0) (void)file_.Truncate(kJournalHeaderSize + written * kJournalRecordSize);
      return Fail(kWriteFails, JournalHealth::Step::Write, err != 0 ? err : ENOSPC, now);
    }
  }
  Mend(kWriteFails, now);
  return true;
}

bool JournalAppender::Flush(Clock::time_point now, bool force) {
  // Until the writes after a failed flush are made again, a flush would vouch for pages that may
  // be gone.
  if (rewind_.load(std::memory_order_acquire)) return false;
  const std::size_t written = written_.load(std::memory_order_acquire);
  if (written <= flushed_.load(std::memory_order_relaxed) || !(force || now - lastFlush_ >= kFlushInterval)) {
    return (failing_.load(std::memory_order_acquire) & kFlushFails) == 0;
  }
  if (const int err = file_.Flush(); err != 0) {
    rewind_.store(true, std::memory_order_release);
    return Fail(kFlushFails, JournalHealth::Step::Flush, err, now);
  }
  // Everything written before the call is on the disk now.
  flushes_.fetch_add(1, std::memory_order_relaxed);
  flushed_.store(written, std::memory_order_release);
  lastFlush_ = now;
  Mend(kFlushFails, now);
  return true;
}

bool JournalAppender::Step(Clock::time_point now, bool finalStep) {
  if (!Write(now)) return false;
  return Flush(now, finalStep);
}

JournalHealth JournalAppender::Health(Clock::time_point now) const {
  JournalHealth health;
  health.failing = failing();
  health.written = written_.load(std::memory_order_acquire);
  // After a failed flush, what was written since the last good one counts as not kept.
  if (rewind_.load(std::memory_order_acquire)) health.written = std::min(health.written, flushed_.load(std::memory_order_acquire));
  health.measured = std::max(measured_.load(std::memory_order_relaxed), health.written);
  health.failures = failures_.load(std::memory_order_relaxed);
  health.step = static_cast<JournalHealth::Step>(step_.load(std::memory_order_relaxed));
  health.error = errno_.load(std::memory_order_relaxed);
  const auto seconds = [](std::int64_t ticks) {
    return std::chrono::duration<double>(Clock::duration(ticks)).count();
  };
  if (health.failing) {
    health.failingSeconds = seconds(now.time_since_epoch().count() - failingSince_.load(std::memory_order_relaxed));
  }
  health.failedSeconds = seconds(failedFor_.load(std::memory_order_relaxed));
  health.writerPriority = writerPriority_.load(std::memory_order_relaxed);
  return health;
}

// ---- the writer's scheduling ---------------------------------------------------------------------

ThreadScheduling RealtimeThreadOfThisProcess() {
  ThreadScheduling highest;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return highest;
  while (const dirent* entry = ::readdir(tasks)) {
    const int tid = std::atoi(entry->d_name);
    if (tid <= 0) continue;
    const int policy = ::sched_getscheduler(tid);
    if (policy < 0) continue;  // the thread has ended meanwhile
    const int plain = policy & ~SCHED_RESET_ON_FORK;
    if (plain != SCHED_FIFO && plain != SCHED_RR) continue;
    sched_param param{};
    if (::sched_getparam(tid, &param) != 0) continue;
    if (highest.policy == 0 || param.sched_priority > highest.priority) highest = {plain, param.sched_priority};
  }
  ::closedir(tasks);
  return highest;
}

std::optional<ThreadScheduling> JournalWriterScheduling(const ThreadScheduling& run, bool mayRaisePriority,
                                                        std::int64_t rtprioLimit) {
  const int policy = run.policy & ~SCHED_RESET_ON_FORK;
  if (policy != SCHED_FIFO && policy != SCHED_RR) return std::nullopt;
  int priority = std::min(run.priority + 1, ::sched_get_priority_max(SCHED_FIFO));
  // The run's own grant came from the limit; level with the run is still far above normal.
  if (!mayRaisePriority && rtprioLimit >= 0 && rtprioLimit < priority) priority = static_cast<int>(rtprioLimit);
  if (priority < 1) return std::nullopt;
  return ThreadScheduling{SCHED_FIFO, priority};
}

// ---- JournalWriter -------------------------------------------------------------------------------

JournalWriter::JournalWriter(UniqueFd fd, std::string path, const RunSampleFeed& feed, JournalWriterOptions options)
    : fd_(std::move(fd)),
      path_(std::move(path)),
      realFile_(fd_.get()),
      options_(std::move(options)),
      appender_(options_.file != nullptr ? *options_.file : realFile_, feed, JournalAppender::Clock::now()),
      thread_([this] { Loop(); }),
      flushThread_([this] { FlushLoop(); }) {}

// Joins the thread if Finish was not called, but discards the error; call Finish first to learn
// it.
JournalWriter::~JournalWriter() { (void)Finish(); }

Result<std::unique_ptr<JournalWriter>, std::string> JournalWriter::Start(const std::string& directory,
                                                                         const JournalHeader& header,
                                                                         const RunSampleFeed& feed,
                                                                         JournalWriterOptions options) {
  auto dir = MakePrivateDirectory(directory, "the journal directory", true);
  if (!dir) return Failure{dir.error()};
  const std::string base = *dir + "/" + JournalBaseName(header, "run");
  // O_EXCL: a journal of another run that waits for recovery is never opened, let alone cut.
  UniqueFd fd;
  std::string path;
  for (int attempt = 1; attempt <= 100 && !fd.valid(); ++attempt) {
    path = base + (attempt == 1 ? "" : "-" + std::to_string(attempt)) + std::string(kJournalSuffix);
    fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid() && errno != EEXIST) return Failure{Reason("cannot create the journal", path, errno)};
  }
  if (!fd.valid()) return Failure{"cannot create the journal " + path + ": too many of that name"};
  const auto bytes = EncodeJournalHeader(header);
  int err = WriteAllBytes(fd.get(), bytes, FlushToDisk::No);
  if (err == 0) err = SyncData(fd.get());
  if (err != 0) {
    ::unlink(path.c_str());
    return Failure{Reason("cannot write the journal", path, err)};
  }
  // The new name itself reaches the disk too, so a power cut cannot lose the whole file.
  if (UniqueFd parent(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); parent.valid()) {
    (void)::fsync(parent.get());
  }
  return std::unique_ptr<JournalWriter>(new JournalWriter(std::move(fd), std::move(path), feed, std::move(options)));
}

void JournalWriter::TakeScheduling() {
  if (!scheduling_) return;
  // Children of the writer (none are expected) start with normal scheduling.
  const int policy = scheduling_->policy | SCHED_RESET_ON_FORK;
  const int error = options_.setScheduler ? options_.setScheduler(policy, scheduling_->priority)
                                          : LinuxRealtimeSystem().SetScheduler(policy, scheduling_->priority);
  if (error == 0) appender_.SetWriterPriority(scheduling_->priority);
}

void JournalWriter::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The run thread has its scheduling by now (the journal starts once the instrument is open).
  RealtimeSystem& system = LinuxRealtimeSystem();
  const ThreadScheduling run = options_.run ? *options_.run : RealtimeThreadOfThisProcess();
  scheduling_ = JournalWriterScheduling(run, system.MayRaisePriority(), system.RtprioLimit());
  scheduled_ = true;
  wake_.notify_all();
  lock.unlock();
  TakeScheduling();
  lock.lock();
  bool failing = false;
  while (!stop_) {
    wake_.wait_for(lock, kWakeInterval, [this] { return stop_; });
    if (stop_) break;
    // A failure is tried again at the next wake-up; the run measures on meanwhile.
    (void)appender_.Write(JournalAppender::Clock::now());
    // Also a failed flush on the other thread is said from here, so the words come in order.
    if (appender_.failing() == failing) continue;
    failing = !failing;
    if (options_.onChange) {
      lock.unlock();
      options_.onChange(appender_.Health());
      lock.lock();
    }
  }
}

void JournalWriter::FlushLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The flushes wait for the disk, not the CPU; they take the writer's scheduling all the same,
  // so a busy machine delays them no more than the disk does.
  // The writing thread chooses first, also when the writer is finished at once.
  wake_.wait(lock, [this] { return scheduled_; });
  lock.unlock();
  TakeScheduling();
  lock.lock();
  while (!stop_) {
    wake_.wait_for(lock, kWakeInterval, [this] { return stop_; });
    if (stop_) break;
    lock.unlock();
    (void)appender_.Flush(JournalAppender::Clock::now());
    lock.lock();
  }
}

Result<Done, std::string> JournalWriter::Finish() {
  if (!finished_) {
    finished_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    if (flushThread_.joinable()) flushThread_.join();
    const auto now = JournalAppender::Clock::now();
    // A flush that failed last is tried again whatever the interval, and so is the write.
    if (!appender_.Write(now) || !appender_.Flush(now, true)) {
      finishError_ = JournalHoldsText(appender_.Health()) + " (" + appender_.error() + ")";
    }
    if (fd_.valid() && fd_.Close() != 0 && finishError_.empty()) {
      finishError_ = Reason("cannot close the journal", path_, errno);
    }
  }
  if (!finishError_.empty()) return Failure{finishError_};
  return Done{};
}

Result<Done, std::string> JournalWriter::FinishAndRemove() {
  // The samples are safe elsewhere now, so a journal that could not be finished goes as well.
  auto finished = Finish();
  // A failed removal is reported ahead of a failed finish, because the file is then still there.
  // If only the finish failed, its error is returned although the file is gone.
  if (auto removed = RemoveJournal(path_); !removed) return removed;
  if (!finished) return finished;
  return Done{};
}

}  // namespace quellaris
