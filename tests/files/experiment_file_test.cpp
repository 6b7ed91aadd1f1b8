/*
 * Checks that an experiment written to disk comes back unchanged, and that damaged or oversized
 * input is refused with a reason. The layout tests compare encoded bytes with stored fixtures and
 * with offsets worked out by hand, so a change that reader and writer share is still noticed.
 * Sample and Measured build the input, which then goes through SaveExperiment and LoadExperiment
 * on disk or through EncodeExperiment and DecodeExperiment in memory. The save tests bring about
 * failures with a substitute free-space probe or a file size limit, then look at what is left in
 * the folder.
 */
#include "files/experiment_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Both values must be ones that Real48 can hold, because the results of FromValue are dereferenced
// unchecked.
DataPoint Sample(long double t, long double i) { return {*Real48::FromValue(t), *Real48::FromValue(i)}; }

// Samples lie 10 ms apart around 0.25 uA with a little noise. The generator starts from a fixed
// seed, so calls with the same count and seed in one build give the same samples.
PointCollection Measured(std::size_t n, std::uint64_t seed = 1) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> noise(0, 1e-8);
  PointCollection points;
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this function
  // has to return the collection.
  for (std::size_t k = 0; k < n; ++k) EXPECT_TRUE(points.Insert(Sample(k * 0.01L, 2.5e-7L + noise(rng))));
  return points;
}

TEST(ExperimentFile, AnEmptyExperimentIs761BytesAsLaidOut) {
  TempDir dir;
  const std::string path = dir.File("empty.qls");
  ASSERT_TRUE(SaveExperiment(path, PointCollection(), MethodRecord::Defaults()).ok());
  const auto bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 761u);
  EXPECT_EQ(bytes, ReadBytes(Fixture("empty.qls")));
  // Little-endian words: 01 00 is the count, 1 for the method item alone; E4 3E is the limit,
  // 0x3EE4 = 16100; 77 02 is the method's type number, 0x0277 = 631.
  const std::uint8_t head[] = {0x32, 0x00, 0x01, 0x00, 0xE4, 0x3E, 0x00, 0x00, 0x77, 0x02};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), bytes.begin()));
}

TEST(ExperimentFile, TwoSamplesAreLaidOutAsTheFixture) {
  auto fixture = LoadExperiment(Fixture("two_samples.qls"));
  ASSERT_TRUE(fixture.ok()) << fixture.error().Text();
  ASSERT_EQ(fixture->points.count(), 2u);
  // The expected time goes through Real48 too: 0.01 has no exact binary form, so the bare long
  // double would differ from the stored value.
  EXPECT_EQ(fixture->points[1].time.Value(), Real48::FromValue(0.01L)->Value());
  EXPECT_EQ(fixture->method.description[2].view(), "Ferrocyanide");
  const auto bytes = EncodeExperiment(fixture->points, fixture->method);
  ASSERT_EQ(bytes.size(), 789u);
  EXPECT_EQ(bytes, ReadBytes(Fixture("two_samples.qls")));
  // The type numbers show where the items start. The first follows the 8-byte header and each
  // sample takes 14 bytes, so the samples are at 8 and 22 and the method at 36; two samples give
  // 761 + 28 = 789 bytes.
  EXPECT_EQ(bytes[8] | bytes[9] << 8, 630);
  EXPECT_EQ(bytes[22] | bytes[23] << 8, 630);
  EXPECT_EQ(bytes[36] | bytes[37] << 8, 631);
}

TEST(ExperimentFile, SaveAndLoadGiveTheSameSamplesAndMethodBitForBit) {
  TempDir dir;
  const std::string path = dir.File("run.qls");
  const PointCollection points = Measured(16001);
  MethodRecord method = MethodRecord::Defaults();
  method.description[0].Set("22.12.2026");
  method.potentialText.Set("-250 mV");
  ASSERT_TRUE(SaveExperiment(path, points, method).ok());
  EXPECT_EQ(std::filesystem::file_size(path), 761u + 14u * 16001u);
  auto loaded = LoadExperiment(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().Text();
  EXPECT_EQ(loaded->points, points);
  // With the method item the file holds 16002 items, fewer than the stored limit of 16100, so the
  // limit comes back as it was.
  EXPECT_EQ(loaded->points.limit(), 16100);
  EXPECT_EQ(loaded->method, method);
}

TEST(ExperimentFile, LoadedCapacityIsTheLargerOfLimitAndCount) {
  PointCollection small(2, 0);
  ASSERT_TRUE(small.Insert(Sample(0, 0)));
  ASSERT_TRUE(small.Insert(Sample(1, 0)));
  EXPECT_FALSE(small.Insert(Sample(2, 0)));  // full, and no growth step
  auto bytes = EncodeExperiment(small, MethodRecord::Defaults());
  EXPECT_EQ(bytes[4], 2);
  auto decoded = DecodeExperiment(bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->points.limit(), 3);  // count 3 with the method item
  // The limit is read as a signed 16-bit number, so FF FF is -1 and the count of 3 wins again.
  bytes[4] = 0xFF;
  bytes[5] = 0xFF;  // limit -1
  decoded = DecodeExperiment(bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->points.limit(), 3);
}

TEST(PointCollection, GrowsByItsStepUpToTheLimitOf16380) {
  // One growth step from 16379 would give 16384; the limit stops at 16380 instead, which leaves
  // room for exactly one more sample.
  PointCollection points(16379, 5);
  for (int i = 0; i < 16380; ++i) ASSERT_TRUE(points.Insert(Sample(i, 0)));
  EXPECT_EQ(points.limit(), 16380);
  EXPECT_FALSE(points.Insert(Sample(0, 0)));
  EXPECT_EQ(PointCollection(20000, 0).limit(), 16380);
}

struct BadFile {
  const char* fixture;
  const char* reason;  // a part of the reason given
};
// GoogleTest finds this by argument-dependent lookup and names a failing case by its fixture.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.fixture; }

class RefusedFile : public ::testing::TestWithParam<BadFile> {};
TEST_P(RefusedFile, LoadsNothingAndSaysWhy) {
  auto loaded = LoadExperiment(Fixture(GetParam().fixture));
  ASSERT_FALSE(loaded.ok());
  EXPECT_NE(loaded.error().reason.find(GetParam().reason), std::string::npos) << loaded.error().reason;
  EXPECT_NE(loaded.error().Text().find(GetParam().fixture), std::string::npos);
}
const BadFile kBadFiles[] = {
    {"truncated.qls", "ends"},
    {"unknown_type.qls", "unknown object type number 632"},
    {"null_first.qls", "null object"},
    {"not_a_collection.qls", "not a collection"},
    {"empty_collection.qls", "empty"},
    {"count_too_large.qls", "16381 items"},
    {"last_not_method.qls", "last item"},
    {"method_in_middle.qls", "item 0 of 3 is a MethodItem"},
    {"missing.qls", "cannot be read"},
    {"ombr_long.cal", ""},
};
INSTANTIATE_TEST_SUITE_P(Fixtures, RefusedFile, ::testing::ValuesIn(kBadFiles));

TEST(ExperimentFile, EveryCutOfAValidFileIsRefused) {
  const auto bytes = ReadBytes(Fixture("two_samples.qls"));
  // The cuts run from no bytes at all to one byte short of the whole file, so they fall inside the
  // header, the samples and the method item.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeExperiment(std::span(bytes).first(n)).ok()) << "cut at " << n;
  }
  auto longer = bytes;
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(DecodeExperiment(longer).ok());  // what follows the collection is not read
}

TEST(SaveExperiment, TooLittleFreeSpaceWritesNothing) {
  TempDir dir;
  const std::string path = dir.File("run.qls");
  // The two probes sit on either side of the boundary: 754 free bytes are refused as a full disk,
  // 755 are enough.
  const FreeSpaceProbe almostFull = [](const std::string&) { return std::optional<std::uint64_t>(754); };
  auto saved = SaveExperiment(path, Measured(10), MethodRecord::Defaults(), almostFull);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().diskFull);
  EXPECT_NE(saved.error().Text().find("Cannot write. Full disk."), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(path));
  const FreeSpaceProbe justEnough = [](const std::string&) { return std::optional<std::uint64_t>(755); };
  EXPECT_TRUE(SaveExperiment(path, Measured(10), MethodRecord::Defaults(), justEnough).ok());
}

TEST(SaveExperiment, ADiskFillingUpPartWayKeepsTheOldFile) {
  TempDir dir;
  const std::string path = dir.File("run.qls");
  ASSERT_TRUE(SaveExperiment(path, Measured(3), MethodRecord::Defaults()).ok());
  const auto before = ReadBytes(path);
  // Declared outside the block so that the result outlives the size limit, which must end before
  // the checks below.
  Result<Done, WriteError> saved = Done{};
  {
    // 64 KiB is less than the 224775 bytes that 16001 samples need, so the write itself fails part
    // way, after the free-space check has passed.
    testing::FileSizeLimit limit(64 * 1024);
    saved = SaveExperiment(path, Measured(16001), MethodRecord::Defaults());
  }
  ASSERT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().diskFull);
  EXPECT_EQ(saved.error().io.number, 101);
  EXPECT_EQ(ReadBytes(path), before);
  // Only the old run.qls may remain; a second entry would be a partly written file left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A file holds the method and the samples in one collection of at most 16380 items: 16379 samples
// are saved and open again, one more is refused before anything is written.
TEST(SaveExperiment, KeepsAtMostWhatTheFileCanOpenAgain) {
  struct Case {
    std::size_t samples;
    bool saved;
  };
  for (const Case c : {Case{16379, true}, Case{16380, false}}) {
    // A new folder for each case, or the file saved by the first would make the check that nothing
    // was written fail in the second.
    TempDir dir;
    const std::string path = dir.File("run.qls");
    PointCollection points(PointCollection::kMaxCapacity, 0);
    for (std::size_t k = 0; k < c.samples; ++k) ASSERT_TRUE(points.Insert(Sample(k * 0.01L, 1e-7L)));
    const auto saved = SaveExperiment(path, points, MethodRecord::Defaults());
    EXPECT_EQ(saved.ok(), c.saved) << c.samples;
    if (c.saved) {
      const auto loaded = LoadExperiment(path);
      ASSERT_TRUE(loaded.ok()) << c.samples << ": " << loaded.error().Text();
      EXPECT_EQ(loaded->points.count(), c.samples);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
      // The EXPECT above does not end the test, and error() may only be asked of a save that
      // failed.
      if (saved.ok()) continue;
      EXPECT_FALSE(saved.error().diskFull);
      EXPECT_NE(saved.error().Text().find("more than 16379 samples"), std::string::npos) << saved.error().Text();
    }
  }
}

}  // namespace
}  // namespace quellaris
