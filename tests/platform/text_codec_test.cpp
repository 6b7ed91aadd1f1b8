#include "platform/text_codec.h"

#include <gtest/gtest.h>

namespace quellaris {
namespace {

TEST(TextCodec, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToWindows1252(Windows1252ToUtf8(all)), all);
}

TEST(TextCodec, ConvertsTheCharactersOfTheLab) {
  EXPECT_EQ(Windows1252ToUtf8("\x80 \xB5" "A \xFC"), "\u20AC \u00B5A \u00FC");
  EXPECT_EQ(Utf8ToWindows1252("\u20AC \u00B5A \u00FC"), "\x80 \xB5" "A \xFC");
  EXPECT_EQ(Utf8ToWindows1252("\u03A9 \xF0\x9F\x98\x80"), "? ?");  // outside the set
  EXPECT_EQ(Utf8ToWindows1252("a\xC3"), "a?");                     // cut short
}

// What a user is told will become "?": each such character once, in the order typed; characters of
// the set (the euro sign, umlauts, a typed "?") are not among them.
TEST(TextCodec, NamesTheCharactersThatBecomeQuestionMarks) {
  using List = std::vector<std::string>;
  EXPECT_EQ(CharactersOutsideWindows1252("Probe \u00fc \u20AC 5 ?"), List{});
  EXPECT_EQ(CharactersOutsideWindows1252("\u03A9 = 5 k\u03A9, \u2713 \xF0\x9F\x98\x80"),
            (List{"\u03A9", "\u2713", "\xF0\x9F\x98\x80"}));
  EXPECT_EQ(CharactersOutsideWindows1252("a\xC3"), List{});  // malformed: no character to name
  for (const std::string& c : CharactersOutsideWindows1252("\u03B1\u2264\u00B5")) EXPECT_EQ(Utf8ToWindows1252(c), "?");
}

}  // namespace
}  // namespace quellaris
