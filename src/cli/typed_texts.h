// Texts typed on the command line, put over a method's texts as a user types them in the dialogs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/method_record.h"
#include "settings/quantity.h"

namespace quellaris {

// The typed text (UTF-8) into a record field in the records' character set, a micro sign written
// "u" (QuantityTextFromTyped). False, the field
// unchanged, when it holds more than the field does: a text is refused rather than cut, so what
// is measured or drawn is what was asked for. Nothing typed keeps the field.
[[nodiscard]] bool PutTypedText(QuantityText& field, const std::optional<std::string>& typed);

// A text as the user sees it: as typed, else the record's.
std::string ShownText(const std::optional<std::string>& typed, const QuantityText& field);

// One axis's two limit texts: what was typed, and the method's fields it goes over.
struct TypedAxisTexts {
  const std::optional<std::string>& minTyped;
  const std::optional<std::string>& maxTyped;
  QuantityText& minField;
  QuantityText& maxField;
};

using AxisParser = std::optional<AxisRange> (*)(std::string_view, std::string_view);

// The typed texts over the fields, then the pair parsed as the axis dialog does on OK; empty when a
// typed text does not fit or the pair does not parse.
[[nodiscard]] std::optional<AxisRange> PutTypedAxis(const TypedAxisTexts& texts, AxisParser parse);

// "min .. max" as the user sees the pair.
std::string ShownAxis(const TypedAxisTexts& texts);

// A refused pair for the line beside its message: ShownAxis, then why when the maximum is a bare
// number ("0 .. 1: the maximum needs a unit, e.g. 1 s", with `exampleUnit` as the unit shown).
std::string ShownRefusedAxis(const TypedAxisTexts& texts, std::string_view exampleUnit);

// A plain number typed on the command line without the blanks a script may leave on either side
// (" 10", "10 "): both are taken, as the quantity texts ignore blanks anywhere.
std::string_view WithoutOuterBlanks(std::string_view text);

// A plain decimal or scientific number, the whole text (blanks around it aside), read the same in
// every locale; nothing for anything else, an infinity and a NaN included.
std::optional<double> TypedNumber(std::string_view text);

// A time bound of an analysis window: seconds as a plain number, or a time with its unit as the
// axes write it ("500 ms"); 0 or more. The samples' times are stored as Real48, so the bound is
// too: "--to 0.3" then ends on the sample stored at 0.3 s, which a double 0.3 could miss by its
// last bit. Nothing when the text is none of these.
std::optional<double> TypedWindowTime(std::string_view text);

// Why a typed quantity with no unit is refused, for the line beside the message: "the maximum needs
// a unit, e.g. 1 s" when `text` is a bare number (`what` names the text, `unit` is an example
// unit); empty when the text has some other fault.
std::string MissingUnitHint(std::string_view text, std::string_view what, std::string_view unit);

}  // namespace quellaris
