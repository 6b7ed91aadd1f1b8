// Tests of the simulated instrument's store: the private directory, and the lock that lets several
// processes share one instrument.
#include "instrument/simulated/state_store.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sim_state_test_support.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ForkChild;
using testing::kAdc;
using testing::kDac;
using testing::ScopedEnv;
using testing::TempDir;

StateStore OpenStore(const std::string& directory) {
  auto store = StateStore::OpenIn(directory);
  // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_TRUE(store.ok()) << store.error();
  return std::move(store).value();
}

TEST(StateStoreDirectory, FollowsTheEnvironment) {
  // The effective user id keeps the directories of different users apart in the shared /tmp.
  const std::string perUser = "/tmp/quellaris-" + std::to_string(::geteuid());
  struct Case {
    const char* instrumentDir;  // nullptr: not set
    const char* runtimeDir;
    std::string expected;
  };
  // The instrument's own variable wins and is taken as it is. Next comes the runtime directory
  // with "/quellaris" added, and last the directory per user. A variable that is set but empty
  // counts as not set.
  const Case cases[] = {
      {"/srv/lab/instrument", "/run/user/5", "/srv/lab/instrument"},
      {"", "/run/user/5", "/run/user/5/quellaris"},
      {nullptr, "/run/user/5", "/run/user/5/quellaris"},
      {nullptr, nullptr, perUser},
      {"", "", perUser},
  };
  for (const Case& c : cases) {
    // Both variables are dealt with in each round, including the unset ones, so the environment in
    // which the tests run cannot decide a case.
    ScopedEnv instrument("QUELLARIS_INSTRUMENT_DIR", c.instrumentDir);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(StateStore::DefaultDirectory(), c.expected)
        << (c.instrumentDir ? c.instrumentDir : "(unset)") << " / " << (c.runtimeDir ? c.runtimeDir : "(unset)");
  }
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  // lstat reports on a link itself, not on what it leads to.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask keeps the sticky, setuid and setgid bits next to the permissions, so 01777 is not
  // mistaken for 0777.
  return st.st_mode & 07777;
}

TEST(StateStoreDirectory, AFreshDirectoryIsMadePrivate) {
  TempDir temp;
  const std::string dir = temp.File("instrument");
  // The slash at the end must be dropped, or the path checked below would contain two in a row.
  auto store = StateStore::OpenIn(dir + "/");
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->path(), dir + "/instrument.state");
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/instrument.state"), 0600u);
  // Opening has already created the state file, so this reads a fresh instrument from disk.
  EXPECT_EQ(store->Read(), SimulatorState::Defaults());

  // An existing private directory is used as it is; read access for others does no harm.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  // 0755 gives group and others no write bit, which is what decides: 0770 is refused in the test
  // further down.
  EXPECT_TRUE(StateStore::OpenIn(dir).ok());
}

// Every name under `dir`, recursively, with its type and mode, to see that a refusal changed nothing.
std::set<std::string> Listing(const std::string& dir) {
  // A set sorts its entries, so two listings compare equal whatever order the file system returns
  // the names in.
  std::set<std::string> names;
  // The iterator does not descend into symbolic links by default, so a linked directory is listed
  // as a link and its contents appear only under their real path.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.insert(entry.path().string() + " " + std::to_string(ModeOf(entry.path().string())) +
                 (entry.is_symlink() ? " link" : ""));
  }
  return names;
}

struct UnsafeDirectory {
  const char* what;
  std::function<std::string(const TempDir&)> make;  // returns the directory to open
  const char* reason;
};

TEST(StateStoreDirectory, RefusesADirectoryThatIsNotPrivatelyOurs) {
  // The mode is set by a separate chmod because mkdir applies the umask: with 022, a requested
  // 0770 would become 0750 and the directory would no longer be writable by the group.
  auto realDir = [](const TempDir& t, mode_t mode) {
    const std::string dir = t.File("real");
    ::mkdir(dir.c_str(), 0700);
    ::chmod(dir.c_str(), mode);
    return dir;
  };
  // The makers hold realDir by reference, so the list must not outlive this test.
  std::vector<UnsafeDirectory> cases = {
      {"a symbolic link to a private directory",
       [&](const TempDir& t) {
         ::symlink(realDir(t, 0700).c_str(), t.File("link").c_str());
         return t.File("link");
       },
       "is a symbolic link"},
      {"the same link written with a slash",
       [&](const TempDir& t) {
         ::symlink(realDir(t, 0700).c_str(), t.File("link").c_str());
         // With a slash at the end, even lstat follows the link and sees a proper private
         // directory, so the slash has to be removed before the check.
         return t.File("link") + "/";
       },
       "is a symbolic link"},
      {"a group-writable directory", [&](const TempDir& t) { return realDir(t, 0770); },
       "may be written by others (mode 0770)"},
      {"a directory anyone may write, as /tmp", [&](const TempDir& t) { return realDir(t, 01777); },
       "may be written by others (mode 01777)"},
      {"a file in its place",
       [](const TempDir& t) {
         std::ofstream(t.File("file")) << "x";
         return t.File("file");
       },
       "is not a directory"},
      {"a missing parent", [](const TempDir& t) { return t.File("missing/instrument"); }, "cannot create"},
      {"the state file a symbolic link",
       [&](const TempDir& t) {
         // The target of the link does not exist. An open that follows links would create it, and
         // the listing afterwards would show the new file.
         const std::string dir = realDir(t, 0700);
         ::symlink(t.File("elsewhere").c_str(), (dir + "/instrument.state").c_str());
         return dir;
       },
       "instrument.state is a symbolic link"},
      {"the state file a directory",
       [&](const TempDir& t) {
         const std::string dir = realDir(t, 0700);
         ::mkdir((dir + "/instrument.state").c_str(), 0700);
         return dir;
       },
       "instrument.state"},
  };
  // Only the superuser can give a directory away to test this one.
  if (::geteuid() == 0) {
    // Added at run time because chown to another user needs the superuser; for others the case is
    // left out, not failed.
    cases.push_back({"a directory of another user",
                     [&](const TempDir& t) {
                       const std::string dir = realDir(t, 0700);
                       EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
                       return dir;
                     },
                     "belongs to another user (uid 65534)"});
  }
  for (const UnsafeDirectory& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own directory, since several of them create "real" or "link".
    TempDir temp;
    const std::string dir = c.make(temp);
    // Taken after the case is set up, so a difference can only come from OpenIn.
    const auto before = Listing(temp.path());
    auto store = StateStore::OpenIn(dir);
    ASSERT_FALSE(store.ok());
    EXPECT_NE(store.error().find(c.reason), std::string::npos) << store.error();
    EXPECT_EQ(Listing(temp.path()), before) << "a refused directory is left as it was";
  }
}

// ---- Reading and changing ---------------------------------------------------------------------

TEST(StateStore, AnUpdateIsWhatTheNextReadSees) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  // Update hands back the state as it stored it, which the reads below are compared with.
  const SimulatorState updated = store.Update([](SimulatorState& s) {
    s.dacOutput = -0.75;
    s.holders[kDac] = ThisProcessHolder("Quellaris GUI");
  });
  EXPECT_EQ(updated.dacOutput, -0.75);
  EXPECT_EQ(store.Read(), updated);
  // The second store has seen none of these changes, so it can only have them from the file.
  EXPECT_EQ(OpenStore(temp.path()).Read(), updated) << "a second store on the same directory";
  // Sets the range alone; the output of -0.75 has to come from the file, not from the defaults.
  const SimulatorState again = store.Update([](SimulatorState& s) { s.dacRange = 2; });
  EXPECT_EQ(again.dacOutput, -0.75) << "an update starts from the stored state";
  EXPECT_EQ(again.dacRange, 2);

  // A change is written to a side file ending in ".new", which must be gone once the update is
  // done.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"instrument.lock", "instrument.state"})) << "no side file is left behind";
}

// A read answers from the state it kept only while the file in place is the one it came from: a
// change by another program, even one of the same size right after the last, and a file rewritten
// in place by something else are both seen by the very next read.
TEST(StateStore, EveryChangeMadeElsewhereIsSeenByTheNextRead) {
  TempDir temp;
  const StateStore reader = OpenStore(temp.path());
  const StateStore writer = OpenStore(temp.path());
  for (int k = 0; k < 400; ++k) {
    const std::uint8_t range = static_cast<std::uint8_t>(1 + k % 2);
    writer.Update([range](SimulatorState& s) { s.dacRange = range; });
    ASSERT_EQ(reader.Read().dacRange, range) << "change " << k;
  }
  writer.Update([](SimulatorState& s) { s.dacRange = 1; });
  ASSERT_EQ(reader.Read().dacRange, 1);
  std::string text = testing::ReadWholeFile(reader.path());
  const std::size_t at = text.find("dac.range 1");
  ASSERT_NE(at, std::string::npos) << text;
  text[at + 10] = '3';
  std::ofstream(reader.path(), std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(reader.Read().dacRange, 3) << "rewritten in place, same size";
  auto locked = reader.Lock();
  ASSERT_TRUE(locked) << locked.error();
  EXPECT_EQ(locked->state().dacRange, 3);
}

// A damaged file may still record claims: it is reported, naming the file and what is wrong, and
// left as it is, never read or replaced as a fresh instrument.
TEST(StateStore, ADamagedFileIsReportedAndLeftAsItIs) {
  const struct {
    // A std::string with an explicit length, because the second text begins with a zero byte.
    // Built from a plain pointer it would be empty, and an empty text is a valid fresh instrument.
    // The 11 bytes are three control bytes and the 8 of " garbage".
    std::string text;
    const char* reason;
  } damaged[] = {
      {"holder.dac 0 0 Other\ndac.range 9\n", "line 2 (dac.range)"},
      {std::string("\0\x01\xff garbage", 11), "line 1: not a line of the instrument state"},
      {"# a long comment\n" + std::string(100 * 1024, '#') + "\ndac.output 0.5\n", "larger than 64 KiB"},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.reason);
    TempDir temp;
    const StateStore store = OpenStore(temp.path());
    // Written after the store was opened, since opening creates a good file. Binary mode keeps the
    // bytes as they are for the comparison below.
    std::ofstream(store.path(), std::ios::binary | std::ios::trunc) << c.text;
    bool changed = false;
    const auto change = [&changed](SimulatorState& s) {
      changed = true;
      s.noiseSeed = 17;
    };
    const auto read = store.TryRead();
    const auto updated = store.TryUpdate(change);
    // Only its reason is kept: a lock taken would stop the updates below.
    const std::string lockRefused = [&] {
      // Lives only inside the lambda, so a lock would be released on return.
      const auto locked = store.Lock();
      return locked.ok() ? std::string() : locked.error();
    }();
    // A call that wrongly succeeds contributes an empty string, which contains neither the path
    // nor the reason and so fails both checks.
    for (const std::string& error : {read.ok() ? "" : read.error(), updated.ok() ? "" : updated.error(), lockRefused}) {
      EXPECT_NE(error.find(store.path()), std::string::npos) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_FALSE(changed) << "a change is not even tried on a damaged state";
    EXPECT_EQ(testing::ReadWholeFile(store.path()), c.text);
    // Update has no way to report an error and gives the defaults. The seed in them is still 1,
    // not the 17 that the change sets, and the file is not touched.
    EXPECT_EQ(store.Update(change), SimulatorState::Defaults()) << "the look-only fallback";
    EXPECT_EQ(testing::ReadWholeFile(store.path()), c.text);
  }
}

TEST(StateStore, ALockedChangeIsWrittenOnlyWhenCommitted) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  {
    // The block ends the life of the lock, so the read after it does not have to wait for this
    // very process.
    auto locked = store.Lock();
    ASSERT_TRUE(locked) << locked.error();
    locked->state().noiseSeed = 5;
  }
  EXPECT_EQ(store.Read().noiseSeed, 1u) << "let go without a commit";
  {
    auto locked = store.Lock();
    ASSERT_TRUE(locked) << locked.error();
    locked->state().noiseSeed = 6;
    ASSERT_TRUE(locked->Commit());
    // A lock can be committed once; a second call reports failure and does not write again.
    EXPECT_FALSE(locked->Commit()) << "the lock is gone after the first commit";
  }
  EXPECT_EQ(store.Read().noiseSeed, 6u);
}

// The side file of a change is made by this store alone: something in its place is neither written
// through nor replaced, the commit says why, and the state file keeps the state it had.
struct BlockedSideFile {
  const char* what;
  // Receives the temporary directory as well, because the link needs a target outside the store's
  // own directory.
  std::function<void(const TempDir&, const std::string& sideFile)> make;
  const char* reason;
};

TEST(StateStore, ACommitThatCannotWriteLeavesTheOldState) {
  // The reasons are the system's own texts: EISDIR for opening a directory for writing, and ELOOP,
  // which open gives for a symbolic link under O_NOFOLLOW.
  const BlockedSideFile cases[] = {
      {"a folder", [](const TempDir&, const std::string& side) { ::mkdir(side.c_str(), 0700); }, "Is a directory"},
      {"a symbolic link to another file",
       [](const TempDir& t, const std::string& side) {
         std::ofstream(t.File("elsewhere")) << "not ours";
         ::symlink(t.File("elsewhere").c_str(), side.c_str());
       },
       "Too many levels of symbolic links"},
  };
  for (const BlockedSideFile& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const StateStore store = OpenStore(temp.File("instrument"));
    // A seed of 3 tells the old state apart from both the default of 1 and the refused 4.
    store.Update([](SimulatorState& s) { s.noiseSeed = 3; });
    const std::string before = testing::ReadWholeFile(store.path());
    const std::string sideFile = store.path() + ".new";
    // Put in place only now, because the update above needs the side file itself.
    c.make(temp, sideFile);

    auto locked = store.Lock();
    ASSERT_TRUE(locked) << locked.error();
    locked->state().noiseSeed = 4;
    // The result is kept while `locked` is still in scope, so a lock found free below was released
    // by Commit and not by the destructor.
    const auto committed = locked->Commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error(), "cannot write " + sideFile + ": " + c.reason);
    // Checked without waiting: a lock still held would make the reads below wait for ever.
    const int lockFile = ::open((store.directory() + "/instrument.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lockFile, 0);
    // flock belongs to the open file, not to the process, so this new descriptor would collide
    // even with a lock held by the test itself. LOCK_NB makes that an immediate -1.
    const int taken = ::flock(lockFile, LOCK_EX | LOCK_NB);
    ::close(lockFile);
    ASSERT_EQ(taken, 0) << "a failed commit lets go of the lock too";
    EXPECT_EQ(testing::ReadWholeFile(store.path()), before);
    EXPECT_EQ(store.Read().noiseSeed, 3u);
    // Only the link case creates this file. Its contents would have changed if the commit had
    // written through the link.
    if (std::filesystem::exists(temp.File("elsewhere"))) {
      EXPECT_EQ(testing::ReadWholeFile(temp.File("elsewhere")), "not ours");
    }
  }
}

TEST(StateStore, AClaimIsSeenByAnotherProcessAndAKilledHolderFreesIt) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  // The child writes to `ready` when its claim is stored. Nobody writes to `hold`, so reading from
  // it keeps the child alive until the kill.
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ForkChild([&] {
    // A command name with blanks and parentheses, as /proc shows it, must not confuse the reader.
    ::prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
    store.Update([](SimulatorState& s) {
      // Called in the child, so the claim carries the child's process number and start time, not
      // those of the test.
      s.holders[kAdc] = ThisProcessHolder("measuring child");
      s.timerChannels[1] = ThisProcessHolder("measuring child");
    });
    char byte = 1;
    // Sent after Update has returned, so a parent that has received the byte is sure to find the
    // claim in the file.
    if (::write(ready[1], &byte, 1) != 1) return 1;
    ::read(hold[0], &byte, 1);  // until killed
    return 0;
  });
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  SimulatorState seen = store.Read();
  EXPECT_EQ(seen.holders[kAdc].pid, child);
  EXPECT_EQ(LiveHolderName(seen.holders[kAdc]), "measuring child");
  EXPECT_EQ(LiveHolderName(seen.timerChannels[1]), "measuring child");
  // A module that the child did not claim stays free.
  EXPECT_EQ(LiveHolderName(seen.holders[kDac]), "");

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Waits until it has ended but leaves it uncollected: a parent that has not yet collected its
  // child must not keep the instrument held.
  siginfo_t info{};
  // kill only sends the signal, so the test has to wait for the end. WNOWAIT leaves the ended
  // child in the process table for the checks below.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  seen = store.Read();
  EXPECT_EQ(seen.holders[kAdc].name, "measuring child") << "the record stays; only its process is gone";
  // An ended but uncollected process keeps its number and its /proc entry, so a mere test that the
  // number exists would still call it live. Its state has to be looked at.
  EXPECT_EQ(LiveHolderName(seen.holders[kAdc]), "");
  EXPECT_EQ(LiveHolderName(seen.timerChannels[1]), "");

  ::waitpid(child, nullptr, 0);
  // Now the child is collected and its number is gone, the other way in which a holder can be
  // dead.
  EXPECT_EQ(LiveHolderName(store.Read().holders[kAdc]), "");
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

TEST(StateStore, UpdatesFromManyProcessesAtOnceLoseNothing) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  store.Update([](SimulatorState& s) {
    // Starting from 0 makes the final seed the number of updates that took effect.
    s.noiseSeed = 0;
    s.resistorOhms = 47;  // a mark that a torn or half-written file would lose
  });
  constexpr int kProcesses = 8;
  constexpr int kIncrements = 50;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    // k is captured by value because the loop changes it. The references are fine, as each child
    // works on its own copy of the parent's memory.
    children.push_back(ForkChild([&store, &go, k] {
      ::close(go[1]);
      // The read returns when the last write end is closed. That is why the child first closes the
      // copy it inherited; with that still open it would wait for itself.
      char byte;
      ::read(go[0], &byte, 1);  // all start together when the parent closes its end
      for (int i = 0; i < kIncrements; ++i) {
        store.Update([k](SimulatorState& s) {
          // Reading, adding and writing must happen under one lock. If two processes both read 7
          // and both wrote 8, one increment would be lost.
          ++s.noiseSeed;
          // Only as many writers as there are channels leave a name, each in its own channel; the
          // rest just count.
          if (k < static_cast<int>(kTimerChannels))
            s.timerChannels[k] = ThisProcessHolder("writer " + std::to_string(k));
        });
      }
      return 0;
    }));
  }
  ::close(go[0]);
  ::close(go[1]);

  int reads = 0, torn = 0;
  // Reads go on while the writers work, to catch a file in mid-change. The loop uses a copy of the
  // list and ends when it is empty.
  for (auto running = children; !running.empty();) {
    const SimulatorState s = store.Read();
    ++reads;
    if (s.resistorOhms != 47) ++torn;
    // With WNOHANG, waitpid gives 0 for a child that is still running and its number once it has
    // ended, so this both collects the child and drops it from the list.
    std::erase_if(running, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
  }
  const SimulatorState final = store.Read();
  // 8 processes with 50 increments each give 400; a smaller number means that one update overwrote
  // another.
  EXPECT_EQ(final.noiseSeed, std::uint64_t{kProcesses * kIncrements});
  // Compares the stored name and not the live one, since the writers have ended by now. A writer
  // that stored a stale state could have wiped the name of another.
  for (std::size_t k = 0; k < kTimerChannels; ++k)
    EXPECT_EQ(final.timerChannels[k].name, "writer " + std::to_string(k));
  EXPECT_EQ(torn, 0) << "of " << reads << " reads during the updates";
}

}  // namespace
}  // namespace quellaris
