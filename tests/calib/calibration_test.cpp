/*
 * Checks the calibration record at three levels: its byte image, the corrections computed from it,
 * and its loading from and saving to a directory. The image is eight arrays of eight Real48
 * values, zeros and gains in turn, and the corrections pick one zero and one gain by range number.
 * File tests work in a temporary directory, so they can also count its entries and show that a
 * load creates nothing and a save leaves no extra file behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>

#include "calib/calibration_file.h"
#include "support/odd_files.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Dereferences the conversion's result, so v must be a value that a Real48 can hold.
Real48 R(long double v) { return *Real48::FromValue(v); }

TEST(CalibrationRecord, DefaultsAreZerosAndOnes) {
  const auto image = CalibrationRecord::Defaults().Encode();
  ASSERT_EQ(image.size(), 384u);
  for (std::size_t array = 0; array < 8; ++array) {
    for (std::size_t k = 0; k < 8; ++k) {
      // Eight values of six bytes make 48 bytes per array. Array 3, range 5 starts at 144 + 30 =
      // 174.
      const std::size_t at = 48 * array + 6 * k;
      const bool gain = array % 2 == 1;
      // A Real48 keeps its exponent in the first byte: 1.0 is 0x81 followed by five zero bytes,
      // and 0 is all zero bytes.
      EXPECT_EQ(image[at], gain ? 0x81 : 0x00) << "array " << array << " range " << k;
      for (std::size_t b = 1; b < 6; ++b) EXPECT_EQ(image[at + b], 0);
    }
  }
}

TEST(CalibrationRecord, FieldsLieAtTheirOffsetsAndAnyImageRoundTrips) {
  CalibrationRecord c = CalibrationRecord::Defaults();
  c.currentGain[5] = R(1.5);
  c.spareZero2[7] = R(-2);
  const auto image = c.Encode();
  // 1.5 has the exponent byte of 1.0, and its fraction of one half sets 0x40 in the last byte. For
  // -2 the exponent is one higher, 0x82, and the sign is the top bit of the last byte.
  EXPECT_EQ(image[144 + 30], 0x81);
  EXPECT_EQ(image[144 + 35], 0x40);
  EXPECT_EQ(image[288 + 42], 0x82);
  EXPECT_EQ(image[288 + 47], 0x80);

  // The fixed seed makes a failure repeatable. Arbitrary bytes have to come back unchanged, so
  // decoding and encoding may not normalise a value.
  std::mt19937_64 rng(6);
  std::array<std::uint8_t, CalibrationRecord::kSize> random;
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  EXPECT_EQ(CalibrationRecord::Decode(random).Encode(), random);
}

TEST(Corrections, DefaultsChangeNothing) {
  const CalibrationRecord c = CalibrationRecord::Defaults();
  for (unsigned range = 0; range < 8; ++range) {
    EXPECT_EQ(PotentialOutputValue(c, 0.1L, range), 0.1L);
    EXPECT_EQ(CalibratedCurrent(c, 0.25L, range, 1e-6L), 0.25L * 1e-6L);
  }
}

// The comparisons are exact, so the order of operations counts as well as the formula. For the
// potential, (0.1 - 0.004) * 1.002 is about 0.096192 V. The neighbouring ranges keep their
// defaults and show that the index is the right one.
TEST(Corrections, ApplyZeroThenFactorThenGain) {
  CalibrationRecord c = CalibrationRecord::Defaults();
  c.potentialZero[2] = R(0.004);
  c.potentialGain[2] = R(1.002);
  c.currentZero[3] = R(-0.0015);
  c.currentGain[3] = R(0.997);
  EXPECT_EQ(PotentialOutputValue(c, 0.1L, 2), (0.1L - R(0.004).Value()) * R(1.002).Value());
  EXPECT_EQ(PotentialOutputValue(c, 0.1L, 1), 0.1L);
  const long double v = 1.25L, f = 1e-7L;
  EXPECT_EQ(CalibratedCurrent(c, v, 3, f), ((v - R(-0.0015).Value()) * f) * R(0.997).Value());
  EXPECT_EQ(CalibratedCurrent(c, v, 4, f), v * f);
}

// The record covers ranges 0 to 7. Zeros of 1 throughout would make a wrongly applied correction
// visible; range 200 must give plain 0.5 * 2.
TEST(Corrections, RangeBeyondTheRecordIsLeftUncorrected) {
  CalibrationRecord c = CalibrationRecord::Defaults();
  for (auto& z : c.potentialZero) z = R(1);
  for (auto& z : c.currentZero) z = R(1);
  EXPECT_EQ(PotentialOutputValue(c, 0.5L, 8), 0.5L);
  EXPECT_EQ(CalibratedCurrent(c, 0.5L, 200, 2), 1.0L);
}

TEST(LoadCalibration, WithoutAFileTakesTheDefaultsAndWritesNothing) {
  TempDir dir;
  auto loaded = LoadCalibration(dir.path());
  ASSERT_TRUE(loaded.ok());
  // An empty path tells the caller that the defaults did not come from a file.
  EXPECT_TRUE(loaded->path.empty());
  EXPECT_EQ(loaded->calibration, CalibrationRecord::Defaults());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The file is found under its upper-case name, and saving goes back to that name instead of adding
// a lower-case one. The saved file shrinks to the 384 bytes of the record.
TEST(CalibrationFile, ALongerFileLoadsItsFirst384BytesAndSavesThemExactly) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("ombr_long.cal"), dir.File("OMBR.CAL"));
  const auto original = ReadBytes(dir.File("OMBR.CAL"));
  auto loaded = LoadCalibration(dir.path());
  ASSERT_TRUE(loaded.ok());
  // The fixture holds (k + 1) / 1000 in zero arrays and k + 2 in gain arrays.
  EXPECT_EQ(loaded->calibration.potentialZero[0], R(0.001L));
  EXPECT_EQ(loaded->calibration.currentGain[3].Value(), 5.0L);
  EXPECT_EQ(loaded->calibration.spareGain2[7].Value(), 9.0L);
  ASSERT_TRUE(WriteCalibrationFile(dir.path(), loaded->calibration).ok());
  const auto saved = ReadBytes(dir.File("OMBR.CAL"));
  ASSERT_EQ(saved.size(), 384u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), original.begin()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(LoadCalibration, AShortFileIsAnIoError) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("ombr_short.cal"), dir.File("ombr.cal"));
  auto loaded = LoadCalibration(dir.path());
  // A file too short for the record is refused whole; the missing values are not filled up with
  // defaults.
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().number, 100);
}

TEST(LoadCalibration, AReadOnlyFileIsAppliedButCannotBeSaved) {
  TempDir dir;
  std::filesystem::copy_file(Fixture("ombr_long.cal"), dir.File("ombr.cal"));
  ::chmod(dir.File("ombr.cal").c_str(), 0444);
  auto loaded = LoadCalibration(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_FALSE(loaded->writable);
  EXPECT_NE(loaded->calibration, CalibrationRecord::Defaults());
  // The directory is still writable, so replacing the file by a rename would get round its
  // read-only mode. The save must fail instead.
  auto written = WriteCalibrationFile(dir.path(), CalibrationRecord::Defaults());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 5);
}

TEST(WriteCalibrationFile, WritesThroughALinkAndRefusesAPipe) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("instrument"));
  // The link is relative to its own directory and its target does not exist yet, so the save has
  // to create the target and leave the link a link.
  ASSERT_TRUE(testing::MakeLink("instrument/ombr.cal", dir.File("ombr.cal")));
  ASSERT_TRUE(WriteCalibrationFile(dir.path(), CalibrationRecord::Defaults()).ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("ombr.cal")));
  EXPECT_EQ(ReadBytes(dir.File("instrument/ombr.cal")).size(), CalibrationRecord::kSize);
  auto loaded = LoadCalibration(dir.path());
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->writable);

  TempDir other;
  // Opening a pipe for writing can block until a reader appears. The save has to return an error
  // and leave the pipe in place, not swap it for a regular file.
  ASSERT_TRUE(testing::MakeFifo(other.File("ombr.cal")));
  auto written = WriteCalibrationFile(other.path(), CalibrationRecord::Defaults());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().number, 5);
  EXPECT_EQ(std::filesystem::status(other.File("ombr.cal")).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(other.path()), {}), 1);
}

}  // namespace
}  // namespace quellaris
