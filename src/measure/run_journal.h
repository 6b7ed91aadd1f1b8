// RunJournal: the samples of a run in progress in a per-user file, so a crash loses at most a second.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  // Not in the file. Empty when the header is whole; else it failed its check, none of its fields
  // is trusted, the ones above are what stands in for them, and this says what is unknown.
  std::string damage;
  friend bool operator==(const JournalHeader&, const JournalHeader&) = default;
};

// A journal's name before its suffix: `kind` ("run" for a run's own), when the run began (to the
// second, local time) and which process holds the samples: "run-20240131-142501-4711".
std::string JournalBaseName(const JournalHeader& header, std::string_view kind);

std::array<std::uint8_t, kJournalHeaderSize> EncodeJournalHeader(const JournalHeader& header);
std::array<std::uint8_t, kJournalRecordSize> EncodeJournalRecord(std::uint32_t index, const DataPoint& point,
                                                                 bool overloaded);

// The most samples a journal gives back: what one experiment file can hold (its collection holds
// the samples and the method). A run takes far fewer (see kMaxSampleIndex).
inline constexpr std::size_t kJournalMostSamples = 16379;

// What a journal holds: the header and every sample up to the first damaged record.
struct JournalContents {
  JournalHeader header;
  std::vector<DataPoint> points;
  std::vector<std::uint8_t> overloaded;  // 1 per overloaded sample, in the order of `points`
  std::size_t droppedBytes = 0;          // after the last good record: a cut or damaged tail
  std::size_t leftOut = 0;               // sound records beyond kJournalMostSamples, not taken
};

// The bytes of a journal; refused (with the reason) when the header is not one of ours. A header
// that fails its check does not lose the samples: the records carry checks of their own, and
// when at least one sound record follows, the samples are read and the header's fields get
// stand-ins (the default method, the period inferred from the samples' times; `damage` says so).
Result<JournalContents, std::string> DecodeJournal(std::span<const std::uint8_t> bytes);

// Reads a journal file. Refused: a symbolic link (not followed), anything but a regular file, a
// file of another user, a file others may write into (it could hold anything), one far larger
// than a run can make, and whatever DecodeJournal refuses. When the header is damaged, the
// start time and the process come from the file's name where it has the form the writer gives.
Result<JournalContents, std::string> ReadJournal(const std::string& path);

// Where journals live: $XDG_STATE_HOME/quellaris, else ~/.local/state/quellaris. Empty when neither
// variable says where that is.
std::string JournalDirectory();

// The date and time a journal's run began, as the description's stamps write them
// ("2024.01.31 14:25:01"), in local time; for a damaged header followed by what is unknown.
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

// The calls the appender makes on its file, so that a full disk, a failing flush and space freed
// later can be tried without such a disk. Each returns 0 or an errno value.
class JournalFile {
 public:
  virtual ~JournalFile() = default;
  // Writes `bytes` at `offset`; `done` says how many of them reached the file, also on failure.
  virtual int WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::size_t& done) = 0;
  virtual int Flush() = 0;                      // fdatasync
  virtual int Truncate(std::uint64_t size) = 0;  // ftruncate
};

// The real calls on an open file.
class FdJournalFile final : public JournalFile {
 public:
  explicit FdJournalFile(int fd) : fd_(fd) {}
  int WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::size_t& done) override;
  int Flush() override;
  int Truncate(std::uint64_t size) override;

 private:
  int fd_;
};

// What the journal holds while the run goes on, readable from any thread. A journal that cannot
// be written keeps trying at every wake-up: the samples it misses are all in the run's feed.
struct JournalHealth {
  enum class Step { None, Write, Flush };
  std::size_t written = 0;   // samples in the file (on disk once flushed), in order from the first
  std::size_t measured = 0;  // samples the run had published when the writer last looked
  bool failing = false;      // the last attempt failed; the journal lags behind the run
  int failures = 0;          // how often it has started failing during this run
  Step step = Step::None;    // what failed last, and with which errno
  int error = 0;
  double failingSeconds = 0;  // while failing: since when (the first failure of this stretch)
  double failedSeconds = 0;   // the length of the last stretch that has ended
  int writerPriority = 0;     // the writer's real-time priority, 0 for normal scheduling
};

// "No space left on device (writing)".
std::string JournalErrorText(const JournalHealth& health);
// "the journal holds 2697 of 6001 samples".
std::string JournalHoldsText(const JournalHealth& health);
// What to say when the journal starts failing, or when it has caught up again.
std::string JournalChangeText(const JournalHealth& health);
// The run summary's line after the run: "holds 6001 of 6001 samples, writer SCHED_FIFO 51", with
// how often and why it failed when it did.
std::string JournalSummaryText(const JournalHealth& health);

// The part of the writer that decides what to write and when to flush, driven by its clock so
// tests can step it. Writes the samples the feed publishes beyond those already written, and
// flushes the file to disk (fdatasync) when it holds samples not yet flushed and the last flush
// is at least kFlushInterval ago, or when asked to at the end. Records go at their own offsets
// (after the header), so a write that failed part-way is cut back to its last whole record and
// written again at the next step: a full disk that gets room again loses nothing.
//
// Writing and flushing may go on two threads (one each): a flush waits for the disk, which on a
// busy machine can take seconds, and the writes to the system's cache must not wait with it,
// since they are what outlives a crash of the program.
class JournalAppender {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kFlushInterval = std::chrono::milliseconds(750);

  JournalAppender(JournalFile& file, const RunSampleFeed& feed, Clock::time_point start);
  // Write, then flush when due (always when `finalStep`). False when this step could not write
  // or flush all it had; `error` says why. The next step tries again from the last whole record
  // (after a failed flush: from the last one flushed).
  bool Step(Clock::time_point now, bool finalStep = false);
  bool Write(Clock::time_point now);
  bool Flush(Clock::time_point now, bool force = false);

  std::size_t written() const { return written_.load(std::memory_order_acquire); }
  int flushes() const { return flushes_.load(std::memory_order_relaxed); }
  bool failing() const { return failing_.load(std::memory_order_acquire) != 0; }
  // "cannot write the journal: No space left on device"; empty while nothing fails.
  std::string error() const;
  // A snapshot for another thread (the window's timer, the command's stderr).
  JournalHealth Health(Clock::time_point now = Clock::now()) const;
  void SetWriterPriority(int priority) { writerPriority_.store(priority, std::memory_order_relaxed); }

 private:
  // What fails, as bits of `failing_`: each thread clears only its own.
  static constexpr int kWriteFails = 1;
  static constexpr int kFlushFails = 2;
  bool Fail(int what, JournalHealth::Step step, int error, Clock::time_point now);
  void Mend(int what, Clock::time_point now);

  JournalFile& file_;
  const RunSampleFeed& feed_;
  std::vector<std::uint8_t> buffer_;  // the writing thread's
  Clock::time_point lastFlush_;       // the flushing thread's
  // Shared by the two threads and read by anyone.
  std::atomic<std::size_t> written_{0};
  std::atomic<std::size_t> flushed_{0};
  std::atomic<bool> rewind_{false};  // a flush failed: write again from `flushed_`
  std::atomic<std::size_t> measured_{0};
  std::atomic<int> flushes_{0};
  std::atomic<int> failing_{0};
  std::atomic<int> failures_{0};
  std::atomic<int> step_{0};
  std::atomic<int> errno_{0};
  std::atomic<std::int64_t> failingSince_{0};  // clock ticks, while failing
  std::atomic<std::int64_t> failedFor_{0};     // clock ticks of the last stretch that ended
  std::atomic<int> writerPriority_{0};
};

// How a run thread is scheduled: a real-time policy and its priority, or policy 0 for normal.
struct ThreadScheduling {
  int policy = 0;
  int priority = 0;
  friend bool operator==(const ThreadScheduling&, const ThreadScheduling&) = default;
};

// The highest real-time scheduling among this process's threads (the run's thread, when it got
// real time), or policy 0 when every thread is scheduled normally.
ThreadScheduling RealtimeThreadOfThisProcess();

// The scheduling the journal's writer asks for when the run thread is scheduled as `run`: none
// (normal) for a normal run thread; else SCHED_FIFO one priority above the run's, so that runs
// that keep every CPU busy cannot starve the writer (which sleeps nearly always, and so cannot
// starve a run). Without the capability to raise priority (`mayRaisePriority`), no higher than
// RLIMIT_RTPRIO (`rtprioLimit`, -1 for unlimited) allows.
std::optional<ThreadScheduling> JournalWriterScheduling(const ThreadScheduling& run, bool mayRaisePriority,
                                                        std::int64_t rtprioLimit);

// What a writer may be given instead of the real file, scheduler and process.
struct JournalWriterOptions {
  JournalFile* file = nullptr;          // null: the real calls on the journal's file
  std::optional<ThreadScheduling> run;  // unset: RealtimeThreadOfThisProcess() at the start
  // Sets the writer thread's own scheduling (0 or an errno value); null: the real call.
  std::function<int(int policy, int priority)> setScheduler;
  // Called on the writer's thread when the journal starts failing and when it has caught up.
  std::function<void(const JournalHealth&)> onChange;
};

// The journal of one run: made when the run has the instrument, written on a thread of its own
// (the run thread only publishes through the feed), finished after the run, removed when the
// samples are safe elsewhere.
class JournalWriter {
 public:
  // How often the writing thread looks at the feed: well inside the second a crash may lose.
  static constexpr auto kWakeInterval = std::chrono::milliseconds(200);

  // A new file in `directory` (made private when missing), named by the start time and pid so a
  // journal waiting for recovery is never overwritten, with `header` written and flushed; then
  // the thread starts. `feed` must outlive the writer.
  static Result<std::unique_ptr<JournalWriter>, std::string> Start(const std::string& directory,
                                                                   const JournalHeader& header,
                                                                   const RunSampleFeed& feed,
                                                                   JournalWriterOptions options = {});
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // After the run thread has ended: the last samples written and flushed, the thread stopped, the
  // file closed. The error says how much the journal holds and why it is not whole.
  Result<Done, std::string> Finish();
  // Finish, then the file removed: the samples are in the window or saved.
  Result<Done, std::string> FinishAndRemove();
  const std::string& path() const { return path_; }
  // Safe from any thread at any time.
  JournalHealth health() const { return appender_.Health(); }

 private:
  JournalWriter(UniqueFd fd, std::string path, const RunSampleFeed& feed, JournalWriterOptions options);
  void Loop();
  void FlushLoop();
  void TakeScheduling();

  UniqueFd fd_;
  std::string path_;
  FdJournalFile realFile_;
  JournalWriterOptions options_;
  JournalAppender appender_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool finished_ = false;
  std::string finishError_;
  std::optional<ThreadScheduling> scheduling_;  // chosen by the writing thread for both
  bool scheduled_ = false;
  std::thread thread_;
  std::thread flushThread_;
};

// A header for a run starting now in this process.
JournalHeader JournalHeaderForRun(const MethodRecord& method, const Real48& period, int sampleIndexLimit);

}  // namespace quellaris
