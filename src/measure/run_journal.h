// RunJournal: the samples of a run in progress in a per-user file, so a crash loses at most a second.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "files/data_point.h"
#include "measure/run_engine.h"
#include "platform/process_liveness.h"
#include "platform/result.h"
#include "platform/unique_fd.h"
#include "settings/method_record.h"
#include "settings/real48.h"

namespace quellaris {

// The file: a header of kJournalHeaderSize bytes, then one record of kJournalRecordSize bytes per
// sample in the order measured. All numbers little-endian.
//
// header: 0 magic "QLSJRNL" + 0x1A (8), 8 version (u16), 10 header size (u16), 12 pid (u32),
//   16 process start time in clock ticks after boot (u64), 24 start time, seconds since 1970
//   (i64), 32 its nanoseconds (u32), 36 period (Real48), 42 planned samples n + 1 (u32),
//   46 the MethodRecord as the experiment file stores it (751), 797 CRC-32 of bytes 0..796 (u32).
// record: 0 sample index (u32), 4 time (Real48), 10 current (Real48), 16 flags (bit 0:
//   overloaded), 17 three zero bytes, 20 CRC-32 of bytes 0..19 (u32).
//
// A record that is cut short, fails its check or does not carry the next index ends the readable
// part: a crash can leave a half-written record at the end, and it is never read as a sample.
inline constexpr std::uint16_t kJournalVersion = 1;
inline constexpr std::size_t kJournalHeaderSize = 801;
inline constexpr std::size_t kJournalRecordSize = 24;
inline constexpr std::string_view kJournalSuffix = ".journal";

struct JournalHeader {
  std::uint32_t pid = 0;
  std::uint64_t processStartTime = 0;  // with the pid: is the run's process still there?
  std::int64_t startSeconds = 0;       // wall clock when the run began
  std::uint32_t startNanoseconds = 0;
  Real48 period;
  std::uint32_t plannedSamples = 0;
  MethodRecord method;
  friend bool operator==(const JournalHeader&, const JournalHeader&) = default;
};

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const JournalHeader& header);
std::array<std::uint8_t, kJournalRecordSize> EncodeJournalRecord(std::uint32_t index, const DataPoint& point,
                                                                 bool overloaded);

// What a journal holds: the header and every sample up to the first damaged record.
struct JournalContents {
  JournalHeader header;
  std::vector<DataPoint> points;
  std::vector<std::uint8_t> overloaded;  // 1 per overloaded sample, in the order of `points`
  std::size_t droppedBytes = 0;          // after the last good record: a cut or damaged tail
};

// The bytes of a journal; refused (with the reason) when the header is not one of ours.
Result<JournalContents, std::string> DecodeJournal(std::span<const std::uint8_t> bytes);

// Reads a journal file. Refused: a symbolic link (not followed), anything but a regular file, a
// file of another user, a file others may write into (it could hold anything), one far larger
// than a run can make, and whatever DecodeJournal refuses.
Result<JournalContents, std::string> ReadJournal(const std::string& path);

// Where journals live: $XDG_STATE_HOME/quellaris, else ~/.local/state/quellaris. Empty when neither
// variable says where that is.
std::string JournalDirectory();

// The date and time a journal's run began, as the description's stamps write them
// ("2024.01.31 14:25:01"), in local time.
std::string JournalStartText(const JournalHeader& header);

// One journal of the directory, as the list shows it.
struct JournalEntry {
  std::string path;
  std::string error;  // not empty: the file cannot be read as a journal, and why
  ProcessFate process = ProcessFate::Unknown;
  JournalHeader header;
  std::size_t samples = 0;
  // The run's process has ended without removing it: the run did not end normally.
  bool orphaned() const { return error.empty() && process == ProcessFate::Gone; }
};

// Every file named like a journal in `directory`, oldest run first. A directory that does not
// exist has none.
std::vector<JournalEntry> ListJournals(const std::string& directory);

// Removes one journal file (only a file: a symbolic link or directory of that name is refused).
Result<Done, std::string> RemoveJournal(const std::string& path);

// The part of the writer that decides what to write and when to flush, driven by its clock so
// tests can step it. Writes the samples the feed publishes beyond those already written, and
// flushes the file to disk (fdatasync) when it holds samples not yet flushed and the last flush
// is at least kFlushInterval ago, or when asked to at the end.
class JournalAppender {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFlushInterval = std::chrono::milliseconds(750);

  JournalAppender(int fd, const RunSampleFeed& feed, Clock::time_point start);
  // False once a write or flush has failed: the journal then stays as it was, and `error` says why.
  bool Step(Clock::time_point now, bool finalStep = false);

  std::size_t written() const { return written_; }
  int flushes() const { return flushes_; }
  const std::string& error() const { return error_; }

 private:
  int fd_;
  const RunSampleFeed& feed_;
  Clock::time_point lastFlush_;
  std::size_t written_ = 0;
  std::size_t flushed_ = 0;
  int flushes_ = 0;
  std::string error_;
  std::vector<std::uint8_t> buffer_;
};

// The journal of one run: made when the run has the instrument, written on a thread of its own
// (the run thread only publishes through the feed), finished after the run, removed when the
// samples are safe elsewhere.
class JournalWriter {
 public:
  // How often the thread looks at the feed: well inside the second a crash may lose.
  static constexpr auto kWakeInterval = std::chrono::milliseconds(200);

  // A new file in `directory` (made private when missing), named by the start time and pid so a
  // journal waiting for recovery is never overwritten, with `header` written and flushed; then
  // the thread starts. `feed` must outlive the writer.
  static Result<std::unique_ptr<JournalWriter>, std::string> Start(const std::string& directory,
                                                                   const JournalHeader& header,
                                                                   const RunSampleFeed& feed);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // After the run thread has ended: the last samples written and flushed, the thread stopped, the
  // file closed. The error says why the journal is not whole.
  Result<Done, std::string> Finish();
  // Finish, then the file removed: the samples are in the window or saved.
  Result<Done, std::string> FinishAndRemove();
  const std::string& path() const { return path_; }

 private:
  JournalWriter(UniqueFd fd, std::string path, const RunSampleFeed& feed);
  void Loop();

  UniqueFd fd_;
  std::string path_;
  JournalAppender appender_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool finished_ = false;
  std::string finishError_;
  std::thread thread_;
};

// A header for a run starting now in this process.
JournalHeader JournalHeaderForRun(const MethodRecord& method, const Real48& period, int sampleIndexLimit);

}  // namespace quellaris
