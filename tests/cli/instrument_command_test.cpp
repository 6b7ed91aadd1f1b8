// `quellaris instrument use | list | show`, the --instrument option the window, run and calibrate
// share, and the saved choice as the real program writes and reads it.
#include "cli/instrument_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/calibrate_command.h"
#include "cli/command_report.h"
#include "cli/instrument_option.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what was there but makes no folders: the parent must exist already.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each test has its own saved file and its own simulated instrument.
class InstrumentCommandTest : public ::testing::Test {
 protected:
  // Both streams are emptied first, so the checks after a call see that call's text only. The
  // environment's choice is passed in as an argument, null when unset, which keeps the developer's
  // own QUELLARIS_INSTRUMENT out of the tests.
  int Run(const std::vector<std::string>& args, const char* environment = nullptr) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    out.str("");
    err.str("");
    return RunInstrumentCommand(views, out, err, InstrumentPlaces{environment, saved});
  }

  // Must stay ahead of saved and state: members are built in the order they are declared, and both
  // use its path.
  TempDir dir;
  // The folders of this path are not made here. The command has to create them when it saves, and
  // a test that plants a saved file makes them itself.
  const std::string saved = dir.path() + "/config/quellaris/instrument";
  ScopedEnv state{"QUELLARIS_INSTRUMENT_DIR", dir.path()};
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(InstrumentCommandTest, UseSavesAnAcceptedTextAndRefusesAnyOtherWithExitTwo) {
  ASSERT_EQ(Run({"use", "rodeostat:/dev/quellaris-test-none"}), kExitOk) << err.str();
  EXPECT_EQ(ReadText(saved), "rodeostat:/dev/quellaris-test-none\n");
  EXPECT_NE(out.str().find("instrument: rodeostat:/dev/quellaris-test-none (saved in " + saved + ")"),
            std::string::npos)
      << out.str();
  // The device is not there: said, and checked again when it is used.
  EXPECT_NE(out.str().find("not there now"), std::string::npos) << out.str();

  // In turn: no text, no device after the colon, a device without its family, one word too many, a
  // misspelt command, and no command at all.
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{"use"}, {"use", "rodeostat:"}, {"use", "ttyACM0"},
                                             {"use", "simulated", "simulated"}, {"usr", "simulated"}, {}}) {
    // back() on an empty vector is undefined, and the last row is empty.
    EXPECT_EQ(Run(wrong), kExitUsage) << (wrong.empty() ? "" : wrong.back());
    EXPECT_NE(err.str().find("quellaris instrument --help"), std::string::npos) << err.str();
  }
  // The refused calls left the earlier choice as it was.
  EXPECT_EQ(ReadText(saved), "rodeostat:/dev/quellaris-test-none\n");

  // The new choice is saved even though the environment names another instrument; the one does not
  // block the other.
  ASSERT_EQ(Run({"use", "simulated"}, "rodeostat:/dev/ttyACM0"), kExitOk);
  EXPECT_EQ(ReadText(saved), "simulated\n");
  // The environment still wins where it is set, and the user is told.
  EXPECT_NE(out.str().find("QUELLARIS_INSTRUMENT=rodeostat:/dev/ttyACM0 is set here"), std::string::npos) << out.str();
}

TEST_F(InstrumentCommandTest, UseThatCannotSaveSaysWhyWithExitOne) {
  // A file where the folder should be.
  WriteText(dir.path() + "/config", "");
  // With config being a file, the folder config/quellaris cannot be made. The message must name
  // the path in the way.
  EXPECT_EQ(Run({"use", "simulated"}), kExitFailure);
  EXPECT_NE(err.str().find(dir.path() + "/config"), std::string::npos) << err.str();
}

TEST_F(InstrumentCommandTest, ListNamesTheSimulatedInstrumentWithItsDetails) {
  ASSERT_EQ(Run({"list"}), kExitOk) << err.str();
  // Only the start is pinned, because devices attached to the machine running the test may be
  // listed after the simulated one.
  EXPECT_EQ(out.str().rfind("simulated\n  family: simulated\n  model: simulated instrument\n", 0), 0u) << out.str();
  EXPECT_EQ(Run({"list", "all"}), kExitUsage);
}

// One way of choosing the instrument, with the start of the report, the exit code and a part of
// the error text.
struct ShowCase {
  const char* name;
  std::vector<std::string> args;
  const char* environment;
  const char* savedText;  // null: no saved file
  const char* firstLines;
  int exit;
  const char* error;  // a part of the error line; empty: none
};

void PrintTo(const ShowCase& c, std::ostream* os) { *os << c.name; }

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ShowTest : public InstrumentCommandTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowTest, NamesTheInstrumentItsSourceAndWhatItAnswers) {
  const ShowCase& c = GetParam();
  if (c.savedText != nullptr) {
    // A row with a null savedText skips this, leaving no file and no folder, as on a first start.
    std::filesystem::create_directories(dir.path() + "/config/quellaris");
    WriteText(saved, c.savedText);
  }
  std::vector<std::string> args = {"show"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(Run(args, c.environment), c.exit) << err.str();
  std::string expected = c.firstLines;
  const std::string marker = "SAVED";
  // The saved path is known only at run time, so the table writes SAVED for it: "source: saved
  // (SAVED)" gets the path under this test's directory. Only the first SAVED is replaced, and rows
  // without one stay as they are.
  if (const auto at = expected.find(marker); at != std::string::npos) expected.replace(at, marker.size(), saved);
  // A prefix test again. Rows with empty firstLines match whatever was printed, so they rest on
  // the exit code and the error text.
  EXPECT_EQ(out.str().rfind(expected, 0), 0u) << out.str();
  if (c.exit == kExitOk) {
    EXPECT_NE(out.str().find("model: simulated instrument\ndevice id: Simulated ADC"), std::string::npos) << out.str();
  }
  // Judged apart from the exit code, because the "damaged" row succeeds and still prints a
  // warning.
  if (*c.error == '\0') {
    EXPECT_EQ(err.str(), "");
  } else {
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
  }
}

// The rows fix the order of precedence: command line, environment, saved file, default. They also
// fix how a bad choice ends: a damaged saved file only warns and falls back to the default, a bad
// environment value fails with kExitFailure, and a bad option with kExitUsage. A well-formed
// choice whose device is missing is still named with its source before the failure.
const ShowCase kShows[] = {
    {"default", {}, nullptr, nullptr, "instrument: simulated\nsource: default\nfamily: simulated\n", kExitOk, ""},
    {"saved", {}, nullptr, "simulated\n", "instrument: simulated\nsource: saved (SAVED)\n", kExitOk, ""},
    {"environment", {}, "simulated", "rodeostat:/dev/ttyACM0\n",
     "instrument: simulated\nsource: environment (QUELLARIS_INSTRUMENT)\n", kExitOk, ""},
    {"option", {"--instrument", "simulated"}, "rodeostat:/dev/ttyACM0", nullptr,
     "instrument: simulated\nsource: command line\n", kExitOk, ""},
    {"option=", {"--instrument=simulated"}, nullptr, "rodeostat:/dev/ttyACM0\n",
     "instrument: simulated\nsource: command line\n", kExitOk, ""},
    {"damaged", {}, nullptr, "rodeostat:ttyACM0\n", "instrument: simulated\nsource: default\n", kExitOk,
     "warning: the saved instrument"},
    {"no device", {}, nullptr, "rodeostat:/nonexistent/ttyACM9\n",
     "instrument: rodeostat:/nonexistent/ttyACM9\nsource: saved (SAVED)\n", kExitFailure,
     "no device at /nonexistent/ttyACM9"},
    {"bad option", {"--instrument", "rodeostat"}, nullptr, nullptr, "", kExitUsage, "needs its device"},
    {"bad environment", {}, "pstat", nullptr, "", kExitFailure, "QUELLARIS_INSTRUMENT: unknown instrument 'pstat'"},
    {"twice", {"--instrument", "simulated", "--instrument", "simulated"}, nullptr, nullptr, "", kExitUsage, "twice"},
    {"extra", {"now"}, nullptr, nullptr, "", kExitUsage, "unknown argument 'now'"},
};

INSTANTIATE_TEST_SUITE_P(Table, ShowTest, ::testing::ValuesIn(kShows));

TEST_F(InstrumentCommandTest, ShowOfAnInstrumentThatDoesNotAnswerEndsWithExitOne) {
  // Its state cannot be kept anywhere: the simulated modules answer as absent.
  WriteText(dir.path() + "/not-a-folder", "");
  // Overrides the fixture's setting for this test only. A path that is a file cannot serve as the
  // folder for the instrument's state.
  ScopedEnv broken("QUELLARIS_INSTRUMENT_DIR", dir.path() + "/not-a-folder");
  EXPECT_EQ(Run({"show"}), kExitFailure);
  // Compared whole: the choice and its source are printed, but no family or model line, since the
  // instrument gave no answer.
  EXPECT_EQ(out.str(), "instrument: simulated\nsource: default\n");
  EXPECT_NE(err.str().find("simulated does not answer: System not ready."), std::string::npos) << err.str();
}

// One call of the option reader: the words, the index it starts at, and what it must give back.
struct OptionCase {
  std::vector<std::string> args;
  std::size_t at;
  OptionRead read;
  std::optional<std::string> connection;
  std::size_t next;  // where `i` is left on Taken
};

void PrintTo(const OptionCase& c, std::ostream* os) {
  for (const std::string& a : c.args) *os << a << ' ';
  *os << "@" << c.at;
}

// On Taken, i ends on the last word used, so a loop's own step moves on to the next one. With a
// separate value it goes from 0 to 1; with the = form it stays where it was, at 1 in the second
// row. "--instruments" shows that the whole name must match, not just its beginning.
const OptionCase kOptions[] = {
    {{"--instrument", "simulated"}, 0, OptionRead::Taken, "simulated", 1},
    {{"--yes", "--instrument=rodeostat:/dev/ttyACM0"}, 1, OptionRead::Taken, "rodeostat:/dev/ttyACM0", 1},
    {{"--instrument="}, 0, OptionRead::Taken, "", 0},  // refused by the choice, as every empty text
    {{"--instrument"}, 0, OptionRead::Wrong, std::nullopt, 0},
    {{"--instruments", "x"}, 0, OptionRead::NotThis, std::nullopt, 0},
    {{"--yes"}, 0, OptionRead::NotThis, std::nullopt, 0},
};

class OptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTest, ReadsTheOptionAndItsValueOnly) {
  const OptionCase& c = GetParam();
  const std::vector<std::string_view> args(c.args.begin(), c.args.end());
  std::size_t i = c.at;
  std::optional<std::string> connection;
  std::string problem;
  EXPECT_EQ(ReadInstrumentOption(args, i, connection, problem), c.read);
  EXPECT_EQ(connection, c.connection);
  // A problem text is given exactly when the result is Wrong. For an option that is not this one
  // it must stay empty.
  EXPECT_EQ(problem.empty(), c.read != OptionRead::Wrong);
  // In the other rows next is only a filler and is not compared.
  if (c.read == OptionRead::Taken) {
    EXPECT_EQ(i, c.next);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OptionTest, ::testing::ValuesIn(kOptions));

// calibrate takes the option among its own and calibrates only an instrument it can build.
class CalibrateInstrumentTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process. It is moved into the test's folder so that
  // files written under a relative name land there.
  void SetUp() override {
    before_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  // Runs before the members are destroyed, so the process has left the folder by the time dir_
  // goes, and later tests find the directory they started in.
  void TearDown() override { std::filesystem::current_path(before_); }

  int Calibrate(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    // Empty input: nobody can answer a question here, so the calls meant to get past the arguments
    // pass --yes.
    std::istringstream in;
    out_.str("");
    err_.str("");
    RunStop stop;
    return RunCalibrateCommand(views, in, out_, err_, stop, false);
  }

  TempDir dir_;
  ScopedEnv state_{"QUELLARIS_INSTRUMENT_DIR", dir_.path()};
  // Points the saved choice at the test's own folder, where none exists; a choice saved by the
  // user running the tests would otherwise decide which instrument is used.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path() + "/config"};
  std::filesystem::path before_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CalibrateInstrumentTest, TheChosenInstrumentIsTheOneCalibrated) {
  EXPECT_EQ(Calibrate({"potential", "--instrument", "pstat"}), kExitUsage);
  EXPECT_NE(err_.str().find("--instrument: unknown instrument 'pstat'"), std::string::npos) << err_.str();
  // Both spellings count as the same option, and a repeat is refused even when the values agree.
  EXPECT_EQ(Calibrate({"current", "--instrument=simulated", "--instrument", "simulated"}), kExitUsage);
  EXPECT_NE(err_.str().find("given twice"), std::string::npos) << err_.str();

  // The text is well formed, so this is not a usage error: the command fails only when the device
  // is not found.
  EXPECT_EQ(Calibrate({"potential", "--instrument", "rodeostat:/nonexistent/ttyACM9", "--yes"}), kExitFailure);
  EXPECT_NE(err_.str().find("no device at /nonexistent/ttyACM9"), std::string::npos) << err_.str();
  {
    // Set for this block only. Its device number differs from the one above, so the message shows
    // that the choice came from the environment.
    ScopedEnv chosen("QUELLARIS_INSTRUMENT", "rodeostat:/nonexistent/ttyACM8");
    EXPECT_EQ(Calibrate({"current", "--zero-only", "--yes"}), kExitFailure);
    EXPECT_NE(err_.str().find("no device at /nonexistent/ttyACM8"), std::string::npos) << err_.str();
    // The command line wins: the simulated instrument is calibrated, and ombr.cal written.
    EXPECT_EQ(Calibrate({"current", "--zero-only", "--yes", "--instrument", "simulated"}), kExitOk) << err_.str();
  }
  EXPECT_TRUE(std::filesystem::exists(dir_.File("ombr.cal")));
}

// The real program, as a user types it: the choice saved, then shown, with XDG_CONFIG_HOME of
// the test's own.
TEST(InstrumentProgram, UseThenShowThroughTheRealProgram) {
  TempDir dir;
  testing::ChildOptions options;
  options.directory = dir.path();
  // QUELLARIS_INSTRUMENT must not reach the child, since it would win over the saved choice and
  // show would name another source. The display variables are cleared so that no run here depends
  // on a screen.
  options.env = {{"XDG_CONFIG_HOME", dir.path() + "/cfg"},
                 {"QUELLARIS_INSTRUMENT_DIR", dir.path()},
                 {"QUELLARIS_INSTRUMENT", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  // The runs share these two files, so a run's output has to be read before the next one starts.
  options.stdoutPath = dir.File("out");
  options.stderrPath = dir.File("err");
  const auto run = [&](const std::vector<std::string>& args) {
    testing::ChildProcess child(QUELLARIS_BINARY, args, options);
    const auto status = child.WaitFor(std::chrono::seconds(60));
    // A run that does not finish within 60 seconds gives -1, which no check below accepts.
    return status ? status->exitCode : -1;
  };

  ASSERT_EQ(run({"instrument", "use", "simulated"}), 0) << ReadText(dir.File("err"));
  // The file appears under XDG_CONFIG_HOME, in folders the program had to make itself.
  EXPECT_EQ(ReadText(dir.path() + "/cfg/quellaris/instrument"), "simulated\n");
  ASSERT_EQ(run({"instrument", "show"}), 0) << ReadText(dir.File("err"));
  EXPECT_EQ(ReadText(dir.File("out")).rfind("instrument: simulated\nsource: saved (" + dir.path() +
                                                "/cfg/quellaris/instrument)\nfamily: simulated\n",
                                            0),
            0u)
      << ReadText(dir.File("out"));

  // Saving does not need the device to be there; show does, and exits with 1.
  ASSERT_EQ(run({"instrument", "use", "rodeostat:/dev/quellaris-test-none"}), 0);
  EXPECT_EQ(run({"instrument", "show"}), 1);
  EXPECT_NE(ReadText(dir.File("err")).find("no device at /dev/quellaris-test-none"), std::string::npos);

#if defined(QUELLARIS_WITH_WINDOW)
  // The window refuses a wrong --instrument before it needs a display.
  EXPECT_EQ(run({"--instrument", "rodeostat:ttyACM0"}), 2);
  EXPECT_NE(ReadText(dir.File("err")).find("absolute path"), std::string::npos) << ReadText(dir.File("err"));
  // Placed before a command, the option is refused even with a good value, and the message says
  // where it belongs.
  EXPECT_EQ(run({"--instrument", "simulated", "run"}), 2);
  EXPECT_NE(ReadText(dir.File("err")).find("quellaris run --instrument CONNECTION"), std::string::npos);
#else
  // A build without the window says where the option goes instead.
  EXPECT_EQ(run({"--instrument", "simulated"}), 1);
  // Exit code 1 here, not 2: the words are accepted, but this build cannot do what they ask.
  EXPECT_NE(ReadText(dir.File("err")).find("this build has no window"), std::string::npos) << ReadText(dir.File("err"));
#endif
}

}  // namespace
}  // namespace quellaris
