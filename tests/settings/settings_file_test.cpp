/*
 * Runs LoadSettings and WriteSettings against real files in temporary directories. Loading
 * searches the directory for the settings file, decodes and repairs it, and hands out working
 * copies of the current method and the display settings; without a file it starts from the
 * defaults. Writing puts the working copies back into the record and saves it. The tests of failed
 * writes look at the error number and, where a file was there before, at whether it is still
 * intact and alone in its directory.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/file_size_limit.h"
#include "support/odd_files.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// The empty braces make the end iterator. Directories and links count too, but not what lies
// inside subdirectories; a leftover temporary file raises the count.
std::size_t EntriesIn(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(LoadSettings, WithoutAFileTakesTheDefaultsAndWritesNothing) {
  TempDir dir;
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->path.empty());
  EXPECT_EQ(loaded->settings, SettingsRecord::Defaults());
  // The working copies come from slot 0, the default current method, and from the stored display
  // settings.
  EXPECT_EQ(loaded->activeMethod.timeMaxText.view(), "100 s");
  EXPECT_EQ(loaded->activeMethod.potentialText.view(), "100 mV");
  EXPECT_EQ(loaded->display.electrodeCount, 2);
  EXPECT_EQ(loaded->display.graphStyle.markStyle, kMarkDots);
  EXPECT_EQ(loaded->display.graphStyle.curveColour, 0x000000FFu);
  EXPECT_EQ(loaded->settings.methodNames[0].view(), "Standard");
  EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

// A directory under the name is passed over, and the load succeeds with an empty path as if
// nothing were there.
TEST(LoadSettings, ADirectoryOfThatNameDoesNotCount) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("quellari.ini"));
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->path.empty());
}

TEST(Settings, ConfigWriteThenStartUpRestoresEverything) {
  TempDir dir;
  SettingsRecord settings = SettingsRecord::Defaults();
  // Current 1 is not above last 2, and the partition 7 set below lies within 2 to 255, so loading
  // has nothing to repair and the records can match.
  settings.lastMethod = 2;
  settings.currentMethod = 1;
  settings.methodNames[1].Set("Slow");
  settings.methodNames[2].Set("Fast");
  MethodRecord working = settings.methods[1];
  working.timeMaxText.Set("5 min");  // changed since the method was selected
  working.description[5].Set("comment");
  DisplaySettings display;
  display.electrodeCount = 3;
  display.graphStyle.axisPartition = 7;
  display.fileDirectory.Set("/home/lab/data");

  ASSERT_TRUE(WriteSettings(dir.path(), settings, working, display).ok());
  const auto bytes = ReadBytes(dir.File("quellari.ini"));
  ASSERT_EQ(bytes.size(), 7956u);
  // WriteSettings also updates the caller's record: the working method goes into the slot given by
  // currentMethod, here 1, and the display settings into storedDisplay.
  EXPECT_EQ(settings.methods[1], working);
  EXPECT_EQ(settings.storedDisplay, display);

  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->settings, settings);
  EXPECT_EQ(loaded->activeMethod, working);
  EXPECT_EQ(loaded->display, display);
  EXPECT_TRUE(loaded->repairs.empty());
  EXPECT_EQ(loaded->settings.Encode(), settings.Encode());
}

TEST(Settings, AFileReadsBackBitForBit) {
  TempDir dir;
  std::array<std::uint8_t, SettingsRecord::kSize> image;
  // Seven is odd, so each run of 256 bytes goes through all 256 values.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  // These four bytes would otherwise be repaired on loading and spoil the comparison. The pattern
  // gives 27 and 34 for the last and current method, both above 9, and 62, 69 for the partition,
  // which is 69 * 256 + 62 = 17726.
  image[7720] = 4;
  image[7721] = 2;
  image[7722 + 3] = 9;
  image[7722 + 4] = 0;
  WriteBytes(dir.File("quellari.ini"), image);
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->repairs.empty());
  SettingsRecord settings = loaded->settings;
  // The unchanged copies go back into slot 2 and the display block, so the write must give the
  // same bytes.
  ASSERT_TRUE(WriteSettings(dir.path(), settings, loaded->activeMethod, loaded->display).ok());
  const auto back = ReadBytes(dir.File("quellari.ini"));
  // With both ends given, a difference in length fails as well.
  EXPECT_TRUE(std::equal(back.begin(), back.end(), image.begin(), image.end()));
}

TEST(LoadSettings, FindsTheFileWhateverTheLetterCase) {
  TempDir dir;
  const auto image = SettingsRecord::Defaults().Encode();
  WriteBytes(dir.File("QUELLARI.INI"), image);
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->path, dir.File("QUELLARI.INI"));
  // Config write replaces that file rather than adding a second spelling.
  SettingsRecord s = loaded->settings;
  // WriteSettings gets the directory and not the loaded path, so it has to find the existing
  // spelling by itself.
  ASSERT_TRUE(WriteSettings(dir.path(), s, loaded->activeMethod, loaded->display).ok());
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(LoadSettings, AShortFileIsAnIoErrorAndNothingIsUsed) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("short.ini"), dir.File("quellari.ini"));
  auto loaded = LoadSettings(dir.path());
  ASSERT_FALSE(loaded.ok());
  // A file that ends too soon gives 100, while a write that fails part way gives 101.
  EXPECT_EQ(loaded.error().number, 100);
  EXPECT_NE(loaded.error().Text().find("quellari.ini"), std::string::npos);
}

TEST(LoadSettings, RepairsSelectionAndGridOutOfRange) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("out_of_range.ini"), dir.File("quellari.ini"));
  auto loaded = LoadSettings(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->settings.lastMethod, 9);
  EXPECT_EQ(loaded->settings.currentMethod, 9);
  EXPECT_EQ(loaded->display.graphStyle.axisPartition, 10);
  EXPECT_EQ(loaded->repairs.size(), 3u);
  // The working method must be picked after the repair: the stored index was above 9, and there
  // are just ten slots.
  EXPECT_EQ(loaded->activeMethod, loaded->settings.methods[9]);
}

// Replacing a file by rename needs write permission on the directory and not on the file, so the
// file's own mode has to be looked at for this refusal.
TEST(WriteSettings, AReadOnlyFileIsRefusedAndKept) {
  TempDir dir;
  const std::string path = dir.File("quellari.ini");
  WriteBytes(path, std::vector<std::uint8_t>(7956, 0x55));
  ::chmod(path.c_str(), 0444);
  SettingsRecord s = SettingsRecord::Defaults();
  auto written = WriteSettings(dir.path(), s, s.methods[0], s.storedDisplay);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 5);
  EXPECT_EQ(ReadBytes(path), std::vector<std::uint8_t>(7956, 0x55));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteSettings, AFailurePartWayKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string path = dir.File("quellari.ini");
  WriteBytes(path, std::vector<std::uint8_t>(7956, 0x55));
  SettingsRecord s = SettingsRecord::Defaults();
  // Declared outside the block to outlive the limit, and set to success so that the failure seen
  // below must come from the call.
  Result<Done, IoError> written = Done{};
  {
    // The image has 7956 bytes, so a limit of 4096 lets the write begin and then fail. The limit
    // ends with the block, before the checks.
    testing::FileSizeLimit limit(4096);
    written = WriteSettings(dir.path(), s, s.methods[0], s.storedDisplay);
  }
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 101);
  EXPECT_EQ(ReadBytes(path), std::vector<std::uint8_t>(7956, 0x55));
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteSettings, AMissingDirectoryIsAnIoError) {
  TempDir dir;
  SettingsRecord s = SettingsRecord::Defaults();
  auto written = WriteSettings(dir.File("gone"), s, s.methods[0], s.storedDisplay);
  ASSERT_FALSE(written.ok());
  // A missing directory is told apart from a refused file, which gives 5.
  EXPECT_EQ(written.error().number, 2);
}

TEST(WriteSettings, WritesThroughALinkAndRefusesAPipe) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("shared"));
  // The target is relative to the link's directory and does not exist yet, so the write has to
  // follow a dangling link and create lab.ini.
  ASSERT_TRUE(testing::MakeLink("shared/lab.ini", dir.File("quellari.ini")));
  SettingsRecord s = SettingsRecord::Defaults();
  ASSERT_TRUE(WriteSettings(dir.path(), s, s.methods[0], s.storedDisplay).ok());
  // A rename onto the link's own path would have put a plain file in its place.
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("quellari.ini")));
  EXPECT_EQ(ReadBytes(dir.File("shared/lab.ini")).size(), SettingsRecord::kSize);
  // One entry means that no temporary file stays beside the target either.
  EXPECT_EQ(EntriesIn(dir.File("shared")), 1u);

  TempDir other;
  // A plain open of a pipe for writing waits until a reader comes, so the file type has to be
  // checked before opening.
  ASSERT_TRUE(testing::MakeFifo(other.File("quellari.ini")));
  auto written = WriteSettings(other.path(), s, s.methods[0], s.storedDisplay);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 5);
  EXPECT_EQ(std::filesystem::status(other.File("quellari.ini")).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(EntriesIn(other.path()), 1u);
}

}  // namespace
}  // namespace quellaris
