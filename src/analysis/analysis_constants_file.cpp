/*
 * Turns the optional cell constants into key=value lines and back, and keeps those lines in a
 * per-user file. One table pairs each key with its CellConstants member, so writing and parsing
 * work from the same list. Reading takes a bounded number of bytes, splits them into lines and
 * hands each value to the same number parser that serves typed fields. Reading reports every
 * failure as no constants, whereas writing passes a reason back.
 */
#include "analysis/analysis_constants_file.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/file_access.h"
#include "platform/private_directory.h"

namespace quellaris {

namespace {

// Far more than the five lines need: anything longer is not our file.
constexpr std::size_t kLongestFile = 4096;

// The member pointer lets one loop serve all constants. Changing a key makes files written with
// the old one unreadable as a whole, since an unknown key refuses the text.
struct ConstantKey {
  std::string_view key;
  std::optional<double> CellConstants::*field;
};
constexpr ConstantKey kKeys[] = {
    {"electrons", &CellConstants::electrons},
    {"area_cm2", &CellConstants::areaCm2},
    {"concentration_mol_per_l", &CellConstants::molPerL},
    {"radius_cm", &CellConstants::radiusCm},
    {"double_layer_charge_c", &CellConstants::doubleLayerC},
};

// The result is a view into the caller's text, and '\r' goes only at the end, so that CRLF lines
// read too.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string AnalysisConstantsPath() {
  return UserConfigPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"), "analysis.ini");
}

Result<std::optional<double>, std::string> ParseFieldNumber(std::string_view text) {
  text = Trimmed(text);
  if (text.empty()) return std::optional<double>();
  // from_chars takes a leading minus but no plus.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing text such as "1.5cm"; the finite check is needed because
  // from_chars reads "inf" and "nan".
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return Failure(std::string("not a number"));
  }
  return std::optional<double>(value);
}

std::string FieldNumberText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return ec == std::errc() ? std::string(text, end) : std::string();
}

std::string AnalysisConstantsText(const CellConstants& cell) {
  std::string out;
  for (const ConstantKey& k : kKeys) {
    // Tests whether the constant was given, not its value, so a given 0 is still written.
    if (const auto& value = cell.*(k.field)) out += std::string(k.key) + "=" + FieldNumberText(*value) + "\n";
  }
  return out;
}

std::optional<CellConstants> ParseAnalysisConstants(std::string_view text) {
  CellConstants cell;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = Trimmed(text.substr(0, end));
    // A last line without '\n' is taken whole, and the emptied text then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    const std::string_view key = Trimmed(line.substr(0, equals));
    const ConstantKey* known = nullptr;
    for (const ConstantKey& k : kKeys) {
      if (k.key == key) known = &k;
    }
    if (known == nullptr) return std::nullopt;
    auto value = ParseFieldNumber(line.substr(equals + 1));
    if (!value) return std::nullopt;
    // "area_cm2=" leaves the constant not given, and a repeated key keeps its last value.
    cell.*(known->field) = *value;
  }
  return cell;
}

std::optional<CellConstants> ReadAnalysisConstants(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // One byte over the limit is asked for so that an overlong file shows itself: 4096 bytes pass,
  // 4097 are refused.
  auto bytes = ReadFilePrefix(path, kLongestFile + 1);
  if (!bytes || bytes->size() > kLongestFile) return std::nullopt;
  return ParseAnalysisConstants(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<Done, std::string> WriteAnalysisConstants(const std::string& path, const CellConstants& cell) {
  if (path.empty()) return Failure(std::string("no place to keep the analysis constants: neither XDG_CONFIG_HOME nor HOME is set"));
  if (auto folder = MakePrivateDirectory(DirectoryOf(path), "the configuration folder", true); !folder) {
    return Failure(folder.error());
  }
  if (auto written = WriteFileAtomically(path, AnalysisConstantsText(cell)); !written) {
    return Failure("cannot keep the analysis constants (" + written.error().Text() + ")");
  }
  return Done{};
}

}  // namespace quellaris
