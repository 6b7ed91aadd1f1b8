#include "print/page_setup_rules.h"

#include "settings/format_fixed.h"
#include "settings/quantity.h"

namespace quellaris {

namespace {

std::string Shown(const Real48& value) { return FormatFixed(value.Value(), 0, 1); }

// A frame size: kept unless the text is a number of at least 1 cm.
Real48 FrameSize(const Real48& old, const std::string& text) {
  const auto value = ReadBoxNumber(text, kPageSetupFieldChars);
  if (!value || *value < 1.0L) return old;
  return Real48::FromValue(*value).value_or(old);
}

// A margin: any number, or 0 when the text is none.
Real48 Margin(const std::string& text) {
  const auto value = ReadBoxNumber(text, kPageSetupFieldChars);
  return value ? Real48::FromValueOrZero(*value) : Real48{};
}

}  // namespace

PageSetupTexts PageSetupFieldsOf(const PageLayout& layout) {
  return {Shown(layout.frameWidth), Shown(layout.frameHeight), Shown(layout.marginLeft), Shown(layout.marginTop)};
}

PageLayout AcceptPageSetup(const PageLayout& edited, const PageSetupTexts& typed) {
  PageLayout layout = edited;
  layout.frameWidth = FrameSize(edited.frameWidth, typed.frameWidth);
  layout.frameHeight = FrameSize(edited.frameHeight, typed.frameHeight);
  layout.marginLeft = Margin(typed.marginLeft);
  layout.marginTop = Margin(typed.marginTop);
  return layout;
}

}  // namespace quellaris
