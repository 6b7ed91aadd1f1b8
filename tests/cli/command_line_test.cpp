/*
 * Checks the info and export commands, mostly by calling RunCommandLine in this process with
 * string streams in place of the terminal. Inputs are fixtures or copies of them, and what a test
 * writes goes to its own temporary directory. Two tables cover refusals: one for bad words and bad
 * input files, one for output paths that are not plain writable files. The last test starts the
 * built program through a shell, since exit codes and a write that fails part-way need a real
 * process.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>
#include <vector>

#include "files/experiment_file.h"
#include "settings/settings_record.h"
#include "support/odd_files.h"
#include "support/temp_dir.h"

namespace quellaris {

namespace {

using testing::Fixture;
using testing::ReadBytes;
using testing::TempDir;

struct Outcome {
  int code;
  std::string out, err;
};

// The views point into words, which is taken by value and so outlives the call.
Outcome Cli(std::vector<std::string> words) {
  std::vector<std::string_view> args(words.begin(), words.end());
  std::ostringstream out, err;
  const int code = RunCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

// A plain substring search. A newline at the end of an expected part pins the end of the value, so
// "samples: 2\n" does not match a count of 20; the start of the line is not pinned.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CommandLine, InfoDescribesAnExperiment) {
  const Outcome r = Cli({"info", Fixture("two_samples.qls")});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // Limits, units and text are picked from the whole report. Description 6 has letters outside
  // ASCII, and the empty description 9 must still be printed, with the blank after its colon.
  for (const char* line : {"samples: 2\n", "timeMin: 0\n", "timeMax: 100 s\n", "currentMin: -1\n", "currentMax: 1 uA\n",
                           "potential: 100 mV\n", "period: 10.000 ms\n", "description2: Ferrocyanide\n",
                           "description6: \u00FCmlaut \u20AC\n", "description9: \n"}) {
    EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
  }
  EXPECT_TRUE(r.err.empty());
}

TEST(CommandLine, InfoRecognisesSettingsAndCalibrationByNameOrContent) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("out_of_range.ini"), dir.File("Quellari.INI"));
  // The same bytes under a name that says nothing: only the content can give this one away.
  std::filesystem::copy_file(Fixture("out_of_range.ini"), dir.File("backup.bin"));
  std::filesystem::copy_file(Fixture("ombr_long.cal"), dir.File("OMBR.CAL"));
  std::filesystem::copy_file(Fixture("ombr_short.cal"), dir.File("cal.bin"));

  for (const char* name : {"Quellari.INI", "backup.bin"}) {
    const Outcome r = Cli({"info", dir.File(name)});
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_TRUE(Has(r.out, "type: settings\n"));
    // The stored lastMethod is 12, out of range. It is shown as 9, and the note below keeps the
    // number that was read.
    EXPECT_TRUE(Has(r.out, "lastMethod: 9\n"));
    EXPECT_TRUE(Has(r.out, "currentMethod: 9\n"));
    EXPECT_TRUE(Has(r.out, "method0.name: Standard\n"));
    EXPECT_TRUE(Has(r.out, "method9.timeMax: 100 s\n"));
    EXPECT_TRUE(Has(r.out, "note: lastMethod 12"));
    EXPECT_TRUE(Has(r.out, "axisPartition: 10\n"));
  }
  const Outcome cal = Cli({"info", dir.File("OMBR.CAL")});
  ASSERT_EQ(cal.code, kExitOk) << cal.err;
  EXPECT_TRUE(Has(cal.out, "type: calibration\n"));
  EXPECT_TRUE(Has(cal.out, "    7      0.008000000    9.000000000"));
  // Named as a settings file but cut short.
  std::filesystem::copy_file(Fixture("short.ini"), dir.File("sub-quellari.ini"));
  // The file must be called quellari.ini itself, so it gets a folder of its own, apart from the
  // Quellari.INI above. Under its fixture name, short.ini, the same file is refused in kRefusals
  // as no known kind; here the name makes it a settings file, and the error is about its content.
  std::filesystem::create_directory(dir.File("sub"));
  std::filesystem::rename(dir.File("sub-quellari.ini"), dir.File("sub/quellari.ini"));
  const Outcome shortSettings = Cli({"info", dir.File("sub/quellari.ini")});
  EXPECT_EQ(shortSettings.code, kExitFailure);
  EXPECT_TRUE(Has(shortSettings.err, "7955")) << shortSettings.err;
  // 383 bytes: neither name nor content says what it is.
  const Outcome unknown = Cli({"info", dir.File("cal.bin")});
  EXPECT_EQ(unknown.code, kExitFailure);
  EXPECT_TRUE(Has(unknown.err, "cal.bin"));
}

// The expected bytes were written from the text file's layout, line by line: the title, the ten
// description lines (line 6 in Windows-1252), potential and period, the column heads, and each
// sample in the axes' units and decimals, CR LF after every line.
TEST(CommandLine, ExportWritesTheTextFileLayout) {
  TempDir dir;
  const std::string out = dir.File("out.txt");
  const Outcome r = Cli({"export", Fixture("two_samples.qls"), out});
  ASSERT_EQ(r.code, kExitOk) << r.err;
  // A successful export says nothing on either stream.
  EXPECT_EQ(r.out + r.err, "");
  const auto written = ReadBytes(out);
  const auto expected = ReadBytes(std::string(QUELLARIS_SOURCE_DIR) + "/tests/cli/two_samples_export.txt");
  // Without this, an empty expected text would equal an empty export and the test would pass on
  // nothing.
  ASSERT_FALSE(expected.empty()) << "the expected text is missing";
  EXPECT_EQ(std::string(written.begin(), written.end()), std::string(expected.begin(), expected.end()));
}

// One command line that must fail, with its exit code and a part of the message.
struct Refusal {
  std::vector<std::string> args;  // "@name" is a fixture, "%name" a file in the test's directory
  int code;
  const char* reason;
};
void PrintTo(const Refusal& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class Refused : public ::testing::TestWithParam<Refusal> {};
TEST_P(Refused, OneLineOnStderrAndNoOutputFile) {
  TempDir dir;
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    // "@two_samples.qls" becomes the fixture's path and "%out.txt" a path in this test's
    // directory; words such as "info" pass unchanged. A new row cannot use a plain argument that
    // begins with either sign.
    args.push_back(a[0] == '@' ? Fixture(a.substr(1)) : a[0] == '%' ? dir.File(a.substr(1)) : a);
  }
  const Outcome r = Cli(args);
  EXPECT_EQ(r.code, GetParam().code);
  EXPECT_TRUE(r.out.empty());
  // Has to stop the test on empty text: find would give npos, size() - 1 would wrap round to the
  // same value, and the one-line check below would pass.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_TRUE(Has(r.err, GetParam().reason)) << r.err;
  // Covers a partly written out.txt as well as a missing input created by accident.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}
// Code 1 is for files that cannot be read, understood or written, code 2 for a command line that
// is itself wrong.
const Refusal kRefusals[] = {
    {{"info", "%missing.qls"}, 1, "missing.qls"},
    {{"info", "@truncated.qls"}, 1, "truncated.qls: the file ends"},
    {{"info", "@unknown_type.qls"}, 1, "632"},
    {{"export", "@count_too_large.qls", "%out.txt"}, 1, "16381"},
    {{"export", "@last_not_method.qls", "%out.txt"}, 1, "last item"},
    {{"export", "@not_a_collection.qls", "%out.txt"}, 1, "not a collection"},
    {{"export", "@two_samples.qls", "%no/such/dir/out.txt"}, 1, "I/O error 2"},
    {{"info", "@short.ini"}, 1, "not an experiment, settings or calibration file"},
    {{"export", "@two_samples.qls"}, 2, "export takes"},
    {{"info"}, 2, "info takes"},
    {{"frobnicate"}, 2, "unknown command"},
    {{"--version", "x"}, 2, "--version"},
};
INSTANTIATE_TEST_SUITE_P(Table, Refused, ::testing::ValuesIn(kRefusals));

// An output that is not a file to write gets one line with the real reason; it stays as it was.
struct OddOutput {
  const char* what;
  // Called in the test body, so nothing is created while the table is built. The lambdas must
  // capture nothing, or they would not convert to this plain function pointer.
  std::string (*make)(const TempDir& dir);  // the output path, empty when it cannot be made here
  const char* reason;
};
void PrintTo(const OddOutput& c, std::ostream* os) { *os << c.what; }

class ExportToOddOutput : public ::testing::TestWithParam<OddOutput> {};
TEST_P(ExportToOddOutput, IsRefusedInOneLine) {
  TempDir dir;
  const std::string out = GetParam().make(dir);
  if (out.empty()) GTEST_SKIP() << "cannot make " << GetParam().what << " here";
  // Taken before the export and compared after it, to show that the path still leads to the same
  // thing.
  const auto before = testing::IdentityOf(out);
  const bool isFile = std::filesystem::is_regular_file(out);
  // Only regular files are read: reading a pipe that nobody writes to would block the test. The
  // link counts as its target, a device, and is left out too.
  const auto contents = isFile ? ReadBytes(out) : std::vector<std::uint8_t>{};
  const Outcome r = Cli({"export", Fixture("two_samples.qls"), out});
  EXPECT_EQ(r.code, kExitFailure);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_TRUE(Has(r.err, GetParam().reason)) << r.err;
  EXPECT_FALSE(Has(r.err, "Full disk")) << r.err;
  EXPECT_EQ(testing::IdentityOf(out), before);
  if (isFile) {
    EXPECT_EQ(ReadBytes(out), contents);
  }
}
const OddOutput kOddOutputs[] = {
    {"a named pipe", [](const TempDir& d) { return testing::MakeFifo(d.File("pipe")) ? d.File("pipe") : ""; },
     "I/O error 5 opening"},
    {"a link to the null device",
     [](const TempDir& d) { return testing::MakeLink("/dev/null", d.File("null")) ? d.File("null") : ""; },
     "not a regular file (/dev/null is a character device)"},
    {"a read-only file",
     [](const TempDir& d) {
       // One byte is enough for the comparison of contents to notice if the refused export had
       // emptied the file.
       testing::WriteBytes(d.File("kept.txt"), std::vector<std::uint8_t>{'k'});
       ::chmod(d.File("kept.txt").c_str(), 0444);
       return d.File("kept.txt");
     },
     "I/O error 5 opening"},
    // A file of a file system that reports no size: never a full disk.
    {"a kernel file", [](const TempDir&) { return std::string(std::filesystem::exists("/proc/version") ? "/proc/version" : ""); },
     "I/O error 5 opening /proc/version"},
};
INSTANTIATE_TEST_SUITE_P(Table, ExportToOddOutput, ::testing::ValuesIn(kOddOutputs));

TEST(CommandLine, InfoRefusesWhatIsNotAFile) {
  TempDir dir;
  // The name ends like an experiment's, so the refusal must come from what the link leads to.
  ASSERT_TRUE(testing::MakeLink("/dev/null", dir.File("null.qls")));
  const Outcome r = Cli({"info", dir.File("null.qls")});
  EXPECT_EQ(r.code, kExitFailure);
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_TRUE(Has(r.err, "not a regular file")) << r.err;
}

TEST(CommandLine, HelpAndVersion) {
  const Outcome help = Cli({"--help"});
  EXPECT_EQ(help.code, kExitOk);
  EXPECT_TRUE(Has(help.out, "quellaris export FILE.qls OUT.txt"));
  const Outcome version = Cli({"--version"});
  EXPECT_EQ(version.code, kExitOk);
  // Only the major version is pinned; a new minor version does not break the test.
  EXPECT_TRUE(Has(version.out, "quellaris 1."));
}

// Through the real program: exit codes, and a disk that fills up while the export is written.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  // WEXITSTATUS means something only after a normal exit. A command ended by a signal gives -1, or
  // 128 plus the signal number where the shell reports for it, and neither is a code expected
  // below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Program, ExitCodesAndAFullDiskLeaveNoFile) {
  TempDir dir;
  const std::string bin = QUELLARIS_BINARY;
  EXPECT_EQ(Shell(bin + " --version >/dev/null"), 0);
  EXPECT_EQ(Shell(bin + " info 2>/dev/null"), 2);
  EXPECT_EQ(Shell(bin + " info " + dir.File("none.qls") + " 2>/dev/null"), 1);

  PointCollection points;
  // Times run from 0 to 160 in steps of 0.01. At five bytes a line, 16001 samples would already
  // make 80005 bytes, more than 64 blocks of 1024 bytes (65536), so the export must hit the limit.
  for (int k = 0; k < 16001; ++k) points.Insert({*Real48::FromValue(k * 0.01L), *Real48::FromValue(1e-7L)});
  // Saved by the test process, which the limit below does not touch.
  ASSERT_TRUE(SaveExperiment(dir.File("big.qls"), points, MethodRecord::Defaults()).ok());
  // A file-size limit of 64 blocks makes the write fail part-way, as a full disk would.
  const std::string out = dir.File("big.txt");
  // The limit holds for this one shell and the program that replaces it. Writing past it raises
  // SIGXFSZ, which ends a process by default, so exit code 1 also shows that the program lives on
  // to report the failure.
  EXPECT_EQ(Shell("ulimit -f 64; exec " + bin + " export " + dir.File("big.qls") + " " + out + " 2>" +
                  dir.File("err")),
            1);
  // The part written before the failure must be gone, not left as a short export.
  EXPECT_FALSE(std::filesystem::exists(out));
  const auto err = ReadBytes(dir.File("err"));
  EXPECT_TRUE(Has(std::string(err.begin(), err.end()), "I/O error 101")) << std::string(err.begin(), err.end());
}

}  // namespace
}  // namespace quellaris
