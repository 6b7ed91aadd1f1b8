// BufferDamage: what was drawn on, by bands of rows, held to the buffer.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/buffer_damage.h"

namespace quellaris {
namespace {

struct Rect {
  int left, top, right, bottom;
};

struct DamageCase {
  const char* name;
  std::vector<Rect> drawn;
  // The span of each of the buffer's bands (a 100 x 30 buffer has bands of rows 0-7, 8-15,
  // 16-23, 24-29); {0, 0} for a band not drawn on.
  std::vector<BufferDamage::Span> bands;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

const DamageCase kCases[] = {
    {"nothing", {}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {"one pixel", {{5, 9, 6, 10}}, {{0, 0}, {5, 6}, {0, 0}, {0, 0}}},
    {"the last row of a band only", {{5, 7, 9, 8}}, {{5, 9}, {0, 0}, {0, 0}, {0, 0}}},
    {"across three bands", {{40, 6, 42, 17}}, {{40, 42}, {40, 42}, {40, 42}, {0, 0}}},
    {"two in a band join", {{10, 1, 12, 2}, {70, 3, 80, 5}}, {{10, 80}, {0, 0}, {0, 0}, {0, 0}}},
    {"held to the buffer", {{-50, -20, 3, 2}, {95, 28, 400, 900}}, {{0, 3}, {0, 0}, {0, 0}, {95, 100}}},
    {"wholly outside", {{-9, 3, -1, 5}, {100, 3, 120, 5}, {10, 30, 20, 40}, {10, -8, 20, 0}},
     {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    {"empty", {{30, 3, 30, 9}, {30, 5, 40, 5}, {40, 3, 30, 9}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
};

class BufferDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(BufferDamageTest, HoldsTheColumnsDrawnOnInEachBand) {
  const DamageCase& c = GetParam();
  BufferDamage damage;
  damage.Reset(100, 30);
  EXPECT_TRUE(damage.all());
  damage.Clear();
  EXPECT_FALSE(damage.all());
  for (const Rect& r : c.drawn) damage.Add(r.left, r.top, r.right, r.bottom);
  ASSERT_EQ(damage.bands().size(), c.bands.size());
  for (std::size_t k = 0; k < c.bands.size(); ++k) {
    const BufferDamage::Span got = damage.bands()[k];
    const bool empty = got.right <= got.left;
    if (c.bands[k].right <= c.bands[k].left) {
      EXPECT_TRUE(empty) << "band " << k << ": " << got.left << ".." << got.right;
    } else {
      EXPECT_EQ(got.left, c.bands[k].left) << "band " << k;
      EXPECT_EQ(got.right, c.bands[k].right) << "band " << k;
    }
  }
  // Cleared, the buffer shows its picture again: nothing is left to put back.
  damage.Clear();
  for (const BufferDamage::Span& span : damage.bands()) EXPECT_LE(span.right, span.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, BufferDamageTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace quellaris
