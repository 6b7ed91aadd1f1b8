#include "files/text_export.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace quellaris {
namespace {

using testing::Fixture;
using testing::TempDir;

DataPoint Sample(long double t, long double i) { return {*Real48::FromValue(t), *Real48::FromValue(i)}; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string::npos) << "every line ends in CR LF";
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

struct Axes {
  AxisRange time, current;
};
Axes DefaultAxes(const MethodRecord& m) {
  Axes a;
  EXPECT_TRUE(ParseTimeAxis(m.timeMinText.view(), m.timeMaxText.view(), a.time));
  EXPECT_TRUE(ParseCurrentAxis(m.currentMinText.view(), m.currentMaxText.view(), a.current));
  return a;
}

TEST(TextExport, AnEmptyExperimentGivesSixteenLines) {
  MethodRecord m = MethodRecord::Defaults();
  const Axes axes = DefaultAxes(m);
  const auto lines = Lines(BuildTextExport({}, m, axes.time, axes.current));
  const std::vector<std::string> expected = {
      "Quellaris", "Date: ", "Time: ", "Name: ", "Operator: ", "", "", "", "", "", "",
      "Potential: 100 mV", "Period: 10.0 ms", "", "Time\tCurrent", "[s]\t[uA]"};
  EXPECT_EQ(lines, expected);
}

TEST(TextExport, SamplesAreWrittenInTheDisplayUnitsOfTheAxes) {
  auto experiment = LoadExperiment(Fixture("two_samples.qls"));
  ASSERT_TRUE(experiment.ok());
  MethodRecord& m = experiment->method;
  const Axes axes = DefaultAxes(m);
  const std::string text = BuildTextExport(experiment->points.points(), m, axes.time, axes.current);
  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[1], "Date: 22.12.2026");
  EXPECT_EQ(lines[2], "Time: 11:09:49");
  EXPECT_EQ(lines[3], "Name: Ferrocyanide");
  EXPECT_EQ(lines[4], "Operator: A. Volta");
  EXPECT_EQ(lines[5], "glassy carbon");
  EXPECT_EQ(lines[7], "\xFCmlaut \x80");  // the record's own bytes
  EXPECT_EQ(lines[16], "    0.0\t     0.250");
  EXPECT_EQ(lines[17], "    0.0\t    -0.500");  // 10 ms shows as 0.0 with one decimal
}

TEST(TextExport, FollowsTheAxisUnitNotTheStoredSamples) {
  MethodRecord m = MethodRecord::Defaults();
  m.period = *Real48::FromValue(0.0025L);
  m.timeMaxText.Set("2 min");
  m.currentMaxText.Set("1 mA");
  m.description[9].Set(std::string(63, 'x'));
  const Axes axes = DefaultAxes(m);
  const DataPoint points[] = {Sample(90, -1.5e-3L), Sample(120, 2e-6L)};
  const auto lines = Lines(BuildTextExport(points, m, axes.time, axes.current));
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[10], std::string(63, 'x'));
  EXPECT_EQ(lines[12], "Period: 2.5 ms");
  EXPECT_EQ(lines[15], "[min]\t[mA]");
  EXPECT_EQ(lines[16], "  1.500\t    -1.500");
  EXPECT_EQ(lines[17], "  2.000\t     0.002");
}

TEST(ExportText, TooLittleFreeSpaceCreatesNoFile) {
  TempDir dir;
  const std::string path = dir.File("out.txt");
  MethodRecord m = MethodRecord::Defaults();
  const Axes axes = DefaultAxes(m);
  const DataPoint points[] = {Sample(0, 0), Sample(1, 0)};
  EXPECT_EQ(TextExportSpaceNeeded(2), 1038u);
  EXPECT_EQ(TextExportSpaceNeeded(300000000), 5700001000u);  // no 32-bit overflow
  const FreeSpaceProbe tight = [](const std::string&) { return std::optional<std::uint64_t>(1037); };
  auto written = ExportText(path, points, m, axes.time, axes.current, tight);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().diskFull);
  EXPECT_FALSE(std::filesystem::exists(path));
  const FreeSpaceProbe enough = [](const std::string&) { return std::optional<std::uint64_t>(1038); };
  ASSERT_TRUE(ExportText(path, points, m, axes.time, axes.current, enough).ok());
  EXPECT_EQ(testing::ReadBytes(path).size(), BuildTextExport(points, m, axes.time, axes.current).size());
}

}  // namespace
}  // namespace quellaris
