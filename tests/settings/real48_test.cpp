/*
 * Checks the conversions between Real48's six bytes, long double and double, along with its order
 * key. Fixed tables pin exact bytes at the edges: ties, carries, the smallest and largest values,
 * and zero. Loops over pseudo-random inputs then compare one conversion with another, such as
 * decoding followed by encoding, or FromDouble against FromValue. Their generators have fixed
 * seeds, so a failure comes back on the next run.
 */
#include "settings/real48.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace quellaris {
namespace {

using Bytes = Real48::Bytes;

struct EncodeCase {
  const char* name;
  long double value;
  Bytes bytes;
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

class Real48Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Real48Encode, GivesTheBytesAndReadsBackTheRoundedValue) {
  const auto& c = GetParam();
  const auto r = Real48::FromValue(c.value);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->bytes(), c.bytes);
  // Compares with the decoded expected bytes and not with c.value, which for inputs like 0.01
  // differs from what is stored.
  EXPECT_EQ(Real48::FromBytes(c.bytes).Value(), r->Value());
}

// This is 2^-40, half the gap of 2^-39 between 1 and the next Real48. It must stay above the table
// that uses it.
const long double kTwoTo40 = std::ldexp(1.0L, -40);

// The case just below the tie subtracts 2^-63, which needs a long double with at least 64
// significant bits; in a 53-bit one it would vanish and leave the tie itself. Values under 2^-128
// become zero even when, as with 0.999 of it, the smallest Real48 is nearer.
const EncodeCase kEncodeCases[] = {
    {"one", 1.0L, {0x81, 0, 0, 0, 0, 0}},
    {"sixteen", 16.0L, {0x85, 0, 0, 0, 0, 0}},
    {"twenty_four", 24.0L, {0x85, 0, 0, 0, 0, 0x40}},
    {"one_hundredth", 0.01L, {0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23}},
    {"thousand", 1000.0L, {0x8A, 0, 0, 0, 0, 0x7A}},
    {"minus_one", -1.0L, {0x81, 0, 0, 0, 0, 0x80}},
    {"zero", 0.0L, {0, 0, 0, 0, 0, 0}},
    {"negative_zero", -0.0L, {0, 0, 0, 0, 0, 0}},
    // Exactly half way between 1 and the next Real48: ties go away from zero.
    {"tie_rounds_up", 1.0L + kTwoTo40, {0x81, 1, 0, 0, 0, 0}},
    {"negative_tie_rounds_away", -(1.0L + kTwoTo40), {0x81, 1, 0, 0, 0, 0x80}},
    {"below_tie_rounds_down", 1.0L + kTwoTo40 - std::ldexp(1.0L, -63), {0x81, 0, 0, 0, 0, 0}},
    // Rounding carries out of the fraction and raises the exponent.
    {"carry_to_two", 2.0L - std::ldexp(1.0L, -41), {0x82, 0, 0, 0, 0, 0}},
    {"smallest", std::ldexp(1.0L, -128), {0x01, 0, 0, 0, 0, 0}},
    {"below_smallest_is_zero", std::ldexp(1.0L, -128) * 0.999L, {0, 0, 0, 0, 0, 0}},
    {"largest", Real48Max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
};
INSTANTIATE_TEST_SUITE_P(Table, Real48Encode, ::testing::ValuesIn(kEncodeCases));

// The largest Real48 is 2^127 - 2^87, so 2^127 - 2^86 lies half way to 2^127. The tie goes away
// from zero and out of range, so it is refused, not clamped.
TEST(Real48, RefusesWhatItCannotHold) {
  EXPECT_FALSE(Real48::FromValue(std::ldexp(1.0L, 127)).has_value());
  EXPECT_FALSE(Real48::FromValue(-std::ldexp(1.0L, 127)).has_value());
  // Just below 2^127 but rounding up to it.
  EXPECT_FALSE(Real48::FromValue(std::ldexp(1.0L, 127) - std::ldexp(1.0L, 86)).has_value());
  EXPECT_FALSE(Real48::FromValue(std::numeric_limits<long double>::infinity()).has_value());
  EXPECT_FALSE(Real48::FromValue(std::numeric_limits<long double>::quiet_NaN()).has_value());
  EXPECT_FALSE(Real48::FromValue(1e50L).has_value());
}

TEST(Real48, ZeroExponentReadsAsZeroWhateverTheOtherBytes) {
  EXPECT_EQ(Real48::FromBytes({0, 0xFF, 0x12, 0x34, 0x56, 0xFF}).Value(), 0.0L);
}

TEST(Real48, EveryNonZeroImageRoundTripsBitForBit) {
  std::mt19937_64 rng(48);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t r = rng();
    Bytes b;
    for (int k = 0; k < 6; ++k) b[k] = static_cast<std::uint8_t>(r >> (8 * k));
    // An image with a zero exponent byte reads as zero and would come back as six zero bytes, so
    // such images are moved to exponent 1.
    if (b[0] == 0) b[0] = 1;
    const auto back = Real48::FromValue(Real48::FromBytes(b).Value());
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->bytes(), b) << "image " << r;
  }
}

TEST(Real48, ToDoubleIsTheExactValue) {
  std::mt19937_64 rng(64);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t r = rng();
    Bytes b;
    for (int k = 0; k < 6; ++k) b[k] = static_cast<std::uint8_t>(r >> (8 * k));
    // Every exponent byte comes up, the extremes and zero among them.
    b[0] = static_cast<std::uint8_t>(i % 256);
    const Real48 x = Real48::FromBytes(b);
    // Exact equality can hold because a Real48 has 40 significant bits and a double has 53, with a
    // wider exponent range.
    ASSERT_EQ(static_cast<long double>(x.ToDouble()), x.Value()) << "image " << r;
  }
}

TEST(Real48, FromDoubleRoundsAsFromValueDoes) {
  std::mt19937_64 rng(53);
  for (int i = 0; i < 200000; ++i) {
    // Random bit patterns also give NaNs, infinities and subnormals. Only about one in eight has
    // an exponent within Real48's range, so many iterations check just refusal or rounding to
    // zero.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    const auto direct = Real48::FromDouble(d);
    const auto viaExtended = Real48::FromValue(static_cast<long double>(d));
    ASSERT_EQ(direct.has_value(), viaExtended.has_value()) << d;
    if (direct) {
      ASSERT_EQ(direct->bytes(), viaExtended->bytes()) << d;
    }
  }
  // Ties go away from zero here too: 1 + 2^-40 is half way between two Real48s.
  EXPECT_EQ(Real48::FromDouble(1.0 + std::ldexp(1.0, -40))->bytes(), (Bytes{0x81, 1, 0, 0, 0, 0}));
  EXPECT_EQ(Real48::FromDouble(0.01)->bytes(), (Bytes{0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23}));
  EXPECT_FALSE(Real48::FromDouble(1e300).has_value());
  // Too small is not an error: the result is present and zero, whereas 1e300 gives no value.
  EXPECT_TRUE(Real48::FromDouble(1e-300)->IsZero());
}

TEST(Real48, OrderKeyOrdersAsTheValues) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> any(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) {
    // The remainder is cast to int before 20 is subtracted, as unsigned arithmetic would wrap.
    // Sizes stay below about 1e25, so the dereferences below always have a value. Every seventh a
    // is zero and every eleventh b equals a, which exercises equal keys.
    const double a = i % 7 == 0 ? 0.0 : any(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
    const double b = i % 11 == 0 ? a : any(rng) * std::pow(10.0, static_cast<int>(rng() % 40) - 20);
    const Real48 ra = *Real48::FromDouble(a), rb = *Real48::FromDouble(b);
    ASSERT_EQ(ra.OrderKey() < rb.OrderKey(), ra.Value() < rb.Value()) << a << " " << b;
    ASSERT_EQ(ra.OrderKey() == rb.OrderKey(), ra.Value() == rb.Value()) << a << " " << b;
  }
  EXPECT_EQ(Real48::FromBytes({0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}).OrderKey(), 0);  // any zero
}

TEST(Real48, DoubleInputsRoundLikeExtended) {
  // 0.1 as a double is not 0.1; its Real48 is still the nearest 40-bit value to the double.
  const double d = 0.1;
  const auto r = Real48::FromValue(d);
  ASSERT_TRUE(r.has_value());
  // Rounding to 40 bits is off by at most 2^-40 of the value, about 9.1e-13, so a relative 1e-12
  // just admits it.
  EXPECT_NEAR(static_cast<double>(r->Value()), d, 1e-12 * d);
}

}  // namespace
}  // namespace quellaris
