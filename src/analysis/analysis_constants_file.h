// The cell constants the analyses were last given, in a small file of their own between sessions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "analysis/transient_analysis.h"
#include "platform/io_error.h"
#include "platform/result.h"

namespace quellaris {

// $XDG_CONFIG_HOME/quellaris/analysis.ini (else under ~/.config); empty when there is no place.
std::string AnalysisConstantsPath();

// "electrons=1\narea_cm2=0.070686\n..." : one key a line, a constant not given left out; the
// numbers are the shortest texts that read back to the same doubles, whatever the locale.
std::string AnalysisConstantsText(const CellConstants& cell);
// The constants of such a text; none when a line is not one of ours or a number does not read
// (a damaged file counts as no file: the constants start empty).
std::optional<CellConstants> ParseAnalysisConstants(std::string_view text);

// The constants in `path`; none when there is no file or it does not read.
std::optional<CellConstants> ReadAnalysisConstants(const std::string& path);
// Written beside and renamed over `path`, its folder made (private) when missing.
Result<Done, std::string> WriteAnalysisConstants(const std::string& path, const CellConstants& cell);

// A number as a user types it into a field: "0.070686", "1e-3", blanks around allowed; the decimal
// point is always a point. Empty text: not given. The error names what is wrong.
Result<std::optional<double>, std::string> ParseFieldNumber(std::string_view text);
// The shortest text that reads back to the same number, for a field.
std::string FieldNumberText(double value);

}  // namespace quellaris
