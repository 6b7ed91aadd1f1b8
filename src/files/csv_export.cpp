#include "files/csv_export.h"

#include <charconv>
#include <string_view>

#include "platform/text_codec.h"

namespace quellaris {

namespace {

// A text of the method as one comment line's value: UTF-8, no line break inside.
std::string CommentText(std::string_view bytes) {
  std::string text = Windows1252ToUtf8(bytes);
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

void AppendComment(std::string& out, std::string_view key, const std::string& value) {
  out += "# ";
  out += key;
  out += ": ";
  out += value;
  out += '\n';
}

}  // namespace

std::string ShortestScientific(double value) {
  // Scientific without a precision is the shortest form that reads back to the same double.
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific);
  return ec == std::errc() ? std::string(text, end) : std::string("nan");
}

std::string BuildCsvExport(std::span<const DataPoint> points, const MethodRecord& method) {
  std::string out;
  out.reserve(64 * points.size() + 512);
  out += "time_s,current_A\n";
  // The description's first four lines are the run's date, time, name and operator.
  static constexpr std::string_view kKeys[] = {"date", "time", "name", "operator"};
  for (std::size_t i = 0; i < kDescriptionLines; ++i) {
    const std::string_view line = method.description[i].view();
    if (line.empty()) continue;
    const std::string key = i < std::size(kKeys) ? std::string(kKeys[i]) : "description " + std::to_string(i + 1);
    AppendComment(out, key, CommentText(line));
  }
  AppendComment(out, "potential", CommentText(method.potentialText.view()));
  AppendComment(out, "period_s", ShortestScientific(static_cast<double>(method.period.Value())));
  AppendComment(out, "time_axis",
                CommentText(method.timeMinText.view()) + " .. " + CommentText(method.timeMaxText.view()));
  AppendComment(out, "current_axis",
                CommentText(method.currentMinText.view()) + " .. " + CommentText(method.currentMaxText.view()));
  for (const DataPoint& point : points) {
    // A Real48 has fewer mantissa bits than a double: its value is a double exactly.
    out += ShortestScientific(static_cast<double>(point.time.Value()));
    out += ',';
    out += ShortestScientific(static_cast<double>(point.current.Value()));
    out += '\n';
  }
  return out;
}

Result<Done, IoError> ExportCsv(const std::string& path, std::span<const DataPoint> points, const MethodRecord& method) {
  return WriteFileAtomically(path, std::string_view(BuildCsvExport(points, method)));
}

}  // namespace quellaris
