/*
 * Checks the text form of an experiment twice: as a string built in memory, and as a file written
 * under a free-space limit. The string tests fill a method record, parse its axis texts into two
 * ranges and compare the resulting lines, so the record must be edited before the axes are derived
 * from it. The file tests replace the disk query with a probe that returns a fixed number of
 * bytes. The parameterised tests at the end run saving and exporting through one function type, so
 * that both are held to the same behaviour.
 */
#include "files/text_export.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "support/odd_files.h"
#include "support/parsed_into.h"
#include "support/temp_dir.h"

namespace quellaris {

using testing::Into;
namespace {

using testing::Fixture;
using testing::TempDir;

DataPoint Sample(long double t, long double i) { return {*Real48::FromValue(t), *Real48::FromValue(i)}; }

// Splits on CR LF and drops the separators. A tail without CR LF fails the running test and is
// left out of the result, so a wrong line count may follow from it; empty text gives no lines.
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
// The axes come from the texts in the record at the time of the call: a later change to
// timeMaxText or currentMaxText does not reach them.
Axes DefaultAxes(const MethodRecord& m) {
  Axes a;
  EXPECT_TRUE(Into(a.time, ParseTimeAxis(m.timeMinText.view(), m.timeMaxText.view())));
  EXPECT_TRUE(Into(a.current, ParseCurrentAxis(m.currentMinText.view(), m.currentMaxText.view())));
  return a;
}

TEST(TextExport, AnEmptyExperimentGivesSixteenLines) {
  MethodRecord m = MethodRecord::Defaults();
  const Axes axes = DefaultAxes(m);
  const auto lines = Lines(BuildTextExport({}, m, axes.time, axes.current));
  // Five labelled lines, six empty ones, two for potential and period, a blank and two for the
  // column heads make 16. Samples start at index 16.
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
  // Times are in seconds and currents in amperes. With axes in min and mA, 90 s becomes 90 / 60 =
  // 1.500, and 2e-6 A becomes 0.002.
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
  // Both expected values fit 1000 bytes plus 19 for a sample: 1000 + 2 * 19 = 1038.
  EXPECT_EQ(TextExportSpaceNeeded(2), 1038u);
  EXPECT_EQ(TextExportSpaceNeeded(300000000), 5700001000u);  // no 32-bit overflow
  const FreeSpaceProbe tight = [](const std::string&) { return std::optional<std::uint64_t>(1037); };
  auto written = ExportText(path, points, m, axes.time, axes.current, tight);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().diskFull);
  EXPECT_FALSE(std::filesystem::exists(path));
  // Exactly the needed amount is enough; one byte less, 1037, was refused above.
  const FreeSpaceProbe enough = [](const std::string&) { return std::optional<std::uint64_t>(1038); };
  ASSERT_TRUE(ExportText(path, points, m, axes.time, axes.current, enough).ok());
  EXPECT_EQ(testing::ReadBytes(path).size(), BuildTextExport(points, m, axes.time, axes.current).size());
}

// Both writers of an experiment ask the free space only of a target they may write, and of the
// folder it really lies in: a full disk is never the reason given for a pipe or a read-only file.
using Writer = std::function<Result<Done, WriteError>(const std::string& path, const FreeSpaceProbe& probe)>;
struct WriterCase {
  const char* name;
  Writer write;
};
void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

const WriterCase kWriters[] = {
    {"save", [](const std::string& path, const FreeSpaceProbe& probe) {
       return SaveExperiment(path, PointCollection(), MethodRecord::Defaults(), probe);
     }},
    {"export", [](const std::string& path, const FreeSpaceProbe& probe) {
       const MethodRecord m = MethodRecord::Defaults();
       const Axes axes = DefaultAxes(m);
       return ExportText(path, {}, m, axes.time, axes.current, probe);
     }},
};

class ExperimentWriter : public ::testing::TestWithParam<WriterCase> {};

TEST_P(ExperimentWriter, GivesTheRealReasonBeforeAskingForSpace) {
  TempDir dir;
  ASSERT_TRUE(testing::MakeFifo(dir.File("pipe")));
  testing::WriteBytes(dir.File("locked"), std::vector<std::uint8_t>{1, 2, 3});
  ::chmod(dir.File("locked").c_str(), 0444);
  // With no space at all, a writer that asked before looking at the target would report a full
  // disk here.
  const FreeSpaceProbe noSpace = [](const std::string&) { return std::optional<std::uint64_t>(0); };
  for (const char* name : {"pipe", "locked"}) {
    auto written = GetParam().write(dir.File(name), noSpace);
    ASSERT_FALSE(written.ok()) << name;
    EXPECT_FALSE(written.error().diskFull) << name << ": " << written.error().Text();
    EXPECT_EQ(written.error().io.number, 5) << name;
  }
  // The pipe must still be a pipe: a writer that renamed a new file over its target would leave a
  // regular file here.
  EXPECT_EQ(std::filesystem::status(dir.File("pipe")).type(), std::filesystem::file_type::fifo);
  EXPECT_EQ(testing::ReadBytes(dir.File("locked")), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_P(ExperimentWriter, AsksForTheSpaceWhereALinkLeads) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("data"));
  // The link text is relative to the folder of the link, and data/real does not exist yet. The
  // writer has to resolve it to know the folder to ask about.
  ASSERT_TRUE(testing::MakeLink("data/real", dir.File("out")));
  std::vector<std::string> asked;
  const FreeSpaceProbe probe = [&](const std::string& folder) {
    asked.push_back(folder);
    return std::optional<std::uint64_t>(1u << 20);
  };
  ASSERT_TRUE(GetParam().write(dir.File("out"), probe).ok());
  // One entry: the probe is called once, with the folder of the link's target and not that of the
  // link.
  EXPECT_EQ(asked, std::vector<std::string>{dir.File("data")});
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("out")));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("data/real")));
}
INSTANTIATE_TEST_SUITE_P(Both, ExperimentWriter, ::testing::ValuesIn(kWriters));

}  // namespace
}  // namespace quellaris
