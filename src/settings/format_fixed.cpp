#include "settings/format_fixed.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "settings/format_fixed_reference.h"

namespace quellaris {
namespace {

// The integer path reads the x87 extended format directly: a 64-bit significand with an explicit
// leading bit, then 15 exponent bits and the sign.
static_assert(std::numeric_limits<long double>::digits == 64 &&
                  std::numeric_limits<long double>::max_exponent == 16384,
              "FormatFixed expects the x87 80-bit long double");

constexpr int kSignificantDigits = 18;
constexpr int kMaxDecimals = 18;

int ClampDecimals(int decimals) { return std::clamp(decimals, 0, kMaxDecimals); }

// ---- Reference: snprintf's digits, then string arithmetic --------------------------------------

// Adds one unit in the last place of a decimal digit string; a carry out of the first digit
// lengthens it ("999" becomes "1000").
void IncrementDigits(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return;
    }
    digits[i] = '0';
  }
  digits.insert(digits.begin(), '1');
}

// Splits snprintf's "%.17Le" text into its 18 digits and the decimal exponent of the first one.
// Whatever sits between the first digit and the rest is the locale's decimal point, which may be
// "," or even several bytes, so everything that is not a digit before the 'e' is skipped.
bool ParseScientific(const char* text, std::string& digits, int& exponent) {
  digits.clear();
  const char* p = text;
  for (; *p != '\0' && *p != 'e' && *p != 'E'; ++p) {
    if (*p >= '0' && *p <= '9') digits.push_back(*p);
  }
  if (*p == '\0' || digits.size() != static_cast<std::size_t>(kSignificantDigits)) return false;
  ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  int e = 0;
  for (; *p >= '0' && *p <= '9'; ++p) e = e * 10 + (*p - '0');
  exponent = negative ? -e : e;
  return *p == '\0';
}

std::string PadLeft(std::string text, int width) {
  if (width > 0 && static_cast<std::size_t>(width) > text.size()) {
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  }
  return text;
}

// ---- Fast path: exact integer arithmetic on the binary significand -----------------------------

constexpr std::uint64_t kTenTo17 = 100000000000000000ULL;
constexpr std::uint64_t kTenTo18 = 1000000000000000000ULL;

// 5^27 is the largest power of five below 2^63, so any 64-bit significand times it stays below
// 2^127 and the scaled value is exact in 128 bits.
constexpr int kMaxScale = 27;

constexpr std::array<std::uint64_t, kMaxScale + 1> MakePowersOfFive() {
  std::array<std::uint64_t, kMaxScale + 1> p{};
  p[0] = 1;
  for (int i = 1; i <= kMaxScale; ++i) p[i] = p[i - 1] * 5;
  return p;
}
constexpr std::array<std::uint64_t, kMaxScale + 1> kPowersOfFive = MakePowersOfFive();

constexpr std::array<std::uint64_t, 20> MakePowersOfTen() {
  std::array<std::uint64_t, 20> p{};
  p[0] = 1;
  for (int i = 1; i < 20; ++i) p[i] = p[i - 1] * 10;
  return p;
}
constexpr std::array<std::uint64_t, 20> kPowersOfTen = MakePowersOfTen();

using U128 = unsigned __int128;

// floor and round-half-even of significand * 5^k / 2^shift, exactly.
struct Scaled {
  U128 floor;
  U128 rounded;
};

Scaled Scale(std::uint64_t significand, int k, int shift) {
  const U128 product = static_cast<U128>(significand) * kPowersOfFive[k];
  const U128 q = product >> shift;
  const U128 rest = product & ((static_cast<U128>(1) << shift) - 1);
  const U128 half = static_cast<U128>(1) << (shift - 1);
  const bool up = rest > half || (rest == half && (q & 1) != 0);
  return {q, q + (up ? 1 : 0)};
}

// The rounded magnitude in units of 10^-decimals is `units` followed by `trailing_zeros` zeros.
struct FixedDigits {
  bool negative = false;
  std::uint64_t units = 0;
  int trailing_zeros = 0;
};

// Fills `result` and returns true when the value lies where the integer path is exact; the
// caller falls back to the reference otherwise (infinities, NaN, invalid encodings, magnitudes of
// about 1e17 and above, and from about 1e-19 to 1e-10 when that many decimals are asked for).
bool ToFixedDigits(long double value, int decimals, FixedDigits& result) {
  std::uint64_t significand;
  std::uint16_t sign_exponent;
  std::memcpy(&significand, &value, sizeof significand);
  std::memcpy(&sign_exponent, reinterpret_cast<const unsigned char*>(&value) + 8,
              sizeof sign_exponent);
  const int biased = sign_exponent & 0x7fff;

  if (biased == 0) {
    // Zero keeps no sign (-0.0 is not negative); a subnormal is far below 10^-18 and so shows as
    // zero with its sign, like any other negative value that rounds away.
    result = {significand != 0 && (sign_exponent & 0x8000) != 0, 0, 0};
    return true;
  }
  // Infinities, NaN and the unnormal encodings no arithmetic produces are the reference's job.
  if (biased == 0x7fff || (significand >> 63) == 0) return false;

  result.negative = (sign_exponent & 0x8000) != 0;
  result.trailing_zeros = 0;
  const int binary_exponent = biased - 16383;  // 2^b <= |value| < 2^(b+1)
  // floor(b * log10(2)); the true decimal exponent p is this or one more.
  const int p_low = (binary_exponent * 78913) >> 18;

  // When even the digit that decides the rounding (weight 10^-(decimals+1)) lies above the first
  // significant digit (weight 10^p, p <= p_low + 1), the text is zero whatever the digits are.
  if (p_low + decimals + 2 < 0) {
    result.units = 0;
    return true;
  }

  // Scale by 10^k so the 18 digits become an integer: |value| * 10^k in [10^17, 10^18).
  int k = 17 - p_low;
  if (k < 0 || k > kMaxScale) return false;
  int shift = -(binary_exponent - 63 + k);  // |value| * 10^k = significand * 5^k / 2^shift
  if (shift <= 0 || shift >= 128) return false;
  Scaled s = Scale(significand, k, shift);
  if (s.floor >= kTenTo18) {
    // The decimal exponent is p_low + 1: scale by one power of ten less.
    if (--k < 0) return false;
    s = Scale(significand, k, ++shift);
  }
  if (s.floor < kTenTo17 || s.floor >= kTenTo18) return false;  // cannot happen; stay exact anyway

  // The 18 digits with the first weighing 10^p. When 99...9.5 and up rounds to 10^18 there is no
  // need to move to the next power of ten: 10^18 * 10^(p-17) is the same value, and the steps below
  // give it the same text.
  const std::uint64_t digits = static_cast<std::uint64_t>(s.rounded);
  const int p = 17 - k;

  // Digits down to 10^-decimals are kept; `kept` counts them (it may be zero or negative).
  const int kept = p + decimals + 1;
  if (kept >= kSignificantDigits) {
    result.units = digits;
    result.trailing_zeros = kept - kSignificantDigits;
  } else if (kept > 0) {
    const std::uint64_t divisor = kPowersOfTen[kSignificantDigits - kept];
    result.units = digits / divisor;
    // The next digit is 5 or more exactly when the dropped digits are worth half the divisor.
    if (digits % divisor >= divisor / 2) ++result.units;
  } else if (kept == 0) {
    result.units = digits >= 5 * kTenTo17 ? 1 : 0;
  } else {
    result.units = 0;
  }
  return true;
}

void AppendDigits(std::string& out, const FixedDigits& f, int width, int decimals) {
  // The magnitude's digit string: leading zeros so there is one digit before the point, then the
  // units, then the zeros that stand for digits beyond the 18 significant ones.
  char units[24];
  const auto [units_end, ec] = std::to_chars(units, units + sizeof units, f.units);
  (void)ec;  // 24 characters hold any 64-bit value
  const int units_len = static_cast<int>(units_end - units);
  const int len = units_len + f.trailing_zeros;
  const int leading_zeros = std::max(0, decimals + 1 - len);
  const int all_digits = leading_zeros + len;

  char digits[64];
  std::memset(digits, '0', static_cast<std::size_t>(leading_zeros));
  std::memcpy(digits + leading_zeros, units, static_cast<std::size_t>(units_len));
  std::memset(digits + leading_zeros + units_len, '0', static_cast<std::size_t>(f.trailing_zeros));

  const int text_len = (f.negative ? 1 : 0) + all_digits + (decimals > 0 ? 1 : 0);
  const int pad = std::max(0, width - text_len);
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(pad + text_len));
  char* w = out.data() + start;
  std::memset(w, ' ', static_cast<std::size_t>(pad));
  w += pad;
  if (f.negative) *w++ = '-';
  const int int_digits = all_digits - decimals;
  std::memcpy(w, digits, static_cast<std::size_t>(int_digits));
  w += int_digits;
  if (decimals > 0) {
    *w++ = '.';
    std::memcpy(w, digits + int_digits, static_cast<std::size_t>(decimals));
  }
}

}  // namespace

std::string FormatFixedReference(long double value, int width, int decimals) {
  const int d = ClampDecimals(decimals);
  if (std::isnan(value)) return PadLeft("NAN", width);
  if (std::isinf(value)) return PadLeft(value < 0 ? "-INF" : "INF", width);

  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*Le", kSignificantDigits - 1, std::fabs(value));
  std::string digits;
  int exponent = 0;
  // Only an encoding that is not a number at all (an x87 unnormal) fails to give digits.
  if (!ParseScientific(buffer, digits, exponent)) return PadLeft("NAN", width);

  // The value in units of 10^-d, as decimal digits: the first digit has weight 10^exponent, so the
  // digits down to 10^-d are the first `kept`, and the one after decides the rounding.
  const int kept = exponent + d + 1;
  std::string units;
  if (kept >= kSignificantDigits) {
    units = digits;
    units.append(static_cast<std::size_t>(kept - kSignificantDigits), '0');
  } else if (kept > 0) {
    units = digits.substr(0, static_cast<std::size_t>(kept));
    if (digits[static_cast<std::size_t>(kept)] >= '5') IncrementDigits(units);
  } else if (kept == 0) {
    units = digits[0] >= '5' ? "1" : "0";
  } else {
    units = "0";
  }

  const std::size_t first = std::min(units.find_first_not_of('0'), units.size());
  units.erase(0, first);
  const std::size_t min_len = static_cast<std::size_t>(d) + 1;
  if (units.size() < min_len) units.insert(0, min_len - units.size(), '0');

  std::string text = value < 0 ? "-" : "";
  const std::size_t int_len = units.size() - static_cast<std::size_t>(d);
  text.append(units, 0, int_len);
  if (d > 0) {
    text.push_back('.');
    text.append(units, int_len, std::string::npos);
  }
  return PadLeft(std::move(text), width);
}

void AppendFixed(std::string& out, long double value, int width, int decimals) {
  const int d = ClampDecimals(decimals);
  FixedDigits f;
  if (ToFixedDigits(value, d, f)) {
    AppendDigits(out, f, width, d);
  } else {
    out += FormatFixedReference(value, width, d);
  }
}

std::string FormatFixed(long double value, int width, int decimals) {
  std::string out;
  AppendFixed(out, value, width, decimals);
  return out;
}

std::string FormatTrimmed(long double value, int decimals) {
  std::string number = FormatFixed(value, 0, decimals);
  if (number.find('.') != std::string::npos) {
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
  }
  return number;
}

}  // namespace quellaris
