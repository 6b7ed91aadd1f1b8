// Tests of the simulated instrument's shared state: its text form, holders, the private directory
// and the lock that lets several processes share one instrument.
#include "instrument/simulated/simulator_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::TempDir;

constexpr auto kAdc = static_cast<std::size_t>(SimModule::Adc);
constexpr auto kDac = static_cast<std::size_t>(SimModule::Dac);
constexpr auto kOmbr = static_cast<std::size_t>(SimModule::Ombr);

// Sets or removes an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `body` in a forked copy of this test process; its return value is the exit status.
pid_t ForkChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A process number that no process has: far above the kernel's highest (2^22).
constexpr std::int64_t kUnusedPid = std::int64_t{1} << 30;

StateStore OpenStore(const std::string& directory) {
  auto store = StateStore::OpenIn(directory);
  EXPECT_TRUE(store.ok()) << store.error();
  return std::move(store).value();
}

// ---- Defaults ---------------------------------------------------------------------------------

TEST(SimulatorStateDefaults, AreAFreshInstrumentWithSmallErrorsThatDifferPerRange) {
  const SimulatorState s = SimulatorState::Defaults();
  EXPECT_EQ(s.present, (std::array<bool, kSimModules>{true, true, true, true}));
  for (const SimHolder& h : s.holders) EXPECT_EQ(h, SimHolder{});
  for (const SimHolder& h : s.timerChannels) EXPECT_EQ(h, SimHolder{});
  EXPECT_EQ(s.dacOutput, 0);
  EXPECT_EQ(s.dacRange, 0);
  EXPECT_FALSE(s.connected);
  EXPECT_EQ(s.electrodes, 2);
  EXPECT_EQ(s.supportedElectrodes, (std::vector<std::uint8_t>{2, 3, 4}));
  EXPECT_EQ(s.cell, SimCell::Dummy);
  EXPECT_EQ(s.resistorOhms, 100e3);
  EXPECT_TRUE(s.errorsOn);
  EXPECT_EQ(s.noiseSeed, 1u);
  EXPECT_EQ(s.noiseVolts, 50e-6);

  // Large enough for a calibration to have something to correct, small enough to be plausible.
  auto check = [](const auto& table, const char* what) {
    std::set<double> zeros, gains;
    for (const SimRangeError& e : table) {
      EXPECT_GE(std::fabs(e.zero), 0.5e-3) << what;
      EXPECT_LE(std::fabs(e.zero), 10e-3) << what;
      EXPECT_GE(std::fabs(e.gain - 1), 0.001) << what;
      EXPECT_LE(std::fabs(e.gain - 1), 0.005) << what;
      zeros.insert(e.zero);
      gains.insert(e.gain);
    }
    EXPECT_EQ(zeros.size(), table.size()) << what << ": every range has its own zero";
    EXPECT_EQ(gains.size(), table.size()) << what << ": every range has its own gain";
  };
  check(s.dacErrors, "DAC ranges");
  check(s.currentErrors, "current ranges");
}

// ---- Text form --------------------------------------------------------------------------------

struct FieldChange {
  const char* what;
  std::function<void(SimulatorState&)> change;
};

// One change per field, each to a value that is awkward to write: blanks and parentheses in
// names, doubles with no short decimal form, the extremes of the integers.
const std::vector<FieldChange>& EveryFieldChange() {
  static const std::vector<FieldChange> changes = {
      {"present.adc", [](SimulatorState& s) { s.present[0] = false; }},
      {"present.dac", [](SimulatorState& s) { s.present[1] = false; }},
      {"present.ombr", [](SimulatorState& s) { s.present[2] = false; }},
      {"present.timer", [](SimulatorState& s) { s.present[3] = false; }},
      {"holder.adc",
       [](SimulatorState& s) {
         s.holders[kAdc] = {"Quellaris GUI", 1234, 98765};
       }},
      {"holder.dac",
       [](SimulatorState& s) {
         s.holders[kDac] = {"  lead (and trail) ) ", 0, 0};
       }},
      {"holder.ombr",
       [](SimulatorState& s) {
         s.holders[kOmbr] = {std::string(kSimHolderNameLimit, 'n'), std::numeric_limits<std::int64_t>::max(),
                             std::numeric_limits<std::uint64_t>::max()};
       }},
      {"timer.1",
       [](SimulatorState& s) {
         s.timerChannels[0] = {"t1", 1, 2};
       }},
      {"timer.2",
       [](SimulatorState& s) {
         s.timerChannels[1] = {"two words", 0, 0};
       }},
      {"timer.3",
       [](SimulatorState& s) {
         s.timerChannels[2] = {"", 77, 88};
       }},
      {"timer.4",
       [](SimulatorState& s) {
         s.timerChannels[3] = {"x\ty", 4, 4};
       }},
      {"dac.output", [](SimulatorState& s) { s.dacOutput = 0.1; }},
      {"dac.range", [](SimulatorState& s) { s.dacRange = 3; }},
      {"ombr.connected", [](SimulatorState& s) { s.connected = true; }},
      {"electrodes", [](SimulatorState& s) { s.electrodes = 4; }},
      {"electrodes.supported",
       [](SimulatorState& s) {
         s.supportedElectrodes = {4, 2};
       }},
      {"cell", [](SimulatorState& s) { s.cell = SimCell::Open; }},
      {"cell.resistor", [](SimulatorState& s) { s.resistorOhms = 1.0 / 3.0; }},
      {"errors.on", [](SimulatorState& s) { s.errorsOn = false; }},
      {"errors.dac.0",
       [](SimulatorState& s) {
         s.dacErrors[0] = {-1e-300, 1.0 + 1e-15};
       }},
      {"errors.dac.3",
       [](SimulatorState& s) {
         s.dacErrors[3] = {5e-324, 0.1 + 0.2};
       }},
      {"errors.current.0",
       [](SimulatorState& s) {
         s.currentErrors[0] = {1e300, 2.0 / 3.0};
       }},
      {"errors.current.7",
       [](SimulatorState& s) {
         s.currentErrors[7] = {-0.0021, 0.998};
       }},
      {"noise.seed", [](SimulatorState& s) { s.noiseSeed = std::numeric_limits<std::uint64_t>::max(); }},
      {"noise.volts", [](SimulatorState& s) { s.noiseVolts = 1.2345678901234567e-5; }},
  };
  return changes;
}

TEST(SimulatorStateText, EachFieldRoundTripsExactly) {
  SimulatorState all = SimulatorState::Defaults();
  for (const FieldChange& c : EveryFieldChange()) {
    SCOPED_TRACE(c.what);
    SimulatorState one = SimulatorState::Defaults();
    c.change(one);
    c.change(all);
    ASSERT_NE(one, SimulatorState::Defaults());
    const auto parsed = SimulatorState::Parse(one.Serialise());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, one);
  }
  const std::string text = all.Serialise();
  const auto parsed = SimulatorState::Parse(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(*parsed, all);
  EXPECT_EQ(parsed->Serialise(), text);
}

TEST(SimulatorStateText, WritesOneKeyValueLinePerField) {
  SimulatorState s = SimulatorState::Defaults();
  s.holders[kDac] = {"Quellaris GUI", 1234, 98765};
  s.dacOutput = 0.1;
  s.currentErrors[3] = {0.0021, 0.998};
  s.noiseVolts = 50e-6;
  const std::string text = s.Serialise();
  for (const char* line :
       {"present.adc 1\n", "holder.adc 0 0\n", "holder.dac 1234 98765 Quellaris GUI\n", "timer.2 0 0\n",
        "dac.output 0.1\n", "dac.range 0\n", "ombr.connected 0\n", "electrodes 2\n", "electrodes.supported 2,3,4\n",
        "cell dummy\n", "cell.resistor 100000\n", "errors.on 1\n", "errors.dac.1 -0.0034 0.9971\n",
        "errors.current.3 0.0021 0.998\n", "noise.seed 1\n", "noise.volts 0.00005\n"}) {
    EXPECT_NE(text.find(std::string("\n") + line), std::string::npos) << line << "in\n" << text;
  }
}

TEST(SimulatorStateText, NamesAreKeptToOneLineAndTheLimit) {
  SimulatorState s = SimulatorState::Defaults();
  s.holders[kAdc] = {"first line\nsecond line", 5, 6};
  s.holders[kDac] = {std::string(kSimHolderNameLimit + 10, 'x'), 7, 8};
  const auto parsed = SimulatorState::Parse(s.Serialise());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->holders[kAdc], (SimHolder{"first line", 5, 6}));
  EXPECT_EQ(parsed->holders[kDac], (SimHolder{std::string(kSimHolderNameLimit, 'x'), 7, 8}));
}

struct AcceptedText {
  const char* what;
  const char* text;
  std::function<void(SimulatorState&)> expected;  // applied to Defaults()
};

TEST(SimulatorStateText, ReadsWhatItMayMeetInAFile) {
  const AcceptedText cases[] = {
      {"empty", "", [](SimulatorState&) {}},
      {"comments, empty lines and unknown keys", "# note\n\nfuture.key 12\ntimer.9 1 2 x\nerrors.current.8 0 1\n",
       [](SimulatorState&) {}},
      {"blanks around numbers", "dac.output   0.25 \t\nerrors.dac.2\t0.001   1.5\n",
       [](SimulatorState& s) {
         s.dacOutput = 0.25;
         s.dacErrors[2] = {0.001, 1.5};
       }},
      {"the last of repeated keys", "dac.range 1\ndac.range 2\n", [](SimulatorState& s) { s.dacRange = 2; }},
      {"no newline at the end", "noise.seed 99", [](SimulatorState& s) { s.noiseSeed = 99; }},
      {"a name with blanks everywhere", "holder.adc 3 4  two  blanks \n",
       [](SimulatorState& s) {
         s.holders[kAdc] = {" two  blanks ", 3, 4};
       }},
      {"a holder without a name", "holder.ombr 5 6\n",
       [](SimulatorState& s) {
         s.holders[kOmbr] = {"", 5, 6};
       }},
      {"an exponent", "cell.resistor 1e6\n", [](SimulatorState& s) { s.resistorOhms = 1e6; }},
  };
  for (const AcceptedText& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatorState expected = SimulatorState::Defaults();
    c.expected(expected);
    const auto parsed = SimulatorState::Parse(c.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, expected);
  }
}

struct RefusedText {
  const char* line;    // placed on line 2, after a good line
  const char* reason;  // part of the error
};

class SimulatorStateRefusal : public ::testing::TestWithParam<RefusedText> {};

TEST_P(SimulatorStateRefusal, NamesTheLineAndWhatIsWrong) {
  const RefusedText& c = GetParam();
  const auto parsed = SimulatorState::Parse(std::string("present.adc 0\n") + c.line + "\nnoise.seed 5\n");
  ASSERT_FALSE(parsed.ok()) << c.line;
  const std::string key = std::string(c.line).substr(0, std::string(c.line).find(' '));
  EXPECT_NE(parsed.error().find("line 2 (" + key + ")"), std::string::npos) << parsed.error();
  EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
}

const RefusedText kRefused[] = {
    {"present.adc yes", "0 or 1"},
    {"present.timer", "0 or 1"},
    {"dac.output abc", "finite number"},
    {"dac.output 0,5", "finite number"},
    {"dac.output nan", "finite number"},
    {"dac.output 1 2", "finite number"},
    {"dac.range 4", "range 0..3"},
    {"dac.range -1", "range 0..3"},
    {"electrodes 5", "2, 3 or 4"},
    {"electrodes.supported 2,5", "2, 3 or 4"},
    {"electrodes.supported 2,,3", "2, 3 or 4"},
    {"electrodes.supported ", "list"},
    {"electrodes.supported 3,3", "twice"},
    {"holder.adc -5 0 x", "process number"},
    {"holder.dac 12 x name", "start time"},
    {"holder.ombr 12", "start time"},
    {"timer.1  1 2 x", "process number"},
    {"timer.4 1 -2 x", "start time"},
    {"cell wet", "dummy, resistor or open"},
    {"cell.resistor 0", "above 0"},
    {"cell.resistor -1", "above 0"},
    {"errors.on 2", "0 or 1"},
    {"errors.dac.0 0.001", "a zero in volts and a gain"},
    {"errors.current.3 0.001 1 2", "a zero in volts and a gain"},
    {"errors.current.5 x 1", "zero"},
    {"errors.current.5 0 inf", "gain"},
    {"noise.seed -1", "whole number"},
    {"noise.volts -0.001", "0 or more"},
};
INSTANTIATE_TEST_SUITE_P(Lines, SimulatorStateRefusal, ::testing::ValuesIn(kRefused));

TEST(SimulatorStateText, RefusesANameOverTheLimit) {
  const auto parsed = SimulatorState::Parse("holder.adc 1 2 " + std::string(kSimHolderNameLimit + 1, 'x') + "\n");
  ASSERT_FALSE(parsed.ok());
  EXPECT_NE(parsed.error().find("line 1 (holder.adc): the name is longer than 255 bytes"), std::string::npos)
      << parsed.error();
}

// Makes a German locale (decimal comma) current, building one with localedef when none is installed.
class CommaLocale {
 public:
  CommaLocale() {
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {
      ok_ = true;
      return;
    }
    const std::string target = dir_.File("de_DE.UTF-8");
    // localedef exits non-zero for mere warnings, so judge by what it left behind.
    (void)std::system(("localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1").c_str());
    if (!std::filesystem::exists(target + "/LC_NUMERIC")) return;
    locpath_.emplace("LOCPATH", dir_.path().c_str());
    ok_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

 private:
  TempDir dir_;
  std::optional<ScopedEnv> locpath_;
  bool ok_ = false;
};

TEST(SimulatorStateText, IsTheSameUnderACommaLocale) {
  SimulatorState s = SimulatorState::Defaults();
  s.dacOutput = 0.5;
  s.noiseVolts = 1.25e-4;
  const std::string inC = s.Serialise();
  std::string inGerman, printed;
  std::optional<Result<SimulatorState, std::string>> parsed;
  {
    CommaLocale locale;
    if (!locale.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 0.5);
    printed = buffer;
    inGerman = s.Serialise();
    parsed.emplace(SimulatorState::Parse(inGerman));
  }
  ASSERT_EQ(printed, "0,5") << "the locale did not take effect";
  EXPECT_EQ(inGerman, inC);
  ASSERT_TRUE(parsed->ok()) << parsed->error();
  EXPECT_EQ(parsed->value(), s);
}

// ---- Holders ----------------------------------------------------------------------------------

// Clock ticks since boot, for checking that a start time is one.
std::uint64_t UptimeTicks() {
  std::ifstream in("/proc/uptime");
  double seconds = 0;
  in >> seconds;
  return static_cast<std::uint64_t>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

TEST(SimHolderLiveness, ANameCountsOnlyWhileItsProcessRuns) {
  const SimHolder me = ThisProcessHolder("Quellaris GUI");
  ASSERT_EQ(me.pid, ::getpid());
  // The start time is a time since boot, not a neighbouring field of /proc/PID/stat.
  ASSERT_GT(me.startTime, 0u);
  ASSERT_LE(me.startTime, UptimeTicks() + 100);
  EXPECT_EQ(ThisProcessHolder(""), SimHolder{});

  const pid_t ended = ForkChild([] { return 0; });
  ASSERT_EQ(WaitExit(ended), 0);

  struct Case {
    const char* what;
    SimHolder holder;
    std::string live;
  };
  const Case cases[] = {
      {"free", {}, ""},
      {"free, with a leftover process number", {"", me.pid, me.startTime}, ""},
      {"another program placed by quellaris-sim", {"Other program", 0, 0}, "Other program"},
      {"this process", me, "Quellaris GUI"},
      {"this process, start time not known", {"Quellaris GUI", me.pid, 0}, "Quellaris GUI"},
      {"a later process with this number", {"Quellaris GUI", me.pid, me.startTime + 1}, ""},
      {"a process that has ended", {"Gone", ended, 0}, ""},
      {"a number no process has", {"Gone", kUnusedPid, 0}, ""},
      {"a number kill() would take for a process group", {"Group", -1, 0}, ""},
      {"a number too large for a process", {"Huge", std::int64_t{1} << 40, 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LiveHolderName(c.holder), c.live) << c.what;
}

// ---- The directory ----------------------------------------------------------------------------

TEST(StateStoreDirectory, FollowsTheEnvironment) {
  const std::string perUser = "/tmp/quellaris-" + std::to_string(::geteuid());
  struct Case {
    const char* instrumentDir;  // nullptr: not set
    const char* runtimeDir;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/lab/instrument", "/run/user/5", "/srv/lab/instrument"},
      {"", "/run/user/5", "/run/user/5/quellaris"},
      {nullptr, "/run/user/5", "/run/user/5/quellaris"},
      {nullptr, nullptr, perUser},
      {"", "", perUser},
  };
  for (const Case& c : cases) {
    ScopedEnv instrument("QUELLARIS_INSTRUMENT_DIR", c.instrumentDir);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(StateStore::DefaultDirectory(), c.expected)
        << (c.instrumentDir ? c.instrumentDir : "(unset)") << " / " << (c.runtimeDir ? c.runtimeDir : "(unset)");
  }
}

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(StateStoreDirectory, AFreshDirectoryIsMadePrivate) {
  TempDir temp;
  const std::string dir = temp.File("instrument");
  auto store = StateStore::OpenIn(dir + "/");
  ASSERT_TRUE(store.ok()) << store.error();
  EXPECT_EQ(store->path(), dir + "/instrument.state");
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/instrument.state"), 0600u);
  EXPECT_EQ(store->Read(), SimulatorState::Defaults());

  // An existing private directory is used as it is; read access for others does no harm.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  EXPECT_TRUE(StateStore::OpenIn(dir).ok());
}

// Every name under `dir`, recursively, with its type and mode, to see that a refusal changed nothing.
std::set<std::string> Listing(const std::string& dir) {
  std::set<std::string> names;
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
  auto realDir = [](const TempDir& t, mode_t mode) {
    const std::string dir = t.File("real");
    ::mkdir(dir.c_str(), 0700);
    ::chmod(dir.c_str(), mode);
    return dir;
  };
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
    TempDir temp;
    const std::string dir = c.make(temp);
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
  const SimulatorState updated = store.Update([](SimulatorState& s) {
    s.dacOutput = -0.75;
    s.holders[kDac] = ThisProcessHolder("Quellaris GUI");
  });
  EXPECT_EQ(updated.dacOutput, -0.75);
  EXPECT_EQ(store.Read(), updated);
  EXPECT_EQ(OpenStore(temp.path()).Read(), updated) << "a second store on the same directory";
  const SimulatorState again = store.Update([](SimulatorState& s) { s.dacRange = 2; });
  EXPECT_EQ(again.dacOutput, -0.75) << "an update starts from the stored state";
  EXPECT_EQ(again.dacRange, 2);

  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path())) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"instrument.lock", "instrument.state"})) << "no side file is left behind";
}

// A damaged file may still record claims: it is reported, naming the file and what is wrong, and
// left as it is, never read or replaced as a fresh instrument.
TEST(StateStore, ADamagedFileIsReportedAndLeftAsItIs) {
  const struct {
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
      const auto locked = store.Lock();
      return locked.ok() ? std::string() : locked.error();
    }();
    for (const std::string& error : {read.ok() ? "" : read.error(), updated.ok() ? "" : updated.error(), lockRefused}) {
      EXPECT_NE(error.find(store.path()), std::string::npos) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    EXPECT_FALSE(changed) << "a change is not even tried on a damaged state";
    EXPECT_EQ(testing::ReadWholeFile(store.path()), c.text);
    EXPECT_EQ(store.Update(change), SimulatorState::Defaults()) << "the look-only fallback";
    EXPECT_EQ(testing::ReadWholeFile(store.path()), c.text);
  }
}

TEST(StateStore, ALockedChangeIsWrittenOnlyWhenCommitted) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  {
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
    EXPECT_FALSE(locked->Commit()) << "the lock is gone after the first commit";
  }
  EXPECT_EQ(store.Read().noiseSeed, 6u);
}

TEST(StateStore, AClaimIsSeenByAnotherProcessAndAKilledHolderFreesIt) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ForkChild([&] {
    // A command name with blanks and parentheses, as /proc shows it, must not confuse the reader.
    ::prctl(PR_SET_NAME, "a) b (c", 0, 0, 0);
    store.Update([](SimulatorState& s) {
      s.holders[kAdc] = ThisProcessHolder("measuring child");
      s.timerChannels[1] = ThisProcessHolder("measuring child");
    });
    char byte = 1;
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
  EXPECT_EQ(LiveHolderName(seen.holders[kDac]), "");

  ASSERT_EQ(::kill(child, SIGKILL), 0);
  // Waits until it has ended but leaves it uncollected: a parent that has not yet collected its
  // child must not keep the instrument held.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  seen = store.Read();
  EXPECT_EQ(seen.holders[kAdc].name, "measuring child") << "the record stays; only its process is gone";
  EXPECT_EQ(LiveHolderName(seen.holders[kAdc]), "");
  EXPECT_EQ(LiveHolderName(seen.timerChannels[1]), "");

  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(LiveHolderName(store.Read().holders[kAdc]), "");
  for (int fd : {ready[0], ready[1], hold[0], hold[1]}) ::close(fd);
}

TEST(StateStore, UpdatesFromManyProcessesAtOnceLoseNothing) {
  TempDir temp;
  const StateStore store = OpenStore(temp.path());
  store.Update([](SimulatorState& s) {
    s.noiseSeed = 0;
    s.resistorOhms = 47;  // a mark that a torn or half-written file would lose
  });
  constexpr int kProcesses = 8;
  constexpr int kIncrements = 50;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int k = 0; k < kProcesses; ++k) {
    children.push_back(ForkChild([&store, &go, k] {
      ::close(go[1]);
      char byte;
      ::read(go[0], &byte, 1);  // all start together when the parent closes its end
      for (int i = 0; i < kIncrements; ++i) {
        store.Update([k](SimulatorState& s) {
          ++s.noiseSeed;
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
  for (auto running = children; !running.empty();) {
    const SimulatorState s = store.Read();
    ++reads;
    if (s.resistorOhms != 47) ++torn;
    std::erase_if(running, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
  }
  const SimulatorState final = store.Read();
  EXPECT_EQ(final.noiseSeed, std::uint64_t{kProcesses * kIncrements});
  for (std::size_t k = 0; k < kTimerChannels; ++k)
    EXPECT_EQ(final.timerChannels[k].name, "writer " + std::to_string(k));
  EXPECT_EQ(torn, 0) << "of " << reads << " reads during the updates";
}

}  // namespace
}  // namespace quellaris
