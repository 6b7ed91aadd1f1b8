/*
 * Checks how files are replaced whole, how links on the way to a target are resolved or refused,
 * how file descriptors are owned, and how files are read and found. A test that writes does so in
 * its own TempDir, so a folder listing shows exactly what the call added or left behind. The
 * typical path is to set up the folder, take Entries and IdentityOf as a snapshot, call the
 * function, then compare result, contents and listing with that snapshot. Cases that differ in
 * data alone are rows of a table run through one parameterised test. Setup steps use ASSERT,
 * because the checks after them mean nothing once a step has failed.
 */
#include "platform/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <span>

#include "support/odd_files.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::IdentityOf;
using testing::MakeLink;
using testing::ReadBytes;
using testing::TempDir;

std::string Text(const std::string& path) {
  const auto bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

// Collects bare names, without the folder. The iterator leaves out "." and ".." but does return
// other names with a leading dot, so a leftover ".out.txt.tmp..." file would show up in a
// comparison.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

TEST(JoinPath, UsesExactlyOneSeparator) {
  EXPECT_EQ(JoinPath("/", "quellari.ini"), "/quellari.ini");
  EXPECT_EQ(JoinPath("/home/lab", "quellari.ini"), "/home/lab/quellari.ini");
  EXPECT_EQ(JoinPath("/home/lab/", "quellari.ini"), "/home/lab/quellari.ini");
  // The three cases of the last slash: after a folder name it is dropped, without one the answer
  // is the current folder ".", and a slash in first place is itself the folder, so the answer is
  // "/" and not an empty string.
  EXPECT_EQ(DirectoryOf("/x/y.qls"), "/x");
  EXPECT_EQ(DirectoryOf("y.qls"), ".");
  EXPECT_EQ(DirectoryOf("/y.qls"), "/");
}

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsPermissions) {
  TempDir dir;
  const std::string path = dir.File("data.txt");
  ASSERT_TRUE(WriteFileAtomically(path, std::string_view("first")).ok());
  ::chmod(path.c_str(), 0640);
  // The replacement is a new file put in place of the old one, so the 0640 set above survives only
  // if the write carries it over.
  ASSERT_TRUE(WriteFileAtomically(path, std::string_view("second")).ok());
  const auto bytes = ReadBytes(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // One entry means that the temporary files of both writes are gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(WriteFileAtomically, RefusesADirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("sub"));
  auto written = WriteFileAtomically(dir.File("sub"), std::string_view("x"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 5);
}

// Something in the way of a write that must stay exactly what it is: the write is refused with
// one reason and nothing is added beside it.
struct OddTarget {
  const char* what;
  // Makes the obstacle at `path`; the folder is passed as well for cases that need helper files
  // beside it.
  std::function<bool(const TempDir&, const std::string& path)> make;  // false: cannot be made here
  int number;
  // A part of the error text, not the whole of it, so a row can leave out the path, which changes
  // with each run.
  const char* reason;
};
// GoogleTest finds this through the namespace of the type and shows the row's name for the
// parameter instead of its raw bytes.
void PrintTo(const OddTarget& c, std::ostream* os) { *os << c.what; }

class RefusedTarget : public ::testing::TestWithParam<OddTarget> {};
TEST_P(RefusedTarget, IsKeptAsItWasAndNothingIsAdded) {
  TempDir dir;
  const std::string path = dir.File("out.txt");
  // Some obstacles depend on rights or on the file system, a device node for example, so failing
  // to make one skips the row and does not fail it.
  if (!GetParam().make(dir, path)) GTEST_SKIP() << "cannot make " << GetParam().what << " here";
  const auto before = IdentityOf(path);
  // Taken after the obstacle and its helper files exist, so the comparison at the end sees just
  // what the write did.
  const auto entries = Entries(dir.path());
  auto written = WriteFileAtomically(path, std::string_view("new contents"));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, GetParam().number) << written.error().Text();
  EXPECT_NE(written.error().Text().find(GetParam().reason), std::string::npos) << written.error().Text();
  EXPECT_EQ(written.error().Text().find('\n'), std::string::npos);
  EXPECT_EQ(IdentityOf(path), before);
  EXPECT_EQ(Entries(dir.path()), entries);
}
// Each row gives name, maker, expected error number and expected part of the text. The number
// differs by cause: 5 for a target of the wrong kind, 3 for a link that leads back to itself, 2
// for a link into a folder that does not exist.
const OddTarget kOddTargets[] = {
    {"a directory", [](const TempDir&, const std::string& p) { return std::filesystem::create_directory(p); }, 5,
     "Is a directory"},
    {"a named pipe", [](const TempDir&, const std::string& p) { return testing::MakeFifo(p); }, 5,
     "not a regular file (a named pipe)"},
    {"a socket", [](const TempDir&, const std::string& p) { return testing::MakeSocketFile(p); }, 5,
     "not a regular file (a socket)"},
    {"a device node", [](const TempDir&, const std::string& p) { return testing::MakeNullDevice(p); }, 5,
     "not a regular file (a character device)"},
    {"a link to the null device", [](const TempDir&, const std::string& p) { return MakeLink("/dev/null", p); }, 5,
     "/dev/null is a character device"},
    {"a chain of links to a named pipe",
     [](const TempDir& d, const std::string& p) {
       // Builds out.txt -> link1 -> pipe, the first link with a full path and the second with a
       // relative one. The reason must name the pipe at the end of the chain, not the link that
       // was written to.
       return testing::MakeFifo(d.File("pipe")) && MakeLink("pipe", d.File("link1")) && MakeLink(d.File("link1"), p);
     },
     5, "pipe is a named pipe"},
    {"a link to a directory",
     [](const TempDir& d, const std::string& p) {
       return std::filesystem::create_directory(d.File("sub")) && MakeLink("sub", p);
     },
     5, "Is a directory"},
    {"a link to itself", [](const TempDir&, const std::string& p) { return MakeLink("out.txt", p); }, 3,
     "Too many levels of symbolic links"},
    {"a dangling link into a missing folder",
     [](const TempDir&, const std::string& p) { return MakeLink("gone/out.txt", p); }, 2, "No such file"},
};
INSTANTIATE_TEST_SUITE_P(Table, RefusedTarget, ::testing::ValuesIn(kOddTargets));

// A write through links lands in the file they lead to, made beside that file; the links stay.
struct LinkedTarget {
  const char* what;
  // Made in this order, and the write goes through the last one, so the outermost link must stand
  // last. A link text starting with "@" stands for a full path inside the test folder.
  std::vector<std::pair<std::string, std::string>> links;  // name in the test folder, link text
  std::string target;                                       // where the contents must land
  bool targetExists;
};
void PrintTo(const LinkedTarget& c, std::ostream* os) { *os << c.what; }

class ThroughLinks : public ::testing::TestWithParam<LinkedTarget> {};
TEST_P(ThroughLinks, WritesTheFinalTargetAndKeepsTheLinks) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("data"));
  const LinkedTarget& c = GetParam();
  const std::string target = dir.File(c.target);
  if (c.targetExists) {
    // The target is made directly, before any link exists. The odd mode 0604 set next is one that
    // common umasks do not produce, so finding it at the end shows that it was carried over.
    ASSERT_TRUE(WriteFileAtomically(target, std::string_view("old")).ok());
    ::chmod(target.c_str(), 0604);
  }
  for (const auto& [name, text] : c.links) {
    // The table cannot know the temporary folder's path, so "@real.txt" is turned into that
    // folder's path plus "real.txt" here; other texts go into the link unchanged and stay
    // relative.
    const std::string linkText = text.starts_with("@") ? dir.File(text.substr(1)) : text;
    ASSERT_TRUE(MakeLink(linkText, dir.File(name)));
  }
  // Kept in the order of c.links, so that index i means the same link in the comparison after the
  // write.
  std::vector<testing::NodeIdentity> links;
  for (const auto& link : c.links) links.push_back(IdentityOf(dir.File(link.first)));
  // Both listings are taken with the links in place and before the write; a target that does not
  // exist yet is therefore missing from them.
  const auto top = Entries(dir.path());
  const auto data = Entries(dir.File("data"));

  ASSERT_TRUE(WriteFileAtomically(dir.File(c.links.back().first), std::string_view("new")).ok());
  EXPECT_EQ(Text(target), "new");
  for (std::size_t i = 0; i < c.links.size(); ++i) EXPECT_EQ(IdentityOf(dir.File(c.links[i].first)), links[i]);
  // Nothing but the target itself, when it is new, is left in either folder.
  std::set<std::string> expectedTop = top, expectedData = data;
  if (!c.targetExists) {
    // A reference, so the insert changes the chosen set itself. For "data/new.txt" the name
    // "new.txt" is added to expectedData and expectedTop stays as it was.
    auto& folder = c.target.starts_with("data/") ? expectedData : expectedTop;
    folder.insert(std::filesystem::path(c.target).filename().string());
  }
  EXPECT_EQ(Entries(dir.path()), expectedTop);
  EXPECT_EQ(Entries(dir.File("data")), expectedData);
  if (c.targetExists) {
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);
  }
}
// In the row with "data/link", the text "../real.txt" counts from the folder data, where that link
// lies. Counted from the folder of out.txt it would lead out of the test folder.
const LinkedTarget kLinkedTargets[] = {
    {"a relative link", {{"out.txt", "real.txt"}}, "real.txt", true},
    {"an absolute link", {{"out.txt", "@real.txt"}}, "real.txt", true},
    {"a chain of two", {{"link1", "real.txt"}, {"out.txt", "link1"}}, "real.txt", true},
    {"a link into another folder", {{"out.txt", "data/real.txt"}}, "data/real.txt", true},
    {"a link in another folder, relative to it", {{"data/link", "../real.txt"}, {"out.txt", "data/link"}}, "real.txt",
     true},
    {"a dangling link", {{"out.txt", "data/new.txt"}}, "data/new.txt", false},
};
INSTANTIATE_TEST_SUITE_P(Table, ThroughLinks, ::testing::ValuesIn(kLinkedTargets));

// The kernel's rule for links in shared folders: in a sticky world-writable folder a link is
// followed only by its owner, or when the folder's owner made it.
struct LinkRuleCase {
  const char* what;
  // Holds the link's owner, the folder's owner and the folder's mode, in that order.
  LinkPlace place;
  uid_t follower;
  bool followed;
};
void PrintTo(const LinkRuleCase& c, std::ostream* os) { *os << c.what; }

class LinkRule : public ::testing::TestWithParam<LinkRuleCase> {};
TEST_P(LinkRule, FollowsAsTheKernelDoes) {
  // The rule works on plain numbers, so links of other users can be tried without the rights to
  // create them.
  EXPECT_EQ(MayFollowLink(GetParam().place, GetParam().follower), GetParam().followed);
}
// The rule needs both the sticky bit 01000 and write permission for others 0002. With {1001, 0,
// 01777} and follower 1000, the link's owner 1001 is neither the follower nor the folder's owner
// 0, so it is refused; root gets no exception. Mode 0777 lacks the first bit and 01770 the second,
// so there the same link is followed.
const LinkRuleCase kLinkRules[] = {
    {"another's link in /tmp", {1001, 0, 01777}, 1000, false},
    {"another's link in /tmp, for root", {1001, 0, 01777}, 0, false},
    {"one's own link in /tmp", {1000, 0, 01777}, 1000, true},
    {"root's link in /tmp", {0, 0, 01777}, 1000, true},
    {"the sticky folder owner's link", {1001, 1001, 01777}, 1000, true},
    {"another's link, not sticky", {1001, 0, 0777}, 1000, true},
    {"another's link, sticky, group only", {1001, 0, 01770}, 1000, true},
    {"another's link in a private folder", {1001, 1001, 0700}, 1000, true},
};
INSTANTIATE_TEST_SUITE_P(Table, LinkRule, ::testing::ValuesIn(kLinkRules));

// The rule where the writes resolve their target: a link that another user put into a sticky
// shared folder is not followed onto the victim file; a link of the user's own there is.
TEST(WriteFileAtomically, SkipsForeignSharedLinks) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the super-user can give a link to another user";
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("shared").c_str(), 0700), 0);
  // The mode given to mkdir is cut by the umask, so the shared mode is set in a separate step.
  ASSERT_EQ(::chmod(dir.File("shared").c_str(), 01777), 0);
  ASSERT_TRUE(WriteFileAtomically(dir.File("victim.txt"), std::string_view("precious")).ok());
  ASSERT_TRUE(MakeLink(dir.File("victim.txt"), dir.File("shared/planted.txt")));
  // lchown changes the link itself; chown would follow it and give away victim.txt. The folder
  // still belongs to user 0, so neither exception of the rule covers this link.
  ASSERT_EQ(::lchown(dir.File("shared/planted.txt").c_str(), 65534, 65534), 0);
  // mine.txt does not exist yet, so the later write through this link also has to create it.
  ASSERT_TRUE(MakeLink(dir.File("mine.txt"), dir.File("shared/own.txt")));
  const auto planted = IdentityOf(dir.File("shared/planted.txt"));

  const auto refused = WriteFileAtomically(dir.File("shared/planted.txt"), std::string_view("text"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().number, 5);
  EXPECT_EQ(refused.error().Text(), "I/O error 5 opening " + dir.File("shared/planted.txt") + ": the link " +
                                        dir.File("shared/planted.txt") +
                                        " belongs to another user (uid 65534) in the shared folder " +
                                        dir.File("shared") + "; it is not followed");
  EXPECT_EQ(Text(dir.File("victim.txt")), "precious");
  EXPECT_EQ(IdentityOf(dir.File("shared/planted.txt")), planted);
  EXPECT_EQ(Entries(dir.File("shared")), (std::set<std::string>{"own.txt", "planted.txt"}));

  ASSERT_TRUE(WriteFileAtomically(dir.File("shared/own.txt"), std::string_view("mine")).ok());
  EXPECT_EQ(Text(dir.File("mine.txt")), "mine");
}

// A process that has ended, so its pid names no running process (unless reused at once).
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  // _exit ends the child without running exit handlers or flushing output buffers copied from the
  // test process, which would otherwise print twice.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The child has been waited for by now. Until then it would still hold its pid as a zombie and
  // could look like a running process.
  return pid;
}

TEST(WriteFileAtomically, RemovesLeftoversOfEndedWritersAndNothingElse) {
  TempDir dir;
  // The names follow the pattern dot, target name, ".tmp", pid, "-", number.
  const std::string dead = ".out.txt.tmp" + std::to_string(EndedProcess()) + "-12345";
  // A leftover of another target in the same folder; the write to out.txt is expected to remove it
  // as well.
  const std::string otherDead = ".run.qls.tmp" + std::to_string(EndedProcess()) + "-7";
  const std::string running = ".out.txt.tmp" + std::to_string(::getpid()) + "-99";
  // Near misses that must stay: a writer that still runs (this process), no pid at all, a letter
  // where the number belongs, no leading dot, and an unrelated hidden file.
  const std::vector<std::string> kept = {running, ".out.txt.tmp", ".out.txt.tmp12-x", "out.txt.tmp1-2", ".notes"};
  for (const std::string& name : kept) testing::WriteBytes(dir.File(name), std::vector<std::uint8_t>{1});
  testing::WriteBytes(dir.File(dead), std::vector<std::uint8_t>{1});
  testing::WriteBytes(dir.File(otherDead), std::vector<std::uint8_t>{1});
  std::filesystem::create_directory(dir.File(".data.tmp1-1"));

  ASSERT_TRUE(WriteFileAtomically(dir.File("out.txt"), std::string_view("x")).ok());
  // Neither `dead` nor `otherDead` is in the expected set, so the one write must have removed
  // both.
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert("out.txt");
  expected.insert(".data.tmp1-1");
  EXPECT_EQ(Entries(dir.path()), expected);
}

// The last steps every replacement shares: a case opens the temporary file as it likes and may put
// something in the way; the target keeps its contents unless the whole replacement went through.
struct Replacement {
  const char* what;
  int openFlags;                                 // how the temporary file is opened
  std::function<void(const TempDir&)> obstruct;  // what stands in the way, if anything
  FlushToDisk flush;
  bool replaced;
  // This and `error` are compared only when `replaced` is false; in the rows that succeed they are
  // fillers.
  ReplaceStep failedStep;
  int error;
};
void PrintTo(const Replacement& c, std::ostream* os) { *os << c.what; }

class ReplaceWithTemporaryCase : public ::testing::TestWithParam<Replacement> {};
TEST_P(ReplaceWithTemporaryCase, ReplacesTheTargetWholeOrLeavesIt) {
  const Replacement& c = GetParam();
  TempDir dir;
  const std::string target = dir.File("state"), temporary = dir.File("state.new");
  ASSERT_TRUE(WriteFileAtomically(target, std::string_view("old")).ok());
  // Runs once the target holds "old" and before the temporary file is opened. A row with nullptr
  // gives an empty function, which tests as false.
  if (c.obstruct) c.obstruct(dir);
  UniqueFd fd(::open(temporary.c_str(), c.openFlags | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid()) << std::strerror(errno);

  const std::string text = "new contents";
  // A view into `text`, not a copy, so `text` has to outlive the call.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const auto result = ReplaceWithTemporary(std::move(fd), temporary, target, bytes, c.flush);
  ASSERT_EQ(result.ok(), c.replaced);
  if (!c.replaced) {
    EXPECT_EQ(result.error().step, c.failedStep);
    EXPECT_EQ(result.error().error, c.error) << std::strerror(result.error().error);
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  // One case turns the target into a folder, which has no contents to read; for that row it is
  // enough that the target still exists.
  if (std::filesystem::is_regular_file(target)) {
    EXPECT_EQ(Text(target), c.replaced ? text : "old");
  }
  // On success the rename has taken the name away, on failure the file has to be deleted.
  EXPECT_FALSE(std::filesystem::exists(temporary)) << "the temporary file is gone either way";
}
// The two failing rows stop at different steps. A descriptor opened with O_RDONLY makes the write
// itself fail with EBADF, while a folder in the target's place lets the write pass and makes the
// rename fail with EISDIR.
const Replacement kReplacements[] = {
    {"flushed", O_WRONLY | O_TRUNC, nullptr, FlushToDisk::Yes, true, ReplaceStep::Write, 0},
    {"not flushed", O_WRONLY | O_TRUNC, nullptr, FlushToDisk::No, true, ReplaceStep::Write, 0},
    {"a temporary file that cannot be written", O_RDONLY, nullptr, FlushToDisk::No, false, ReplaceStep::Write, EBADF},
    {"a target that became a folder with something in it", O_WRONLY | O_TRUNC,
     [](const TempDir& d) {
       std::filesystem::remove(d.File("state"));
       std::filesystem::create_directories(d.File("state/inside"));
     },
     FlushToDisk::Yes, false, ReplaceStep::Rename, EISDIR},
};
INSTANTIATE_TEST_SUITE_P(Table, ReplaceWithTemporaryCase, ::testing::ValuesIn(kReplacements));

// Whether `fd` is an open descriptor of this process.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsOnceAndHandsItOnWhenMoved) {
  TempDir dir;
  const std::string path = dir.File("f");
  const auto openFile = [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };

  // Declared outside the block, so the number can still be checked after the owners inside it are
  // destroyed.
  int raw = -1;
  {
    UniqueFd owner(openFile());
    raw = owner.get();
    ASSERT_TRUE(owner.valid());
    UniqueFd moved(std::move(owner));
    EXPECT_FALSE(owner.valid()) << "a moved-from owner holds nothing";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(moved.get(), raw);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(IsOpen(raw));
  }
  // Must be asked before the next open, since the system hands out the lowest free number and
  // would reuse this one.
  EXPECT_FALSE(IsOpen(raw)) << "closed when its last owner went";

  UniqueFd reset(openFile());
  const int first = reset.get();
  // The argument is opened before Reset closes the old descriptor, so the new one gets a different
  // number and the check on `first` is not misled by reuse.
  reset.Reset(openFile());
  EXPECT_FALSE(IsOpen(first)) << "Reset closes what it held";
  const int second = reset.get();
  EXPECT_EQ(reset.Close(), 0);
  EXPECT_FALSE(reset.valid());
  EXPECT_FALSE(IsOpen(second));
  EXPECT_EQ(reset.Close(), -1) << "nothing left to close";

  UniqueFd released(openFile());
  const int kept = released.Release();
  EXPECT_FALSE(released.valid());
  // Reset on an owner that has released its descriptor must leave `kept` open; the check after it
  // would fail if the owner still remembered the number.
  released.Reset();
  EXPECT_TRUE(IsOpen(kept)) << "a released descriptor is the caller's";
  ::close(kept);
}

TEST(ReadFilePrefix, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  ASSERT_TRUE(MakeLink("/dev/null", dir.File("null")));
  // The device is reached once through a link and once directly, and both must give the same
  // reason: what counts is the file at the end of the link.
  for (const std::string& path : {dir.File("null"), std::string("/dev/null")}) {
    auto read = ReadFilePrefix(path, 16);
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error().number, 5);
    EXPECT_NE(read.error().Text().find("not a regular file (a character device)"), std::string::npos);
  }
}

TEST(FreeSpace, IsUnknownOnAFileSystemWithoutASize) {
  struct statvfs fs;
  if (::statvfs("/proc", &fs) != 0 || fs.f_blocks != 0) GTEST_SKIP() << "no size-less /proc here";
  // A file system that reports zero blocks has no meaningful free space, so the answer is empty; a
  // plain 0 would read as a full disk.
  EXPECT_FALSE(FreeSpace("/proc").has_value());
  TempDir dir;
  EXPECT_TRUE(FreeSpace(dir.path()).has_value());
}

TEST(FindFileNoCase, PrefersTheExactNameThenAnySpelling) {
  TempDir dir;
  EXPECT_FALSE(FindFileNoCase(dir.path(), "ombr.cal").has_value());
  ASSERT_TRUE(WriteFileAtomically(dir.File("Ombr.Cal"), std::string_view("x")).ok());
  // The result carries the spelling found on disk, not the one asked for. An empty result would
  // not compare equal to the path either.
  EXPECT_EQ(FindFileNoCase(dir.path(), "ombr.cal"), dir.File("Ombr.Cal"));
  // Where names are case-sensitive, both spellings now exist side by side, and the exact one must
  // win whatever order the folder lists them in.
  ASSERT_TRUE(WriteFileAtomically(dir.File("ombr.cal"), std::string_view("x")).ok());
  EXPECT_EQ(FindFileNoCase(dir.path(), "ombr.cal"), dir.File("ombr.cal"));
}

}  // namespace
}  // namespace quellaris
