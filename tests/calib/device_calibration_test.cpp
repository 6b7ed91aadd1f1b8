// A device's own calibration file: its name from the device's id, and its record kept whole.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "calib/device_calibration.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

// Checks where a device's calibration is kept and that a record survives being written and loaded.
// The path is built from a folder, a device kind and the device's id, and the writer and loader
// then work on that path alone. An absent file counts as an uncalibrated device, a truncated one
// as an error.
TEST(DeviceCalibration, TheDevicesIdNeverLeavesTheCalibrationFolder) {
  struct Case {
    const char* id;
    const char* name;
  };
  // Slashes, blanks and control characters become % and two hex digits, and so does a dot in first
  // place; later dots stay.
  const Case cases[] = {
      {"42", "rodeostat-42.cal"},
      {"lab-2_b.v3", "rodeostat-lab-2_b.v3.cal"},
      {"../../.bashrc", "rodeostat-%2E.%2F..%2F.bashrc.cal"},
      {"a/b", "rodeostat-a%2Fb.cal"},
      {"", "rodeostat-%.cal"},
      {"x y\n", "rodeostat-x%20y%0A.cal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DeviceCalibrationPath("/home/u/.config/quellaris", "rodeostat", c.id),
              std::string("/home/u/.config/quellaris/calibration/") + c.name)
        << c.id;
  }
}

TEST(DeviceCalibration, NoFileGivesTheDefaultsAndAWrittenRecordReadsBackWhole) {
  testing::TempDir dir;
  const std::string path = DeviceCalibrationPath(dir.path() + "/quellaris", "rodeostat", "7");
  auto none = LoadDeviceCalibration(path);
  ASSERT_TRUE(none.ok()) << none.error().Text();
  EXPECT_EQ(none->calibration, CalibrationRecord::Defaults());
  // An empty path tells the caller that the defaults did not come from a file.
  EXPECT_TRUE(none->path.empty());

  CalibrationRecord record = CalibrationRecord::Defaults();
  record.currentZero[1] = *Real48::FromValue(0.0125L);
  record.potentialGain[3] = *Real48::FromValue(1.01L);
  // Also creates the missing folders under the temporary one.
  ASSERT_TRUE(WriteDeviceCalibration(path, record).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/quellaris/calibration").c_str(), &st), 0);
  // The mask keeps the permission bits only; the folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(std::filesystem::file_size(path), CalibrationRecord::kSize);
  auto read = LoadDeviceCalibration(path);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(read->calibration, record);
  EXPECT_EQ(read->path, path);
}

TEST(DeviceCalibration, AShortFileIsAnErrorAndNothingOfItIsUsed) {
  testing::TempDir dir;
  const std::string path = dir.path() + "/short.cal";
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // load.
  std::ofstream(path) << "only a few bytes";
  auto read = LoadDeviceCalibration(path);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().number, 100);
}

}  // namespace
}  // namespace quellaris
