// `quellaris calibrate` in this process: its questions, the answers it refuses, what it saves and
// that it gives the instrument back, on a simulated instrument of the test's own.
#include "cli/calibrate_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "calib/calibration_file.h"
#include "instrument/simulated/state_store.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

constexpr std::size_t kDac = 1;  // the DAC's holder in the simulator's state
// The 1 V of a full calibration goes out on the +-2.5 V range; uncalibrated, its built-in error
// (gain 0.9971, zero -3.4 mV) puts this at the resistor, and the gain corrects for it too.
constexpr double kUncalibratedVolt = 1.0 * 0.9971 - 0.0034;

// What a full calibration says first while that range is not calibrated.
const std::string kUncalibratedNote =
    "quellaris: note: The potential range +-2.5 V that puts out the 1 V is not calibrated (zero 0, gain 1): the DAC's "
    "own error goes into the gain. Calibrate the potential first.\n";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Each test works in a directory of its own (no settings file: the ADC input is the current
// monitor) with an instrument of its own, its built-in errors on. The settling waits are skipped:
// the simulated cell settles at once.
class CalibrateCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
    const std::string instrumentDir = dir_.File("instrument");
    std::filesystem::create_directory(instrumentDir);
    ::setenv("QUELLARIS_INSTRUMENT_DIR", instrumentDir.c_str(), 1);
    auto opened = StateStore::OpenIn(instrumentDir);
    ASSERT_TRUE(opened) << opened.error();
    store_.emplace(*opened);
  }
  void TearDown() override { std::filesystem::current_path(saved_); }

  int Calibrate(const std::vector<std::string>& args, const std::string& answers) {
    std::vector<std::string_view> views(args.begin(), args.end());
    std::istringstream in(answers);
    out_.str("");
    err_.str("");
    return RunCalibrateCommand(views, in, out_, err_, stop_, true, [](int) {});
  }

  std::optional<CalibrationRecord> Saved() const {
    if (!std::filesystem::exists(dir_.File(kCalibrationFileName))) return std::nullopt;
    auto loaded = LoadCalibration(dir_.path());
    if (!loaded) return std::nullopt;
    return loaded->calibration;
  }

  // Every claim given back, the DAC at 0 V and the cell disconnected.
  void ExpectReleased() const {
    const SimulatorState s = store_->Read();
    for (const SimHolder& holder : s.holders) EXPECT_EQ(LiveHolderName(holder), "");
    for (const SimHolder& channel : s.timerChannels) EXPECT_EQ(LiveHolderName(channel), "");
    EXPECT_EQ(s.dacOutput, 0);
    EXPECT_FALSE(s.connected);
  }

  void UseResistor(double ohms) const {
    store_->Update([ohms](SimulatorState& s) {
      s.cell = SimCell::Resistor;
      s.resistorOhms = ohms;
    });
  }

  testing::TempDir dir_;
  std::filesystem::path saved_;
  std::optional<StateStore> store_;
  std::ostringstream out_;
  std::ostringstream err_;
  RunStop stop_;
};

// ---- The command line ---------------------------------------------------------------------------

struct UsageCase {
  std::vector<std::string> args;
  const char* says;
};
void PrintTo(const UsageCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class CalibrateUsageTest : public CalibrateCommandTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(CalibrateUsageTest, RefusesInOneLineAndTouchesNothing) {
  const SimulatorState before = store_->Read();
  EXPECT_EQ(Calibrate(GetParam().args, "800\n"), 2);
  const std::string err = err_.str();
  EXPECT_NE(err.find(GetParam().says), std::string::npos) << err;
  EXPECT_NE(err.find("(see quellaris calibrate --help)"), std::string::npos) << err;
  EXPECT_EQ(Count(err, "\n"), 1u) << err;
  EXPECT_EQ(out_.str(), "");
  EXPECT_FALSE(Saved());
  ExpectReleased();
  EXPECT_EQ(store_->Read().dacOutput, before.dacOutput);
}

const UsageCase kUsageCases[] = {
    {{}, "say what to calibrate: potential or current"},
    {{"voltage"}, "unknown calibration 'voltage'"},
    {{"potential", "--passes", "0"}, "--passes takes a whole number 1 or more, not '0'"},
    {{"potential", "--passes", "two"}, "--passes takes a whole number 1 or more, not 'two'"},
    {{"potential", "--passes"}, "--passes needs a value"},
    {{"potential", "--passes", "1", "--passes", "2"}, "--passes given twice"},
    {{"potential", "--ranges", "0,,2"}, "--ranges takes range numbers such as 0,2"},
    {{"potential", "--ranges", "1,1"}, "none twice, not '1,1'"},
    {{"potential", "--ranges", "-1"}, "not '-1'"},
    // The +-15 V range lies above the potentiostat's limit, so it is not offered.
    {{"potential", "--ranges", "0,3"}, "range 3 is not offered; the offered ranges are 0,1,2"},
    {{"current", "--ranges", "8"}, "range 8 is not offered; the offered ranges are 0,1,2,3,4,5,6,7"},
    {{"potential", "--zero-only"}, "unknown argument '--zero-only'"},
    {{"current", "--passes", "2"}, "unknown argument '--passes'"},
    {{"current", "extra"}, "unknown argument 'extra'"},
};
INSTANTIATE_TEST_SUITE_P(Table, CalibrateUsageTest, ::testing::ValuesIn(kUsageCases));

TEST_F(CalibrateCommandTest, HelpListsBothCalibrationsAndTheirOptions) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"potential", "--help"}, {"current", "-h"}}) {
    EXPECT_EQ(Calibrate(args, ""), 0);
    for (const char* word : {"calibrate potential", "calibrate current", "--ranges LIST", "--passes N", "--zero-only",
                             "--yes", "ombr.cal"}) {
      EXPECT_NE(out_.str().find(word), std::string::npos) << word;
    }
    EXPECT_EQ(err_.str(), "");
  }
}

struct RangeNameCase {
  const char* driver;
  const char* shown;
};
// The driver's name with its bytes outside ASCII as <XX>, so the test's name stays plain.
void PrintTo(const RangeNameCase& c, std::ostream* os) {
  static const char kHex[] = "0123456789ABCDEF";
  *os << '"';
  for (const char* p = c.driver; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte >= 0x20 && byte < 0x7F) {
      *os << *p;
    } else {
      *os << '<' << kHex[byte >> 4] << kHex[byte & 15] << '>';
    }
  }
  *os << '"';
}
class RangeNameTest : public ::testing::TestWithParam<RangeNameCase> {};
TEST_P(RangeNameTest, IsPlainOnTheTerminal) {
  EXPECT_EQ(RangeNameForTerminal(GetParam().driver), GetParam().shown);
}
const RangeNameCase kRangeNames[] = {
    {"\xB1" "1 V", "+-1 V"}, {"\xB1" "2.5 V", "+-2.5 V"}, {"1 uA", "1 uA"}, {"10 \xB5" "A", "10 \xC2\xB5" "A"}, {"", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, RangeNameTest, ::testing::ValuesIn(kRangeNames));

// ---- Potential ------------------------------------------------------------------------------

// A bad answer is refused with the dialog's message and asked again; the good one corrects the
// range as the window's Execute does.
TEST_F(CalibrateCommandTest, PotentialAsksAgainAfterAnInvalidValue) {
  // Range 0 puts out 0 V, the voltmeter reads its zero error; then 800 mV, read 801.835 mV.
  ASSERT_EQ(Calibrate({"potential", "--ranges", "0", "--passes", "1", "--yes"}, "abc\n2.1\n0\n 801.835\n"), 0)
      << err_.str();
  const std::string zeroQuestion = "range 0 (+-1 V), zero step, 0 mV is out. Real potential [mV]: ";
  const std::string rangeQuestion = "range 0 (+-1 V), range step, 800 mV is out. Real potential [mV]: ";
  EXPECT_EQ(out_.str(), zeroQuestion + "abc\n" + zeroQuestion + "2.1\nrange 0: zero 0.002100, gain 1.000000\n" +
                            rangeQuestion + "0\n" + rangeQuestion + " 801.835\nrange 0: zero 0.002100, gain 0.997711\n" +
                            "ombr.cal saved\n");
  // "abc" is no number; 0 is no value in the range step.
  EXPECT_EQ(err_.str(), "quellaris: Invalid value of potential\nquellaris: Invalid value of potential\n");
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  EXPECT_NEAR(static_cast<double>(saved->potentialZero[0].Value()), 0.0021, 1e-9);
  EXPECT_NEAR(static_cast<double>(saved->potentialGain[0].Value()), 0.8 / 0.801835, 1e-9);
  EXPECT_EQ(saved->potentialGain[1].Value(), 1.0L);
  ExpectReleased();
}

// A slip of the decimal point (80.0 read for 800) would make the gain 10: it is refused as the
// dialog refuses it, and the right reading is asked for.
TEST_F(CalibrateCommandTest, PotentialRefusesAGainSlip) {
  ASSERT_EQ(Calibrate({"potential", "--ranges", "0", "--passes", "1", "--yes"}, "2.1\n80.0\n801.835\n"), 0)
      << err_.str();
  EXPECT_EQ(err_.str(), "quellaris: Invalid value of potential\n");
  EXPECT_EQ(Count(out_.str(), "range step, 800 mV is out."), 2u) << out_.str();
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  EXPECT_NEAR(static_cast<double>(saved->potentialGain[0].Value()), 0.8 / 0.801835, 1e-9);
}

// An answer is a short line: one longer than 256 characters (however long: it is skipped, not
// kept) is refused and asked again; one of 256 is read and judged as any answer is.
TEST_F(CalibrateCommandTest, AnOverlongAnswerIsNotReadAndAskedAgain) {
  const std::string huge(4 << 20, '1');
  const std::string justOver = std::string(254, ' ') + "2.1";
  const std::string longest = std::string(253, ' ') + "2.1";
  ASSERT_EQ(Calibrate({"potential", "--ranges", "0", "--passes", "1", "--yes"},
                      huge + "\n" + justOver + "\n" + longest + "\r\n2.1\r\n801.835"),
            0)
      << err_.str().substr(0, 500);
  EXPECT_EQ(err_.str(), "quellaris: an answer longer than 256 characters is not read\n"
                        "quellaris: an answer longer than 256 characters is not read\n"
                        "quellaris: Invalid value of potential\n");
  const std::string zeroQuestion = "range 0 (+-1 V), zero step, 0 mV is out. Real potential [mV]: ";
  EXPECT_EQ(out_.str().find(zeroQuestion + std::string(256, '1') + "...\n" + zeroQuestion), 0u)
      << out_.str().substr(0, 400);
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  EXPECT_NEAR(static_cast<double>(saved->potentialZero[0].Value()), 0.0021, 1e-9);
  EXPECT_NEAR(static_cast<double>(saved->potentialGain[0].Value()), 0.8 / 0.801835, 1e-9);
}

TEST_F(CalibrateCommandTest, PotentialTakesTheRangesInTheOrderGivenEachForEveryPass) {
  std::string typed;
  // Range 2 first (4000 mV out, 3900 read), then range 1 (2000 mV out, 1950 read).
  for (int k = 0; k < 12; ++k) typed += k % 2 == 0 ? "0\n" : k < 6 ? "3900\n" : "1950\n";
  ASSERT_EQ(Calibrate({"potential", "--ranges", "2,1", "--passes", "3", "--yes"}, typed), 0) << err_.str();
  const std::string out = out_.str();
  EXPECT_EQ(Count(out, "range 2 (+-5 V), zero step, 0 mV is out."), 3u) << out;
  EXPECT_EQ(Count(out, "range 2 (+-5 V), range step, 4000 mV is out."), 3u) << out;
  EXPECT_EQ(Count(out, "range 1 (+-2.5 V), zero step, 0 mV is out."), 3u) << out;
  EXPECT_EQ(Count(out, "range 1 (+-2.5 V), range step, 2000 mV is out."), 3u) << out;
  EXPECT_LT(out.find("range 2 ("), out.find("range 1 ("));
  EXPECT_EQ(Count(out, "range 0"), 0u);
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  // Three times "1950 mV measured" for 2000 mV out: the gain grew by 2000/1950 three times.
  EXPECT_NEAR(static_cast<double>(saved->potentialGain[1].Value()), std::pow(2000.0 / 1950.0, 3), 1e-9);
  EXPECT_NEAR(static_cast<double>(saved->potentialGain[2].Value()), std::pow(4000.0 / 3900.0, 3), 1e-9);
  EXPECT_EQ(saved->potentialGain[0].Value(), 1.0L);
}

// ---- Current ----------------------------------------------------------------------------------

TEST_F(CalibrateCommandTest, CurrentAsksAgainForATooSmallResistorAndTakesTheSuggestionOnEnter) {
  UseResistor(1e6);
  ASSERT_EQ(Calibrate({"current", "--ranges", "2", "--yes"}, "0.5 M\n\n"), 0) << err_.str();
  const std::string question = "range 2 (1 uA): connect the reference resistor. Resistor [1.00 M]: ";
  const std::string out = out_.str();
  EXPECT_EQ(out.rfind(question + "0.5 M\n" + question + "\nrange 2: zero ", 0), 0u) << out;
  EXPECT_EQ(err_.str(), kUncalibratedNote + "quellaris: Resistance value to low\n");
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  // The range's built-in error: zero +3.5 mV, gain 1.0012 (within the ADC's noise and steps).
  EXPECT_NEAR(static_cast<double>(saved->currentZero[2].Value()), 0.0035, 2e-5);
  EXPECT_NEAR(static_cast<double>(saved->currentGain[2].Value()), 1 / (kUncalibratedVolt * 1.0012), 5e-5);
  EXPECT_EQ(saved->currentGain[3].Value(), 1.0L);
  ExpectReleased();
}

struct ResistorAnswer {
  const char* typed;
  const char* says;  // the message before the question comes again
};
void PrintTo(const ResistorAnswer& c, std::ostream* os) { *os << '"' << c.typed << '"'; }
class ResistorAnswerTest : public CalibrateCommandTest, public ::testing::WithParamInterface<ResistorAnswer> {};

// On the 1 uA range, which needs 1 M; then the input ends, and nothing is saved.
TEST_P(ResistorAnswerTest, IsRefusedAndAskedAgain) {
  UseResistor(1e6);
  EXPECT_EQ(Calibrate({"current", "--ranges", "2", "--yes"}, std::string(GetParam().typed) + "\n"), 1);
  EXPECT_EQ(Count(out_.str(), "Resistor [1.00 M]: "), 2u) << out_.str();
  EXPECT_EQ(err_.str(), kUncalibratedNote + "quellaris: " + GetParam().says +
                            "\nquellaris: the input ended before the calibration was done; nothing saved\n");
  EXPECT_FALSE(Saved());
  ExpectReleased();
}
const ResistorAnswer kResistorAnswers[] = {
    {"0.5 M", "Resistance value to low"},
    {"2 M", "Resistance value to high"},
    {"1000", "Resistance value error"},  // no unit
    {"5 mohm", "Resistance value error"},
};
INSTANTIATE_TEST_SUITE_P(Table, ResistorAnswerTest, ::testing::ValuesIn(kResistorAnswers));

// Nothing connected: the full-scale reading is far below 0.6 V. The dialogue says so and asks for
// the resistor again; once it is there, the gain is measured.
TEST_F(CalibrateCommandTest, CurrentReportsAMissingReferenceResistorAndAsksAgain) {
  store_->Update([](SimulatorState& s) { s.cell = SimCell::Open; });
  std::ostringstream out;
  std::ostringstream err;
  // The resistor is put in while the second question waits: the answers come from a stream that
  // connects it when the dialogue reads past the first answer.
  class ConnectingBuffer : public std::stringbuf {
   public:
    explicit ConnectingBuffer(const StateStore& store) : std::stringbuf("\n"), store_(store) {}

   protected:
    int_type underflow() override {
      const int_type c = std::stringbuf::underflow();
      if (c != traits_type::eof() || connected_) return c;
      connected_ = true;
      store_.Update([](SimulatorState& s) {
        s.cell = SimCell::Resistor;
        s.resistorOhms = 1e5;
      });
      str("\n");
      return std::stringbuf::underflow();
    }

   private:
    const StateStore& store_;
    bool connected_ = false;
  };
  ConnectingBuffer buffer(*store_);
  std::istream in(&buffer);
  const std::vector<std::string_view> args = {"current", "--ranges", "3", "--yes"};
  ASSERT_EQ(RunCalibrateCommand(args, in, out, err, stop_, true, [](int) {}), 0) << err.str();
  EXPECT_EQ(err.str(), kUncalibratedNote + "quellaris: Reference resistor error\n");
  EXPECT_EQ(Count(out.str(), "range 3 (10 uA): connect the reference resistor. Resistor [100 k]: "), 2u) << out.str();
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  EXPECT_NEAR(static_cast<double>(saved->currentGain[3].Value()), 1 / (kUncalibratedVolt * 0.9987), 5e-5);
}

// The note is about the range of the full calibration's 1 V only: a calibrated one, or a zero-only
// calibration (measured with the cell disconnected), says nothing.
TEST_F(CalibrateCommandTest, CurrentNotesAnUncalibratedPotentialRangeOnly) {
  UseResistor(1e6);
  ASSERT_EQ(Calibrate({"current", "--zero-only", "--ranges", "2", "--yes"}, ""), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
  CalibrationRecord calibrated = *Saved();
  calibrated.potentialGain[1] = *Real48::FromValue(1.0029L);
  ASSERT_TRUE(WriteCalibrationFile(dir_.path(), calibrated).ok());
  ASSERT_EQ(Calibrate({"current", "--ranges", "2", "--yes"}, "\n"), 0) << err_.str();
  EXPECT_EQ(err_.str(), "");
  calibrated.potentialGain[1] = *Real48::FromValue(1.0L);
  calibrated.potentialZero[0] = *Real48::FromValue(0.002L);  // the zero's range: no matter
  ASSERT_TRUE(WriteCalibrationFile(dir_.path(), calibrated).ok());
  ASSERT_EQ(Calibrate({"current", "--ranges", "2", "--yes"}, "\n"), 0) << err_.str();
  EXPECT_EQ(err_.str(), kUncalibratedNote);
}

TEST_F(CalibrateCommandTest, ZeroOnlyAsksNothingAndKeepsTheGains) {
  // Three ranges: each averaged reading takes a while on the simulated instrument.
  ASSERT_EQ(Calibrate({"current", "--zero-only", "--ranges", "1,4,6", "--yes"}, ""), 0) << err_.str();
  EXPECT_EQ(Count(out_.str(), "]: "), 0u) << out_.str();
  EXPECT_EQ(Count(out_.str(), ": zero "), 3u) << out_.str();
  const auto saved = Saved();
  ASSERT_TRUE(saved);
  const SimulatorState errors = SimulatorState::Defaults();
  for (std::size_t r = 0; r < kCurrentRanges; ++r) {
    const bool zeroed = r == 1 || r == 4 || r == 6;
    EXPECT_NEAR(static_cast<double>(saved->currentZero[r].Value()), zeroed ? errors.currentErrors[r].zero : 0.0, 2e-5)
        << r;
    EXPECT_EQ(saved->currentGain[r].Value(), 1.0L) << r;
  }
  ExpectReleased();
}

// ---- Saving and ending ------------------------------------------------------------------------

struct SaveCase {
  const char* answers;  // to the save question
  int status;
  bool saved;
  std::size_t asked;  // how often the question came
  const char* err;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << '"' << c.answers << '"'; }
class SaveQuestionTest : public CalibrateCommandTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveQuestionTest, SavesOnlyOnYes) {
  const SaveCase& c = GetParam();
  EXPECT_EQ(Calibrate({"current", "--zero-only", "--ranges", "0"}, c.answers), c.status);
  EXPECT_EQ(Count(out_.str(), "Save the calibration file OMBR.CAL? [y/n]: "), c.asked) << out_.str();
  EXPECT_EQ(Saved().has_value(), c.saved);
  EXPECT_EQ(err_.str(), c.err);
  ExpectReleased();
}
const SaveCase kSaveCases[] = {
    {"y\n", 0, true, 1, ""},
    {"YES\n", 0, true, 1, ""},
    {"n\n", 0, false, 1, ""},
    {"maybe\n\nno\n", 0, false, 3, ""},
    {"", 1, false, 1, "quellaris: the input ended before the calibration was done; nothing saved\n"},
    {"perhaps\n", 1, false, 2, "quellaris: the input ended before the calibration was done; nothing saved\n"},
};
INSTANTIATE_TEST_SUITE_P(Table, SaveQuestionTest, ::testing::ValuesIn(kSaveCases));

TEST_F(CalibrateCommandTest, EndOfInputStopsWithoutSavingAndReleases) {
  testing::WriteBytes(dir_.File(kCalibrationFileName), CalibrationRecord::Defaults().Encode());
  const auto before = testing::ReadBytes(dir_.File(kCalibrationFileName));
  EXPECT_EQ(Calibrate({"potential", "--yes"}, "2.1\n"), 1);
  EXPECT_EQ(err_.str(), "quellaris: the input ended before the calibration was done; nothing saved\n");
  // The unanswered question's line is ended, so the message stands on its own line.
  const std::string out = out_.str();
  ASSERT_GE(out.size(), 4u);
  EXPECT_EQ(out.substr(out.size() - 4), "]: \n") << out;
  EXPECT_EQ(testing::ReadBytes(dir_.File(kCalibrationFileName)), before);
  ExpectReleased();
}

TEST_F(CalibrateCommandTest, AStopRequestEndsTheDialogueWithoutSaving) {
  stop_.signal = SIGTERM;
  stop_.requested = true;
  EXPECT_EQ(Calibrate({"current", "--zero-only", "--yes"}, ""), 1);
  EXPECT_EQ(err_.str(), "quellaris: calibration stopped by SIGTERM; nothing saved\n");
  EXPECT_FALSE(Saved());
  ExpectReleased();
}

TEST_F(CalibrateCommandTest, InstrumentHeldByAnotherProgramIsMessage2) {
  store_->Update([](SimulatorState& s) { s.holders[kDac] = SimHolder{"Other", 0, 0}; });
  EXPECT_EQ(Calibrate({"potential"}, "0\n"), 1);
  EXPECT_EQ(err_.str(), "quellaris: System is used by other program. (the DAC module is held by Other)\n");
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(store_->Read().holders[kDac].name, "Other");
  EXPECT_EQ(LiveHolderName(store_->Read().holders[0]), "");
  EXPECT_FALSE(Saved());
}

TEST_F(CalibrateCommandTest, AnUnwritableCalibrationFileIsAnIoErrorAndStaysAsItWas) {
  const std::string file = dir_.File(kCalibrationFileName);
  testing::WriteBytes(file, CalibrationRecord::Defaults().Encode());
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(Calibrate({"current", "--zero-only", "--ranges", "1", "--yes"}, ""), 1);
  EXPECT_NE(err_.str().find("I/O error"), std::string::npos) << err_.str();
  EXPECT_NE(err_.str().find("ombr.cal"), std::string::npos) << err_.str();
  EXPECT_EQ(Count(err_.str(), "\n"), 1u);
  EXPECT_EQ(*Saved(), CalibrationRecord::Defaults());
  ExpectReleased();
}

}  // namespace
}  // namespace quellaris
