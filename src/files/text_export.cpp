/*
 * Turns samples and their method into one text in memory, then writes it to disk in one step.
 * ExportText checks for room before it builds the text, so a refusal costs no formatting. Values
 * are scaled only while they are formatted, and the same axis supplies divisor, decimals and unit
 * name, which keeps the numbers in step with the column titles.
 */
#include "files/text_export.h"

#include "settings/format_fixed.h"

namespace quellaris {

namespace {

constexpr std::string_view kLineEnd = "\r\n";

void AppendLine(std::string& out, std::string_view prefix, std::string_view text) {
  out += prefix;
  out += text;
  out += kLineEnd;
}

}  // namespace

std::uint64_t TextExportSpaceNeeded(std::size_t samples) { return 19 * static_cast<std::uint64_t>(samples) + 1000; }

std::string BuildTextExport(std::span<const DataPoint> points, const MethodRecord& method, const AxisRange& timeAxis,
                            const AxisRange& currentAxis) {
  std::string out;
  // 7 for the time, 1 tab, 10 for the current and 2 for CR LF make 20 bytes a sample; a longer
  // text just makes the string grow.
  out.reserve(1000 + 20 * points.size());
  AppendLine(out, "", "Quellaris");
  AppendLine(out, "Date: ", method.description[kDescDate].view());
  AppendLine(out, "Time: ", method.description[kDescTime].view());
  AppendLine(out, "Name: ", method.description[kDescName].view());
  AppendLine(out, "Operator: ", method.description[kDescOperator].view());
  for (std::size_t i = 4; i < kDescriptionLines; ++i) AppendLine(out, "", method.description[i].view());
  AppendLine(out, "Potential: ", method.potentialText.view());
  out += "Period: ";
  // The record holds the period in seconds: 0.05 is written as 50.0 ms.
  AppendFixed(out, method.period.Value() * 1000, 0, 1);
  out += " ms";
  out += kLineEnd;
  out += kLineEnd;
  out += "Time\tCurrent";
  out += kLineEnd;
  out += "[" + timeAxis.unitName + "]\t[" + currentAxis.unitName + "]";
  out += kLineEnd;

  const long double timeFactor = DisplayFactor(timeAxis);
  const long double currentFactor = DisplayFactor(currentAxis);
  for (const DataPoint& p : points) {
    AppendFixed(out, p.time.Value() / timeFactor, 7, timeAxis.decimals);
    out += '\t';
    AppendFixed(out, p.current.Value() / currentFactor, 10, currentAxis.decimals);
    out += kLineEnd;
  }
  return out;
}

Result<Done, WriteError> ExportText(const std::string& path, std::span<const DataPoint> points,
                                    const MethodRecord& method, const AxisRange& timeAxis,
                                    const AxisRange& currentAxis, const FreeSpaceProbe& freeSpace) {
  // The error is passed on as it is, so the caller can still tell a full disk from a target that
  // cannot be written.
  if (auto room = CheckRoomFor(path, TextExportSpaceNeeded(points.size()), freeSpace); !room) return room;
  const std::string text = BuildTextExport(points, method, timeAxis, currentAxis);
  auto written = WriteFileAtomically(path, std::string_view(text));
  if (!written) return Failure{WriteError{false, written.error()}};
  return Done{};
}

}  // namespace quellaris
