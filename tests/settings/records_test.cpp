/*
 * Pins the 7956-byte settings image by absolute offsets, so that a moved or resized field fails
 * even where encoder and decoder agree with each other. Ten method slots of 751 bytes come first,
 * then ten names of 21 bytes at 7510, the last and current method at 7720 and 7721, and 234 bytes
 * of display settings at 7722. Random images check that decoding and encoding keep the bytes, and
 * a table checks RepairSettings, the separate step that brings values into range.
 */
#include <gtest/gtest.h>

#include <random>

#include "settings/settings_record.h"

namespace quellaris {
namespace {

// The C++ standard lays down the output of mt19937_64, so a seed named in a failure gives the same
// image on another platform.
template <std::size_t N>
std::array<std::uint8_t, N> RandomImage(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::array<std::uint8_t, N> image;
  for (auto& b : image) b = static_cast<std::uint8_t>(rng());
  return image;
}

// Reads up to the first zero byte, so the field must be terminated; otherwise the text would run
// on into the next field.
std::string TextAt(const std::array<std::uint8_t, SettingsRecord::kSize>& image, std::size_t at) {
  return std::string(reinterpret_cast<const char*>(image.data() + at));
}

TEST(SettingsRecord, DefaultsLieAtTheirOffsets) {
  const auto image = SettingsRecord::Defaults().Encode();
  ASSERT_EQ(image.size(), 7956u);
  for (std::size_t slot = 0; slot < 10; ++slot) {
    // Within a slot, five texts of 21 bytes fill 0 to 104, the six-byte period 105 to 110, and
    // zeros the rest: 111 + 640 = 751.
    const std::size_t m = 751 * slot;
    EXPECT_EQ(TextAt(image, m + 0), "0");
    EXPECT_EQ(TextAt(image, m + 21), "100 s");
    EXPECT_EQ(TextAt(image, m + 42), "-1");
    EXPECT_EQ(TextAt(image, m + 63), "1 uA");
    EXPECT_EQ(TextAt(image, m + 84), "100 mV");
    const std::array<std::uint8_t, 6> period = {0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23};
    EXPECT_TRUE(std::equal(period.begin(), period.end(), image.begin() + m + 105));
    EXPECT_TRUE(std::all_of(image.begin() + m + 111, image.begin() + m + 751, [](auto b) { return b == 0; }));
  }
  EXPECT_EQ(TextAt(image, 7510), "Standard");
  EXPECT_TRUE(std::all_of(image.begin() + 7531, image.begin() + 7720, [](auto b) { return b == 0; }));
  EXPECT_EQ(image[7720], 0);
  EXPECT_EQ(image[7721], 0);

  const std::size_t d = 7722;
  // Multi-byte values lie low byte first: the 10, 0 at d + 3 is the axis partition 10. The head
  // ends at d + 17, where sixteen four-byte colours run on to d + 81.
  const std::uint8_t head[] = {2, 2, 0, 10, 0, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80, 0, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), image.begin() + d));
  for (std::size_t c = 0; c < 16; ++c) {
    const std::uint8_t white[] = {0xFF, 0xFF, 0xFF, 0};
    EXPECT_TRUE(std::equal(std::begin(white), std::end(white), image.begin() + d + 17 + 4 * c));
  }
  EXPECT_TRUE(std::all_of(image.begin() + d + 81, image.begin() + d + 149, [](auto b) { return b == 0; }));
  // Four Real48 values: 16, 24, 2 and 1. For the third, 0x82 is 129 + 1, so 2^1.
  const std::uint8_t sizes[] = {0x85, 0, 0, 0, 0, 0, 0x85, 0, 0, 0, 0, 0x40, 0x82, 0, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(std::begin(sizes), std::end(sizes), image.begin() + d + 149));
  const std::uint8_t font[] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 2, 0};
  EXPECT_TRUE(std::equal(std::begin(font), std::end(font), image.begin() + d + 173));
  EXPECT_EQ(TextAt(image, d + 173 + 18), "Times New Roman");
  EXPECT_TRUE(std::all_of(image.begin() + d + 223, image.begin() + d + 231, [](auto b) { return b == 0; }));
  EXPECT_EQ(image[d + 231], 2);
  EXPECT_EQ(image[d + 232], 0);
  EXPECT_EQ(image[d + 233], 0);
}

// Random bytes include numbers out of range and leftovers behind text terminators, so Decode must
// neither repair nor tidy what it reads.
TEST(SettingsRecord, AnyImageDecodesAndEncodesBitForBit) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    const auto image = RandomImage<SettingsRecord::kSize>(seed);
    EXPECT_EQ(SettingsRecord::Decode(image).Encode(), image) << "seed " << seed;
  }
}

// Random content shows up a block shifted by a byte, which the many zeros of the defaults could
// hide.
TEST(SettingsRecord, GraphStyleAndPageLayoutAreTheirBlocks) {
  const auto image = RandomImage<SettingsRecord::kSize>(99);
  const SettingsRecord s = SettingsRecord::Decode(image);
  std::array<std::uint8_t, GraphStyle::kSize> graph;
  s.storedDisplay.graphStyle.EncodeTo(graph);
  EXPECT_TRUE(std::equal(graph.begin(), graph.end(), image.begin() + 7722 + 1));
  std::array<std::uint8_t, PageLayout::kSize> page;
  s.storedDisplay.pageLayout.EncodeTo(page);
  EXPECT_TRUE(std::equal(page.begin(), page.end(), image.begin() + 7722 + 149));
}

TEST(FixedText, CutsToCapacityAndNeverReadsPastTheField) {
  FixedText<21> t;
  t.Set("an overly long method name");
  // Twenty characters are kept, as the last of the 21 bytes holds the terminator.
  EXPECT_EQ(t.view(), "an overly long metho");
  t.bytes().fill('x');  // no terminator, as a damaged file may hold
  EXPECT_EQ(t.view().size(), 21u);
  t.Set("ok");
  EXPECT_EQ(t.view(), "ok");
  // Index 2 is the terminator. A zero at 3, where an x stood before, shows that Set clears beyond
  // it, so that old text does not linger in the image.
  EXPECT_EQ(t.bytes()[3], 0);
}

// The inputs are int so that one row format can hold 256 and -4 and print as numbers; repairs is
// the number of fields expected to change.
struct RepairCase {
  int last, current, partition;
  int wantLast, wantCurrent, wantPartition;
  std::size_t repairs;
};
void PrintTo(const RepairCase& c, std::ostream* os) {
  *os << "last " << c.last << " current " << c.current << " partition " << c.partition;
}

class Repair : public ::testing::TestWithParam<RepairCase> {};
TEST_P(Repair, BringsStoredValuesIntoRange) {
  const auto& c = GetParam();
  SettingsRecord s = SettingsRecord::Defaults();
  s.lastMethod = static_cast<std::uint8_t>(c.last);
  s.currentMethod = static_cast<std::uint8_t>(c.current);
  s.storedDisplay.graphStyle.axisPartition = static_cast<std::int16_t>(c.partition);
  // RepairSettings changes s in place, so it must run before the checks below.
  EXPECT_EQ(RepairSettings(s).size(), c.repairs);
  EXPECT_EQ(s.lastMethod, c.wantLast);
  EXPECT_EQ(s.currentMethod, c.wantCurrent);
  EXPECT_EQ(s.storedDisplay.graphStyle.axisPartition, c.wantPartition);
}
// The last method is capped at 9, the current one at the repaired last method, and a partition
// outside 2 to 255 becomes 10. With 255 and 200, last must go to 9 first, or 200 would pass as
// lower than 255. With 2 and 5, current drops to 2, which is one repair.
const RepairCase kRepairs[] = {
    {0, 0, 10, 0, 0, 10, 0},    {9, 9, 2, 9, 9, 2, 0},      {3, 2, 255, 3, 2, 255, 0},
    {10, 0, 10, 9, 0, 10, 1},   {255, 200, 10, 9, 9, 10, 2}, {2, 5, 10, 2, 2, 10, 1},
    {0, 0, 1, 0, 0, 10, 1},     {0, 0, 256, 0, 0, 10, 1},   {0, 0, -4, 0, 0, 10, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, Repair, ::testing::ValuesIn(kRepairs));

}  // namespace
}  // namespace quellaris
