// The run journal: its byte layout, what a reader accepts, the listing, the writer and its clock.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <ostream>
#include <string>
#include <vector>

#include "measure/run_engine.h"
#include "measure/run_journal.h"
#include "platform/byte_codec.h"
#include "support/fake_instrument.h"
#include "support/journal_files.h"
#include "support/odd_files.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::JournalBytes;
using testing::JournalSamples;
using testing::OrphanHeader;
using testing::TempDir;
using testing::WriteJournalFile;

// Checks the run journal from its bytes up to a whole measured run. Table-driven cases build a
// good journal in memory or on disk, damage it or change its surroundings, and state what the
// decoder, the file reader or the listing must then say. The later tests go the other way: samples
// are published through a RunSampleFeed, first the pointers and then the stored count, and an
// appender or a writer puts them into a file that is measured or read back. A writer has to be
// finished before its file is compared, since only then is everything published known to be in it.
Real48 R(long double v) { return Real48::FromValueOrZero(v); }

// A directory that cannot be opened gives an empty list instead of an exception, because the
// iterator takes an error code. The names are sorted since the order in which a directory yields
// its entries is unspecified.
std::vector<std::string> JournalFilesIn(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(directory, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// --- the layout ------------------------------------------------------------------------------------

TEST(JournalLayout, EveryHeaderFieldAndSampleComesBackBitForBit) {
  // Uses header values whose bytes all differ, so that swapped, shifted or truncated fields cannot
  // read back equal by chance. The round trip alone would not notice an encoder and a decoder that
  // moved a field together, so the second half also pins the raw offsets: files already on disk
  // must stay readable.
  JournalHeader header = OrphanHeader(10001);
  header.pid = 0x01020304;
  header.processStartTime = 0x1112131415161718ull;
  header.startSeconds = -5;  // before 1970 still reads back
  header.startNanoseconds = 999999999;
  header.period = R(0.00390625L);
  header.method.potentialText.Set("-250 mV");
  const std::vector<DataPoint> points = JournalSamples(5);
  // The marks are uneven on purpose: samples 1 and 4 are set, so a mark attached to the
  // neighbouring sample shows.
  const std::vector<std::uint8_t> flags = {0, 1, 0, 0, 1};
  const std::vector<std::uint8_t> bytes = JournalBytes(header, points, flags);
  ASSERT_EQ(bytes.size(), kJournalHeaderSize + 5 * kJournalRecordSize);

  auto read = DecodeJournal(bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->header, header);
  EXPECT_EQ(read->points, points);
  EXPECT_EQ(read->overloaded, flags);
  EXPECT_EQ(read->droppedBytes, 0u);

  // The numbers sit where the layout says, the reals as their own six bytes.
  const std::span<const std::uint8_t> b(bytes);
  EXPECT_EQ(std::memcmp(b.data(), "QLSJRNL\x1a", 8), 0);
  EXPECT_EQ(GetU16(b, 8), kJournalVersion);
  EXPECT_EQ(GetU32(b, 12), 0x01020304u);
  EXPECT_EQ(GetU64(b, 16), 0x1112131415161718ull);
  // Six bytes from offset 36, compared as stored rather than through a conversion to a wider type,
  // which could hide a changed bit pattern.
  EXPECT_EQ(GetBlock<6>(b, 36), header.period.bytes());
  std::array<std::uint8_t, MethodRecord::kSize> method{};
  header.method.EncodeTo(method);
  // The method is embedded whole from offset 46, in the same form that EncodeTo produces on its
  // own.
  EXPECT_TRUE(std::equal(method.begin(), method.end(), b.begin() + 46));
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::size_t at = kJournalHeaderSize + i * kJournalRecordSize;
    // Each record begins with its own index. That number is what lets a reader notice a record
    // which is intact but stands in the wrong place.
    EXPECT_EQ(GetU32(b, at), i);
    EXPECT_EQ(GetBlock<6>(b, at + 4), points[i].time.bytes()) << i;
    EXPECT_EQ(GetBlock<6>(b, at + 10), points[i].current.bytes()) << i;
    EXPECT_EQ(b[at + 16], flags[i]) << i;
  }
}

// Whatever goes wrong with a record ends the readable part there: the samples before it are kept,
// none after it is read, and the bytes left over are counted.
struct TailCase {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> damage;
  // Also the index of the first record that is not accepted, so the leftover bytes are counted
  // from RecordAt(samples).
  std::size_t samples;  // of 6 written
};
// GoogleTest finds this overload by argument type and names the case in its messages; without it
// the struct would be shown as raw bytes.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

// Offset of record k, counted from 0 and past the header. With six records RecordAt(6) is the end
// of the file, so cutting to RecordAt(6) - 1 leaves 23 of the last record's 24 bytes.
std::size_t RecordAt(std::size_t k) { return kJournalHeaderSize + k * kJournalRecordSize; }

// The damage falls on different parts of a record: offset 5 lies in the time, 12 in the current,
// 21 in the check. Copying record 0 over record 1 leaves a record whose check still holds, but it
// carries index 0 at position 1, so only the index gives it away and one sample remains. The 30
// bytes of garbage are longer than a record, so a full record's worth is there to be tried and
// turned down.
const TailCase kTails[] = {
    {"intact", [](auto&) {}, 6},
    {"the last record cut after one byte", [](auto& b) { b.resize(RecordAt(5) + 1); }, 5},
    {"the last record cut one byte short", [](auto& b) { b.resize(RecordAt(6) - 1); }, 5},
    {"a time byte of record 3 changed", [](auto& b) { b[RecordAt(3) + 5] ^= 0x40; }, 3},
    {"a current byte of record 0 changed", [](auto& b) { b[RecordAt(0) + 12] ^= 0x01; }, 0},
    {"the check of record 4 changed", [](auto& b) { b[RecordAt(4) + 21] ^= 0x80; }, 4},
    {"record 2 zeroed (a hole the system filled)", [](auto& b) { std::fill_n(b.begin() + RecordAt(2), 24, 0); }, 2},
    {"record 1 written twice", [](auto& b) { std::copy_n(b.begin() + RecordAt(0), 24, b.begin() + RecordAt(1)); }, 1},
    {"garbage after the last record", [](auto& b) { b.insert(b.end(), 30, 0xAB); }, 6},
};

class JournalTailTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(JournalTailTest, ADamagedRecordEndsTheReadablePart) {
  const std::vector<DataPoint> points = JournalSamples(6);
  std::vector<std::uint8_t> bytes = JournalBytes(OrphanHeader(100), points);
  GetParam().damage(bytes);
  auto read = DecodeJournal(bytes);
  ASSERT_TRUE(read) << read.error();
  const std::size_t kept = GetParam().samples;
  // Compares with the first samples written, so a reader that skipped the bad record and went on
  // behind it would fail as well.
  EXPECT_EQ(read->points, std::vector<DataPoint>(points.begin(), points.begin() + kept));
  EXPECT_EQ(read->overloaded.size(), kept);
  // Everything from the first bad record to the end counts, good records included. With record 3
  // changed, records 3, 4 and 5 are dropped, 3 * 24 = 72 bytes; with the last record cut after one
  // byte it is 1.
  EXPECT_EQ(read->droppedBytes, bytes.size() - RecordAt(kept));
}
INSTANTIATE_TEST_SUITE_P(Tails, JournalTailTest, ::testing::ValuesIn(kTails));

// One bit flipped in each field of the header: the check fails, none of the header is trusted,
// but the samples, which carry checks of their own, all come back, with stand-ins for the rest.
struct FlipCase {
  const char* field;
  std::size_t byte;
  const char* refusal;  // said when no sample follows the header
};
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.field; }

const FlipCase kFlips[] = {
    {"magic", 0, "not a run journal"},
    {"magic end", 7, "not a run journal"},
    {"version", 8, "another version"},
    {"header size", 10, "header is damaged"},
    {"pid", 13, "header is damaged"},
    {"process start", 19, "header is damaged"},
    {"start seconds", 24, "header is damaged"},
    {"nanoseconds", 35, "header is damaged"},
    {"period", 41, "header is damaged"},
    {"planned", 42, "header is damaged"},
    {"method potential", 46 + 4 * 21 + 1, "header is damaged"},
    {"method description", 796, "header is damaged"},
    {"check", 799, "header is damaged"},
};

class JournalFlipTest : public ::testing::TestWithParam<FlipCase> {};

TEST_P(JournalFlipTest, KeepsTheSamples) {
  const std::vector<DataPoint> points = JournalSamples(7, 0.002L);
  const std::vector<std::uint8_t> flags = {0, 0, 1, 0, 0, 0, 1};
  JournalHeader header = OrphanHeader(5000);
  header.period = R(0.002L);
  header.method.period = R(0.002L);
  header.method.potentialText.Set("-250 mV");
  std::vector<std::uint8_t> bytes = JournalBytes(header, points, flags);
  bytes[GetParam().byte] ^= 0x08;
  auto read = DecodeJournal(bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->points, points);
  EXPECT_EQ(read->overloaded, flags);
  EXPECT_EQ(read->droppedBytes, 0u);
  const JournalHeader& got = read->header;
  EXPECT_EQ(got.damage,
            "the journal's header is damaged: the method is unknown (the defaults stand in), the period of 2 ms is "
            "inferred from the samples' times, the date and time are unknown, the planned samples are unknown");
  EXPECT_NEAR(static_cast<double>(got.method.period.Value()), 0.002, 1e-12);
  EXPECT_EQ(got.period, got.method.period);
  MethodRecord defaults = MethodRecord::Defaults();
  defaults.period = got.method.period;
  EXPECT_EQ(got.method, defaults);
  EXPECT_EQ(got.pid, 0u);
  EXPECT_EQ(got.startSeconds, 0);
  EXPECT_EQ(got.plannedSamples, 7u);
  EXPECT_EQ(JournalStartText(got), "an unknown date (" + got.damage + ")");

  // With no sample after it, nothing says it is a journal: refused as before.
  std::vector<std::uint8_t> bare = JournalBytes(header, {});
  bare[GetParam().byte] ^= 0x08;
  auto refused = DecodeJournal(bare);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(GetParam().refusal), std::string::npos) << refused.error();
}
INSTANTIATE_TEST_SUITE_P(Fields, JournalFlipTest, ::testing::ValuesIn(kFlips));

struct HeaderCase {
  const char* name;
  std::function<void(std::vector<std::uint8_t>&)> make;
  const char* said;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

const HeaderCase kHeaders[] = {
    {"empty", [](auto& b) { b.clear(); }, "too short"},
    {"cut in the header", [](auto& b) { b.resize(kJournalHeaderSize - 1); }, "too short"},
    // A newer journal, whole by its own check: not ours to read, whatever follows.
    {"a whole header of version 2",
     [](auto& b) {
       b[8] = 2;
       PutU32(std::span<std::uint8_t>(b), kJournalHeaderSize - 4,
              testing::Crc32Of(std::span<const std::uint8_t>(b).first(kJournalHeaderSize - 4)));
     },
     "another version (2)"},
    {"an experiment file", [](auto& b) {
       std::fill(b.begin(), b.end(), 0);
       b[0] = 0x32;
     },
     "not a run journal"},
};

class JournalHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(JournalHeaderTest, IsRefused) {
  std::vector<std::uint8_t> bytes = JournalBytes(OrphanHeader(10), JournalSamples(2));
  GetParam().make(bytes);
  auto read = DecodeJournal(bytes);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find(GetParam().said), std::string::npos) << read.error();
}
INSTANTIATE_TEST_SUITE_P(Headers, JournalHeaderTest, ::testing::ValuesIn(kHeaders));

// One sample or none to infer the period from: the default's stands in, and the text says so.
TEST(JournalDamage, APeriodThatCannotBeInferredIsTheDefaults) {
  std::vector<std::uint8_t> bytes = JournalBytes(OrphanHeader(10), JournalSamples(1));
  bytes[40] ^= 1;
  auto read = DecodeJournal(bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->points.size(), 1u);
  EXPECT_EQ(read->header.method, MethodRecord::Defaults());
  EXPECT_NE(read->header.damage.find("the period is unknown (the default's 10 ms stands in)"), std::string::npos)
      << read->header.damage;
}

// A damaged header's journal named as the writer names them: the start and the process come
// from the name, and the description's stamps with them.
TEST(JournalDamage, TheNameGivesTheStartAndTheProcess) {
  const testing::ScopedEnv zone("TZ", "UTC");
  ::tzset();
  TempDir dir;
  std::vector<std::uint8_t> bytes = JournalBytes(OrphanHeader(10), JournalSamples(4));
  bytes[30] ^= 0x10;
  const std::uint32_t ended = testing::EndedProcessId();
  const std::string named = dir.File("run-20240131-142501-" + std::to_string(ended) + "-2.journal");
  WriteJournalFile(named, bytes);
  auto read = ReadJournal(named);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->header.pid, ended);
  EXPECT_EQ(read->header.startSeconds, 1706711101);
  EXPECT_EQ(read->header.method.description[kDescDate].view(), "2024.01.31");
  EXPECT_EQ(read->header.method.description[kDescTime].view(), "14:25:01");
  EXPECT_EQ(JournalStartText(read->header),
            "2024.01.31 14:25:01 (the journal's header is damaged: the method is unknown (the defaults stand in), the "
            "period of 1 ms is inferred from the samples' times, the date and time are taken from the journal's "
            "name, the planned samples are unknown)");
  const std::vector<JournalEntry> listed = ListJournals(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].orphaned());

  // Any other name says nothing of them.
  const std::string other = dir.File("kept.journal");
  WriteJournalFile(other, bytes);
  auto plain = ReadJournal(other);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->header.startSeconds, 0);
  EXPECT_NE(plain->header.damage.find("the date and time are unknown"), std::string::npos);
}

// A journal gives back no more samples than one experiment can hold: the rest are counted.
TEST(JournalLayout, NoMoreSamplesThanAnExperimentHolds) {
  for (const std::size_t records : {kJournalMostSamples, kJournalMostSamples + 1}) {
    const std::vector<DataPoint> points = JournalSamples(records);
    auto read = DecodeJournal(JournalBytes(OrphanHeader(16001), points));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->points.size(), kJournalMostSamples) << records;
    EXPECT_EQ(read->leftOut, records - kJournalMostSamples);
    EXPECT_EQ(read->droppedBytes, 0u);
  }
}

// --- what a reader accepts as a file ------------------------------------------------------------------

struct FileCase {
  const char* name;
  // Puts something under `path`, the journal's bytes at hand; false: cannot be arranged here.
  std::function<bool(const std::string& path, const std::string& other, const std::vector<std::uint8_t>&)> make;
  const char* refusal;  // null: read
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// The mode is set after writing because the one given at creation is cut by the umask: 0666 would
// often end up as 0644, and the case would then test something else.
bool WithMode(const std::string& path, const std::vector<std::uint8_t>& bytes, mode_t mode) {
  testing::WriteBytes(path, bytes);
  return ::chmod(path.c_str(), mode) == 0;
}

// The link points to a journal that would be accepted under its own name, so the link itself must
// be the reason for refusal. The pipe has no writer, and a plain blocking open for reading would
// wait forever. Giving a file to uid 65534 needs privileges, so for an ordinary user chown fails
// and the case is skipped. The missing file returns true without making anything, as its absence
// is the arrangement.
const FileCase kFiles[] = {
    {"0600, ours", [](auto& p, auto&, auto& b) { return WithMode(p, b, 0600); }, nullptr},
    // Others may read it but not change it: what it says is still ours.
    {"0644, ours", [](auto& p, auto&, auto& b) { return WithMode(p, b, 0644); }, nullptr},
    {"0666: anyone may have written it", [](auto& p, auto&, auto& b) { return WithMode(p, b, 0666); },
     "may be written by others"},
    {"0620: the group may have written it", [](auto& p, auto&, auto& b) { return WithMode(p, b, 0620); },
     "may be written by others"},
    {"a symbolic link to a good journal",
     [](auto& p, auto& o, auto& b) { return WithMode(o, b, 0600) && testing::MakeLink(o, p); }, "symbolic link"},
    {"a named pipe (read without waiting)", [](auto& p, auto&, auto&) { return testing::MakeFifo(p); },
     "not a regular file"},
    {"a directory", [](auto& p, auto&, auto&) { return ::mkdir(p.c_str(), 0700) == 0; }, "not a regular file"},
    {"a file of another user",
     [](auto& p, auto&, auto& b) { return WithMode(p, b, 0600) && ::chown(p.c_str(), 65534, 65534) == 0; },
     "belongs to another user (uid 65534)"},
    {"missing", [](auto&, auto&, auto&) { return true; }, "cannot open"},
};

class JournalFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(JournalFileTest, IsReadOnlyWhenItIsAFileOfOurOwn) {
  TempDir dir;
  const std::string path = dir.File("run.journal");
  const std::vector<DataPoint> points = JournalSamples(3);
  if (!GetParam().make(path, dir.File("elsewhere"), JournalBytes(OrphanHeader(9), points))) {
    GTEST_SKIP() << "cannot be arranged by this user";
  }
  auto read = ReadJournal(path);
  if (GetParam().refusal == nullptr) {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->points, points);
  } else {
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(GetParam().refusal), std::string::npos) << read.error();
  }
}
INSTANTIATE_TEST_SUITE_P(Files, JournalFileTest, ::testing::ValuesIn(kFiles));

// Removing through a link is refused and leaves both the link's target and its samples alone. The
// second removal of the same file returns false, so true means that this very call took a file
// away.
TEST(JournalFile, RemovingTakesOnlyAFile) {
  TempDir dir;
  WriteJournalFile(dir.File("a.journal"), JournalBytes(OrphanHeader(1), {}));
  ASSERT_TRUE(testing::MakeLink(dir.File("a.journal"), dir.File("link.journal")));
  EXPECT_FALSE(RemoveJournal(dir.File("link.journal")));
  EXPECT_TRUE(std::filesystem::exists(dir.File("a.journal")));
  EXPECT_TRUE(RemoveJournal(dir.File("a.journal")));
  EXPECT_FALSE(std::filesystem::exists(dir.File("a.journal")));
  EXPECT_FALSE(RemoveJournal(dir.File("a.journal")));
}

// --- where journals live and how they are listed --------------------------------------------------------

struct DirectoryCase {
  const char* state;
  const char* home;
  const char* expected;
};
void PrintTo(const DirectoryCase& c, std::ostream* os) {
  *os << "XDG_STATE_HOME=" << (c.state ? c.state : "unset") << " HOME=" << (c.home ? c.home : "unset");
}
class JournalDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(JournalDirectoryTest, FollowsTheBaseDirectoryRules) {
  const testing::ScopedEnv state("XDG_STATE_HOME", GetParam().state);
  const testing::ScopedEnv home("HOME", GetParam().home);
  EXPECT_EQ(JournalDirectory(), GetParam().expected);
}
// An absolute state directory wins over HOME; otherwise the path is built below HOME. With neither
// variable there is no place for journals, and the result is an empty string rather than a
// relative path.
const DirectoryCase kDirectories[] = {
    {"/s", "/h", "/s/quellaris"},
    {nullptr, "/h", "/h/.local/state/quellaris"},
    {"", "/h", "/h/.local/state/quellaris"},
    {"relative/state", "/h", "/h/.local/state/quellaris"},  // only an absolute path counts
    {nullptr, nullptr, ""},
};
INSTANTIATE_TEST_SUITE_P(Variables, JournalDirectoryTest, ::testing::ValuesIn(kDirectories));

TEST(JournalList, SaysOfEachWhetherItsRunStillGoesOnAndHowMuchItHolds) {
  TempDir dir;
  JournalHeader ended = OrphanHeader(50, 1700000100);
  JournalHeader running = OrphanHeader(20, 1700000200);
  // The pid and the process start time together identify a process. Both are taken from the test
  // itself, which is certainly alive while the listing runs.
  running.pid = static_cast<std::uint32_t>(::getpid());
  running.processStartTime = ThisProcessStartTime();
  // Our number, but a process that started at another time: the number was handed out again.
  JournalHeader reused = running;
  // The copy keeps the live pid and differs by one in the process start time, so a check of the
  // pid alone would report this run as Running. The earlier startSeconds puts it before the other
  // two readable runs.
  reused.startSeconds = 1700000000;
  reused.processStartTime = running.processStartTime + 1;
  WriteJournalFile(dir.File("b.journal"), JournalBytes(ended, JournalSamples(7)));
  WriteJournalFile(dir.File("c.journal"), JournalBytes(running, JournalSamples(2)));
  WriteJournalFile(dir.File("a.journal"), JournalBytes(reused, JournalSamples(1)));
  // Twenty bytes cannot hold a header. The mode is then set to 0600 so that the file is turned
  // down for its length, and not for write permissions that a loose umask may have left.
  testing::WriteBytes(dir.File("d.journal"), std::vector<std::uint8_t>(20, 7));
  ::chmod(dir.File("d.journal").c_str(), 0600);
  testing::WriteBytes(dir.File("notes.txt"), std::vector<std::uint8_t>(3, 'x'));

  const std::vector<JournalEntry> entries = ListJournals(dir.path());
  // Five files were written, but notes.txt does not count, as it lacks the .journal ending. The
  // unreadable journal is listed with its error, so that it does not vanish silently.
  ASSERT_EQ(entries.size(), 4u);
  // The unreadable one has no start time and comes first; then the oldest run first.
  EXPECT_EQ(entries[0].path, dir.File("d.journal"));
  EXPECT_NE(entries[0].error.find("too short"), std::string::npos) << entries[0].error;
  // Without a readable header nothing is known about the process, so the entry is not offered as
  // an orphan.
  EXPECT_FALSE(entries[0].orphaned());
  EXPECT_EQ(entries[1].path, dir.File("a.journal"));
  EXPECT_EQ(entries[1].process, ProcessFate::Gone);
  EXPECT_EQ(entries[2].path, dir.File("b.journal"));
  EXPECT_EQ(entries[2].process, ProcessFate::Gone);
  EXPECT_TRUE(entries[2].orphaned());
  EXPECT_EQ(entries[2].samples, 7u);
  EXPECT_EQ(entries[2].header.plannedSamples, 50u);
  EXPECT_EQ(entries[3].path, dir.File("c.journal"));
  EXPECT_EQ(entries[3].process, ProcessFate::Running);
  EXPECT_FALSE(entries[3].orphaned());

  // A directory that does not exist is the ordinary state before the first run, and gives an empty
  // list.
  EXPECT_TRUE(ListJournals(dir.File("missing")).empty());
}

// Fixes the zone so that the expected text holds on any machine. The C library may keep the zone
// it read earlier, hence the tzset after the variable is changed.
TEST(JournalList, StartTextIsTheDescriptionsDateAndTimeInLocalTime) {
  const testing::ScopedEnv zone("TZ", "UTC");
  ::tzset();
  JournalHeader header = OrphanHeader(1, 1700000000);  // 2023-11-14 22:13:20 UTC
  EXPECT_EQ(JournalStartText(header), "2023.11.14 22:13:20");
}

// --- the writer's clock -------------------------------------------------------------------------------

// The appender on a fake clock: samples arrive every 50 ms for 5 s and it is stepped every 100 ms
// (the thread wakes more often than that). Every step writes all that was published, and no
// sample waits more than a second for its flush.
TEST(JournalAppender, WritesEverySampleAtOnceAndFlushesAtLeastOnceASecond) {
  TempDir dir;
  const std::string path = dir.File("run.journal");
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
  ASSERT_TRUE(fd.valid());
  FdJournalFile file(fd.get());
  const std::vector<DataPoint> points = JournalSamples(100);
  const std::vector<std::uint8_t> flags(100, 0);
  RunSampleFeed feed;
  using Clock = JournalAppender::Clock;
  const Clock::time_point start{};
  JournalAppender appender(file, feed, start);

  // Nothing published yet: nothing written, nothing flushed.
  EXPECT_TRUE(appender.Step(start + std::chrono::seconds(2)));
  EXPECT_EQ(appender.written(), 0u);
  EXPECT_EQ(appender.flushes(), 0);

  feed.points = points.data();
  feed.overloaded = flags.data();
  Clock::time_point oldestUnflushed{};
  bool unflushed = false;
  int flushes = 0;
  for (int step = 1; step <= 50; ++step) {
    const Clock::time_point now = start + std::chrono::milliseconds(100 * step);
    feed.stored.store(2 * step, std::memory_order_release);
    if (!unflushed) oldestUnflushed = now;
    unflushed = true;
    ASSERT_TRUE(appender.Step(now)) << appender.error();
    EXPECT_EQ(appender.written(), static_cast<std::size_t>(2 * step));
    // The records follow the header's room, whatever stands there.
    EXPECT_EQ(testing::ReadBytes(path).size(), kJournalHeaderSize + static_cast<std::size_t>(2 * step) * kJournalRecordSize);
    if (appender.flushes() > flushes) {
      flushes = appender.flushes();
      unflushed = false;
    }
    EXPECT_LT(now - oldestUnflushed, std::chrono::seconds(1)) << "step " << step;
  }
  // Not every step: a flush per write would slow a disk for nothing.
  EXPECT_GE(flushes, 5);
  EXPECT_LE(flushes, 10);
  // The end flushes what is left, however soon after the last flush.
  feed.stored.store(100, std::memory_order_release);
  ASSERT_TRUE(appender.Step(start + std::chrono::milliseconds(5001), true));
  EXPECT_EQ(appender.flushes(), flushes + 1);
  EXPECT_EQ(appender.written(), 100u);
  EXPECT_FALSE(appender.Health().failing);
  EXPECT_EQ(appender.Health().failures, 0);
}

// A disk in memory that holds `room` bytes: a write beyond it stores what fits and fails with
// ENOSPC, as a full file system does; the room can grow while a writer's thread uses it.
class FullDisk final : public JournalFile {
 public:
  explicit FullDisk(std::size_t room) : room_(room) {
    const auto header = EncodeJournalHeader(OrphanHeader(1000));
    bytes_.assign(header.begin(), header.end());
  }
  int WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::size_t& done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++writes_;
    if (offset > bytes_.size()) bytes_.resize(offset, 0);
    const std::size_t room = room_ > offset ? room_ - offset : 0;
    done = std::min(room, bytes.size());
    if (bytes_.size() < offset + done) bytes_.resize(offset + done);
    std::copy_n(bytes.begin(), done, bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return done < bytes.size() ? ENOSPC : 0;
  }
  int Flush() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++flushCalls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holdFlushes_; });
    if (flushErrors_ > 0) {
      --flushErrors_;
      // What the system failed to write back may be gone; the reader must not count on it.
      bytes_.resize(std::min(bytes_.size(), flushedSize_));
      return EIO;
    }
    flushedSize_ = bytes_.size();
    return 0;
  }
  int Truncate(std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.resize(size, 0);
    return 0;
  }
  void SetRoom(std::size_t room) {
    std::lock_guard<std::mutex> lock(mutex_);
    room_ = room;
  }
  void FailFlushes(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    flushErrors_ = count;
  }
  // Flushes wait until let go, as on a disk that a busy machine keeps waiting.
  void HoldFlushes(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    holdFlushes_ = hold;
    changed_.notify_all();
  }
  bool WaitForFlushCall(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return flushCalls_ > 0; });
  }
  std::vector<std::uint8_t> bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  int writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::size_t room_;
  std::size_t flushedSize_ = kJournalHeaderSize;
  int flushErrors_ = 0;
  int writes_ = 0;
  int flushCalls_ = 0;
  bool holdFlushes_ = false;
  std::condition_variable changed_;
};

constexpr std::size_t Room(double records) {
  return kJournalHeaderSize + static_cast<std::size_t>(records * kJournalRecordSize);
}

// A run of 60 samples, eight published per step of 400 ms and the rest at the end (every other
// step flushes, and the end), on a disk whose
// room and flushes change as the case says before each step. At every step the file reads as
// exactly the samples the appender counts as written, with no damaged tail.
struct DiskCase {
  const char* name;
  std::function<void(FullDisk&, int step)> before;  // steps 0..5, then the final step 6
  std::size_t room;
  std::size_t kept;    // samples in the journal at the end
  int failures;        // stretches of failure
  const char* error;   // what the end says when it is not whole
};
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

const DiskCase kDisks[] = {
    {"room for everything", [](FullDisk&, int) {}, Room(100), 60, 0, ""},
    // 2697 of 6001 was what a full disk left: everything that fitted, and no more.
    {"full after 23.5 records, for good", [](FullDisk&, int) {}, Room(23.5), 23, 1, "No space left"},
    {"full exactly at a record's end", [](FullDisk&, int) {}, Room(20), 20, 1, "No space left"},
    {"full from the start", [](FullDisk&, int) {}, Room(0.4), 0, 1, "No space left"},
    {"space freed mid-run",
     [](FullDisk& d, int step) {
       if (step == 3) d.SetRoom(Room(100));
     },
     Room(12.5), 60, 1, ""},
    {"space freed only at the end",
     [](FullDisk& d, int step) {
       if (step == 6) d.SetRoom(Room(100));
     },
     Room(7.3), 60, 1, ""},
    {"full twice",
     [](FullDisk& d, int step) {
       if (step == 2) d.SetRoom(Room(35.8));
       if (step == 5) d.SetRoom(Room(100));
     },
     Room(15.1), 60, 2, ""},
    // The pages of the failed flush are lost; the appender writes them again.
    {"one flush fails",
     [](FullDisk& d, int step) {
       if (step == 2) d.FailFlushes(1);
     },
     Room(100), 60, 1, ""},
    {"the last flush fails",
     [](FullDisk& d, int step) {
       if (step == 6) d.FailFlushes(1);
     },
     Room(100), 48, 1, "cannot flush the journal to disk: Input/output error"},
};

class JournalDiskTest : public ::testing::TestWithParam<DiskCase> {};

TEST_P(JournalDiskTest, KeepsWhatFits) {
  const DiskCase& c = GetParam();
  FullDisk disk(c.room);
  const std::vector<DataPoint> points = JournalSamples(60);
  const std::vector<std::uint8_t> flags(60, 0);
  RunSampleFeed feed;
  feed.points = points.data();
  feed.overloaded = flags.data();
  using Clock = JournalAppender::Clock;
  JournalAppender appender(disk, feed, Clock::time_point{});
  bool ok = true;
  for (int step = 0; step <= 6; ++step) {
    c.before(disk, step);
    feed.stored.store(step == 6 ? 60 : 8 * (step + 1), std::memory_order_release);
    const auto now = Clock::time_point{} + std::chrono::milliseconds(400 * (step + 1));
    ok = appender.Step(now, step == 6);
    auto read = DecodeJournal(disk.bytes());
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->droppedBytes, 0u) << "step " << step;
    EXPECT_EQ(read->points.size(), appender.Health().written) << "step " << step;
    EXPECT_EQ(read->points, std::vector<DataPoint>(points.begin(), points.begin() + read->points.size()));
    EXPECT_EQ(ok, !appender.Health(now).failing);
    EXPECT_EQ(ok, appender.error().empty()) << appender.error();
  }
  const JournalHealth health = appender.Health();
  EXPECT_EQ(health.written, c.kept);
  EXPECT_EQ(health.measured, 60u);
  EXPECT_EQ(health.failures, c.failures);
  EXPECT_EQ(ok, c.kept == 60);
  EXPECT_NE(appender.error().find(c.error), std::string::npos) << appender.error();
  EXPECT_EQ(JournalHoldsText(health), "the journal holds " + std::to_string(c.kept) + " of 60 samples");
}
INSTANTIATE_TEST_SUITE_P(Disks, JournalDiskTest, ::testing::ValuesIn(kDisks));

TEST(JournalAppender, SaysHowLongItFailedAndWhy) {
  FullDisk disk(Room(2));
  const std::vector<DataPoint> points = JournalSamples(5);
  const std::vector<std::uint8_t> flags(5, 0);
  RunSampleFeed feed;
  feed.points = points.data();
  feed.overloaded = flags.data();
  feed.stored = 5;
  using Clock = JournalAppender::Clock;
  const Clock::time_point t0{};
  JournalAppender appender(disk, feed, t0);
  EXPECT_FALSE(appender.Step(t0 + std::chrono::milliseconds(200)));
  JournalHealth health = appender.Health(t0 + std::chrono::milliseconds(1700));
  EXPECT_TRUE(health.failing);
  EXPECT_DOUBLE_EQ(health.failingSeconds, 1.5);
  EXPECT_EQ(JournalChangeText(health),
            "the run journal cannot be written: No space left on device (writing); the journal holds 2 of 5 "
            "samples and tries again; the run goes on");
  disk.SetRoom(Room(10));
  EXPECT_TRUE(appender.Step(t0 + std::chrono::milliseconds(2600)));
  health = appender.Health();
  EXPECT_FALSE(health.failing);
  EXPECT_DOUBLE_EQ(health.failedSeconds, 2.4);
  EXPECT_EQ(JournalChangeText(health), "the run journal is written again after 2.4 s: the journal holds 5 of 5 samples");
}

// --- the writer ------------------------------------------------------------------------------------------

TEST(JournalWriter, TwoRunsKeepTwoJournalsAndNeverOpenAWaitingOne) {
  TempDir dir;
  // Neither part of this path exists yet, so Start has to create the parent as well as the journal
  // directory.
  const std::string journals = dir.File("state/quellaris");
  // Both in the same second of the same process: the names would be the same.
  const JournalHeader header = JournalHeaderForRun(MethodRecord::Defaults(), R(0.01L), 9);
  const std::vector<DataPoint> first = JournalSamples(3);
  const std::vector<DataPoint> second = JournalSamples(5, 0.5L);
  const std::vector<std::uint8_t> flags(5, 0);
  // The feeds and sample arrays are declared before the writers and are therefore destroyed after
  // them; a writer keeps reading its feed after Start returns.
  RunSampleFeed feedA, feedB;
  auto a = JournalWriter::Start(journals, header, feedA);
  ASSERT_TRUE(a) << a.error();
  auto b = JournalWriter::Start(journals, header, feedB);
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE((*a)->path(), (*b)->path());
  // Samples are published only after both writers have started. Finish must still pick up all of
  // them, however late they came.
  feedA.points = first.data();
  feedA.overloaded = flags.data();
  feedA.stored = 3;
  feedB.points = second.data();
  feedB.overloaded = flags.data();
  feedB.stored = 5;
  ASSERT_TRUE((*a)->Finish());
  ASSERT_TRUE((*b)->Finish());

  auto readA = ReadJournal((*a)->path());
  auto readB = ReadJournal((*b)->path());
  ASSERT_TRUE(readA && readB);
  EXPECT_EQ(readA->points, first);
  EXPECT_EQ(readB->points, second);
  EXPECT_EQ(readA->header, header);
  struct stat st;
  ASSERT_EQ(::stat((*a)->path().c_str(), &st), 0);
  // The permissions match what the reader demands: only the owner may write the file, and the
  // directory is closed to others.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(journals.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(JournalFilesIn(journals).size(), 2u);

  // Allowed after Finish, and it takes away only this writer's own file; the journal of the other
  // run stays.
  ASSERT_TRUE((*a)->FinishAndRemove());
  EXPECT_EQ(JournalFilesIn(journals).size(), 1u);
}

TEST(JournalWriter, AJournalDirectoryOthersMayWriteIntoIsRefused) {
  TempDir dir;
  const std::string journals = dir.File("quellaris");
  ASSERT_EQ(::mkdir(journals.c_str(), 0700), 0);
  // A separate chmod, since the mode given to mkdir is reduced by the umask. Whoever may write
  // into the directory could replace or rename journals there, so Start refuses it and leaves no
  // file behind.
  ASSERT_EQ(::chmod(journals.c_str(), 0777), 0);
  RunSampleFeed feed;
  auto writer = JournalWriter::Start(journals, JournalHeaderForRun(MethodRecord::Defaults(), R(0.1L), 3), feed);
  ASSERT_FALSE(writer);
  EXPECT_NE(writer.error().find("may be written by others"), std::string::npos) << writer.error();
  EXPECT_TRUE(JournalFilesIn(journals).empty());
}

// The writer's thread says when the journal starts failing and when it has caught up, once each,
// and the end says how much the journal holds.
TEST(JournalWriter, SaysWhenItFailsAndWhenItRecovers) {
  TempDir dir;
  FullDisk disk(Room(3.5));
  std::mutex mutex;
  std::vector<JournalHealth> changes;
  JournalWriterOptions options;
  options.file = &disk;
  options.onChange = [&](const JournalHealth& h) {
    std::lock_guard<std::mutex> lock(mutex);
    changes.push_back(h);
  };
  const auto changeCount = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return changes.size();
  };
  const auto waitFor = [&](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
  };
  const std::vector<DataPoint> points = JournalSamples(10);
  const std::vector<std::uint8_t> flags(10, 0);
  RunSampleFeed feed;
  auto writer = JournalWriter::Start(dir.File("journals"), OrphanHeader(10), feed, options);
  ASSERT_TRUE(writer) << writer.error();
  feed.points = points.data();
  feed.overloaded = flags.data();
  feed.stored.store(6, std::memory_order_release);
  ASSERT_TRUE(waitFor([&] { return changeCount() >= 1; }));
  const int writesWhenFailing = disk.writes();
  // It keeps trying at its wake-ups while the disk stays full, and says nothing more.
  ASSERT_TRUE(waitFor([&] { return disk.writes() >= writesWhenFailing + 2; }));
  EXPECT_EQ(changeCount(), 1u);
  JournalHealth now = (*writer)->health();
  EXPECT_TRUE(now.failing);
  EXPECT_EQ(now.written, 3u);
  EXPECT_EQ(now.measured, 6u);
  disk.SetRoom(Room(8.5));
  ASSERT_TRUE(waitFor([&] { return changeCount() >= 2; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(changes[0].failing);
    EXPECT_EQ(changes[0].error, ENOSPC);
    EXPECT_FALSE(changes[1].failing);
    EXPECT_EQ(changes[1].written, 6u);
    EXPECT_GT(changes[1].failedSeconds, 0.0);
  }
  feed.stored.store(10, std::memory_order_release);
  auto finished = (*writer)->Finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "the journal holds 8 of 10 samples (cannot write the journal: No space left on device)");
  auto read = DecodeJournal(disk.bytes());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->points, std::vector<DataPoint>(points.begin(), points.begin() + 8));
  EXPECT_EQ(read->droppedBytes, 0u);
}

// A flush that waits for the disk does not hold up the writes: they are what a crash of the
// program leaves in the file, so they go on every wake-up meanwhile.
TEST(JournalWriter, WritesGoOnWhileAFlushWaits) {
  TempDir dir;
  FullDisk disk(Room(1000));
  disk.HoldFlushes(true);
  const std::vector<DataPoint> points = JournalSamples(500);
  const std::vector<std::uint8_t> flags(500, 0);
  RunSampleFeed feed;
  JournalWriterOptions options;
  options.file = &disk;
  auto writer = JournalWriter::Start(dir.File("journals"), OrphanHeader(500), feed, options);
  ASSERT_TRUE(writer) << writer.error();
  feed.points = points.data();
  feed.overloaded = flags.data();
  feed.stored.store(100, std::memory_order_release);
  ASSERT_TRUE(disk.WaitForFlushCall(std::chrono::seconds(20)));
  feed.stored.store(500, std::memory_order_release);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((*writer)->health().written < 500 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ((*writer)->health().written, 500u);
  auto read = DecodeJournal(disk.bytes());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->points.size(), 500u);
  disk.HoldFlushes(false);
  EXPECT_TRUE((*writer)->Finish());
}

// The writer follows the run thread's priority so that other real-time threads cannot starve it.
struct PriorityCase {
  const char* name;
  ThreadScheduling run;
  bool mayRaise;
  std::int64_t rtprio;
  std::optional<ThreadScheduling> writer;
};
void PrintTo(const PriorityCase& c, std::ostream* os) { *os << c.name; }

const PriorityCase kPriorities[] = {
    {"normal run", {SCHED_OTHER, 0}, true, -1, std::nullopt},
    {"batch run", {SCHED_BATCH, 0}, true, -1, std::nullopt},
    {"FIFO 50", {SCHED_FIFO, 50}, true, 0, ThreadScheduling{SCHED_FIFO, 51}},
    {"FIFO 50 reset on fork", {SCHED_FIFO | SCHED_RESET_ON_FORK, 50}, true, 0, ThreadScheduling{SCHED_FIFO, 51}},
    {"RR 20", {SCHED_RR, 20}, true, 0, ThreadScheduling{SCHED_FIFO, 21}},
    {"FIFO 99, the top", {SCHED_FIFO, 99}, true, 0, ThreadScheduling{SCHED_FIFO, 99}},
    {"limit above the run", {SCHED_FIFO, 40}, false, 60, ThreadScheduling{SCHED_FIFO, 41}},
    {"limit at the run", {SCHED_FIFO, 40}, false, 40, ThreadScheduling{SCHED_FIFO, 40}},
    {"no limit", {SCHED_FIFO, 40}, false, -1, ThreadScheduling{SCHED_FIFO, 41}},
    {"limit 0", {SCHED_FIFO, 40}, false, 0, std::nullopt},
};

class JournalPriorityTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(JournalPriorityTest, Chosen) {
  const PriorityCase& c = GetParam();
  EXPECT_EQ(JournalWriterScheduling(c.run, c.mayRaise, c.rtprio), c.writer);
}
INSTANTIATE_TEST_SUITE_P(Runs, JournalPriorityTest, ::testing::ValuesIn(kPriorities));

// The writer's two threads (writing, flushing) ask for their scheduling themselves, once each.
TEST(JournalWriter, AsksForItsPriorityOnItsOwnThreads) {
  TempDir dir;
  std::mutex mutex;
  std::vector<std::pair<int, int>> asked;
  std::vector<std::thread::id> callers;
  JournalWriterOptions options;
  options.run = ThreadScheduling{SCHED_FIFO, 50};
  options.setScheduler = [&](int p, int prio) {
    std::lock_guard<std::mutex> lock(mutex);
    asked.emplace_back(p, prio);
    callers.push_back(std::this_thread::get_id());
    return 0;
  };
  RunSampleFeed feed;
  auto writer = JournalWriter::Start(dir.File("journals"), OrphanHeader(3), feed, options);
  ASSERT_TRUE(writer) << writer.error();
  ASSERT_TRUE((*writer)->Finish());
  const auto expected = JournalWriterScheduling(*options.run, LinuxRealtimeSystem().MayRaisePriority(),
                                                LinuxRealtimeSystem().RtprioLimit());
  if (!expected) {
    EXPECT_TRUE(asked.empty());
    GTEST_SKIP() << "this user may not raise a thread to real time: nothing asked";
  }
  const std::pair<int, int> fifo{SCHED_FIFO | SCHED_RESET_ON_FORK, expected->priority};
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{fifo, fifo}));
  ASSERT_EQ(callers.size(), 2u);
  EXPECT_NE(callers[0], callers[1]);
  for (const auto& id : callers) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ((*writer)->health().writerPriority, expected->priority);
}

// The run thread is found among the process's threads by its real-time scheduling.
TEST(JournalWriter, FindsTheRealtimeThreadOfItsProcess) {
  EXPECT_EQ(RealtimeThreadOfThisProcess(), ThreadScheduling{});
  std::atomic<int> state{0};  // 1: real time, -1: refused, 2: done
  std::thread run([&] {
    sched_param param{};
    param.sched_priority = 7;
    state = ::pthread_setschedparam(::pthread_self(), SCHED_RR, &param) == 0 ? 1 : -1;
    while (state.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (state.load() == 0) std::this_thread::yield();
  if (state.load() == -1) {
    run.join();
    GTEST_SKIP() << "this user may not schedule a thread in real time";
  }
  const ThreadScheduling found = RealtimeThreadOfThisProcess();
  state = 2;
  run.join();
  EXPECT_EQ(found, (ThreadScheduling{SCHED_RR, 7}));
}

// --- the engine's seam ------------------------------------------------------------------------------------

// Starts the journal when the instrument is open, as both faces do.
class JournalingListener : public RunListener {
 public:
  JournalingListener(std::string directory, const RunSampleFeed& feed, const Real48& period)
      : directory_(std::move(directory)), feed_(feed), period_(period) {}
  void OnOpened(RunVariant, int limit) override {
    auto started = JournalWriter::Start(directory_, JournalHeaderForRun(MethodRecord::Defaults(), period_, limit), feed_);
    ASSERT_TRUE(started) << started.error();
    journal = std::move(*started);
  }
  void OnSample(int, const DataPoint&) override {}
  std::unique_ptr<JournalWriter> journal;

 private:
  std::string directory_;
  const RunSampleFeed& feed_;
  Real48 period_;
};

struct SeamCase {
  const char* name;
  long double period;
  // Index 0 counts too, so a run has lastIndex + 1 samples: "live" spans 12 * 0.25 = 3 s and takes
  // 13.
  int lastIndex;
};
void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }
class JournalSeamTest : public ::testing::TestWithParam<SeamCase> {};

// Periods that are binary fractions, so the fake clock's sums are exact: one per variant.
const SeamCase kSeams[] = {
    {"live", 0.25L, 12},
    {"plot", 0.03125L, 40},
    {"fast", 0.00390625L, 300},
};

// Whatever the variant, the journal holds the run's own samples, byte for byte and in order, with
// each sample's overload mark.
TEST_P(JournalSeamTest, TheJournalHoldsExactlyTheRunsSamples) {
  const SeamCase& c = GetParam();
  TempDir dir;
  testing::FakeBench bench;
  Instrument instrument = testing::MakeFakeInstrument(bench);
  RunPlan plan;
  plan.period = R(c.period);
  plan.timeAxis.maximum = R(c.lastIndex * c.period);
  plan.currentAxis.maximum = R(1e-6L);
  plan.currentAxis.magnitude = R(1e-6L);
  plan.potentialSetpoint = R(0.1L);
  bench.stepPerRead = c.period / 3;
  // Clipped conversions now and then, at both ends of the converter.
  bench.codes.clear();
  // Four codes for each sample. Code 5 and every 37th after it are 0, code 7 and every 53rd after
  // it are 65535, so even the 52 codes of "live" contain both ends. The rest climb by 17 and stay
  // within 16 bits: the last one of "fast", k = 1203, is 21451.
  for (int k = 0; k < 4 * (c.lastIndex + 1); ++k) {
    bench.codes.push_back(k % 37 == 5 ? 0 : k % 53 == 7 ? 65535 : static_cast<std::uint16_t>(1000 + 17 * k));
  }
  RunSampleFeed feed;
  JournalingListener listener(dir.File("journals"), feed, plan.period);
  // Both stay false, so the run ends by reaching its last sample.
  const std::atomic<bool> escape{false}, interrupt{false};
  // The feed goes to the engine here and to the journal through the listener; it is their only
  // connection.
  const RunResult result = RunMeasurementCore(instrument, plan, listener, escape, interrupt, nullptr, &feed);
  ASSERT_TRUE(listener.journal);
  ASSERT_TRUE(listener.journal->Finish());
  ASSERT_EQ(result.points.count(), static_cast<std::size_t>(c.lastIndex + 1));
  EXPECT_EQ(feed.stored.load(), c.lastIndex + 1);
  // Without at least one overloaded sample the comparison of marks below would hold even for a
  // journal that writes only zeros.
  ASSERT_GT(std::count(result.overloaded.begin(), result.overloaded.end(), 1), 0);

  auto read = ReadJournal(listener.journal->path());
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->points.size(), result.points.count());
  for (std::size_t i = 0; i < read->points.size(); ++i) {
    // Compares the stored six bytes, so a value that was converted and rounded on its way into the
    // file is caught.
    EXPECT_EQ(read->points[i].time.bytes(), result.points[i].time.bytes()) << i;
    EXPECT_EQ(read->points[i].current.bytes(), result.points[i].current.bytes()) << i;
  }
  EXPECT_EQ(read->overloaded, result.overloaded);
  EXPECT_EQ(read->header.plannedSamples, static_cast<std::uint32_t>(c.lastIndex + 1));
  EXPECT_EQ(read->header.period, plan.period);
  EXPECT_EQ(read->droppedBytes, 0u);
}
INSTANTIATE_TEST_SUITE_P(Variants, JournalSeamTest, ::testing::ValuesIn(kSeams));

}  // namespace
}  // namespace quellaris
