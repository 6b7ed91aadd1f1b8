// The installed tree: what `cmake --install` puts in place, checked with the desktop's own tools,
// its manual pages against --help, and the installed program opening an experiment in X.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris::testing {
namespace {

// Runs the build tree's install step into a temporary DESTDIR and tests what lands under its usr
// folder. Every outside command goes through RunTool, which turns a child process into an exit
// code and two strings that the tests compare. InstalledTree installs once and its tests only read
// that tree, while InstalledWindow installs again for each test, into the directory its X session
// and program also use.
const std::string kAppId = "org.quellaris.Quellaris";
const std::string kMimeType = "application/x-quellaris-experiment";
const std::string kMimeIcon = "application-x-quellaris-experiment";

// exitCode means something only when exited is true; otherwise it stays -1. That is why the tests
// check both fields together.
struct ToolResult {
  bool exited = false;
  int exitCode = -1;
  std::string out, err;
};

// Runs `binary` in `dir` with its output collected there.
ToolResult RunTool(const TempDir& dir, const std::string& binary, const std::vector<std::string>& args,
            const std::map<std::string, std::optional<std::string>>& env = {}) {
  ChildOptions options;
  options.env = env;
  // The two file names are fixed, so runs sharing a directory must not overlap. Both files are
  // read into the result before returning, so a later run in the same directory cannot change an
  // earlier result.
  options.stdoutPath = dir.File("tool.out");
  options.stderrPath = dir.File("tool.err");
  ChildProcess child(binary, args, options);
  const auto status = child.WaitFor(std::chrono::minutes(5));
  ToolResult run;
  // No status after five minutes, or an end other than a normal exit, leaves exited false.
  run.exited = status && status->exited();
  if (run.exited) run.exitCode = status->exitCode;
  run.out = ReadWholeFile(options.stdoutPath);
  run.err = ReadWholeFile(options.stderrPath);
  return run;
}

// One installation for the whole program, into a DESTDIR of its own with the prefix /usr, as the
// package has it.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory must exist first: the install takes it as DESTDIR and also leaves tool.out and
    // tool.err in it, beside usr. Both objects are static because googletest makes a new fixture
    // object for each test.
    destDir_ = new TempDir;
    install_ = new ToolResult(RunTool(*destDir_, QUELLARIS_CMAKE, {"--install", QUELLARIS_BUILD_DIR, "--prefix", "/usr"},
                               {{"DESTDIR", destDir_->path()}}));
  }
  static void TearDownTestSuite() {
    delete install_;
    delete destDir_;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a failed install is reported
    // with its own output and not as a series of missing files.
    ASSERT_TRUE(install_->exited && install_->exitCode == 0) << install_->out << install_->err;
  }

  // `path` is relative to the prefix and has no leading slash: "bin/quellaris" becomes
  // usr/bin/quellaris below the DESTDIR.
  static std::string Installed(const std::string& path) { return destDir_->path() + "/usr/" + path; }
  // A tool from PATH, or the reason to skip.
  static std::string Tool(const std::string& name) { return FindOnPath(name); }

  static TempDir* destDir_;
  static ToolResult* install_;
  // New for each test, so tool output and generated databases stay out of the shared tree.
  TempDir scratch;
};
TempDir* InstalledTree::destDir_ = nullptr;
ToolResult* InstalledTree::install_ = nullptr;

std::string ReadText(const std::string& path) { return ReadWholeFile(path); }

// Width and height from a PNG's header chunk; 0 x 0 when it is no PNG.
std::pair<int, int> PngSize(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The 24 bytes are the signature (8), the chunk's length and type (4 + 4), and the width and
  // height (4 + 4). Checking the size first also keeps the comparison and the reads below within
  // the buffer.
  if (bytes.size() < 24 || !std::equal(std::begin(signature), std::end(signature), bytes.begin())) return {0, 0};
  auto word = [&](std::size_t at) {
    // PNG numbers are big-endian: the bytes 00 00 01 00 give 256.
    return int(bytes[at]) << 24 | int(bytes[at + 1]) << 16 | int(bytes[at + 2]) << 8 | int(bytes[at + 3]);
  };
  return {word(16), word(20)};
}

TEST_F(InstalledTree, HoldsTheProgramsTheDesktopFilesTheIconsAndTheManualPages) {
  for (const char* program : {"bin/quellaris", "bin/quellaris-sim"}) {
    const auto perms = std::filesystem::status(Installed(program)).permissions();
    EXPECT_NE(perms & std::filesystem::perms::others_exec, std::filesystem::perms::none) << program;
  }
  // The list needs a single element type to be deduced, so the plain literals are wrapped in
  // std::string to match the concatenated entries.
  for (const std::string& file :
       {"share/applications/" + kAppId + ".desktop", "share/metainfo/" + kAppId + ".metainfo.xml",
        std::string("share/mime/packages/quellaris.xml"), std::string("share/icons/hicolor/scalable/apps/quellaris.svg"),
        "share/icons/hicolor/scalable/mimetypes/" + kMimeIcon + ".svg", std::string("share/man/man1/quellaris.1.gz"),
        std::string("share/man/man1/quellaris-sim.1.gz")}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(Installed(file))) << file;
  }
  for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    const std::string folder = "share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size);
    for (const std::string& icon : {folder + "/apps/quellaris.png", folder + "/mimetypes/" + kMimeIcon + ".png"}) {
      // A file without a PNG signature measures 0 x 0 and so fails here too. For size 48 the first
      // file is share/icons/hicolor/48x48/apps/quellaris.png.
      EXPECT_EQ(PngSize(Installed(icon)), std::make_pair(size, size)) << icon;
    }
  }
}

// `file` is relative to the prefix and is passed after `args`, as the last argument.
struct Validation {
  const char* tool;
  std::vector<std::string> args;
  std::string file;
};

TEST_F(InstalledTree, TheDesktopEntryAndTheMetainfoValidate) {
  const Validation validations[] = {
      {"desktop-file-validate", {}, "share/applications/" + kAppId + ".desktop"},
      {"appstreamcli", {"validate", "--no-net"}, "share/metainfo/" + kAppId + ".metainfo.xml"},
  };
  for (const Validation& v : validations) {
    const std::string tool = Tool(v.tool);
    if (tool.empty()) {
      // A missing validator counts as a failure, not a skip, and the loop goes on so that the
      // other one still runs.
      ADD_FAILURE() << v.tool << " is not installed (make deps installs it)";
      continue;
    }
    std::vector<std::string> args = v.args;
    args.push_back(Installed(v.file));
    const ToolResult run = RunTool(scratch, tool, args);
    EXPECT_TRUE(run.exited && run.exitCode == 0) << v.tool << ": " << run.out << run.err;
    // desktop-file-validate says nothing about a good file; hints count as faults too.
    if (std::string(v.tool) == "desktop-file-validate") {
      EXPECT_EQ(run.out + run.err, "");
    }
  }
}

// One `Key=value` line of the desktop entry.
std::string EntryValue(const std::string& entry, const std::string& key) {
  std::smatch match;
  // The key must start a line, so "Exec" does not match inside "TryExec=". The first match wins,
  // and a missing key gives an empty string. The key becomes part of the expression unescaped, so
  // it must hold no special characters.
  if (std::regex_search(entry, match, std::regex("(^|\n)" + key + "=([^\n]*)"))) return match[2];
  return {};
}

TEST_F(InstalledTree, DoubleClickedExperimentsOpenInThePerUserFolder) {
  const std::string entry = ReadText(Installed("share/applications/" + kAppId + ".desktop"));
  EXPECT_EQ(EntryValue(entry, "Exec"), "quellaris --user-directory %f");
  EXPECT_EQ(EntryValue(entry, "MimeType"), kMimeType + ";");
  EXPECT_TRUE(std::filesystem::exists(Installed("share/icons/hicolor/scalable/apps/" + EntryValue(entry, "Icon") + ".svg")));

  // The shared MIME database built from the installed type knows *.qls and its icon.
  const std::string tool = Tool("update-mime-database");
  // The skip leaves the test here, after the checks on the desktop entry have already run.
  if (tool.empty()) GTEST_SKIP() << "update-mime-database (shared-mime-info) is not installed";
  // update-mime-database reads the packages folder below the directory it is given and writes its
  // results beside it, so it works on a copy in scratch.
  const std::string mime = scratch.File("mime");
  std::filesystem::create_directories(mime + "/packages");
  std::filesystem::copy_file(Installed("share/mime/packages/quellaris.xml"), mime + "/packages/quellaris.xml");
  const ToolResult run = RunTool(scratch, tool, {mime});
  ASSERT_TRUE(run.exited && run.exitCode == 0) << run.out << run.err;
  const std::string globs = ReadText(mime + "/globs2");
  // A globs2 line starts with a weight, as in 50:type:pattern, so only the part after the weight
  // is searched for.
  EXPECT_NE(globs.find(kMimeType + ":*.qls"), std::string::npos) << globs;
  const std::string generic = ReadText(mime + "/generic-icons");
  EXPECT_NE(generic.find(kMimeType + ":"), std::string::npos) << generic;
}

std::set<std::string> Matches(const std::string& text, const std::string& pattern) {
  std::set<std::string> found;
  // The iterators keep a pointer to the expression, so it has to be a named object that outlives
  // the loop. The pattern needs one capturing group, whose text is collected; repeated words
  // collapse in the set.
  const std::regex expression(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), expression); it != std::sregex_iterator(); ++it) {
    found.insert((*it)[1]);
  }
  return found;
}

// The set is sorted, so equal sets give equal strings, and a failed comparison prints the words
// themselves.
std::string Joined(const std::set<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return text;
}

struct ManCase {
  const char* program;
  std::vector<std::vector<std::string>> helps;  // the help texts the page must agree with
  const char* commandPattern;                   // a command's first word in its --help lines
};

TEST_F(InstalledTree, ManualPagesListTheOptionsAndCommandsOfTheHelp) {
  const ManCase cases[] = {
      {"quellaris", {{"--help"}, {"run", "--help"}, {"calibrate", "--help"}, {"analyze", "--help"}}, "(?:^|\n)  quellaris ([a-z]+)"},
      {"quellaris-sim", {{"--help"}}, "(?:^|\n)  ([a-z]+)"},
  };
  const std::string gzip = Tool("gzip");
  ASSERT_FALSE(gzip.empty());
  for (const ManCase& c : cases) {
    SCOPED_TRACE(c.program);
    std::string help;
    for (const auto& args : c.helps) {
      const ToolResult run = RunTool(scratch, Installed(std::string("bin/") + c.program), args);
      ASSERT_TRUE(run.exited && run.exitCode == 0) << run.err;
      help += run.out;
    }
    const ToolResult page = RunTool(scratch, gzip, {"-dc", Installed(std::string("share/man/man1/") + c.program + ".1.gz")});
    ASSERT_TRUE(page.exited && page.exitCode == 0) << page.err;
    // Manual page source writes a literal dash as \-, so \-\-help becomes --help. This must come
    // before the matching below, which looks for plain dashes.
    std::string man = std::regex_replace(page.out, std::regex(R"(\\-)"), "-");
    EXPECT_NE(man.find(".TH "), std::string::npos);

    const std::string option = "(--[a-z][a-z-]*)";
    // Comparing whole sets catches an option missing from the page as well as one the help no
    // longer has.
    EXPECT_EQ(Joined(Matches(man, option)), Joined(Matches(help, option)));
    // Each command is an item of its own: the line after .TP opens with its name in bold.
    const std::set<std::string> helpCommands = Matches(help, c.commandPattern);
    // Without this, a pattern that finds nothing in the help would agree with a page that lists no
    // commands.
    EXPECT_FALSE(helpCommands.empty());
    // The name must begin with a letter, so option items, which begin with dashes, are not taken
    // for commands.
    EXPECT_EQ(Joined(Matches(man, R"(\.TP\n\\fB([a-z][a-z-]*)\\fR)")), Joined(helpCommands));
  }
}

// The installed program, started the way the desktop entry starts it, in a real X window.
class InstalledWindow : public DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // tested for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    const ToolResult install = RunTool(dir, QUELLARIS_CMAKE, {"--install", QUELLARIS_BUILD_DIR, "--prefix", "/usr"},
                                {{"DESTDIR", dir.File("root")}});
    ASSERT_TRUE(install.exited && install.exitCode == 0) << install.out << install.err;
    std::filesystem::create_directories(dir.File("files"));
  }
  void Start(const std::string& file) {
    // The same arguments as the desktop entry's Exec line, with the file in place of %f.
    program = std::make_unique<ProgramWindow>(*session, dir, std::vector<std::string>{"--user-directory", file},
                                              dir.File("root/usr/bin/quellaris"));
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    // Windows are looked up afresh on each call, so this can be polled while the program is still
    // opening them.
    for (const std::string& window : session->Windows(program->pid(), "^Quellaris")) titles.push_back(session->Title(window));
    return titles;
  }
};

TEST_F(InstalledWindow, OpensTheExperimentOnItsCommandLineAndNamesItInTheTitle) {
  // The space in the name shows that the path arrives as one argument.
  const std::string file = dir.File("files/cell 3.qls");
  WriteExperimentFile(file, 40);
  Start(file);
  ASSERT_TRUE(program->WaitShown()) << ReadWholeFile(dir.File("quellaris.err"));
  EXPECT_TRUE(WaitUntil([&] { return program->Title() == "Quellaris - [cell 3.qls]"; }, kShowLimit))
      << program->Title();
  // The curve is drawn: the file really was read.
  EXPECT_TRUE(program->WaitForShot([](const ScreenImage& s) { return s.CountColour(PixelRect{0, 0, s.width(), s.height()}, kCurveColour) > 0; }).has_value());
  // Started where the desktop entry starts it.
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("home/Quellaris")));
}

TEST_F(InstalledWindow, ABadFileIsNamedWithItsReason) {
  const std::string file = dir.File("files/broken.qls");
  std::filesystem::copy_file(Fixture("truncated.qls"), file);
  Start(file);
  // The main window and the message box, both under the program's name.
  EXPECT_TRUE(WaitUntil([&] { return Titles().size() >= 2; }, kShowLimit))
      << ReadWholeFile(dir.File("quellaris.err"));
  // A title without a bracketed file name shows that the broken experiment was not taken as the
  // open one.
  for (const std::string& title : Titles()) EXPECT_EQ(title, "Quellaris");
  // The path and the colon after it are what is checked; the wording of the reason is left open.
  EXPECT_TRUE(WaitUntil([&] { return ReadWholeFile(dir.File("quellaris.err")).find(file + ": ") != std::string::npos; },
                        kShowLimit))
      << ReadWholeFile(dir.File("quellaris.err"));
}

}  // namespace
}  // namespace quellaris::testing
