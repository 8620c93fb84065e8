#pragma once
// The 10-byte extended float that records and keys keep: a 64-bit mantissa
// with an explicit integer bit, then a 15-bit exponent biased by 16383 with
// the sign in its top bit. Decoded and encoded by hand, so that a record
// reads the same whatever the width of the platform's long double; where
// long double is narrower, the value is rounded to it on load.
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/qbunaligned.h"

constexpr int qbExtendedSize = 10;

inline long double QBLoadExtended(const uint8_t* p) {
  const uint64_t mantissa = QBLoad<uint64_t>(p);
  const uint16_t signExponent = QBLoad<uint16_t>(p + 8);
  const int exponent = signExponent & 0x7FFF;
  long double v;
  if (exponent == 0x7FFF)  // infinity when only the integer bit is set, else NaN
    v = (mantissa << 1) != 0 ? std::numeric_limits<long double>::quiet_NaN()
                             : std::numeric_limits<long double>::infinity();
  else  // a zero exponent is a subnormal: the same scale as exponent 1
    v = std::ldexp(static_cast<long double>(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
  return (signExponent & 0x8000) != 0 ? -v : v;
}

inline void QBStoreExtended(uint8_t* p, long double v) {
  const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
  uint64_t mantissa = 0;
  int exponent = 0;
  if (std::isnan(v)) {
    exponent = 0x7FFF, mantissa = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    exponent = 0x7FFF, mantissa = 0x8000000000000000ull;
  } else if (v != 0) {
    int e = 0;
    const long double m = std::frexp(std::fabs(v), &e);  // |v| = m * 2^e, 0.5 <= m < 1
    exponent = e - 1 + 16383;
    if (exponent > 0) {
      mantissa = static_cast<uint64_t>(std::ldexp(m, 64));
    } else {
      // Too small for a normal exponent: a subnormal, scaled as exponent 1
      // with the integer bit clear. The biased exponent must not go below 0,
      // or it would run into the sign bit.
      mantissa = static_cast<uint64_t>(std::ldexp(m, e + 16382 + 63));
      exponent = 0;
    }
  }
  QBStore(p, mantissa);
  QBStore(p + 8, static_cast<uint16_t>(sign | exponent));
}
