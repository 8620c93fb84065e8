#include "storage/qblldict_compare.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "base/qbconst.h"
#include "storage/qblldict_collate.h"
#include "storage/qblldict_fieldtype.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "base/qbunaligned.h"

namespace {

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Floating-point values in a total order, so that a B-tree stays ordered
// whatever the keys hold: every NaN (any sign or payload) sorts after +Inf
// and equals every other NaN; -0 equals +0 as the hardware compares them.
template <class T>
int OrderFloat(T a, T b) {
  const bool nanA = std::isnan(a), nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  return Order(a, b);
}

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

constexpr uint8_t Fold(uint8_t c, bool caseInsensitive) {
  return (caseInsensitive && c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// a-z folded to A-Z, every other byte as it is.
constexpr std::array<uint8_t, 256> kFolded = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = Fold(static_cast<uint8_t>(c), true);
  return table;
}();

// Byte by byte over n bytes, a-z folded to A-Z on request.
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t n, bool caseInsensitive) {
  if (!caseInsensitive) {
    const int r = n ? std::memcmp(a, b, n) : 0;
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = kFolded[a[i]], y = kFolded[b[i]];
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Two zero-terminated strings of at most n bytes in one pass: the
// terminator sorts below every character (folding never yields 0), so a
// string sorts before every longer one that starts with it.
int CompareZeroTerminated(const uint8_t* a, const uint8_t* b, size_t n, bool caseInsensitive) {
  if (!caseInsensitive) {
    for (size_t i = 0; i < n; ++i) {
      const uint8_t x = a[i], y = b[i];
      if (x != y) return x < y ? -1 : 1;
      if (x == 0) return 0;
    }
    return 0;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = kFolded[a[i]], y = kFolded[b[i]];
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

// An 80-bit extended value (64-bit mantissa with explicit integer bit, then
// sign and 15-bit exponent) compared without relying on the compiler's long
// double: order by sign, then by magnitude as (exponent, mantissa).
int CompareExtended(const uint8_t* a, const uint8_t* b) {
  const uint64_t ma = QBLoad<uint64_t>(a), mb = QBLoad<uint64_t>(b);
  const uint16_t ea = QBLoad<uint16_t>(a + 8), eb = QBLoad<uint16_t>(b + 8);
  // NaN: the largest exponent with a fraction below the integer bit. It
  // sorts after +Inf, as for the shorter floating-point types.
  constexpr uint64_t kFraction = 0x7FFFFFFFFFFFFFFFull;
  const bool nanA = (ea & 0x7FFF) == 0x7FFF && (ma & kFraction) != 0;
  const bool nanB = (eb & 0x7FFF) == 0x7FFF && (mb & kFraction) != 0;
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  const bool zeroA = (ea & 0x7FFF) == 0 && ma == 0, zeroB = (eb & 0x7FFF) == 0 && mb == 0;
  if (zeroA && zeroB) return 0;  // +0 and -0 are equal
  const bool negA = !zeroA && (ea & 0x8000), negB = !zeroB && (eb & 0x8000);
  if (negA != negB) return negA ? -1 : 1;
  int magnitude = Order(ea & 0x7FFF, eb & 0x7FFF);
  if (magnitude == 0) magnitude = Order(ma, mb);
  return negA ? -magnitude : magnitude;
}

// Length of a zero-terminated string within at most `limit` units.
template <class C>
size_t BoundedLength(const uint8_t* p, size_t limit) {
  size_t n = 0;
  while (n < limit && QBLoad<C>(p + n * sizeof(C)) != 0) ++n;
  return n;
}

int CompareWide(const uint8_t* a, const uint8_t* b, size_t limit, bool caseInsensitive) {
  const size_t na = BoundedLength<char16_t>(a, limit), nb = BoundedLength<char16_t>(b, limit);
  // Key and record bytes need not be aligned for char16_t: copy out, on the
  // stack for the usual field sizes.
  constexpr size_t kStack = 256;
  if (na <= kStack && nb <= kStack) {
    char16_t wa[kStack], wb[kStack];
    std::memcpy(wa, a, na * 2);
    std::memcpy(wb, b, nb * 2);
    return QBCompareLocaleUtf16(wa, na, wb, nb, caseInsensitive);
  }
  std::u16string wa(na, u'\0'), wb(nb, u'\0');
  std::memcpy(wa.data(), a, na * 2);
  std::memcpy(wb.data(), b, nb * 2);
  return QBCompareLocaleUtf16(wa.data(), na, wb.data(), nb, caseInsensitive);
}

}  // namespace

int QBCompareFieldValues(const void* value1, const void* value2, int fieldType,
                         bool caseInsensitive, int32_t length) {
  const uint8_t* a = Bytes(value1);
  const uint8_t* b = Bytes(value2);
  const size_t len = length > 0 ? static_cast<size_t>(length) : 0;
  switch (fieldType) {
    case qbtBoolean: return Order(a[0] != 0, b[0] != 0);
    case qbtChar: return Order(Fold(a[0], caseInsensitive), Fold(b[0], caseInsensitive));
    case qbtByte: return Order(a[0], b[0]);
    case qbtWideChar: {
      const char16_t x = QBLoad<char16_t>(a), y = QBLoad<char16_t>(b);
      return QBCompareLocaleUtf16(&x, 1, &y, 1, caseInsensitive);
    }
    case qbtWord16: return Order(QBLoad<uint16_t>(a), QBLoad<uint16_t>(b));
    case qbtWord32:
    case qbtAutoInc: return Order(QBLoad<uint32_t>(a), QBLoad<uint32_t>(b));
    case qbtInt8: return Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0]));
    case qbtInt16: return Order(QBLoad<int16_t>(a), QBLoad<int16_t>(b));
    case qbtInt32:
    case qbtStDate:
    case qbtStTime: return Order(QBLoad<int32_t>(a), QBLoad<int32_t>(b));
    case qbtSingle: return OrderFloat(QBLoad<float>(a), QBLoad<float>(b));
    case qbtDouble:
    case qbtDateTime: return OrderFloat(QBLoad<double>(a), QBLoad<double>(b));
    case qbtExtended: return CompareExtended(a, b);
    case qbtComp:
    case qbtCurrency: return Order(QBLoad<int64_t>(a), QBLoad<int64_t>(b));
    case qbtBLOB:
    case qbtBLOBMemo:
    case qbtBLOBFmtMemo:
    case qbtBLOBOLEObj:
    case qbtBLOBGraphic:
    case qbtBLOBDBSOLEObj:
    case qbtBLOBTypedBin:
    case qbtBLOBFile: RaiseEngineErrorNoArgs<EqbServerException>(QBServerStrings(), qbeCompareBlob);
    case qbtByteArray: {
      const int r = len ? std::memcmp(a, b, len) : 0;
      return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    case qbtShortString: {
      const size_t limit = len ? len - 1 : 0;
      const size_t na = std::min<size_t>(a[0], limit), nb = std::min<size_t>(b[0], limit);
      const int r = CompareBytes(a + 1, b + 1, std::min(na, nb), caseInsensitive);
      return r != 0 ? r : Order(na, nb);
    }
    case qbtShortAnsiStr: {
      const size_t limit = len ? len - 1 : 0;
      const size_t na = std::min<size_t>(a[0], limit), nb = std::min<size_t>(b[0], limit);
      return QBCompareLocaleNarrow(reinterpret_cast<const char*>(a + 1), na,
                                   reinterpret_cast<const char*>(b + 1), nb, caseInsensitive);
    }
    case qbtNullString: return CompareZeroTerminated(a, b, len, caseInsensitive);
    case qbtNullAnsiStr: {
      const size_t na = BoundedLength<uint8_t>(a, len), nb = BoundedLength<uint8_t>(b, len);
      return QBCompareLocaleNarrow(reinterpret_cast<const char*>(a), na,
                                   reinterpret_cast<const char*>(b), nb, caseInsensitive);
    }
    case qbtWideString: return CompareWide(a, b, len / 2, caseInsensitive);
    default: RaiseEngineError<EqbServerException>(QBGeneralStrings(), qbgUnknownFieldType, {int64_t{fieldType}});
  }
}
