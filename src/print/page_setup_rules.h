// The rules of the page setup dialog PAGE_SETUP: what its boxes open with and what OK takes from them.
#pragma once

#include <cstddef>
#include <string>

#include "settings/display_settings.h"

namespace quellaris {

// OK reads at most 20 characters of each box, as its 21-byte buffer holds.
inline constexpr std::size_t kPageSetupFieldChars = 20;

// The four boxes 101..104 as texts: record bytes (Windows-1252), as shown or as typed.
struct PageSetupTexts {
  std::string frameWidth;
  std::string frameHeight;
  std::string marginLeft;
  std::string marginTop;

  friend bool operator==(const PageSetupTexts&, const PageSetupTexts&) = default;
};

// What the boxes open with: each value with one decimal and no padding ("16.0", "24.0", "2.0", "1.0").
PageSetupTexts PageSetupFieldsOf(const PageLayout& layout);

// OK: `edited` (with the font and colours chosen meanwhile) and the typed sizes. A width or
// height is taken only when it reads as a number of at least 1.0, else the old one stays; a
// margin takes any number, negative ones included, and 0 when its text is not a number. Nothing
// is refused, so OK never shows a message.
PageLayout AcceptPageSetup(const PageLayout& edited, const PageSetupTexts& typed);

}  // namespace quellaris
