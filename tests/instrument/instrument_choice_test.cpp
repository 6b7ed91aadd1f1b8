// Which instrument is used: the precedence of the choices, and the saved choice's file.
#include "instrument/instrument_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::TempDir;

// Binary mode and an explicit length put the bytes in the file exactly as given, zero bytes and
// missing final newlines included. Whatever was there before is cut off first.
void WriteText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A file that cannot be opened gives an empty string here, so a comparison with expected contents
// fails instead of stopping the test.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An absent command line (nullopt) and an empty one are different cases: the absent one lets the
// next choice speak, the empty one is a refused text. For the environment, null and empty both
// mean not set.
struct PrecedenceCase {
  std::optional<std::string> commandLine;
  const char* environment;
  const char* saved;  // the saved file's contents; null: no file
  const char* connection;
  ChoiceSource source;
  bool problem;
  bool warning;
};

void PrintTo(const PrecedenceCase& c, std::ostream* os) {
  *os << "line " << c.commandLine.value_or("-") << ", env " << (c.environment ? c.environment : "-") << ", saved "
      << (c.saved ? c.saved : "-");
}

const char* const kRodeo = "rodeostat:/dev/ttyACM0\n";

// The rows go from no choice at all up to the strongest. With "simulated" in the environment and a
// Rodeostat saved, the result is "simulated" from Environment; a command line beats both. In the
// last row the saved file is garbage, yet no warning is due, because the environment has already
// decided.
const PrecedenceCase kPrecedence[] = {
    {std::nullopt, nullptr, nullptr, "simulated", ChoiceSource::Default, false, false},
    {std::nullopt, "", nullptr, "simulated", ChoiceSource::Default, false, false},  // set empty: not set
    {std::nullopt, nullptr, kRodeo, "rodeostat:/dev/ttyACM0", ChoiceSource::Saved, false, false},
    {std::nullopt, "simulated", kRodeo, "simulated", ChoiceSource::Environment, false, false},
    {"rodeostat:/dev/ttyUSB1", "simulated", kRodeo, "rodeostat:/dev/ttyUSB1", ChoiceSource::CommandLine, false, false},
    {" simulated ", nullptr, kRodeo, "simulated", ChoiceSource::CommandLine, false, false},
    // A text that is asked for and refused is not replaced by another instrument.
    {"rodeostat", nullptr, kRodeo, "rodeostat", ChoiceSource::CommandLine, true, false},
    {"", nullptr, kRodeo, "", ChoiceSource::CommandLine, true, false},
    {std::nullopt, "rodeostat:ttyACM0", kRodeo, "rodeostat:ttyACM0", ChoiceSource::Environment, true, false},
    // A damaged saved file is passed over with a warning.
    {std::nullopt, nullptr, "rodeostat:\n", "simulated", ChoiceSource::Default, false, true},
    {std::nullopt, "simulated", "garbage", "simulated", ChoiceSource::Environment, false, false},
};

class PrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, TheFirstGivenWins) {
  const PrecedenceCase& c = GetParam();
  TempDir dir;
  const std::string saved = dir.File("instrument");
  // With null nothing is written, so the path names a file that does not exist, which must count
  // as no choice and not as damage.
  if (c.saved != nullptr) WriteText(saved, std::string_view(c.saved));
  const InstrumentChoice choice = ChooseInstrument(c.commandLine, c.environment, saved);
  EXPECT_EQ(choice.connection, c.connection);
  EXPECT_EQ(choice.source, c.source);
  // A refused text is reported in `problem` while `connection` still carries it: "rodeostat"
  // without a device stays "rodeostat". Damage to the saved file goes to `warnings` instead, and
  // the choice falls through to the default.
  EXPECT_EQ(!choice.problem.empty(), c.problem) << choice.problem;
  EXPECT_EQ(!choice.warnings.empty(), c.warning);
}

INSTANTIATE_TEST_SUITE_P(Table, PrecedenceTest, ::testing::ValuesIn(kPrecedence));

TEST(SavedInstrument, ItsPlaceFollowsXdgConfigHomeElseHome) {
  EXPECT_EQ(SavedInstrumentPath("/x/cfg", "/home/a"), "/x/cfg/quellaris/instrument");
  EXPECT_EQ(SavedInstrumentPath("/x/cfg/", "/home/a"), "/x/cfg/quellaris/instrument");
  EXPECT_EQ(SavedInstrumentPath(nullptr, "/home/a"), "/home/a/.config/quellaris/instrument");
  EXPECT_EQ(SavedInstrumentPath("", "/home/a"), "/home/a/.config/quellaris/instrument");
  // A relative XDG_CONFIG_HOME would move with the current directory.
  EXPECT_EQ(SavedInstrumentPath("cfg", "/home/a"), "/home/a/.config/quellaris/instrument");
  // With neither variable there is no place to save. The result is an empty path, which
  // SaveInstrumentChoice refuses, as a later test checks.
  EXPECT_EQ(SavedInstrumentPath(nullptr, nullptr), "");
}

TEST(SavedInstrument, ASavedChoiceIsReadBackAndItsFolderIsMadePrivate) {
  TempDir dir;
  const std::string path = dir.path() + "/config/quellaris/instrument";
  // The result has two layers: the outer one says whether reading worked, the inner one whether a
  // choice was found. A missing file is a successful read of nothing.
  auto none = ReadSavedInstrument(path);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // Neither folder of the path exists yet, so saving has to make them. The blanks around the text
  // are dropped from both the returned value and the file, and the file gains a final newline.
  auto saved = SaveInstrumentChoice(path, "  rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00 ");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, "rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00");
  EXPECT_EQ(ReadText(path), "rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00\n");
  struct stat status {};
  ASSERT_EQ(::stat((dir.path() + "/config/quellaris").c_str(), &status), 0);
  // The mask leaves the permission bits without the file type; 0700 gives the owner full access
  // and nobody else any.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  auto read = ReadSavedInstrument(path);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "rodeostat:/dev/serial/by-id/usb-IO_Rodeo-if00");

  // Saved again: replaced whole, nothing left beside it.
  ASSERT_TRUE(SaveInstrumentChoice(path, "simulated"));
  EXPECT_EQ(ReadText(path), "simulated\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() + "/config/quellaris")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(SavedInstrument, ARefusedTextIsNeverWritten) {
  TempDir dir;
  const std::string path = dir.File("instrument");
  // A valid choice is saved first, so each refusal below can be shown to leave the old contents
  // whole. The text with a newline inside is refused although both of its lines would be accepted
  // alone.
  ASSERT_TRUE(SaveInstrumentChoice(path, "simulated"));
  for (const char* text : {"rodeostat:", "rodeostat:ttyACM0", "", "simulated\nrodeostat:/dev/ttyACM0", "pstat"}) {
    const auto refused = SaveInstrumentChoice(path, text);
    EXPECT_FALSE(refused) << text;
    EXPECT_EQ(ReadText(path), "simulated\n") << text;
  }
  EXPECT_FALSE(SaveInstrumentChoice("", "simulated"));
}

struct DamageCase {
  const char* name;
  std::string contents;
  const char* said;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// The binary row passes its length because a string built from the bare literal would end at the
// first zero byte and merely repeat the empty row.
const DamageCase kDamage[] = {
    {"empty", "", "no instrument"},
    {"two lines", "simulated\nsimulated\n", "more than one line"},
    {"unknown", "pstat:/dev/ttyACM0\n", "unknown instrument"},
    {"relative", "rodeostat:ttyACM0\n", "absolute path"},
    {"binary", std::string("\x00\x01\xff", 3), "control character"},
    {"huge", std::string(100000, 'a'), "longer than one line"},
};

class DamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageTest, ADamagedFileIsSaidAndPassedOver) {
  TempDir dir;
  const std::string path = dir.File("instrument");
  WriteText(path, std::string_view(GetParam().contents));
  const auto read = ReadSavedInstrument(path);
  ASSERT_FALSE(read);
  EXPECT_NE(read.error().find(path), std::string::npos) << read.error();
  EXPECT_NE(read.error().find(GetParam().said), std::string::npos) << read.error();
  // The same damage that made the direct read fail must become exactly one warning here, and the
  // choice must still come out as the default.
  const InstrumentChoice choice = ChooseInstrument(std::nullopt, nullptr, path);
  EXPECT_EQ(choice.connection, "simulated");
  ASSERT_EQ(choice.warnings.size(), 1u);
  EXPECT_NE(choice.warnings[0].find(GetParam().said), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, DamageTest, ::testing::ValuesIn(kDamage));

TEST(SavedInstrument, AFileOthersMayChangeIsNotTrusted) {
  TempDir dir;
  const std::string path = dir.File("instrument");
  ASSERT_TRUE(SaveInstrumentChoice(path, "rodeostat:/dev/ttyACM0"));
  // The contents stay valid, so the write permission for group and others is the one thing that
  // can bring the warning.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  const InstrumentChoice choice = ChooseInstrument(std::nullopt, nullptr, path);
  EXPECT_EQ(choice.connection, "simulated");
  ASSERT_EQ(choice.warnings.size(), 1u);
  EXPECT_NE(choice.warnings[0].find("may be written by others"), std::string::npos) << choice.warnings[0];
}

TEST(SavedInstrument, AFolderOrAPipeInItsPlaceIsAWarningNotAWait) {
  TempDir dir;
  const std::string folder = dir.File("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string pipe = dir.File("pipe");
  // Opening a pipe for reading normally blocks until a writer comes, and none ever does here. A
  // reader that waited would hang this test.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {folder, pipe}) {
    const InstrumentChoice choice = ChooseInstrument(std::nullopt, nullptr, path);
    EXPECT_EQ(choice.connection, "simulated");
    EXPECT_EQ(choice.warnings.size(), 1u) << path;
  }
}

}  // namespace
}  // namespace quellaris
