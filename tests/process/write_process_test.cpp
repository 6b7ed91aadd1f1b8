// The real program writing to odd targets: pipes, devices, links, full and read-only file systems,
// and killed in the middle of a large export.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "calib/calibration_record.h"
#include "files/experiment_file.h"
#include "files/text_export.h"
#include "settings/settings_record.h"
#include "support/child_process.h"
#include "support/odd_files.h"
#include "support/parsed_into.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::Into;
namespace {

using namespace std::chrono_literals;
using testing::ChildOptions;
using testing::ChildProcess;
using testing::ChildStatus;
using testing::IdentityOf;
using testing::ReadWholeFile;
using testing::TempDir;

// Generous: a loaded two-core machine running the sanitizer build.
constexpr auto kDeadline = 60s;

struct Ended {
  ChildStatus status;
  std::string err;
};

// Runs the program to its end, or kills it at the deadline (then the status says SIGKILL).
Ended Quellaris(const TempDir& dir, const std::vector<std::string>& args) {
  ChildOptions options;
  options.stderrPath = dir.File("stderr");
  ChildProcess child(QUELLARIS_BINARY, args, options);
  const auto status = child.WaitOrKill(kDeadline);
  return {status, ReadWholeFile(dir.File("stderr"))};
}

bool OneLine(const std::string& text) { return !text.empty() && text.find('\n') == text.size() - 1; }
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An experiment whose text export is about 320 kB: the most samples a file can hold.
std::string LargeExperiment(const TempDir& dir) {
  PointCollection points(PointCollection::kMaxCapacity, 0);
  for (int k = 0; k < PointCollection::kMaxCapacity - 1; ++k) {
    points.Insert({*Real48::FromValue(k * 0.01L), *Real48::FromValue(-1e-7L + k * 1e-11L)});
  }
  const std::string path = dir.File("large.qls");
  EXPECT_TRUE(SaveExperiment(path, points, MethodRecord::Defaults()).ok());
  return path;
}

// The bytes `quellaris export` writes for this experiment.
std::string ExportOf(const std::string& experiment) {
  auto e = LoadExperiment(experiment);
  EXPECT_TRUE(e.ok());
  AxisRange t, c;
  EXPECT_TRUE(Into(t, ParseTimeAxis(e->method.timeMinText.view(), e->method.timeMaxText.view())));
  EXPECT_TRUE(Into(c, ParseCurrentAxis(e->method.currentMinText.view(), e->method.currentMaxText.view())));
  return BuildTextExport(e->points.points(), e->method, t, c);
}

std::string Small() { return testing::Fixture("two_samples.qls"); }

// Our temporary files: hidden, named after their target with ".tmp<pid>-<n>".
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".") && Has(name, ".tmp")) found.push_back(e.path().string());
  }
  return found;
}

TEST(WriteProcess, APipeIsRefusedAtOnceAndStaysAPipe) {
  TempDir dir;
  ASSERT_TRUE(testing::MakeFifo(dir.File("pipe")));
  const auto before = IdentityOf(dir.File("pipe"));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"export", Small(), dir.File("pipe")},
                                               std::vector<std::string>{"info", dir.File("pipe")}}) {
    const Ended r = Quellaris(dir, args);
    EXPECT_EQ(r.status, (ChildStatus{1, 0})) << args[0] << " did not end by itself";
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_TRUE(Has(r.err, "not a regular file (a named pipe)")) << r.err;
    EXPECT_EQ(IdentityOf(dir.File("pipe")), before);
  }
}

TEST(WriteProcess, ADeviceIsRefusedAndStaysADevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the super-user could replace a device node";
  TempDir dir;
  // A node of our own for the full device comes first: the real one is tried only once the program
  // has shown that it leaves device nodes alone.
  const std::string own = dir.File("full");
  if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) GTEST_SKIP() << "cannot make a device node here";
  const auto ownBefore = IdentityOf(own);
  const Ended first = Quellaris(dir, {"export", Small(), own});
  EXPECT_EQ(first.status, (ChildStatus{1, 0}));
  ASSERT_EQ(IdentityOf(own), ownBefore) << "the program replaced a device node";

  ASSERT_TRUE(testing::MakeLink("/dev/null", dir.File("null")));
  for (const std::string& target : {std::string("/dev/full"), dir.File("null")}) {
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    ASSERT_TRUE(S_ISCHR(st.st_mode));
    const auto before = IdentityOf(target);
    const Ended r = Quellaris(dir, {"export", Small(), target});
    EXPECT_EQ(r.status, (ChildStatus{1, 0})) << target;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_TRUE(Has(r.err, "not a regular file")) << r.err;
    EXPECT_EQ(IdentityOf(target), before) << target;
  }
}

TEST(WriteProcess, ExportGoesThroughLinksAndKeepsThem) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("data"));
  testing::WriteBytes(dir.File("data/real.txt"), std::vector<std::uint8_t>{'o', 'l', 'd'});
  ASSERT_TRUE(testing::MakeLink("data/real.txt", dir.File("one")));
  ASSERT_TRUE(testing::MakeLink(dir.File("one"), dir.File("two")));
  const std::string expected = ExportOf(Small());
  for (const char* link : {"one", "two"}) {
    const auto links = std::make_pair(IdentityOf(dir.File("one")), IdentityOf(dir.File("two")));
    std::filesystem::remove(dir.File("data/real.txt"));
    const Ended r = Quellaris(dir, {"export", Small(), dir.File(link)});
    EXPECT_EQ(r.status, (ChildStatus{0, 0})) << link << ": " << r.err;
    EXPECT_EQ(ReadWholeFile(dir.File("data/real.txt")), expected) << link;
    EXPECT_EQ(std::make_pair(IdentityOf(dir.File("one")), IdentityOf(dir.File("two"))), links);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("data")), {}), 1);
  }
}

// export, print and plot never write over a file they read: the experiment, also through a
// symbolic or a hard link, and print's and plot's settings file. The input stays as it was.
struct OwnInput {
  const char* what;
  std::vector<std::string> args;  // "%name" is a file in the test's folder
  const char* out;                // the output's name there: the input, or a link to it
  const char* link;               // "symbolic", "hard" or nullptr: the output is the input's own name
  const char* input;              // the file that must stay as it was
};
void PrintTo(const OwnInput& c, std::ostream* os) { *os << c.what; }

class OutputIsInput : public ::testing::TestWithParam<OwnInput> {};
TEST_P(OutputIsInput, IsRefused) {
  const OwnInput& c = GetParam();
#ifndef QUELLARIS_TEST_DRAWING
  if (c.args.front() != "export") GTEST_SKIP() << c.args.front() << " is built only with the window";
#endif
  TempDir dir;
  std::filesystem::copy_file(Small(), dir.File("good.qls"));
  testing::WriteBytes(dir.File("quellari.ini"), SettingsRecord::Defaults().Encode());
  if (c.link != nullptr && std::string(c.link) == "symbolic") {
    ASSERT_TRUE(testing::MakeLink(c.input, dir.File(c.out)));
  } else if (c.link != nullptr) {
    ASSERT_EQ(::link(dir.File(c.input).c_str(), dir.File(c.out).c_str()), 0);
  }
  const std::string before = ReadWholeFile(dir.File(c.input));
  const auto outBefore = IdentityOf(dir.File(c.out));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a.starts_with("%") ? dir.File(a.substr(1)) : a);
  args.push_back(dir.File(c.out));

  const Ended r = Quellaris(dir, args);
  EXPECT_EQ(r.status, (ChildStatus{1, 0})) << r.err;
  EXPECT_TRUE(OneLine(r.err)) << r.err;
  EXPECT_TRUE(Has(r.err, dir.File(c.out) + " is ")) << r.err;
  EXPECT_TRUE(Has(r.err, dir.File(c.input) + " itself")) << r.err;
  EXPECT_EQ(ReadWholeFile(dir.File(c.input)), before);
  EXPECT_EQ(IdentityOf(dir.File(c.out)), outBefore);
  EXPECT_TRUE(Temporaries(dir.path()).empty());
}
const OwnInput kOwnInputs[] = {
    {"export onto the experiment", {"export", "%good.qls"}, "good.qls", nullptr, "good.qls"},
    {"export through a symbolic link", {"export", "%good.qls"}, "good.txt", "symbolic", "good.qls"},
    {"export through a hard link", {"export", "%good.qls"}, "good.txt", "hard", "good.qls"},
    {"print onto the experiment", {"print", "%good.qls"}, "good.qls", nullptr, "good.qls"},
    {"print through a symbolic link", {"print", "%good.qls"}, "good.pdf", "symbolic", "good.qls"},
    {"print onto its settings", {"print", "--settings", "%quellari.ini", "%good.qls"}, "quellari.ini", nullptr,
     "quellari.ini"},
    {"plot onto the experiment", {"plot", "%good.qls"}, "good.qls", nullptr, "good.qls"},
    {"plot through a hard link", {"plot", "%good.qls"}, "good.png", "hard", "good.qls"},
    {"plot onto its settings by a link", {"plot", "--settings", "%quellari.ini", "%good.qls"}, "page.png",
     "symbolic", "quellari.ini"},
};
INSTANTIATE_TEST_SUITE_P(Table, OutputIsInput, ::testing::ValuesIn(kOwnInputs));

// A user of the test's own, made for it and removed again; only the super-user can.
class SecondUser {
 public:
  SecondUser() : name_("qls-test-" + std::to_string(::getpid())) {
    made_ = Status("/usr/sbin/useradd", {"-M", "-s", "/usr/sbin/nologin", name_}) == ChildStatus{0, 0};
  }
  ~SecondUser() {
    if (made_) (void)Status("/usr/sbin/userdel", {name_});
  }
  SecondUser(const SecondUser&) = delete;
  SecondUser& operator=(const SecondUser&) = delete;

  bool made() const { return made_; }
  // Runs `command` as this user, with no group of anyone else's.
  bool Run(const std::vector<std::string>& command) const {
    std::vector<std::string> args = {"--reuid", name_, "--regid", name_, "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    return Status("/usr/bin/setpriv", args) == ChildStatus{0, 0};
  }

 private:
  static ChildStatus Status(const std::string& binary, const std::vector<std::string>& args) {
    ChildProcess child(binary, args);
    return child.WaitOrKill(kDeadline);
  }

  std::string name_;
  bool made_ = false;
};

// Another user's link in a sticky world-writable folder (as /tmp is) must not lead the export
// onto a file of the user's: the program follows links as the kernel's protected_symlinks rule
// allows, whether the kernel applies it or not. A link of the user's own there still works.
TEST(WriteProcess, ForeignLinkInTmpNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the super-user can make a second user for the test";
  if (::access("/usr/sbin/useradd", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "useradd or setpriv is missing";
  }
  TempDir dir;
  // The other user must reach the shared folder inside the test's own.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ASSERT_EQ(::mkdir(dir.File("shared").c_str(), 0700), 0);
  ASSERT_EQ(::chmod(dir.File("shared").c_str(), 01777), 0);
  testing::WriteBytes(dir.File("victim.txt"), std::vector<std::uint8_t>{'k', 'e', 'e', 'p'});
  SecondUser other;
  if (!other.made()) GTEST_SKIP() << "useradd could not make a user here";
  ASSERT_TRUE(other.Run({"ln", "-s", dir.File("victim.txt"), dir.File("shared/out.txt")}));
  struct stat link;
  ASSERT_EQ(::lstat(dir.File("shared/out.txt").c_str(), &link), 0);
  ASSERT_NE(link.st_uid, ::geteuid());
  const auto planted = IdentityOf(dir.File("shared/out.txt"));

  const Ended r = Quellaris(dir, {"export", Small(), dir.File("shared/out.txt")});
  EXPECT_EQ(r.status, (ChildStatus{1, 0})) << r.err;
  EXPECT_TRUE(OneLine(r.err)) << r.err;
  EXPECT_TRUE(Has(r.err, "I/O error 5 opening " + dir.File("shared/out.txt") + ": the link " +
                             dir.File("shared/out.txt") + " belongs to another user (uid " +
                             std::to_string(link.st_uid) + ") in the shared folder " + dir.File("shared") +
                             "; it is not followed"))
      << r.err;
  EXPECT_EQ(ReadWholeFile(dir.File("victim.txt")), "keep");
  EXPECT_EQ(IdentityOf(dir.File("shared/out.txt")), planted);
  EXPECT_TRUE(Temporaries(dir.File("shared")).empty());

  ASSERT_TRUE(testing::MakeLink(dir.File("mine.txt"), dir.File("shared/mine.txt")));
  const Ended own = Quellaris(dir, {"export", Small(), dir.File("shared/mine.txt")});
  EXPECT_EQ(own.status, (ChildStatus{0, 0})) << own.err;
  EXPECT_EQ(ReadWholeFile(dir.File("mine.txt")), ExportOf(Small()));
}

// A run started in a folder anyone may write reads neither its settings nor its calibration
// there (a planted gain of 10 would put ten times the potential on the cell): it says which file
// and why, and measures nothing.
TEST(WriteProcess, ARunRefusesAnOpenFolder) {
  TempDir dir;
  CalibrationRecord planted = CalibrationRecord::Defaults();
  for (Real48& gain : planted.potentialGain) gain = *Real48::FromValue(10);
  testing::WriteBytes(dir.File("ombr.cal"), planted.Encode());
  ASSERT_EQ(::chmod(dir.File("ombr.cal").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ChildOptions options;
  options.directory = dir.path();
  options.env["QUELLARIS_INSTRUMENT_DIR"] = dir.File("instrument");
  options.env["XDG_STATE_HOME"] = dir.File("state");
  options.stderrPath = dir.File("stderr");
  ChildProcess child(QUELLARIS_BINARY, {"run", "--out", "run.qls", "--period-ms", "10", "--time-max", "50 ms"}, options);
  const auto status = child.WaitOrKill(kDeadline);
  const std::string err = ReadWholeFile(dir.File("stderr"));
  EXPECT_EQ(status, (ChildStatus{1, 0})) << err;
  EXPECT_TRUE(OneLine(err)) << err;
  EXPECT_TRUE(Has(err, "I/O error 5 opening " + dir.File("ombr.cal") + ": the folder " + dir.path() +
                           " may be written by others (mode 0777)"))
      << err;
  EXPECT_FALSE(std::filesystem::exists(dir.File("run.qls")));
}

// A small tmpfs of the test's own, mounted in its folder and unmounted again by it.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& where, std::uint64_t bytes) : where_(where) {
    std::filesystem::create_directory(where);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_ && ::umount(where_.c_str()) != 0) ::umount2(where_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  bool MakeReadOnly() {
    return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
  }
  std::uint64_t Free() const {
    struct statvfs fs;
    return ::statvfs(where_.c_str(), &fs) == 0 ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST(WriteProcess, AFullFileSystemKeepsTheOldFile) {
  TempDir dir;
  const std::string experiment = LargeExperiment(dir);
  const std::string text = ExportOf(experiment);
  const std::uint64_t need = TextExportSpaceNeeded(PointCollection::kMaxCapacity - 1);
  ASSERT_LT(need, text.size());
  // Room for the estimate and the old file, not for the whole text: the disk fills up part-way.
  const std::uint64_t size = (need + 4096 + (text.size() - need) / 2) / 4096 * 4096;
  SmallFileSystem fs(dir.File("fs"), size);
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs the super-user and mount rights)";
  const std::string out = dir.File("fs/out.txt");
  testing::WriteBytes(out, std::vector<std::uint8_t>{'o', 'l', 'd'});
  ASSERT_GE(fs.Free(), need);
  ASSERT_LT(fs.Free(), text.size());

  const Ended partWay = Quellaris(dir, {"export", experiment, out});
  EXPECT_EQ(partWay.status, (ChildStatus{1, 0}));
  EXPECT_TRUE(OneLine(partWay.err)) << partWay.err;
  EXPECT_TRUE(Has(partWay.err, "I/O error 101 writing")) << partWay.err;
  EXPECT_EQ(ReadWholeFile(out), "old");
  EXPECT_TRUE(Temporaries(dir.File("fs")).empty());

  // Filled up beforehand: refused before anything is written.
  testing::WriteBytes(dir.File("fs/filler"), std::vector<std::uint8_t>(fs.Free() - need / 2, 0));
  const Ended full = Quellaris(dir, {"export", experiment, out});
  EXPECT_EQ(full.status, (ChildStatus{1, 0}));
  EXPECT_TRUE(OneLine(full.err)) << full.err;
  EXPECT_TRUE(Has(full.err, "out.txt: Cannot write. Full disk.")) << full.err;
  EXPECT_EQ(ReadWholeFile(out), "old");
}

TEST(WriteProcess, AReadOnlyFileSystemIsWriteProtectedForOldAndNewFiles) {
  TempDir dir;
  SmallFileSystem fs(dir.File("fs"), 64 * 1024);
  if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs the super-user and mount rights)";
  testing::WriteBytes(dir.File("fs/old.txt"), std::vector<std::uint8_t>{'o', 'l', 'd'});
  ASSERT_TRUE(fs.MakeReadOnly());
  for (const char* name : {"old.txt", "new.txt"}) {
    const Ended r = Quellaris(dir, {"export", Small(), dir.File(std::string("fs/") + name)});
    EXPECT_EQ(r.status, (ChildStatus{1, 0})) << name;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_TRUE(Has(r.err, "I/O error 150 opening")) << r.err;
  }
  EXPECT_EQ(ReadWholeFile(dir.File("fs/old.txt")), "old");
  EXPECT_FALSE(std::filesystem::exists(dir.File("fs/new.txt")));
}

// kill -9 at any moment of a large export: the target is the old file or the whole new one, and no
// temporary file outlives the writers. A crash may leave a finished file under a temporary name
// for the instant between naming it and renaming it; the next write there removes it.
TEST(WriteProcess, KilledExportsLeaveNoTemporaryAndNoPartialFile) {
  TempDir dir;
  const std::string experiment = LargeExperiment(dir);
  const std::string whole = ExportOf(experiment);
  const std::string old = "the old export\r\n";
  constexpr int kParallel = 4;
  constexpr int kRounds = 50;

  // How long one export takes here only spreads the kills over its course; it decides nothing.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Quellaris(dir, {"export", experiment, dir.File("timing.txt")}).status, (ChildStatus{0, 0}));
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  std::mt19937 random(12345);
  std::uniform_int_distribution<long> delay(0, took.count() * 6 / 5);

  std::vector<std::string> folders;
  for (int i = 0; i < kParallel; ++i) {
    folders.push_back(dir.File("out" + std::to_string(i)));
    std::filesystem::create_directory(folders.back());
  }
  int killed = 0, leftovers = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const std::string& folder : folders) {
      testing::WriteBytes(folder + "/out.txt", std::vector<std::uint8_t>(old.begin(), old.end()));
      children.push_back(
          std::make_unique<ChildProcess>(QUELLARIS_BINARY, std::vector<std::string>{"export", experiment, folder + "/out.txt"}));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    for (auto& child : children) child->Signal(SIGKILL);
    for (std::size_t i = 0; i < children.size(); ++i) {
      const ChildStatus status = children[i]->Wait();
      if (!status.exited()) ++killed;
      const std::string now = ReadWholeFile(folders[i] + "/out.txt");
      EXPECT_TRUE(now == old || now == whole) << "round " << round << ": " << now.size() << " bytes";
      // A temporary file of ours is only ever named once it is complete.
      for (const std::string& temporary : Temporaries(folders[i])) {
        ++leftovers;
        EXPECT_EQ(ReadWholeFile(temporary), whole) << temporary;
      }
    }
  }
  std::printf("%d of %d exports killed, %d left a finished file under a temporary name\n", killed,
              kParallel * kRounds, leftovers);
  for (const std::string& folder : folders) {
    const Ended last = Quellaris(dir, {"export", experiment, folder + "/out.txt"});
    EXPECT_EQ(last.status, (ChildStatus{0, 0})) << last.err;
    EXPECT_EQ(ReadWholeFile(folder + "/out.txt"), whole);
    EXPECT_TRUE(Temporaries(folder).empty()) << folder;
  }
}

}  // namespace
}  // namespace quellaris
