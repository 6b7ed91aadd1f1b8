/*
 * Lays command-line texts over a method's stored fields, and reads the plain numbers and time
 * bounds typed there. For an axis, PutTypedAxis writes the fields before parsing them, so after a
 * pair that does not parse ShownRefusedAxis finds the typed maximum in its field and can explain
 * it. Time bounds try TypedNumber first and the form with a unit second.
 */
#include "cli/typed_texts.h"

#include <charconv>
#include <cmath>

#include "platform/text_codec.h"
#include "settings/real48.h"

namespace quellaris {

bool PutTypedText(QuantityText& field, const std::optional<std::string>& typed) {
  if (!typed) return true;
  const std::string bytes = QuantityTextFromTyped(*typed);
  if (bytes.size() > QuantityText::kCapacity) return false;
  field.Set(bytes);
  return true;
}

std::string ShownText(const std::optional<std::string>& typed, const QuantityText& field) {
  return typed ? *typed : Windows1252ToUtf8(field.view());
}

std::optional<AxisRange> PutTypedAxis(const TypedAxisTexts& texts, AxisParser parse) {
  // The minimum is stored before the maximum is tried, so a maximum that is too long leaves the
  // new minimum in its field.
  if (!PutTypedText(texts.minField, texts.minTyped) || !PutTypedText(texts.maxField, texts.maxTyped)) {
    return std::nullopt;
  }
  return parse(texts.minField.view(), texts.maxField.view());
}

std::string ShownAxis(const TypedAxisTexts& texts) {
  return ShownText(texts.minTyped, texts.minField) + " .. " + ShownText(texts.maxTyped, texts.maxField);
}

std::string_view WithoutOuterBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  // For " 10 " `first` is 1 and the last non-blank is at 2, so the length is 2.
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::optional<double> TypedNumber(std::string_view text) {
  text = WithoutOuterBlanks(text);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so comparing `end` refuses "10x"; it
  // also accepts "inf" and "nan", which isfinite turns away.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> TypedWindowTime(std::string_view text) {
  std::optional<long double> seconds = TypedNumber(text);
  if (!seconds) seconds = ParseTime(text);
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  const auto stored = Real48::FromValue(*seconds);
  if (!stored) return std::nullopt;
  return static_cast<double>(stored->Value());
}

std::string MissingUnitHint(std::string_view text, std::string_view what, std::string_view unit) {
  std::string number;
  for (char c : text) {
    if (c != ' ') number += c;
  }
  // Blanks are dropped first, so "1 0" is judged, and shown in the hint, as 10.
  if (!ParseNumber(number)) return {};
  return std::string(what) + " needs a unit, e.g. " + number + " " + std::string(unit);
}

std::string ShownRefusedAxis(const TypedAxisTexts& texts, std::string_view exampleUnit) {
  const std::string why = MissingUnitHint(texts.maxField.view(), "the maximum", exampleUnit);
  return ShownAxis(texts) + (why.empty() ? "" : ": " + why);
}

}  // namespace quellaris
