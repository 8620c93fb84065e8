/*
 * Checks the ten-byte extended-precision form in both directions. QBStoreExtended writes a long
 * double as an eight-byte mantissa followed by a two-byte sign and biased exponent, and
 * QBLoadExtended reads that form back. Store and Load split and join those ten bytes through
 * QBLoad and QBStore, so each expected image can be written as two integers. Tests that need the
 * full 64-bit mantissa and 15-bit exponent are skipped unless long double itself has that shape.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/qbextended.h"

namespace {

// True only when long double has a 64-bit significand and a maximum exponent of 16384, the width
// of the stored form. Otherwise values such as L::max() or a subnormal extended value cannot be
// written down to test.
constexpr bool kLongDoubleIsExtended =
    std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384;

struct Image {
  uint64_t Mantissa;
  uint16_t SignExponent;
};

Image Store(long double v) {
  uint8_t bytes[qbExtendedSize];
  QBStoreExtended(bytes, v);
  return {QBLoad<uint64_t>(bytes), QBLoad<uint16_t>(bytes + 8)};
}

long double Load(Image image) {
  uint8_t bytes[qbExtendedSize];
  QBStore(bytes, image.Mantissa);
  QBStore(bytes + 8, image.SignExponent);
  return QBLoadExtended(bytes);
}

TEST(Extended, ValuesHaveTheirStoredImages) {
  // The mantissa keeps its integer bit explicitly and the exponent is biased by 0x3FFF. For
  // example, 3.0 is binary 1.1 times 2^1, giving mantissa 0xC000... and exponent 0x3FFF + 1 =
  // 0x4000; 0.75 is 1.1 times 2^-1, giving 0x3FFE. The top bit of SignExponent is the sign, which
  // is how -2.0 reaches 0xC000.
  const struct {
    long double Value;
    Image Expected;
  } cases[] = {
      {0.0L, {0, 0}},
      {-0.0L, {0, 0x8000}},
      {1.0L, {0x8000000000000000ull, 0x3FFF}},
      {-2.0L, {0x8000000000000000ull, 0xC000}},
      {3.0L, {0xC000000000000000ull, 0x4000}},
      {0.75L, {0xC000000000000000ull, 0x3FFE}},
      {std::numeric_limits<long double>::infinity(), {0x8000000000000000ull, 0x7FFF}},
      {-std::numeric_limits<long double>::infinity(), {0x8000000000000000ull, 0xFFFF}},
      {std::numeric_limits<long double>::quiet_NaN(), {0xC000000000000000ull, 0x7FFF}},
  };
  for (const auto& c : cases) {
    const Image image = Store(c.Value);
    EXPECT_EQ(image.Mantissa, c.Expected.Mantissa) << static_cast<double>(c.Value);
    EXPECT_EQ(image.SignExponent, c.Expected.SignExponent) << static_cast<double>(c.Value);
    const long double back = Load(c.Expected);
    // NaN never compares equal to itself, so only its kind is checked. The sign is checked on its
    // own because -0.0 == 0.0 would pass even with the wrong sign.
    if (std::isnan(c.Value)) {
      EXPECT_TRUE(std::isnan(back));
    } else {
      EXPECT_EQ(back, c.Value);
      EXPECT_EQ(std::signbit(back), std::signbit(c.Value));
    }
  }
}

// A double's 53-bit significand and its exponent range fit inside the stored form, so each of
// these values must survive a store and load unchanged, denorm_min and lowest included.
TEST(Extended, EveryDoubleComesBackExactly) {
  const double values[] = {0.1, -1e300, 1e-300, 123456789.125, std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::lowest()};
  for (double v : values) {
    uint8_t bytes[qbExtendedSize];
    QBStoreExtended(bytes, v);
    EXPECT_EQ(static_cast<double>(QBLoadExtended(bytes)), v);
  }
}

TEST(Extended, TheWholeExtendedRangeComesBackExactly) {
  if (!kLongDoubleIsExtended) GTEST_SKIP() << "long double is narrower than the stored form here";
  using L = std::numeric_limits<long double>;
  const long double values[] = {3.14159265358979323846L, L::max(), L::lowest(), L::min(),
                                L::min() / 3, -L::denorm_min(), L::denorm_min()};
  for (long double v : values) {
    const Image image = Store(v);
    EXPECT_EQ(Load(image), v) << static_cast<double>(v);
  }
}

TEST(Extended, SubnormalsKeepAZeroExponentAndTheirSign) {
  if (!kLongDoubleIsExtended) GTEST_SKIP() << "long double is narrower than the stored form here";
  // The smallest values have no normal exponent: the biased exponent would
  // go below zero and, stored as it is, into the sign bit.
  const Image tiny = Store(std::numeric_limits<long double>::denorm_min());
  // denorm_min is the lowest mantissa bit with a zero exponent field.
  EXPECT_EQ(tiny.Mantissa, 1u);
  EXPECT_EQ(tiny.SignExponent, 0u);
  // min() is 2^-16382 with mantissa 0x8000.... Halving it shifts the mantissa right to 0x4000...
  // instead of lowering the exponent, and the sign alone supplies 0x8000.
  const Image negative = Store(-std::numeric_limits<long double>::min() / 2);
  EXPECT_EQ(negative.Mantissa, 0x4000000000000000ull);
  EXPECT_EQ(negative.SignExponent, 0x8000u);
}

}  // namespace
