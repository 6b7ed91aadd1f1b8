// `quellaris print` through the real program: the PDF's pixels and text as poppler reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "files/experiment_file.h"
#include "platform/text_codec.h"
#include "print/pdf_pages.h"
#include "print/printed_page.h"
#include "settings/settings_file.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quellaris {

namespace {

using testing::ChildOptions;
using testing::ChildProcess;
using testing::Fixture;
using testing::GreyPage;
using testing::TempDir;

// The default frame at 300 dpi from the page's corner.
constexpr CanvasRect kFrame{236, 118, 2126, 2953};
constexpr int kHeader = 354;
constexpr int kMiddle = 1535;

struct Outcome {
  int exitCode = -1;
  std::string err;
};

Outcome RunProgram(const TempDir& dir, const std::vector<std::string>& args) {
  ChildOptions options;
  options.stderrPath = dir.File("stderr.txt");
  ChildProcess child(QUELLARIS_BINARY, args, options);
  const auto status = child.WaitFor(std::chrono::minutes(2));
  Outcome outcome;
  if (status && status->exited()) outcome.exitCode = status->exitCode;
  outcome.err = testing::ReadWholeFile(options.stderrPath);
  return outcome;
}

std::vector<std::string> Print(const std::string& from, const std::string& to, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"print", from, to};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// An experiment whose curve runs straight from (0 s, -1 uA) to (100 s, 1 uA) in 101 samples: on
// the default page the diagonal of the graph band.
std::string WriteDiagonal(const TempDir& dir) {
  PointCollection points;
  for (int k = 0; k <= 100; ++k) {
    points.Insert({Real48::FromValueOrZero(k), Real48::FromValueOrZero((k - 50) * 0.02e-6L)});
  }
  const std::string path = dir.File("diagonal.qls");
  EXPECT_TRUE(SaveExperiment(path, points, MethodRecord::Defaults()).ok());
  return path;
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(directory)) names.push_back(e.path().filename().string());
  return names;
}

class PrintCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::HavePoppler()) GTEST_SKIP() << testing::kNoPoppler;
  }
  TempDir dir;
  TempDir work;  // where the pages are rasterised
};

TEST_F(PrintCommandTest, TheDefaultFrameLiesWhereTheLayoutPutsIt) {
  const std::string out = dir.File("page.pdf");
  const Outcome run = RunProgram(dir, Print(Fixture("two_samples.qls"), out));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const auto page = testing::RasterisePdf(out, 300, work.path());
  ASSERT_TRUE(page.has_value());
  // A4 at 300 dpi (pdftoppm gives one pixel more).
  EXPECT_NEAR(page->width, 2480, 1);
  EXPECT_NEAR(page->height, 3508, 1);
  const auto [L, T, R, B] = kFrame;
  EXPECT_TRUE(page->LineInColumn(L, T, B));
  EXPECT_TRUE(page->LineInColumn(R - 1, T, B));
  EXPECT_TRUE(page->LineInRow(T, L, R));
  EXPECT_TRUE(page->LineInRow(B - 1, L, R));
  EXPECT_TRUE(page->LineInRow(kHeader, L, R));
  EXPECT_TRUE(page->LineInRow(kMiddle, L, R));
  // The zero line of -1 .. 1 uA at 2953 - 709.
  EXPECT_TRUE(page->LineInRow(2244, L, R));
  // Nothing outside the frame, whose lines are 0.2 mm wide (3 pixels, the ticks with round ends).
  EXPECT_EQ(page->DarkInColumn(L - 3, 0, page->height), 0);
  EXPECT_EQ(page->DarkInColumn(R + 2, 0, page->height), 0);
  EXPECT_EQ(page->DarkInRow(T - 3, 0, page->width), 0);
  EXPECT_EQ(page->DarkInRow(B + 2, 0, page->width), 0);
  // The title in the middle of the header band; line n at 118 + Round(67.5 * (n + 5)) from 299 on,
  // 36 pixels high, ink only where the line has text (description lines 5, 7, 8 and 9 are empty).
  const auto inkIn = [&](int top, int bottom, int from, int to) {
    int n = 0;
    for (int y = top; y < bottom; ++y) n += page->DarkInRow(y, from, to);
    return n;
  };
  EXPECT_GT(inkIn(T + 100, kHeader - 100, 1181 - 120, 1181 + 120), 0);
  EXPECT_EQ(inkIn(T + 3, kHeader - 2, L + 3, 1181 - 160), 0);
  for (int n = 0; n < kPrintLines; ++n) {
    const int top = 118 + static_cast<int>(std::nearbyint(67.5 * (n + 5)));
    const bool empty = n == 6 || n == 8 || n == 9 || n == 10;
    EXPECT_EQ(inkIn(top, top + 36, 299, R - 3) > 0, !empty) << "line " << n;
    EXPECT_EQ(inkIn(top, top + 36, L + 3, 299 - 2), 0) << "line " << n;
  }
}

TEST_F(PrintCommandTest, TheTextHasTheTitleAndTheFifteenLines) {
  const std::string out = dir.File("page.pdf");
  const std::string from = Fixture("two_samples.qls");
  ASSERT_EQ(RunProgram(dir, Print(from, out)).exitCode, 0);
  const std::string text = testing::PdfText(out, work.path());
  EXPECT_NE(text.find("Quellaris"), std::string::npos) << text;
  auto loaded = LoadExperiment(from);
  ASSERT_TRUE(loaded.ok());
  PrintPageInput input;
  input.method = loaded->method;
  input.untitled = false;
  input.filePath = from;
  for (int n = 0; n < kPrintLines; ++n) {
    const std::string line = testing::OneBlank(Windows1252ToUtf8(PrintLineText(input, n)));
    EXPECT_NE(text.find(line), std::string::npos) << "line " << n << ": " << line << "\nin\n" << text;
  }
  for (const char* literal : {"File: two_samples.qls", "Operator: A. Volta", "Potential: 100 mV", "Period: 10.0 ms",
                              "X Axis: 0 .. 100 s", "Y Axis: -1 .. 1 uA", "\xC3\xBCmlaut \xE2\x82\xAC"}) {
    EXPECT_NE(text.find(literal), std::string::npos) << literal;
  }
  // The printed texts are in the stored face, Liberation Serif standing in for Times New Roman.
  ASSERT_TRUE(testing::RunTool("pdffonts", {out}, work.File("fonts.txt")));
  EXPECT_NE(testing::ReadWholeFile(work.File("fonts.txt")).find("LiberationSerif"), std::string::npos);
}

TEST_F(PrintCommandTest, SelectionPrintsTheCurveAloneWhereThePagePutsIt) {
  const std::string from = WriteDiagonal(dir);
  const std::string whole = dir.File("whole.pdf");
  const std::string curve = dir.File("curve.pdf");
  ASSERT_EQ(RunProgram(dir, Print(from, whole)).exitCode, 0);
  ASSERT_EQ(RunProgram(dir, Print(from, curve, {"--selection"})).exitCode, 0);
  const auto page = testing::RasterisePdf(curve, 300, work.path());
  ASSERT_TRUE(page.has_value());
  const auto [L, T, R, B] = kFrame;
  // No dark pixel beyond the graph band (+-1).
  int outside = 0;
  int inside = 0;
  for (int y = 0; y < page->height; ++y) {
    for (int x = 0; x < page->width; ++x) {
      if (!page->dark(x, y)) continue;
      const bool inBand = x >= L - 1 && x <= R && y >= kMiddle - 1 && y <= B;
      (inBand ? inside : outside) += 1;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 1000);
  // The curve at 50 s, 0 A: column 236 + 945, row 2953 - 709; the frame and the header line are gone.
  const auto nearCurve = [](const GreyPage& p) { return p.dark(1181, 2243) || p.dark(1181, 2244) || p.dark(1181, 2245); };
  EXPECT_TRUE(nearCurve(*page));
  EXPECT_EQ(page->DarkInRow(kHeader, L, R), 0);
  // The full page has the same curve, with its frame.
  const auto full = testing::RasterisePdf(whole, 300, work.path());
  ASSERT_TRUE(full.has_value());
  EXPECT_TRUE(nearCurve(*full));
  EXPECT_TRUE(full->LineInRow(kHeader, L, R));
}

TEST_F(PrintCommandTest, ResolutionAndSettingsPlaceTheFrame) {
  const std::string out = dir.File("page.pdf");
  // 150 dpi: px = 59.055; L = Round(118.11), T = Round(59.06), R = Round(1062.99), B = Round(1476.38).
  ASSERT_EQ(RunProgram(dir, Print(Fixture("two_samples.qls"), out, {"--resolution", "150"})).exitCode, 0);
  auto page = testing::RasterisePdf(out, 150, work.path());
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->LineInColumn(118, 59, 1476));
  EXPECT_TRUE(page->LineInColumn(1062, 59, 1476));
  EXPECT_TRUE(page->LineInRow(59, 118, 1063));
  EXPECT_TRUE(page->LineInRow(1475, 118, 1063));

  // A settings file's layout: 3 cm from the left, 10 cm wide, 4 cm from the top, 12 cm high.
  LoadedSettings settings = DefaultSettings();
  PageLayout& layout = settings.display.pageLayout;
  layout.marginLeft = Real48::FromValueOrZero(3);
  layout.frameWidth = Real48::FromValueOrZero(10);
  layout.marginTop = Real48::FromValueOrZero(4);
  layout.frameHeight = Real48::FromValueOrZero(12);
  ASSERT_TRUE(WriteSettings(dir.path(), settings.settings, settings.activeMethod, settings.display).ok());
  const std::string ini = dir.File(kSettingsFileName);
  ASSERT_EQ(RunProgram(dir, Print(Fixture("two_samples.qls"), out, {"--settings", ini})).exitCode, 0);
  page = testing::RasterisePdf(out, 300, work.path());
  ASSERT_TRUE(page.has_value());
  // px = 118.11: L = Round(354.33), R = Round(1535.43), T = Round(472.44), B = Round(1889.76).
  EXPECT_TRUE(page->LineInColumn(354, 472, 1890));
  EXPECT_TRUE(page->LineInColumn(1534, 472, 1890));
  EXPECT_TRUE(page->LineInRow(472, 354, 1535));
  EXPECT_TRUE(page->LineInRow(1889, 354, 1535));
  EXPECT_EQ(page->DarkInColumn(kFrame.left, 0, page->height), 0);
}

// Failures need no poppler: they write nothing to read.
class PrintCommandFailureTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(PrintCommandFailureTest, ABadExperimentExitsOneAndWritesNothing) {
  for (const std::string& from : {Fixture("truncated.qls"), Fixture("unknown_type.qls"), dir.File("missing.qls")}) {
    const std::string out = dir.File("out.pdf");
    const Outcome run = RunProgram(dir, Print(from, out));
    EXPECT_EQ(run.exitCode, 1) << from;
    EXPECT_NE(run.err.find(from), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << from;
  }
  // An old file stays as it was.
  const std::string old = dir.File("old.pdf");
  testing::WriteBytes(old, std::vector<std::uint8_t>{'o', 'l', 'd'});
  EXPECT_EQ(RunProgram(dir, Print(Fixture("truncated.qls"), old)).exitCode, 1);
  EXPECT_EQ(testing::ReadWholeFile(old), "old");
}

TEST_F(PrintCommandFailureTest, AnUnwritableOutputLeavesNoPartialFile) {
  // Into a folder that does not exist, and onto a folder.
  const Outcome missing = RunProgram(dir, Print(Fixture("two_samples.qls"), dir.File("no/such/out.pdf")));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("no/such/out.pdf"), std::string::npos) << missing.err;
  std::filesystem::create_directory(dir.File("folder.pdf"));
  EXPECT_EQ(RunProgram(dir, Print(Fixture("two_samples.qls"), dir.File("folder.pdf"))).exitCode, 1);
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder.pdf")));

  // A good write replaces an old file whole and leaves no temporary file beside it.
  const std::string out = dir.File("out.pdf");
  testing::WriteBytes(out, std::vector<std::uint8_t>(100000, 'x'));
  EXPECT_EQ(RunProgram(dir, Print(Fixture("two_samples.qls"), out)).exitCode, 0);
  const std::string written = testing::ReadWholeFile(out);
  EXPECT_EQ(written.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(written.find("xxxxxxxx"), std::string::npos);
  std::vector<std::string> names = Entries(dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.pdf", "out.pdf", "stderr.txt"}));
}

TEST_F(PrintCommandFailureTest, AWrongCommandLineExitsTwo) {
  const std::string qls = Fixture("two_samples.qls");
  const std::string out = dir.File("out.pdf");
  const std::vector<std::vector<std::string>> wrong = {
      {"print"},
      {"print", qls},
      {"print", qls, out, "extra"},
      {"print", qls, out, "--resolution"},
      {"print", qls, out, "--resolution", "abc"},
      {"print", qls, out, "--resolution", "5"},
      {"print", qls, out, "--resolution", "300dpi"},
      {"print", qls, out, "--settings"},
      {"print", qls, out, "--settings", "a", "--settings", "b"},
      {"print", qls, out, "--landscape"},
  };
  for (const auto& args : wrong) {
    const Outcome run = RunProgram(dir, args);
    EXPECT_EQ(run.exitCode, 2) << args.size() << " " << args.back();
    EXPECT_NE(run.err.find("quellaris"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // A settings file that cannot be read is bad input.
  EXPECT_EQ(RunProgram(dir, Print(qls, out, {"--settings", dir.File("none.ini")})).exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace

}  // namespace quellaris
