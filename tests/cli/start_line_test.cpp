// The first reading of the command line (window, file or subcommand; the start directory), and
// entering the start directory with the per-user folder made on first use.
#include "cli/start_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/start_directory.h"
#include "platform/file_access.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

using Kind = StartLine::Kind;

// One command line and the reading expected of it. In a row of kind Usage the fields after kind
// are never compared, so they are left blank there.
struct LineCase {
  std::vector<std::string> args;
  Kind kind;
  std::string file;         // the window's file
  std::string firstWord;    // a subcommand's name
  std::string directory;    // --directory
  bool userDirectory;
  // Unset means the option was not given. The default lets rows that do not use the option leave
  // the field out.
  std::optional<std::string> instrument = std::nullopt;  // the window's --instrument, as typed
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase. Words are joined by single spaces without quotes: "/data/cell 3/trace" looks like two
// words in a failure message.
void PrintTo(const LineCase& c, std::ostream* os) {
  *os << "quellaris";
  for (const std::string& arg : c.args) *os << ' ' << arg;
}

// Start options are read before the file or subcommand, so "a.qls --directory /x" is a usage
// error. An option takes the next word as its value whatever it looks like: in "--instrument
// --directory /lab" the instrument becomes "--directory", and "/lab" is left over as the window's
// file.
const LineCase kLines[] = {
    {{}, Kind::Window, "", "", "", false},
    {{"experiment.qls"}, Kind::Window, "experiment.qls", "", "", false},
    {{"RUN.QLS"}, Kind::Window, "RUN.QLS", "", "", false},  // named like a subcommand, but a .qls
    {{"./info"}, Kind::Window, "./info", "", "", false},      // a file called "info"
    {{"/data/cell 3/trace"}, Kind::Window, "/data/cell 3/trace", "", "", false},
    {{"info"}, Kind::Subcommand, "", "info", "", false},
    {{"info", "x.qls"}, Kind::Subcommand, "", "info", "", false},
    {{"export", "a.qls", "a.txt"}, Kind::Subcommand, "", "export", "", false},
    {{"--help"}, Kind::Subcommand, "", "--help", "", false},
    {{".qls"}, Kind::Subcommand, "", ".qls", "", false},  // an extension alone names no file
    {{"--directory", "/lab/cell"}, Kind::Window, "", "", "/lab/cell", false},
    {{"--directory=/lab/cell", "a.qls"}, Kind::Window, "a.qls", "", "/lab/cell", false},
    {{"--directory", "/lab", "calibrate", "current"}, Kind::Subcommand, "", "calibrate", "/lab", false},
    {{"--user-directory"}, Kind::Window, "", "", "", true},
    {{"--user-directory", "/home/a/b.qls"}, Kind::Window, "/home/a/b.qls", "", "", true},
    {{"--user-directory", "run"}, Kind::Subcommand, "", "run", "", true},
    {{"--directory"}, Kind::Usage, "", "", "", false},
    {{"--directory="}, Kind::Usage, "", "", "", false},
    {{"--directory", ""}, Kind::Usage, "", "", "", false},
    {{"--directory", "/a", "--user-directory"}, Kind::Usage, "", "", "", false},
    {{"--user-directory", "--user-directory"}, Kind::Usage, "", "", "", false},
    {{"a.qls", "b.qls"}, Kind::Usage, "", "", "", false},
    {{"a.qls", "--directory", "/x"}, Kind::Usage, "", "", "", false},
    {{"--instrument", "rodeostat:/dev/ttyACM0"}, Kind::Window, "", "", "", false, "rodeostat:/dev/ttyACM0"},
    {{"--directory", "/lab", "--instrument=simulated", "a.qls"}, Kind::Window, "a.qls", "", "/lab", false, "simulated"},
    {{"--instrument", "--directory", "/lab"}, Kind::Window, "/lab", "", "", false, "--directory"},  // refused later
    {{"--instrument"}, Kind::Usage, "", "", "", false},
    {{"--instrument", "simulated", "--instrument=simulated"}, Kind::Usage, "", "", "", false},
    {{"--instrument", "simulated", "run"}, Kind::Usage, "", "", "", false},  // run takes its own
};

class StartLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(StartLineTest, TellsTheWindowAFileAndASubcommandApart) {
  const LineCase& c = GetParam();
  // The views borrow the strings of the case, which outlives the test body.
  const std::vector<std::string_view> args(c.args.begin(), c.args.end());
  const StartLine line = ParseStartLine(args);
  // Fatal, because the kind decides which of the checks below make sense. The parser's own words
  // are shown when a good line was refused.
  ASSERT_EQ(line.kind, c.kind) << line.problem;
  // A refused line must say why. The exact wording is not fixed here.
  if (c.kind == Kind::Usage) {
    EXPECT_FALSE(line.problem.empty());
    return;
  }
  EXPECT_EQ(line.file, c.file);
  EXPECT_EQ(line.directory, c.directory);
  EXPECT_EQ(line.userDirectory, c.userDirectory);
  EXPECT_EQ(line.instrument, c.instrument);
  if (c.kind == Kind::Subcommand) {
    // Fatal, since front() on an empty vector is undefined.
    ASSERT_FALSE(line.words.empty());
    EXPECT_EQ(line.words.front(), c.firstWord);
    // The words must run from the subcommand's name to the end of the line, with the start options
    // dropped. For "--directory /lab calibrate current" the name is found at index 2 of 4, so 2
    // words are expected. The search takes the first match, so a row must not use the subcommand's
    // name earlier as an option's value.
    EXPECT_EQ(line.words.size(), static_cast<std::size_t>(args.end() - std::ranges::find(args, c.firstWord)));
  } else {
    EXPECT_TRUE(line.words.empty());
  }
}

// The cases are named by their index in kLines, so a row put in the middle renumbers those after
// it.
INSTANTIATE_TEST_SUITE_P(Lines, StartLineTest, ::testing::ValuesIn(kLines));

// Each case leaves the process where it started.
class StartDirectoryTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process, so later tests would inherit it.
  // GoogleTest calls this before the fixture's members are destroyed, so the process has left home
  // by then.
  void TearDown() override { EXPECT_EQ(::chdir(before_.c_str()), 0); }

  // Permission bits with setuid, setgid and sticky; the mask drops the file type. A failed stat is
  // reported and gives 0, because the fatal ASSERT macros cannot be used in a function that
  // returns a value.
  mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
  }

  TempDir home;
  // Taken while the fixture is constructed, before a test body can change directory.
  const std::string before_ = CurrentDirectory();
};

TEST_F(StartDirectoryTest, ThePerUserFolderIsMadeOwnerOnlyOnFirstUseAndKeptAfterwards) {
  ScopedEnv env("HOME", home.path());
  StartLine line;
  line.userDirectory = true;
  const std::string folder = home.File(kUserDirectoryName);
  ASSERT_EQ(UserDirectory(), folder);
  // Asking for the path must not create the folder. This also proves that the mode checked below
  // comes from the call under test.
  ASSERT_FALSE(std::filesystem::exists(folder));

  ASSERT_TRUE(EnterStartDirectory(line));
  // A plain mkdir with mode 0777 under the common umask 022 would give 0755, so 0700 shows that
  // the mode was chosen.
  EXPECT_EQ(ModeOf(folder), 0700u);
  // Both sides are made canonical because the temporary path may itself contain symbolic links.
  EXPECT_EQ(std::filesystem::canonical(CurrentDirectory()), std::filesystem::canonical(folder));

  // A folder the user opened up on purpose stays so.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // If the second call removed and remade the folder, these three bytes would be gone.
  testing::WriteBytes(folder + "/ombr.cal", std::vector<std::uint8_t>{1, 2, 3});
  ASSERT_TRUE(EnterStartDirectory(line));
  EXPECT_EQ(ModeOf(folder), 0755u);
  EXPECT_EQ(testing::ReadBytes(folder + "/ombr.cal").size(), 3u);
}

TEST_F(StartDirectoryTest, ALinkToAFolderIsUsedAndAnythingElseIsRefusedByName) {
  ScopedEnv env("HOME", home.path());
  StartLine line;
  line.userDirectory = true;
  const std::string folder = home.File(kUserDirectoryName);

  // A regular file now occupies the folder's name.
  testing::WriteBytes(folder, std::vector<std::uint8_t>{});
  auto refused = EnterStartDirectory(line);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(folder), std::string::npos) << refused.error();
  // A refusal must leave the process where it was.
  EXPECT_EQ(CurrentDirectory(), before_);

  // The name has to be free, as creating a link over an existing entry fails.
  std::filesystem::remove(folder);
  std::filesystem::create_directory(home.File("elsewhere"));
  std::filesystem::create_directory_symlink(home.File("elsewhere"), folder);
  ASSERT_TRUE(EnterStartDirectory(line));
  EXPECT_EQ(std::filesystem::canonical(CurrentDirectory()), std::filesystem::canonical(home.File("elsewhere")));
}

TEST_F(StartDirectoryTest, ANamedDirectoryMustExistAndIsNeverMade) {
  StartLine line;
  line.directory = home.File("missing");
  auto refused = EnterStartDirectory(line);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(line.directory), std::string::npos) << refused.error();
  EXPECT_FALSE(std::filesystem::exists(line.directory));

  line.directory = home.path();
  ASSERT_TRUE(EnterStartDirectory(line));
  EXPECT_EQ(std::filesystem::canonical(CurrentDirectory()), std::filesystem::canonical(home.path()));

  // No start option: the current directory, as from a shell.
  ASSERT_TRUE(EnterStartDirectory(StartLine{}));
  // The process was already in home, so a default that went to the per-user folder or back to
  // before_ would show here.
  EXPECT_EQ(std::filesystem::canonical(CurrentDirectory()), std::filesystem::canonical(home.path()));
}

TEST_F(StartDirectoryTest, WithoutHomeThePasswordDatabaseNamesIt) {
  ScopedEnv env("HOME", nullptr);
  const std::string folder = UserDirectory();
  // Only the end of the path is checked, since the account's home differs between machines.
  EXPECT_TRUE(folder.ends_with(std::string("/") + kUserDirectoryName)) << folder;
}

// The real program: the start options come before a subcommand, which then works in that directory.
struct ProgramCase {
  std::vector<std::string> args;  // "HOME" and "DIR" stand for the test's folders
  int exitCode;
  const char* calibrationIn;  // where ombr.cal was saved, below the test's folder; null: nowhere
  const char* errorSays;      // part of the one line on stderr; null: nothing expected
};

void PrintTo(const ProgramCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << arg << ' ';
}

// Exit code 2 goes with a line refused as typed, 1 with a directory that cannot be entered.
const ProgramCase kPrograms[] = {
    {{"--user-directory", "calibrate", "current", "--zero-only", "--yes"}, 0, "home/Quellaris/ombr.cal", nullptr},
    {{"--directory", "DIR", "calibrate", "current", "--zero-only", "--yes"}, 0, "dir/ombr.cal", nullptr},
    {{"calibrate", "current", "--zero-only", "--yes"}, 0, "ombr.cal", nullptr},  // the current directory
    {{"--directory", "DIR/missing", "calibrate", "current", "--zero-only", "--yes"}, 1, nullptr, "dir/missing: "},
    {{"--directory"}, 2, nullptr, "--directory needs a directory"},
    {{"one.qls", "two.qls"}, 2, nullptr, "one word too many"},
    {{"fixture"}, 2, nullptr, "write ./fixture"},  // a file called like no command
};

class StartProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(StartProgramTest, StartsInTheDirectoryItIsGiven) {
  const ProgramCase& c = GetParam();
  TempDir test;
  std::filesystem::create_directory(test.File("home"));
  std::filesystem::create_directory(test.File("dir"));
  // Makes the last row's bare word the name of a file that exists.
  testing::WriteBytes(test.File("fixture"), std::vector<std::uint8_t>{0});
  std::vector<std::string> args;
  for (std::string arg : c.args) {
    // Only the prefix is replaced: "DIR/missing" becomes the path of dir followed by "/missing".
    if (arg.starts_with("DIR")) arg = test.File("dir") + arg.substr(3);
    args.push_back(arg);
  }
  testing::ChildOptions options;
  options.directory = test.path();
  // Keeps the child's per-user folder inside the test's own folder, away from the home of whoever
  // runs the tests.
  options.env["HOME"] = test.File("home");
  options.env["QUELLARIS_INSTRUMENT_DIR"] = test.File("instrument");
  options.stdoutPath = test.File("out.txt");
  options.stderrPath = test.File("err.txt");
  testing::ChildProcess child(QUELLARIS_BINARY, args, options);
  const auto status = child.WaitFor(std::chrono::minutes(2));
  // Checked before status is dereferenced: it is empty if the wait gave no result, and a child
  // ended by a signal has no exit code to compare.
  ASSERT_TRUE(status && status->exited());
  const std::string err = testing::ReadWholeFile(options.stderrPath);
  EXPECT_EQ(status->exitCode, c.exitCode) << err;
  // All three places are looked at in every case, so a file saved in the right place and also in a
  // wrong one still fails.
  for (const char* place : {"home/Quellaris/ombr.cal", "dir/ombr.cal", "ombr.cal"}) {
    // The null test must come first, as building a std::string from a null pointer is undefined.
    const bool expected = c.calibrationIn != nullptr && std::string(c.calibrationIn) == place;
    EXPECT_EQ(std::filesystem::exists(test.File(place)), expected) << place;
  }
  if (c.errorSays != nullptr) {
    EXPECT_NE(err.find(c.errorSays), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, StartProgramTest, ::testing::ValuesIn(kPrograms));

}  // namespace
}  // namespace quellaris
