/*
 * Converts one field at a time between the engine's record layout and the framework's native
 * buffer, choosing the conversion by the field's type. QBRecordToNative reads a field, and
 * QBNativeToRecord writes one through StoreNative, putting back the old bytes and null bit if the
 * conversion throws. Narrow text goes through the code page into UTF-8, with a shortcut for plain
 * ASCII, and is cut by characters, not bytes. Dates move by a fixed day offset, times convert
 * between seconds and milliseconds, DateTime converts between days and milliseconds, and Currency
 * is an integer scaled by 10000.
 */
#include "client/qbtable_translate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DataSet/dsdatetime.h"
#include "base/qbcalendar.h"
#include "base/qbcodepage.h"
#include "base/qbextended.h"
#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "base/qbunaligned.h"
#include "base/qbutf16.h"

namespace {

// The dataset's day number of 1600-01-01, where short dates count from.
constexpr int32_t kDay1600 = static_cast<int32_t>(qbDays1600 - qbDays0001 + 1);

// Raises qbrcTranslateError, so callers can use it as the failing branch of a range check.
[[noreturn]] void TranslateError() { RaiseResultError(qbrcTranslateError); }

// The first `chars` characters of UTF-8 text.
std::string_view CutChars(std::string_view text, size_t chars) {
  // Only lead bytes are counted; continuation bytes (10xxxxxx) are skipped. The loop stops at the
  // lead byte of character chars+1. For example, cutting "aé" to 1 character reaches the first
  // byte of "é" with seen equal to 1 and returns "a".
  size_t n = 0;
  for (size_t seen = 0; n < text.size(); ++n) {
    if ((static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) continue;
    if (seen++ == chars) break;
  }
  return text.substr(0, n);
}

// UTF-8 into a native String buffer of nativeSize bytes.
void PutText(void* native, int nativeSize, std::string_view utf8) {
  // Leaves room for the terminating zero. With nativeSize 5 and 8 bytes of text, 4 bytes are
  // copied followed by a zero.
  const size_t n = std::min(utf8.size(), static_cast<size_t>(std::max(nativeSize - 1, 0)));
  std::memcpy(native, utf8.data(), n);
  static_cast<char*>(native)[n] = '\0';
}

std::string_view NativeText(const void* native, int nativeSize) {
  const char* p = static_cast<const char*>(native);
  // Ends at the first zero byte, or after nativeSize bytes when there is none.
  const void* end = std::memchr(p, 0, static_cast<size_t>(nativeSize));
  return std::string_view(p, end ? static_cast<size_t>(static_cast<const char*>(end) - p) : nativeSize);
}

// Narrow text of the record into at most `chars` characters of UTF-8.
std::string NarrowToNative(const uint8_t* p, size_t length, size_t chars) {
  // ASCII reads the same in every code page a table uses: the common case
  // needs no converter.
  bool ascii = true;
  for (size_t i = 0; i < length && ascii; ++i) ascii = p[i] < 0x80;
  // In ASCII one byte is one character, so a byte cut is also a character cut.
  if (ascii) return std::string(reinterpret_cast<const char*>(p), std::min(length, chars));
  const std::string utf8 = QBNarrowToUtf8(std::string(reinterpret_cast<const char*>(p), length));
  return std::string(CutChars(utf8, chars));
}

}  // namespace

int32_t QBStDateToDayNumber(int32_t stDate) { return stDate + kDay1600; }
int32_t QBDayNumberToStDate(int32_t dayNumber) { return dayNumber - kDay1600; }

bool QBRecordToNative(const TqbDataDictionary& dictionary, int32_t fieldNo, const uint8_t* record, void* native,
                      int nativeSize) {
  // A null field reports false whether or not a buffer is given. The buffer, when present, is
  // cleared so no old value remains.
  if (dictionary.IsRecordFieldNull(fieldNo, record)) {
    if (native != nullptr && nativeSize > 0) std::memset(native, 0, static_cast<size_t>(nativeSize));
    return false;
  }
  if (native == nullptr) return true;
  const TqbFieldDescriptor& f = dictionary.Field(fieldNo);
  const uint8_t* p = record + f.Offset;
  const size_t length = static_cast<size_t>(f.Length);
  switch (static_cast<int>(f.FieldType)) {
    // True is stored as a 16-bit -1, false as 0.
    case qbtBoolean: QBStore<int16_t>(native, p[0] != 0 ? -1 : 0); break;
    case qbtChar: PutText(native, nativeSize, NarrowToNative(p, 1, 1)); break;
    case qbtWideChar: PutText(native, nativeSize, QBUtf16BytesToUtf8(p, 1)); break;
    case qbtByte: QBStore<uint16_t>(native, p[0]); break;
    // Byte and Int8 both widen to 16 bits, but only Int8 is sign-extended: a stored 0xFF reads as
    // 255 for Byte and -1 for Int8.
    case qbtInt8: QBStore<int16_t>(native, static_cast<int8_t>(p[0])); break;
    case qbtWord16:
    case qbtInt16: std::memcpy(native, p, 2); break;
    case qbtWord32:
    case qbtInt32:
    case qbtAutoInc: std::memcpy(native, p, 4); break;
    case qbtSingle: QBStore<double>(native, QBLoad<float>(p)); break;
    case qbtDouble: std::memcpy(native, p, 8); break;
    case qbtExtended: QBStore<double>(native, static_cast<double>(QBLoadExtended(p))); break;
    case qbtComp: QBStore<double>(native, static_cast<double>(QBLoad<int64_t>(p))); break;
    // The stored integer holds ten-thousandths, so 12345 reads as 1.2345.
    case qbtCurrency: QBStore<double>(native, static_cast<double>(QBLoad<int64_t>(p)) / 10000.0); break;
    case qbtStDate: {
      const int32_t d = QBLoad<int32_t>(p);
      // Outside years 1600..9999 a record date has no calendar form.
      if (d < 0 || d > QBDayNumberToStDate(dataset::EncodeDayNumber(9999, 12, 31))) TranslateError();
      QBStore<int32_t>(native, QBStDateToDayNumber(d));
      break;
    }
    case qbtStTime: {
      const int32_t s = QBLoad<int32_t>(p);
      if (s < 0 || s >= 86400) TranslateError();
      // Seconds become milliseconds: 3600 reads as 3600000.
      QBStore<int32_t>(native, s * 1000);
      break;
    }
    // The record holds days as a fraction, which becomes milliseconds.
    case qbtDateTime: QBStore<double>(native, QBLoad<double>(p) * 86400000.0); break;
    case qbtByteArray: std::memcpy(native, p, std::min(length, static_cast<size_t>(nativeSize))); break;
    case qbtShortString:
    case qbtShortAnsiStr:
      // The length byte may claim more than the field holds.
      PutText(native, nativeSize, NarrowToNative(p + 1, std::min<size_t>(p[0], length - 1), length - 1));
      break;
    case qbtNullString:
    case qbtNullAnsiStr: {
      // The last byte of the field is not searched, so the text is at most length-1 bytes.
      const void* end = std::memchr(p, 0, length - 1);
      const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : length - 1;
      PutText(native, nativeSize, NarrowToNative(p, n, length - 1));
      break;
    }
    case qbtWideString:
      // length/2 UTF-16 units are read and then cut to length-1 characters.
      PutText(native, nativeSize, CutChars(QBUtf16BytesToUtf8(p, length / 2), length - 1));
      break;
    default:
      // BLOB kinds: the first four bytes of the BLOB number.
      if (nativeSize >= 4) std::memcpy(native, p, 4);
      break;
  }
  return true;
}

namespace {

void StoreNative(const TqbDataDictionary& dictionary, int32_t fieldNo, uint8_t* record, const void* native,
                 int nativeSize) {
  // The zeroing matters later: bytes not written below, such as a null string's terminator, stay
  // zero.
  dictionary.SetRecordFieldNull(fieldNo, record, false);  // zeroes the field
  const TqbFieldDescriptor& f = dictionary.Field(fieldNo);
  uint8_t* p = record + f.Offset;
  const size_t length = static_cast<size_t>(f.Length);
  switch (static_cast<int>(f.FieldType)) {
    // Any non-zero value is stored as 1.
    case qbtBoolean: p[0] = QBLoad<int16_t>(static_cast<const uint8_t*>(native)) != 0 ? 1 : 0; break;
    case qbtChar: {
      const std::string narrow = QBUtf8ToNarrow(NativeText(native, nativeSize));
      // Only the first narrow byte is kept; empty text stores 0.
      p[0] = narrow.empty() ? 0 : static_cast<uint8_t>(narrow[0]);
      break;
    }
    case qbtWideChar: {
      const std::u16string wide = QBUtf8ToUtf16Replacing(NativeText(native, nativeSize));
      QBStore<char16_t>(p, wide.empty() ? u'\0' : wide[0]);
      break;
    }
    case qbtByte:
    // Only the low byte is kept, so 300 stores 44.
    case qbtInt8: p[0] = static_cast<uint8_t>(QBLoad<uint16_t>(static_cast<const uint8_t*>(native))); break;
    case qbtWord16:
    case qbtInt16: std::memcpy(p, native, 2); break;
    case qbtWord32:
    case qbtInt32:
    case qbtAutoInc: std::memcpy(p, native, 4); break;
    case qbtSingle: QBStore<float>(p, static_cast<float>(QBLoad<double>(static_cast<const uint8_t*>(native)))); break;
    case qbtDouble: std::memcpy(p, native, 8); break;
    case qbtExtended: QBStoreExtended(p, QBLoad<double>(static_cast<const uint8_t*>(native))); break;
    case qbtComp:
    case qbtCurrency: {
      double v = QBLoad<double>(static_cast<const uint8_t*>(native));
      // Scaled before rounding: 1.23456 becomes 12345.6 and is stored as 12346.
      if (static_cast<int>(f.FieldType) == qbtCurrency) v *= 10000.0;
      v = std::round(v);
      // Out of the 64-bit range (or not a number) has no stored form.
      if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) TranslateError();
      QBStore<int64_t>(p, static_cast<int64_t>(v));
      break;
    }
    case qbtStDate: {
      const int32_t day = QBLoad<int32_t>(static_cast<const uint8_t*>(native));
      const int32_t st = QBDayNumberToStDate(day);
      // A day before 1600-01-01 gives a negative record date and is rejected, as is any day after
      // 9999-12-31.
      if (st < 0 || day > dataset::EncodeDayNumber(9999, 12, 31)) TranslateError();
      QBStore<int32_t>(p, st);
      break;
    }
    case qbtStTime: {
      const int32_t ms = QBLoad<int32_t>(static_cast<const uint8_t*>(native));
      if (ms < 0 || ms >= 86400000) TranslateError();
      // Milliseconds are truncated to whole seconds: 1999 stores 1.
      QBStore<int32_t>(p, ms / 1000);
      break;
    }
    case qbtDateTime: QBStore<double>(p, QBLoad<double>(static_cast<const uint8_t*>(native)) / 86400000.0); break;
    case qbtByteArray: std::memcpy(p, native, std::min(length, static_cast<size_t>(nativeSize))); break;
    case qbtShortString:
    case qbtShortAnsiStr: {
      const std::string narrow = QBUtf8ToNarrow(NativeText(native, nativeSize));
      const size_t n = std::min(narrow.size(), length - 1);
      // The length byte is set to the number of bytes actually copied, at most length-1.
      p[0] = static_cast<uint8_t>(n);
      std::memcpy(p + 1, narrow.data(), n);
      break;
    }
    case qbtNullString:
    case qbtNullAnsiStr: {
      const std::string narrow = QBUtf8ToNarrow(NativeText(native, nativeSize));
      // At most length-1 bytes are copied, so the last byte keeps the zero left by the earlier
      // clearing.
      std::memcpy(p, narrow.data(), std::min(narrow.size(), length - 1));
      break;
    }
    case qbtWideString: {
      std::u16string wide = QBUtf8ToUtf16Replacing(NativeText(native, nativeSize));
      // The last two bytes are kept free for a zero terminator: a 10-byte field takes at most 4
      // units.
      size_t n = std::min(wide.size(), (length - 2) / 2);
      // Never leave half of a surrogate pair at the end.
      if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] < 0xDC00) --n;
      std::memcpy(p, wide.data(), 2 * n);
      break;
    }
    default:
      if (nativeSize >= 4) std::memcpy(p, native, 4);
      break;
  }
}

}  // namespace

void QBNativeToRecord(const TqbDataDictionary& dictionary, int32_t fieldNo, uint8_t* record, const void* native,
                      int nativeSize) {
  if (native == nullptr) {
    dictionary.SetRecordFieldNull(fieldNo, record, true);
    return;
  }
  // A value that fails leaves the field as it was, not half written.
  const TqbFieldDescriptor& f = dictionary.Field(fieldNo);
  const bool wasNull = dictionary.IsRecordFieldNull(fieldNo, record);
  // The field's bytes and null state are saved first so the catch below can restore both.
  const std::vector<uint8_t> before(record + f.Offset, record + f.Offset + f.Length);
  try {
    StoreNative(dictionary, fieldNo, record, native, nativeSize);
  } catch (...) {
    dictionary.SetRecordFieldNull(fieldNo, record, wasNull);
    std::memcpy(record + f.Offset, before.data(), before.size());
    throw;
  }
}
