/*
 * Converts between the UTF-8 of the command line and the Windows-1252 of the record fields, and
 * hands axis pairs to a parser only after both texts are in their fields.
 */
#include "cli/typed_texts.h"

#include "settings/text_codec.h"

namespace quellaris {

bool PutTypedText(QuantityText& field, const std::optional<std::string>& typed) {
  if (!typed) return true;
  const std::string bytes = Utf8ToWindows1252(*typed);
  // Measured after conversion, since capacity counts record bytes: "é" takes two in UTF-8 but one
  // here.
  if (bytes.size() > QuantityText::kCapacity) return false;
  field.Set(bytes);
  return true;
}

std::string ShownText(const std::optional<std::string>& typed, const QuantityText& field) {
  return typed ? *typed : Windows1252ToUtf8(field.view());
}

std::optional<AxisRange> PutTypedAxis(const TypedAxisTexts& texts, AxisParser parse) {
  if (!PutTypedText(texts.minField, texts.minTyped) || !PutTypedText(texts.maxField, texts.maxTyped)) {
    return std::nullopt;
  }
  return parse(texts.minField.view(), texts.maxField.view());
}

std::string ShownAxis(const TypedAxisTexts& texts) {
  return ShownText(texts.minTyped, texts.minField) + " .. " + ShownText(texts.maxTyped, texts.maxField);
}

}  // namespace quellaris
