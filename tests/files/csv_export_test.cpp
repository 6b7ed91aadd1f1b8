// The CSV export: every stored value back to the same bits, the method as comments after the titles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "files/csv_export.h"

namespace quellaris {
namespace {

Real48 R(long double value) { return *Real48::FromValue(value); }

TEST(CsvExport, ShortestScientificIsTheShortestTextOfTheSameDouble) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0e+00"},      {1.0, "1e+00"},          {-2.5e-7, "-2.5e-07"},
      {1.0608e-05, "1.0608e-05"}, {123456.0, "1.23456e+05"}, {0.1, "1e-01"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortestScientific(c.value), c.text) << c.value;
}

// Every Real48 is a double exactly, and its text reads back to it: across the magnitudes a run
// stores (times to 16000 periods of 0.1 ms .. 1000 s, currents from pA to A) and their neighbours.
TEST(CsvExport, EveryStoredValueReadsBackToTheSameDouble) {
  std::vector<long double> values;
  for (long double v : {1e-12L, 3.3e-10L, 1.0608e-5L, 1e-4L, 0.01L, 0.1L, 1.6L, 100.0L, 16000.0L}) {
    for (int i = 0; i < 200; ++i) values.push_back(v * (1 + i * 1e-3L));
  }
  for (long double v : values) {
    for (const Real48 stored : {R(v), R(-v)}) {
      const double exact = static_cast<double>(stored.Value());
      ASSERT_EQ(static_cast<long double>(exact), stored.Value()) << "a Real48 that is no double";
      const std::string text = ShortestScientific(exact);
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), exact) << text;
    }
  }
}

TEST(CsvExport, TitlesFirstThenTheMethodThenOneLinePerSample) {
  MethodRecord method = MethodRecord::Defaults();
  method.description[kDescDate] = DescriptionLine("2026.12.22");
  method.description[kDescName] = DescriptionLine("Fe(CN)6 \xFC" "ber");  // Windows-1252 u-umlaut
  method.description[6] = DescriptionLine("two\rlines");
  const std::vector<DataPoint> points = {{R(0), R(2.5e-7L)}, {R(0.01L), R(-5e-7L)}};
  const std::string csv = BuildCsvExport(points, method);
  std::istringstream lines(csv);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(got.size(), 10u) << csv;
  EXPECT_EQ(got[0], "time_s,current_A");
  EXPECT_EQ(got[1], "# date: 2026.12.22");
  EXPECT_EQ(got[2], "# name: Fe(CN)6 \xC3\xBC" "ber");
  EXPECT_EQ(got[3], "# description 7: two lines");
  EXPECT_EQ(got[4], "# potential: 100 mV");
  EXPECT_EQ(got[5].rfind("# period_s: 1.00000000000", 0), 0u) << got[5];
  EXPECT_EQ(got[6], "# time_axis: 0 .. 100 s");
  EXPECT_EQ(got[7], "# current_axis: -1 .. 1 uA");
  EXPECT_EQ(got[8], "0e+00," + ShortestScientific(static_cast<double>(R(2.5e-7L).Value())));
  EXPECT_EQ(got[9], ShortestScientific(static_cast<double>(R(0.01L).Value())) + "," +
                        ShortestScientific(static_cast<double>(R(-5e-7L).Value())));
  EXPECT_EQ(csv.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace quellaris
