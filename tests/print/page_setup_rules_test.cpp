// The page setup's rules: what the boxes open with and what OK takes from the typed sizes.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "print/page_setup_rules.h"

namespace quellaris {
namespace {

// A layout with sizes unlike the defaults and a font and colours that OK must carry through.
PageLayout Edited() {
  PageLayout layout;
  layout.frameWidth = *Real48::FromValue(15.5L);
  layout.frameHeight = *Real48::FromValue(20.0L);
  layout.marginLeft = *Real48::FromValue(3.0L);
  layout.marginTop = *Real48::FromValue(-0.5L);
  layout.printFont.faceName.Set("DejaVu Sans");
  layout.printFont.weight = 700;
  layout.printTextColour = 0x000000FF;
  layout.printLineColour = 0x00FF0000;
  return layout;
}

TEST(PageSetupRules, TheBoxesOpenWithOneDecimal) {
  EXPECT_EQ(PageSetupFieldsOf(PageLayout{}), (PageSetupTexts{"16.0", "24.0", "2.0", "1.0"}));
  EXPECT_EQ(PageSetupFieldsOf(Edited()), (PageSetupTexts{"15.5", "20.0", "3.0", "-0.5"}));
}

// One box's text and what OK makes of it: for a frame size (kept unless a number of at least 1)
// and for a margin (any number, else 0). No value: the old one stays.
struct SizeCase {
  const char* text;
  std::optional<long double> frame;
  long double margin;
};
void PrintTo(const SizeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

const SizeCase kSizes[] = {
    {"1", 1.0L, 1.0L},
    {"18.5", 18.5L, 18.5L},
    {"   18.5", 18.5L, 18.5L},  // leading blanks are skipped
    {"1e1", 10.0L, 10.0L},
    {"0.5", std::nullopt, 0.5L},
    {"0.99", std::nullopt, 0.99L},
    {"0", std::nullopt, 0.0L},
    {"-3", std::nullopt, -3.0L},
    {"16 cm", std::nullopt, 0.0L},  // a unit makes it no number
    {"", std::nullopt, 0.0L},
    {"   ", std::nullopt, 0.0L},
    {"abc", std::nullopt, 0.0L},
    {"2,5", std::nullopt, 0.0L},
    {"18.5 ", std::nullopt, 0.0L},
    {"1e39", std::nullopt, 0.0L},  // more than a Real48 holds
    // Only the first 20 characters are read: the tail after them is never seen.
    {"12345678901234567890x", 12345678901234567890.0L, 12345678901234567890.0L},
    {"                   5x", 5.0L, 5.0L},
    {"                    5", std::nullopt, 0.0L},
};

class PageSetupSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PageSetupSizeTest, WidthAndHeightKeepOrTakeMarginsTakeOrZero) {
  const SizeCase& c = GetParam();
  const PageLayout before = Edited();
  const PageLayout after = AcceptPageSetup(before, {c.text, c.text, c.text, c.text});
  const auto expected = [](long double v) { return *Real48::FromValue(v); };
  EXPECT_EQ(after.frameWidth, c.frame ? expected(*c.frame) : before.frameWidth);
  EXPECT_EQ(after.frameHeight, c.frame ? expected(*c.frame) : before.frameHeight);
  EXPECT_EQ(after.marginLeft, expected(c.margin));
  EXPECT_EQ(after.marginTop, expected(c.margin));
  // The font and colours chosen in the dialog go through OK untouched.
  EXPECT_EQ(after.printFont, before.printFont);
  EXPECT_EQ(after.printTextColour, before.printTextColour);
  EXPECT_EQ(after.printLineColour, before.printLineColour);
}

INSTANTIATE_TEST_SUITE_P(Texts, PageSetupSizeTest, ::testing::ValuesIn(kSizes));

TEST(PageSetupRules, EachBoxGoesToItsOwnField) {
  const PageLayout after = AcceptPageSetup(PageLayout{}, {"17", "25", "1.5", "0.25"});
  EXPECT_EQ(after.frameWidth, *Real48::FromValue(17.0L));
  EXPECT_EQ(after.frameHeight, *Real48::FromValue(25.0L));
  EXPECT_EQ(after.marginLeft, *Real48::FromValue(1.5L));
  EXPECT_EQ(after.marginTop, *Real48::FromValue(0.25L));
  // What the boxes showed, taken back unchanged, changes nothing.
  const PageLayout edited = Edited();
  EXPECT_EQ(AcceptPageSetup(edited, PageSetupFieldsOf(edited)), edited);
}

}  // namespace
}  // namespace quellaris
