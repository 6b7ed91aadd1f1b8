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

#include "files/experiment_file.h"
#include "files/text_export.h"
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
  auto status = child.WaitFor(kDeadline);
  if (!status) {
    child.Signal(SIGKILL);
    status = child.Wait();
  }
  return {*status, ReadWholeFile(dir.File("stderr"))};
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
