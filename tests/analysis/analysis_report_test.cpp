// An analysis as named values: the results each kind gives, their text lines and their JSON, which
// reads back to the same doubles.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "analysis/analysis_report.h"
#include "support/comma_locale.h"

namespace quellaris {
namespace {

// i = 2e-6 / sqrt(t) + 1e-7 A, every 10 ms for 10 s, with a small alternating ripple so the fit
// has uncertainties to report.
std::vector<DataPoint> Transient() {
  std::vector<DataPoint> points;
  // The end is included, so there are 1001 samples from 0 to 10 s. The first has no 1/sqrt(t)
  // term, since the equation has a pole at t = 0.
  for (int k = 0; k <= 1000; ++k) {
    const double t = k * 0.01;
    const double i = (t > 0 ? 2e-6 / std::sqrt(t) : 0.0) + 1e-7 + (k % 2 ? 1e-10 : -1e-10);
    points.push_back({Real48::FromValueOrZero(t), Real48::FromValueOrZero(i)});
  }
  return points;
}

// Electrons, area, concentration, radius and double-layer charge are all set, so a diffusion
// coefficient is never left out for want of a constant.
const CellConstants kCell{1.0, 0.07, 1e-3, 5e-4, 1e-9};

TEST(AnalysisReport, EveryKindNamesItsResultsInOrder) {
  struct Case {
    AnalysisKind kind;
    CellConstants cell;
    std::vector<std::string> names;
  };
  // The names depend on the constants given: Cottrell without them stops at the line's own
  // figures, and D joins, before r2, once they are there. Steady puts D last.
  const Case cases[] = {
      {AnalysisKind::Cottrell, {}, {"a", "b", "r2"}},
      {AnalysisKind::Cottrell, kCell, {"a", "b", "D", "r2"}},
      {AnalysisKind::Anson, kCell, {"m", "q", "D", "Gamma", "r2"}},
      {AnalysisKind::Charge, kCell, {"Q", "Q_total"}},
      {AnalysisKind::Steady, {}, {"i_ss", "sd", "drift"}},
      {AnalysisKind::Steady, kCell, {"i_ss", "sd", "drift", "D"}},
  };
  const auto points = Transient();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(AnalysisWord(c.kind)));
    // Without bounds an analysis takes its default window. For Cottrell that window has to leave
    // out the sample at t = 0, or the report would be refused.
    const auto report = Analyze(points, {c.kind, std::nullopt, std::nullopt, c.cell});
    ASSERT_TRUE(report) << report.error();
    std::vector<std::string> names;
    for (const ReportValue& v : report->results) names.push_back(v.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(ParseAnalysisWord(AnalysisWord(c.kind)), c.kind);
  }
  // The words are matched with their letter case: "cottrell" is the accepted spelling.
  EXPECT_EQ(ParseAnalysisWord("Cottrell"), std::nullopt);
}

TEST(AnalysisReport, TheChargeOfAWindowIsTheDifferenceOfItsEnds) {
  const auto points = Transient();
  const auto whole = Analyze(points, {AnalysisKind::Charge, std::nullopt, std::nullopt, {}});
  const auto part = Analyze(points, {AnalysisKind::Charge, 1.0, 4.0, {}});
  ASSERT_TRUE(whole && part);
  // Exact equality holds because a charge without bounds covers the whole run.
  EXPECT_EQ(whole->Find("Q")->value, whole->Find("Q_total")->value);
  EXPECT_EQ(whole->window.samples, points.size());
  // 2e-6 * 2 (sqrt(4) - sqrt(1)) + 1e-7 * 3, the ripple cancelling over whole pairs.
  EXPECT_NEAR(part->Find("Q")->value, 4e-6 + 3e-7, 1e-9);
  // Both bounds count: samples 100 to 400 at 10 ms make 301.
  EXPECT_EQ(part->window.samples, 301u);
  EXPECT_EQ(part->Find("Q_total")->value, whole->Find("Q_total")->value);
  EXPECT_FALSE(Analyze(points, {AnalysisKind::Charge, 4.0, 1.0, {}}));
  // Between 1 and 1.015 s lie just the samples at 1.00 and 1.01 s, too few even for a charge.
  EXPECT_FALSE(Analyze(points, {AnalysisKind::Charge, 1.0, 1.015, {}}));
}

TEST(AnalysisReport, RefusalsCarryTheAnalysisReason) {
  const auto points = Transient();
  // A bound given as 0 takes in the sample at t = 0, where t^-1/2 does not exist.
  const auto early = Analyze(points, {AnalysisKind::Cottrell, 0.0, 1.0, {}});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error(), "the window holds times that are not positive");
  const auto none = Analyze({}, {AnalysisKind::Steady, std::nullopt, std::nullopt, {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the experiment has no samples");
}

TEST(AnalysisReport, TextLinesGiveValueUnitAndHalfWidth) {
  AnalysisReport report;
  report.kind = AnalysisKind::Cottrell;
  // The third number is a zero-based index, so 200 is printed as sample 201.
  report.window = {2.0, 10.0, 200, 801};
  // The third number of a result, its standard error, does not appear in the text; the fourth is
  // the half-width, cut to two digits (2.0345e-10 gives 2.0e-10). A half-width of 0 is still
  // printed, while an empty one drops the whole ± part.
  report.results = {{"a", 2.000123456e-6, 1e-10, 2.0345e-10, "A s^1/2"},
                    {"D", 7.6e-6, 0, 0, "cm2/s"},
                    {"r2", 0.99999876, std::nullopt, std::nullopt, ""},
                    {"Q", -1.5e-5, std::nullopt, std::nullopt, "C"}};
  const std::string expected =
      "window: 2 s to 10 s, 801 samples from sample 201\n"
      "a: 2.00012e-06 A s^1/2 \u00b1 2.0e-10\n"
      "D: 7.60000e-06 cm2/s \u00b1 0.0e+00\n"
      "r2: 9.99999e-01\n"
      "Q: -1.50000e-05 C\n";
  EXPECT_EQ(ReportText(report), expected);
  // Under a comma-decimal locale too, as the window runs where Qt takes it from the environment:
  // the text is the program's own, never the locale's.
  testing::CommaLocale locale;
  if (!locale.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale and localedef could not make one";
  char printed[16];
  // printf follows the C locale, so "0,5" proves that the comma is in force. Without this check
  // the second comparison could pass under a point locale and show nothing.
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  ASSERT_STREQ(printed, "0,5") << "the locale did not take effect";
  EXPECT_EQ(ReportText(report), expected);
}

TEST(AnalysisReport, TheJsonHasTheDocumentedShapeAndExactNumbers) {
  const auto report = Analyze(Transient(), {AnalysisKind::Cottrell, 1.0, 10.0, kCell});
  ASSERT_TRUE(report) << report.error();
  const std::string text = ReportJson(*report);
  ASSERT_EQ(text.back(), '\n');
  // The first line break is also the last character, so the JSON is a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
  const auto json = nlohmann::json::parse(text);
  EXPECT_EQ(json["analysis"], "cottrell");
  EXPECT_EQ(json["window"]["from_s"].get<double>(), 1.0);
  EXPECT_EQ(json["window"]["to_s"].get<double>(), 10.0);
  EXPECT_EQ(json["window"]["samples"].get<std::size_t>(), report->window.samples);
  for (const ReportValue& v : report->results) {
    SCOPED_TRACE(v.name);
    const auto& got = json["results"][v.name];
    // r2 is a bare number in the JSON, not an object, and has no errors; going on here also keeps
    // the empty optionals from being dereferenced below.
    if (v.name == "r2") {
      EXPECT_EQ(got.get<double>(), v.value);
      continue;
    }
    EXPECT_EQ(got["value"].get<double>(), v.value);
    EXPECT_EQ(got["se"].get<double>(), *v.se);
    EXPECT_EQ(got["u95"].get<double>(), *v.u95);
    EXPECT_EQ(got["unit"], v.unit);
  }
  EXPECT_EQ(json["results"]["D"]["unit"], "cm2/s");
  EXPECT_EQ(json["results"]["a"]["unit"], "A s^1/2");
}

}  // namespace
}  // namespace quellaris
