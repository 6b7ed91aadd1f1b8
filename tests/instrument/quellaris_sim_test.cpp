// Tests of quellaris-sim, run as the program it is, each on an instrument directory of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/simulated/state_store.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::TempDir;

// Starts the simulator binary as a child process and checks its exit status, both of its output
// streams and the state it leaves on disk. Each test makes a temporary directory, writes a
// starting state through StateStore where it needs one, calls RunSim and then compares. Tables of
// rows feed the successful commands, the voltmeter readings and the refusals through one shared
// test body each. Test and child meet in the state file, so a starting state has to be written
// before RunSim and the result read after it has returned.
constexpr auto kAdc = static_cast<std::size_t>(SimModule::Adc);
constexpr auto kDac = static_cast<std::size_t>(SimModule::Dac);
constexpr auto kOmbr = static_cast<std::size_t>(SimModule::Ombr);
constexpr auto kTimer = static_cast<std::size_t>(SimModule::Timer);

// No process has this number: it is far above the kernel's highest (2^22).
constexpr std::int64_t kUnusedPid = std::int64_t{1} << 30;

struct SimRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps the bytes as written, which the damaged-state test needs to compare a whole
// file. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs quellaris-sim with the instrument in `directory`; `env` sets (or, with nullopt, removes)
// further variables for it.
SimRun RunSim(const std::string& directory, const std::vector<std::string>& args,
              const std::map<std::string, std::optional<std::string>>& env = {}) {
  // The captured output gets a directory of its own, so it adds nothing to the instrument
  // directory under test. Files also cannot fill up as a pipe could, which would block the child
  // while the parent waits for it.
  TempDir output;
  const std::string outPath = output.File("out"), errPath = output.File("err");
  const pid_t pid = ::fork();
  // The environment is changed in the child only, so nothing set here reaches the test process or
  // a later run.
  if (pid == 0) {
    ::setenv("QUELLARIS_INSTRUMENT_DIR", directory.c_str(), 1);
    // This comes after the instrument directory is set, so an entry could also replace or remove
    // that variable.
    for (const auto& [name, value] : env) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv wants pointers to non-const char but does not alter the strings, hence the casts. The
    // first entry is the program itself, and `args` must stay alive until the call because the
    // vector only points into it.
    std::vector<char*> argv = {const_cast<char*>(QUELLARIS_SIM_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the list by this null. It returns only when it has failed; the child
    // then leaves through _exit, which neither runs the test program's exit handlers nor writes
    // out its buffered output a second time.
    argv.push_back(nullptr);
    ::execv(QUELLARIS_SIM_BINARY, argv.data());
    ::_exit(127);
  }
  SimRun run;
  // waitpid blocks until the child has ended, so both files are complete when they are read below.
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit with code 2 gives 2. A child ended by a signal has no exit code and gives -1, which
  // matches no status that the tests expect.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = ReadText(outPath);
  run.err = ReadText(errPath);
  return run;
}

// Opens the same state that the child works on, so a test can set it up and inspect it without
// going through the program.
StateStore OpenStore(const std::string& directory) {
  auto store = StateStore::OpenIn(directory);
  EXPECT_TRUE(store.ok()) << store.error();
  return std::move(store).value();
}

// The words of a case as its test is named; a long word by its start and length, so the name
// stays short.
std::string Joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) {
    // Up to 24 bytes a word is shown whole; the name of 256 x's among the refusals becomes
    // "xxxxxxxx...(256 bytes)".
    const std::string shown = a.size() <= 24 ? a : a.substr(0, 8) + "...(" + std::to_string(a.size()) + " bytes)";
    // The quotes show where one argument ends: '1 Mohm' is a single word, '4.7' 'kohm' are two.
    text += (text.empty() ? "" : " ") + ("'" + shown + "'");
  }
  return text;
}

using Change = std::function<void(SimulatorState&)>;

// ---- Commands that change the instrument ------------------------------------------------------

struct ChangeCase {
  std::vector<std::string> args;
  Change before;    // the instrument as the command finds it (from Defaults())
  Change expected;  // what the command does to it
  // The whole of stdout except the final newline, which the test adds.
  std::string said;
};

// GoogleTest finds this overload through the parameter's namespace and prints the row with it;
// otherwise it would show the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << Joined(c.args); }

// Used where a row changes nothing. An empty std::function would throw when called, so rows need a
// real function here.
void Nothing(SimulatorState&) {}

// Pid 0 stands for a holder outside, with no process whose end would free the channel. The release
// rows and the "every timer channel is held" refusal need all channels taken in this way.
void HoldAll(SimulatorState& s) {
  for (SimHolder& h : s.timerChannels) h = SimHolder{"Other", 0, 0};
}

class SimChange : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(SimChange, ChangesTheInstrumentAsSaid) {
  const ChangeCase& c = GetParam();
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  // Update hands back the state after `before` has been applied, and `expected` is then changed in
  // memory only. Comparing complete states at the end also catches a command that alters a field
  // it should have left alone.
  SimulatorState expected = store.Update(c.before);
  c.expected(expected);

  const SimRun run = RunSim(temp.path(), c.args);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, c.said + "\n");
  EXPECT_EQ(store.Read(), expected);
}

// Module names are accepted in any of the spellings "ADC", "Timer" and "TIMER:4", while the answer
// names them in lower case.
const ChangeCase kChanges[] = {
    {{"unplug", "ADC"}, Nothing, [](SimulatorState& s) { s.present[kAdc] = false; }, "adc unplugged"},
    {{"unplug", "ombr"}, Nothing, [](SimulatorState& s) { s.present[kOmbr] = false; }, "ombr unplugged"},
    {{"plug", "Timer"},
     [](SimulatorState& s) { s.present[kTimer] = false; },
     [](SimulatorState& s) { s.present[kTimer] = true; },
     "timer plugged in"},
    {{"hold", "dac", "Other", "program"},
     Nothing,
     [](SimulatorState& s) {
       // The words after the module are joined with a space, so Other and program make one name.
       s.holders[kDac] = {"Other program", 0, 0};
     },
     "dac held by Other program"},
    // A holder whose process has ended holds nothing, so its module may be taken.
    {{"hold", "adc", "New"},
     [](SimulatorState& s) {
       s.holders[kAdc] = {"Gone", kUnusedPid, 0};
     },
     [](SimulatorState& s) {
       s.holders[kAdc] = {"New", 0, 0};
     },
     "adc held by New"},
    {{"hold", "timer", "X"},
     [](SimulatorState& s) {
       // Channel 1 belongs to the live test process and channel 2 to one that has ended. Without a
       // channel number, hold takes the lowest channel that is free, so index 1 changes and index
       // 0 must stay.
       s.timerChannels[0] = ThisProcessHolder("test");
       s.timerChannels[1] = {"Gone", kUnusedPid, 0};
     },
     [](SimulatorState& s) {
       s.timerChannels[1] = {"X", 0, 0};
     },
     "timer channel 2 held by X"},
    {{"hold", "TIMER:4", "Y (z)"},
     Nothing,
     [](SimulatorState& s) {
       // Channels count from 1 on the command line and from 0 in the array, so timer:4 is index 3.
       s.timerChannels[3] = {"Y (z)", 0, 0};
     },
     "timer channel 4 held by Y (z)"},
    {{"release", "ombr"},
     [](SimulatorState& s) { s.holders[kOmbr] = ThisProcessHolder("test"); },
     [](SimulatorState& s) { s.holders[kOmbr] = SimHolder{}; },
     "ombr released"},
    {{"release", "timer"},
     HoldAll,
     [](SimulatorState& s) { s.timerChannels.fill(SimHolder{}); },
     "every timer channel released"},
    {{"release", "timer:2"},
     HoldAll,
     [](SimulatorState& s) { s.timerChannels[1] = SimHolder{}; },
     "timer channel 2 released"},
    {{"cell", "open"}, Nothing, [](SimulatorState& s) { s.cell = SimCell::Open; }, "cell open"},
    {{"cell", "dummy"},
     [](SimulatorState& s) { s.cell = SimCell::Resistor; },
     [](SimulatorState& s) { s.cell = SimCell::Dummy; },
     "cell dummy"},
    {{"cell", "resistor", "47", "ohm"},
     Nothing,
     [](SimulatorState& s) {
       s.cell = SimCell::Resistor;
       s.resistorOhms = 47;
     },
     "cell resistor 47 ohm"},
    {{"cell", "resistor", "1 Mohm"},
     Nothing,
     [](SimulatorState& s) {
       s.cell = SimCell::Resistor;
       // A value and its unit may come as one word. 1 Mohm is 1 * 1e6 ohm, and the answer writes
       // it out as 1000000 without an exponent.
       s.resistorOhms = 1e6;
     },
     "cell resistor 1000000 ohm"},
    {{"cell", "resistor", "4.7", "kohm"},
     Nothing,
     [](SimulatorState& s) {
       s.cell = SimCell::Resistor;
       // The same value split over two words: 4.7 * 1000 = 4700 ohm.
       s.resistorOhms = 4700;
     },
     "cell resistor 4700 ohm"},
    {{"cell", "resistor", "100k"},
     Nothing,
     [](SimulatorState& s) {
       s.cell = SimCell::Resistor;
       // A prefix alone is enough of a unit, so 100k is 100 * 1000 ohm; a plain 100 is among the
       // refusals.
       s.resistorOhms = 100e3;
     },
     "cell resistor 100000 ohm"},
    {{"errors", "off"}, Nothing, [](SimulatorState& s) { s.errorsOn = false; }, "errors off"},
    {{"errors", "on"},
     [](SimulatorState& s) { s.errorsOn = false; },
     [](SimulatorState& s) { s.errorsOn = true; },
     "errors on"},
    {{"errors", "set", "dac", "2", "0.005", "1.01"},
     Nothing,
     [](SimulatorState& s) {
       // Ranges count from 0, so range 2 is index 2. The zero in volts comes first, then the gain.
       s.dacErrors[2] = {0.005, 1.01};
     },
     "dac range 2: zero 0.005 V, gain 1.01"},
    {{"errors", "set", "current", "7", "-0.001", "+0.999"},
     Nothing,
     [](SimulatorState& s) {
       // Range 7 is the last current range. A leading plus sign is accepted, and the answer drops
       // it.
       s.currentErrors[7] = {-0.001, 0.999};
     },
     "current range 7: zero -0.001 V, gain 0.999"},
    // Back to the built-in table; whether errors are on stays as it was.
    {{"errors", "reset"},
     [](SimulatorState& s) {
       s.errorsOn = false;
       // One entry is altered in each table, so a reset that restored only one of them would fail.
       s.dacErrors[1] = {0, 1};
       s.currentErrors[4] = {1, 2};
     },
     [](SimulatorState& s) {
       // Taking the values from Defaults() keeps this row right when the built-in table changes.
       const SimulatorState fresh = SimulatorState::Defaults();
       s.dacErrors = fresh.dacErrors;
       s.currentErrors = fresh.currentErrors;
     },
     "errors back to the built-in table"},
    {{"electrodes", "3,2"},
     Nothing,
     [](SimulatorState& s) {
       // The list is sorted: 3,2 is stored and reported as 2,3.
       s.supportedElectrodes = {2, 3};
     },
     "electrodes supported: 2,3"},
    {{"electrodes", "4,", "2"},
     Nothing,
     [](SimulatorState& s) {
       // A comma at the end of a word still separates, so "4," and "2" are two entries.
       s.supportedElectrodes = {2, 4};
     },
     "electrodes supported: 2,4"},
    {{"electrodes", "4"}, Nothing, [](SimulatorState& s) { s.supportedElectrodes = {4}; }, "electrodes supported: 4"},
    {{"noise", "42"}, Nothing, [](SimulatorState& s) { s.noiseSeed = 42; }, "noise seed 42"},
    {{"noise", "7", "0.0001"},
     Nothing,
     [](SimulatorState& s) {
       s.noiseSeed = 7;
       // The second number is the rms level in volts. With a seed alone, as in the row before, the
       // level must stay as it was.
       s.noiseVolts = 0.0001;
     },
     "noise seed 7, 0.0001 V rms"},
};
// Each row becomes a test with its index at the end of the name, so a row put in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Commands, SimChange, ::testing::ValuesIn(kChanges));

// ---- What it shows ----------------------------------------------------------------------------

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops the newline, so "a\nb\n" gives two lines and no empty one at the end.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SimStatus, ShowsEveryPartOfTheInstrument) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  // The holders cover three cases: a live process, one outside with pid 0, and one whose process
  // has ended and which therefore has to show as free.
  store.Update([](SimulatorState& s) {
    s.holders[kAdc] = ThisProcessHolder("Quellaris GUI");
    s.holders[kDac] = {"Other program", 0, 0};
    s.present[kOmbr] = false;
    s.timerChannels[0] = ThisProcessHolder("Quellaris GUI");
    s.timerChannels[1] = {"Old run", kUnusedPid, 0};
    s.dacOutput = 0.25;
    s.dacRange = 2;
    s.connected = true;
    s.electrodes = 3;
    s.supportedElectrodes = {2, 3};
    s.cell = SimCell::Resistor;
    s.resistorOhms = 47;
    s.errorsOn = false;
    s.currentErrors[5] = {-0.0008, 1.25};
    s.noiseSeed = 9;
    s.noiseVolts = 2e-5;
  });
  const SimRun run = RunSim(temp.path(), {"status"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // ThisProcessHolder is called in the test, so status has to show the test's pid and not that of
  // the child.
  const std::string me = std::to_string(::getpid());
  // Each entry must match a complete line, spaces included, but order and additional lines are not
  // checked. The dac 0 line comes from the built-in table and is shown even with errors off; 2e-5
  // has to appear as 0.00002, without an exponent.
  const std::vector<std::string> expected = {
      "instrument: " + temp.path() + "/instrument.state",
      "  adc    plugged    Quellaris GUI (pid " + me + ")",
      "  dac    plugged    Other program (outside)",
      "  ombr   unplugged  free",
      "  timer  plugged    see timer channels",
      "  1      Quellaris GUI (pid " + me + ")",
      "  2      free (holder " + std::to_string(kUnusedPid) + " ended)",
      "  3      free",
      "dac: output 0.25 V, range 2",
      "cell: resistor 47 ohm, connected",
      "electrodes: 3 (supported 2,3)",
      "errors: off",
      "  dac 0      zero 0.0021 V, gain 1.0023",
      "  current 5  zero -0.0008 V, gain 1.25",
      "noise: seed 9, 0.00002 V rms",
  };
  const auto lines = Lines(run.out);
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "missing \"" << line << "\" in\n" << run.out;
  }
}

struct VoltmeterCase {
  bool connected;
  double output;
  std::uint8_t range;
  bool errorsOn;
  // The complete output line with six decimals and the unit, without its newline.
  const char* reads;
};

// The range is a std::uint8_t, which a stream writes as a character; the int cast makes range 2
// print as 2.
void PrintTo(const VoltmeterCase& c, std::ostream* os) {
  *os << c.output << " V on range " << int(c.range) << (c.connected ? "" : ", not connected")
      << (c.errorsOn ? "" : ", errors off");
}

class SimVoltmeter : public ::testing::TestWithParam<VoltmeterCase> {};

// Worked out by hand from the built-in table: volts = output * gain + zero.
TEST_P(SimVoltmeter, ReadsThePotentialAtTheElectrodes) {
  const VoltmeterCase& c = GetParam();
  TempDir temp;
  OpenStore(temp.path()).Update([&](SimulatorState& s) {
    s.connected = c.connected;
    s.dacOutput = c.output;
    s.dacRange = c.range;
    s.errorsOn = c.errorsOn;
  });
  const SimRun run = RunSim(temp.path(), {"voltmeter"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(c.reads) + "\n");
}

// Unconnected, the reading is 0 whatever the output, and with errors off it is the output itself.
// The other rows take the four dac ranges in turn. For range 2, 2.5 * 1.0035 = 2.50875, and adding
// 0.0040 gives 2.51275; for range 3, -0.4981 - 0.0065 = -0.5046.
const VoltmeterCase kVoltmeter[] = {
    {false, 1.0, 0, true, "0.000000 V"},  {true, 0.1, 0, true, "0.102330 V"},   // 0.1 * 1.0023 + 0.0021
    {true, 0.1, 0, false, "0.100000 V"},  {true, 0.0, 1, true, "-0.003400 V"},  // the zero alone
    {true, 2.5, 2, true, "2.512750 V"},                                         // 2.5 * 1.0035 + 0.0040
    {true, -0.5, 3, true, "-0.504600 V"},                                       // -0.5 * 0.9962 - 0.0065
    {true, 0.0, 0, false, "0.000000 V"},
};
INSTANTIATE_TEST_SUITE_P(Cases, SimVoltmeter, ::testing::ValuesIn(kVoltmeter));

TEST(SimHelp, ListsEveryCommand) {
  TempDir temp;
  const SimRun run = RunSim(temp.path(), {"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The words may stand anywhere in the text, so its layout is free to change. A new command is
  // checked only once its word is added here.
  for (const char* word : {"status", "plug MODULE", "unplug MODULE", "hold MODULE NAME", "release MODULE", "cell dummy",
                           "cell resistor VALUE", "cell open", "errors on", "errors off", "errors set", "errors reset",
                           "electrodes", "noise SEED", "voltmeter", "QUELLARIS_INSTRUMENT_DIR"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

// ---- Refusals ---------------------------------------------------------------------------------

struct BadCase {
  std::vector<std::string> args;
  // 2 for an unknown command or a wrong number of words, 1 when a word's value or the instrument's
  // state stands in the way.
  int status;
  const char* says;  // part of the one line on stderr
  // The default lets a row end after `says` when the default instrument will do.
  Change before = Nothing;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << Joined(c.args); }

class SimRefusal : public ::testing::TestWithParam<BadCase> {};

TEST_P(SimRefusal, SaysWhatIsWrongInOneLineAndChangesNothing) {
  const BadCase& c = GetParam();
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  // The state as stored before the run; a refusal must leave exactly this behind.
  const SimulatorState before = store.Update(c.before);

  const SimRun run = RunSim(temp.path(), c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  // This also holds for the name with a line break in it: a message that repeated the name raw
  // would have two newlines.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Searching backwards from position 0 can match only at the very start, so 0 means that the line
  // begins with the program's name.
  EXPECT_EQ(run.err.rfind("quellaris-sim: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  EXPECT_EQ(store.Read(), before);
}

// Limits are tried one step outside: 256 bytes where 255 are allowed, timer channels 0 and 5 for 1
// to 4, dac range 4 for 0 to 3, current range 8 for 0 to 7. A single channel such as timer:2 can
// be held and released but not plugged, and a comma is not a decimal mark.
const BadCase kRefusals[] = {
    {{}, 2, "no command"},
    {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
    {{"status", "now"}, 2, "no arguments"},
    {{"voltmeter", "x"}, 2, "no arguments"},
    {{"plug"}, 2, "one module"},
    {{"unplug", "adc", "dac"}, 2, "one module"},
    {{"plug", "scope"}, 1, "unknown module \"scope\""},
    {{"plug", "timer:2"}, 1, "unknown module \"timer:2\""},
    {{"hold", "adc"}, 2, "a module and a name"},
    {{"hold", "timer:5", "X"}, 1, "timer channels are 1 to 4"},
    {{"hold", "adc", std::string(256, 'x')}, 1, "longer than 255 bytes"},
    {{"hold", "adc", "two\nlines"}, 1, "line break"},
    {{"hold", "adc", "Second"},
     1,
     "adc is held by First (outside)",
     [](SimulatorState& s) {
       // Unlike the ended process in the table of changes, a holder outside keeps its claim, so a
       // second hold must fail and name the first.
       s.holders[kAdc] = {"First", 0, 0};
     }},
    {{"hold", "timer:1", "Second"},
     1,
     "timer channel 1 is held by",
     [](SimulatorState& s) { s.timerChannels[0] = ThisProcessHolder("First"); }},
    {{"hold", "timer", "Fifth"}, 1, "every timer channel is held", HoldAll},
    {{"release"}, 2, "one module"},
    {{"release", "timer:0"}, 1, "timer channels are 1 to 4"},
    {{"cell"}, 2, "dummy, resistor VALUE or open"},
    {{"cell", "wet"}, 1, "unknown cell \"wet\""},
    {{"cell", "open", "now"}, 2, "nothing more"},
    {{"cell", "resistor"}, 2, "takes a value"},
    {{"cell", "resistor", "abc"}, 1, "\"abc\" is not a resistance"},
    {{"cell", "resistor", "100"}, 1, "with a unit"},
    {{"cell", "resistor", "-5", "ohm"}, 1, "above 0"},
    {{"cell", "resistor", "0 ohm"}, 1, "above 0"},
    {{"errors"}, 2, "on, off, set or reset"},
    {{"errors", "maybe"}, 1, "unknown errors command"},
    {{"errors", "set", "dac", "1", "0"}, 2, "a zero in volts and a gain"},
    {{"errors", "set", "adc", "1", "0", "1"}, 1, "dac or current"},
    {{"errors", "set", "dac", "4", "0", "1"}, 1, "dac ranges are 0 to 3"},
    {{"errors", "set", "current", "8", "0", "1"}, 1, "current ranges are 0 to 7"},
    {{"errors", "set", "dac", "0", "0,002", "1"}, 1, "the zero \"0,002\""},
    {{"errors", "set", "dac", "0", "0", "-1"}, 1, "the gain \"-1\""},
    {{"errors", "set", "dac", "0", "0", "+-1"}, 1, "the gain \"+-1\""},
    {{"electrodes"}, 2, "a list"},
    {{"electrodes", "2,5"}, 1, "2, 3 or 4"},
    {{"electrodes", "3,3"}, 1, "listed twice"},
    {{"electrodes", ","}, 1, "2, 3 or 4"},
    {{"noise"}, 2, "a seed"},
    {{"noise", "1", "2", "3"}, 2, "a seed"},
    {{"noise", "x"}, 1, "the seed \"x\""},
    {{"noise", "-1"}, 1, "the seed \"-1\""},
    {{"noise", "1", "-0.1"}, 1, "the rms level \"-0.1\""},
};
INSTANTIATE_TEST_SUITE_P(Inputs, SimRefusal, ::testing::ValuesIn(kRefusals));

TEST(SimDirectory, AnUnsafeDirectoryIsRefusedWithExitOne) {
  TempDir temp;
  const std::string dir = temp.File("shared");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  // The umask cuts the mode given to mkdir; with 022, 0777 would become 0755. chmod sets the full
  // mode regardless.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  const std::string link = temp.File("link");
  // The link leads to the temporary directory itself, a kind of directory the other tests use
  // without trouble, so what is refused here is the link.
  ASSERT_EQ(::symlink(temp.path().c_str(), link.c_str()), 0);
  for (const std::string& target : {dir, link}) {
    const SimRun run = RunSim(target, {"status"});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(target), std::string::npos) << run.err;
  }
}

// A damaged state may still hold claims: every command reports it, naming the file and the line,
// and leaves the file as it is.
TEST(SimDirectory, ADamagedStateIsReportedWithExitOneAndLeftAsItIs) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  const std::string damaged = "holder.adc 0 0 Other\nholder.dac twelve 0 X\n";
  // The unnamed stream is destroyed at the end of the statement, which writes and closes the file
  // before a child reads it.
  std::ofstream(store.path(), std::ios::binary | std::ios::trunc) << damaged;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, {"hold", "dac", "Other"}, {"release", "adc"}, {"voltmeter"}}) {
    const SimRun run = RunSim(temp.path(), args);
    EXPECT_EQ(run.status, 1) << Joined(args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(store.path() + " is damaged: line 2 (holder.dac)"), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(store.path()), damaged) << Joined(args);
  }
}

TEST(SimDirectory, WithoutItsOwnVariableUsesTheRuntimeDirectory) {
  TempDir temp;
  // The runtime directory is pointed at the temporary one, so the fallback cannot touch the
  // instrument of the user who runs the tests.
  const SimRun run = RunSim("", {"unplug", "dac"}, {{"XDG_RUNTIME_DIR", temp.path()}});
  ASSERT_EQ(run.status, 0) << run.err;
  // The dac is plugged in by default, so had the program worked anywhere but in this subdirectory,
  // the store opened here would still show it as present.
  EXPECT_FALSE(OpenStore(temp.File("quellaris")).Read().present[kDac]);
}

}  // namespace
}  // namespace quellaris
