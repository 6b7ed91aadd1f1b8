#include "settings/format_fixed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "settings/format_fixed_reference.h"
#include "settings/quantity.h"

namespace quellaris {
namespace {

constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNan = std::numeric_limits<long double>::quiet_NaN();

// Enough to tell neighbouring long doubles apart, plus the exact bits.
std::string Describe(long double value) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.21Lg (%La)", value, value);
  return buffer;
}

long double Up(long double v, int steps) {
  for (int i = 0; i < steps; ++i) v = std::nextafter(v, kInf);
  return v;
}
long double Down(long double v, int steps) {
  for (int i = 0; i < steps; ++i) v = std::nextafter(v, -kInf);
  return v;
}

// Decimal text to the nearest long double. Written without a decimal point so that the locale
// strtold reads it under cannot matter.
long double Parse(const std::string& digits, int exponent) {
  return std::strtold((digits + "e" + std::to_string(exponent)).c_str(), nullptr);
}

// ---- Texts worked out by hand -------------------------------------------------------------------

struct ExpectedCase {
  long double value;
  int width;
  int decimals;
  std::string text;
};

// The case as its test is named: 21 digits tell neighbouring long doubles apart, so the exact
// bits Describe adds are left out of the name.
void PrintTo(const ExpectedCase& c, std::ostream* os) {
  char value[48];
  std::snprintf(value, sizeof value, "%.21Lg", c.value);
  *os << value << " width " << c.width << " decimals " << c.decimals << " -> \"" << c.text << "\"";
}

class FormatFixedExpected : public ::testing::TestWithParam<ExpectedCase> {};

TEST_P(FormatFixedExpected, FastAndReferenceGiveTheText) {
  const ExpectedCase& c = GetParam();
  EXPECT_EQ(FormatFixed(c.value, c.width, c.decimals), c.text);
  EXPECT_EQ(FormatFixedReference(c.value, c.width, c.decimals), c.text);
  std::string out = "x;";
  AppendFixed(out, c.value, c.width, c.decimals);
  EXPECT_EQ(out, "x;" + c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, FormatFixedExpected,
    ::testing::Values(ExpectedCase{12.6L, 0, 0, "13"}, ExpectedCase{0.25L, 10, 3, "     0.250"},
                      ExpectedCase{0.0L, 7, 1, "    0.0"}, ExpectedCase{-1.5L, 10, 3, "    -1.500"},
                      ExpectedCase{10.0L, 0, 1, "10.0"}, ExpectedCase{2.5L, 0, 1, "2.5"},
                      ExpectedCase{1.0L, 7, 0, "      1"}, ExpectedCase{0.0L, 0, 0, "0"},
                      // A text longer than the field stays whole; no width means no padding.
                      ExpectedCase{1234.5L, 3, 1, "1234.5"},
                      ExpectedCase{-98765.4321L, 10, 4, "-98765.4321"},
                      ExpectedCase{-7.0L, -5, 0, "-7"},
                      // Decimals outside 0..18 are clamped.
                      ExpectedCase{1.25L, 0, -2, "1"},
                      ExpectedCase{0.5L, 0, 25, "0.500000000000000000"},
                      ExpectedCase{1e20L, 0, 2, "100000000000000000000.00"},
                      ExpectedCase{123456789012345678901.0L, 0, 0, "123456789012345679000"}));

INSTANTIATE_TEST_SUITE_P(
    Signs, FormatFixedExpected,
    ::testing::Values(ExpectedCase{-0.5L, 0, 0, "-1"}, ExpectedCase{-0.00001L, 0, 3, "-0.000"},
                      ExpectedCase{-0.0L, 0, 3, "0.000"}, ExpectedCase{-0.0L, 5, 0, "    0"},
                      ExpectedCase{-0.4L, 4, 0, "  -0"},
                      ExpectedCase{-LDBL_TRUE_MIN, 0, 18, "-0.000000000000000000"},
                      ExpectedCase{LDBL_TRUE_MIN, 0, 18, "0.000000000000000000"},
                      ExpectedCase{-1e-300L, 0, 2, "-0.00"}));

INSTANTIATE_TEST_SUITE_P(
    Rounding, FormatFixedExpected,
    ::testing::Values(
        // The decimals are rounded half up on the 18-digit text, not on the binary value.
        ExpectedCase{0.5L, 0, 0, "1"}, ExpectedCase{2.5L, 0, 0, "3"},
        ExpectedCase{0.125L, 0, 2, "0.13"}, ExpectedCase{-0.125L, 0, 2, "-0.13"},
        ExpectedCase{0.025L, 0, 2, "0.03"}, ExpectedCase{1.005L, 0, 2, "1.01"},
        // The double nearest 1.005 is 1.00499999999999989..., already below the midpoint at 18
        // digits.
        ExpectedCase{static_cast<long double>(1.005), 0, 2, "1.00"},
        ExpectedCase{0.1L, 0, 18, "0.100000000000000000"},
        ExpectedCase{static_cast<long double>(0.1), 0, 18, "0.100000000000000006"},
        ExpectedCase{0.0005L, 0, 3, "0.001"}, ExpectedCase{-0.0005L, 0, 3, "-0.001"},
        ExpectedCase{0.00049999999L, 0, 3, "0.000"}, ExpectedCase{9.9999L, 0, 3, "10.000"},
        ExpectedCase{0.95L, 0, 1, "1.0"}, ExpectedCase{-99.5L, 6, 0, "  -100"},
        ExpectedCase{5e-19L, 0, 18, "0.000000000000000001"},
        ExpectedCase{-5e-19L, 0, 18, "-0.000000000000000001"},
        ExpectedCase{4.99999999e-19L, 0, 18, "0.000000000000000000"},
        ExpectedCase{3e-12L, 0, 18, "0.000000000003000000"},
        // Exact ties at the 18th digit go to even, as printf rounds them.
        ExpectedCase{100000000000000000.5L, 0, 0, "100000000000000000"},
        ExpectedCase{100000000000000000.5L, 0, 1, "100000000000000000.0"},
        ExpectedCase{100000000000000001.5L, 0, 1, "100000000000000002.0"},
        ExpectedCase{12345678901234567.25L, 0, 2, "12345678901234567.20"},
        ExpectedCase{12345678901234567.25L, 0, 0, "12345678901234567"},
        ExpectedCase{12345678901234567.75L, 0, 1, "12345678901234567.8"},
        ExpectedCase{12345678901234567.75L, 0, 0, "12345678901234568"},
        ExpectedCase{999999999999999999.5L, 0, 0, "1000000000000000000"},
        // Just below 10^17 the 18 digits round up to the next power of ten.
        ExpectedCase{Down(1e17L, 1), 0, 2, "100000000000000000.00"},
        ExpectedCase{Down(1e17L, 1), 0, 0, "100000000000000000"}));

INSTANTIATE_TEST_SUITE_P(NotANumber, FormatFixedExpected,
                         ::testing::Values(ExpectedCase{kInf, 0, 2, "INF"},
                                           ExpectedCase{-kInf, 6, 2, "  -INF"},
                                           ExpectedCase{kNan, 5, 1, "  NAN"},
                                           ExpectedCase{-kNan, 0, 0, "NAN"}));

TEST(FormatFixed, LargestValueKeepsAllIntegerDigits) {
  // LDBL_MAX is 1.18973149535723176502e4932: 18 digits round up to ...177, then zeros.
  const std::string expected = "118973149535723177" + std::string(4933 - 18, '0') + ".00";
  EXPECT_EQ(FormatFixed(LDBL_MAX, 0, 2), expected);
  EXPECT_EQ(FormatFixed(-LDBL_MAX, 10, 2), "-" + expected);
}

// ---- Exact decimals: an oracle that shares nothing with either implementation -------------------

// n * 10^-scale as text with `decimals` decimals, rounded half up when decimals < scale.
std::string DecimalText(bool negative, std::uint64_t n, int scale, int decimals) {
  if (decimals < scale) {
    std::uint64_t div = 1;
    for (int i = 0; i < scale - decimals; ++i) div *= 10;
    const bool up = n % div >= div / 2;
    n = n / div + (up ? 1 : 0);
  }
  std::string digits = std::to_string(n);
  if (decimals > scale) digits.append(static_cast<std::size_t>(decimals - scale), '0');
  if (digits.size() < static_cast<std::size_t>(decimals) + 1) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  if (decimals > 0) digits.insert(digits.size() - static_cast<std::size_t>(decimals), ".");
  return (negative ? "-" : "") + digits;
}

TEST(FormatFixed, NearestToShortDecimalGivesThatDecimal) {
  // A decimal of at most 18 significant digits survives the trip to the nearest long double and
  // back to 18 digits, so the text is known exactly; the rounding at the decimals is then done on
  // the decimal itself. That is the double rounding that makes 0.025 give "0.03".
  std::mt19937_64 rng(7201);
  int failures = 0;
  for (int i = 0; i < 100000 && failures < 10; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 18);
    std::uint64_t limit = 1;
    for (int j = 0; j < digits; ++j) limit *= 10;
    std::uint64_t n = rng() % limit;
    // Bias the tail towards 5, 50, 500... so the rounding digit is often exactly at a midpoint.
    if (rng() % 2 == 0) n = n - n % 1000 + (rng() % 2 == 0 ? 500 : 50) % limit;
    const int scale = static_cast<int>(rng() % 19);
    const int decimals = static_cast<int>(rng() % 19);
    const bool negative = rng() % 2 == 0;
    // n and 10^scale are both exact, so one division gives the nearest long double.
    long double value = static_cast<long double>(n);
    long double ten_to_scale = 1.0L;
    for (int j = 0; j < scale; ++j) ten_to_scale *= 10.0L;
    value /= ten_to_scale;
    if (negative) value = -value;
    // Negative values that round to zero keep their sign; a zero value is not negative.
    const std::string expected = DecimalText(negative && n != 0, n, scale, decimals);
    const std::string fast = FormatFixed(value, 0, decimals);
    if (fast != expected || FormatFixedReference(value, 0, decimals) != expected) {
      ++failures;
      ADD_FAILURE() << "n " << n << " scale " << scale << " decimals " << decimals << " value "
                    << Describe(value) << ": fast \"" << fast << "\" reference \""
                    << FormatFixedReference(value, 0, decimals) << "\" expected \"" << expected
                    << "\"";
    }
  }
}

// ---- The integer path against the reference -----------------------------------------------------

// Compares every decimals 0..18 and a few widths; stops reporting after a handful of mismatches.
void ExpectSameAsReference(const std::vector<long double>& values, int& failures) {
  static constexpr std::array<int, 5> kWidths = {0, 7, 10, 3, 30};
  for (const long double v : values) {
    for (const long double value : {v, -v}) {
      for (int decimals = 0; decimals <= 18; ++decimals) {
        for (const int width : kWidths) {
          const std::string fast = FormatFixed(value, width, decimals);
          const std::string reference = FormatFixedReference(value, width, decimals);
          if (fast != reference && ++failures <= 10) {
            ADD_FAILURE() << Describe(value) << " width " << width << " decimals " << decimals
                          << ": fast \"" << fast << "\" reference \"" << reference << "\"";
          }
        }
      }
    }
  }
}

TEST(FormatFixed, MatchesReferenceAtBoundaries) {
  std::vector<long double> centres;
  for (int p = -25; p <= 25; ++p) {
    centres.push_back(Parse("1", p));   // powers of ten, where the digit count changes
    centres.push_back(Parse("5", p));   // midpoints for rounding at the decimals
    centres.push_back(Parse("15", p));  // a midpoint with an odd digit before it
    centres.push_back(Parse("25", p));
    centres.push_back(Parse("95", p));  // carries into a new digit
    centres.push_back(Parse("999999999999999999", p));
    centres.push_back(Parse("9999999999999999995", p));  // midpoint at the 18th digit
    centres.push_back(Parse("1000000000000000005", p));
    centres.push_back(Parse("1234567890123456785", p));
    centres.push_back(Parse("1234567890123456775", p));
    centres.push_back(Parse("4999999999999999999", p));
    centres.push_back(Parse("5000000000000000001", p));
  }
  // Exact ties at the 18th digit exist only where that digit weighs 10^0 or more.
  for (const long double base : {1e17L, 123456789012345678.0L, 999999999999999998.0L, 2e17L}) {
    centres.push_back(base + 0.5L);
    centres.push_back(base + 1.5L);
  }
  for (const long double x : {1.0L / 3, 2.0L / 3, 3.14159265358979323846L, 0.1L, 0.2L, 0.3L}) {
    centres.push_back(x);
  }
  centres.push_back(LDBL_MIN);
  centres.push_back(LDBL_MAX);

  std::vector<long double> values;
  for (const long double c : centres) {
    for (int steps = 0; steps <= 3; ++steps) {
      values.push_back(Up(c, steps));
      values.push_back(Down(c, steps));
    }
  }
  int failures = 0;
  ExpectSameAsReference(values, failures);
  EXPECT_EQ(failures, 0);
}

TEST(FormatFixed, MatchesReferenceNearEighteenDigitMidpoints) {
  // The nearest long double to a 19-digit decimal ending in 5 sits a hair off the 18-digit
  // midpoint, on either side: the hardest case for rounding to 18 digits.
  std::mt19937_64 rng(1989);
  std::vector<long double> values;
  for (int i = 0; i < 4000; ++i) {
    std::string digits = std::to_string(1 + rng() % 9);
    for (int j = 0; j < 17; ++j) digits += static_cast<char>('0' + rng() % 10);
    digits += '5';
    // Magnitudes from about 1e-13 to 1e17, the span the integer path covers.
    values.push_back(Parse(digits, -31 + static_cast<int>(rng() % 31)));
  }
  int failures = 0;
  ExpectSameAsReference(values, failures);
  EXPECT_EQ(failures, 0);
}

TEST(FormatFixed, MatchesReferenceOnRecordValues) {
  // Values as the program makes them: a 40-bit record number turned into a display unit.
  static constexpr std::array<long double, 7> kFactors = {1.0L,   60.0L,  3600.0L, 1e-3L,
                                                          1e-6L, 1e-9L, 1e-12L};
  static constexpr std::array<int, 4> kWidths = {0, 7, 10, 2};
  std::mt19937_64 rng(424242);
  int failures = 0;
  for (int i = 0; i < 300000; ++i) {
    const std::uint64_t fraction_mask = (std::uint64_t{1} << 39) - 1;
    const std::uint64_t mantissa = (std::uint64_t{1} << 39) | (rng() & fraction_mask);
    const int exponent = -60 + static_cast<int>(rng() % 121);
    long double value = std::ldexp(static_cast<long double>(mantissa), exponent - 39);
    if (rng() % 2 == 0) value = -value;
    value /= kFactors[rng() % kFactors.size()];
    const int decimals = static_cast<int>(rng() % 19);
    const int width = kWidths[rng() % kWidths.size()];
    const std::string fast = FormatFixed(value, width, decimals);
    const std::string reference = FormatFixedReference(value, width, decimals);
    if (fast != reference && ++failures <= 10) {
      ADD_FAILURE() << Describe(value) << " width " << width << " decimals " << decimals
                    << ": fast \"" << fast << "\" reference \"" << reference << "\"";
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST(AppendFixed, AppendsBehindWhatIsThere) {
  const std::vector<long double> values = {1.5L, -0.0004L, 1e30L, kNan, 0.0L, 12345.678L, 3e-12L};
  std::string out = "head";
  std::string expected = "head";
  for (const long double v : values) {
    AppendFixed(out, v, 8, 3);
    out += ';';
    expected += FormatFixed(v, 8, 3) + ';';
  }
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out, "head   1.500;  -0.000;1" + std::string(30, '0') +
                     ".000;     NAN;   0.000;12345.678;   0.000;");
}

// ---- Locale -------------------------------------------------------------------------------------

// Puts the "C" locale and LOCPATH back however the test ends.
class LocaleRestorer {
 public:
  LocaleRestorer() {
    if (const char* old = std::getenv("LOCPATH")) old_locpath_ = old;
    had_locpath_ = std::getenv("LOCPATH") != nullptr;
  }
  ~LocaleRestorer() {
    std::setlocale(LC_ALL, "C");
    if (had_locpath_) {
      setenv("LOCPATH", old_locpath_.c_str(), 1);
    } else {
      unsetenv("LOCPATH");
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  void set_dir(const std::filesystem::path& dir) { dir_ = dir; }

 private:
  bool had_locpath_ = false;
  std::string old_locpath_;
  std::filesystem::path dir_;
};

// Sets a German locale, making one with localedef when the system has none installed.
bool SetCommaLocale(LocaleRestorer& restorer) {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) return true;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quellaris_locale_" + std::to_string(getpid()));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  restorer.set_dir(dir);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // localedef exits non-zero for mere warnings, so judge by what it left behind.
  (void)std::system(command.c_str());
  if (!fs::exists(dir / "de_DE.UTF-8" / "LC_NUMERIC")) return false;
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(FormatFixed, WritesAPointUnderACommaLocale) {
  std::string printed, simple, negative, large, small, nan;
  std::optional<long double> parsed, parsedComma;
  {
    LocaleRestorer restorer;
    if (!SetCommaLocale(restorer)) {
      GTEST_SKIP() << "no de_DE.UTF-8 locale installed and localedef could not make one";
    }
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 2.5);
    printed = buffer;
    simple = FormatFixed(2.5L, 0, 1);
    negative = FormatFixed(-1234.5678L, 10, 3);
    large = FormatFixed(1e30L, 0, 1);     // beyond the integer path
    small = FormatFixed(3e-12L, 0, 18);  // likewise
    nan = FormatFixed(kNan, 4, 2);
    parsed = ParseNumber("2.5");
    parsedComma = ParseNumber("2,5");
  }
  ASSERT_EQ(printed, "2,5") << "the locale did not take effect";
  EXPECT_EQ(simple, "2.5");
  EXPECT_EQ(negative, " -1234.568");
  EXPECT_EQ(large, "1" + std::string(30, '0') + ".0");
  EXPECT_EQ(small, "0.000000000003000000");
  EXPECT_EQ(nan, " NAN");
  // Typed texts read the same way whatever the locale: a point, never a comma.
  EXPECT_EQ(parsed, std::optional<long double>(2.5L));
  EXPECT_FALSE(parsedComma.has_value());
}

// Only the zeros after the decimal point go: an integer's own zeros stay.
TEST(FormatTrimmed, DropsTrailingDecimalZerosOnly) {
  const struct {
    long double value;
    int decimals;
    const char* text;
  } cases[] = {
      {0.1L, 6, "0.1"}, {2, 3, "2"}, {10, 0, "10"}, {100, 2, "100"}, {1.25L, 1, "1.3"}, {-0.5L, 3, "-0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTrimmed(c.value, c.decimals), c.text) << c.text;
}

}  // namespace
}  // namespace quellaris
