/*
 * Checks the conversion between Windows-1252 and UTF-8 in both directions, with a question mark
 * for what Windows-1252 cannot hold.
 */
#include "settings/text_codec.h"

#include <gtest/gtest.h>

namespace quellaris {
namespace {

TEST(TextCodec, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  // Zero is left out; the five bytes to which Windows-1252 assigns no character are included.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(TextCodec, ConvertsTheCharactersOfTheLab) {
  // The literals are split after \xB5, or the hex escape would take in the A as another digit.
  EXPECT_EQ(Windows1252ToUtf8("\x80 \xB5" "A \xFC"), "\u20AC \u00B5A \u00FC");
  EXPECT_EQ(Utf8ToWindows1252("\u20AC \u00B5A \u00FC"), "\x80 \xB5" "A \xFC");
  EXPECT_EQ(Utf8ToWindows1252("\u03A9 \xF0\x9F\x98\x80"), "? ?");  // outside the set
  EXPECT_EQ(Utf8ToWindows1252("a\xC3"), "a?");                     // cut short
}

}  // namespace
}  // namespace quellaris
