#include "FieldText.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

#include "base/qbcalendar.h"
#include "base/qbcodepage.h"
#include "base/qbextended.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbblob_memotext.h"

namespace {

constexpr int64_t kDayMs = 86400000;

// Exactly `count` decimal digits at text[pos], advancing pos.
bool Digits(std::string_view text, size_t& pos, size_t count, int& value) {
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

bool ParseDate(std::string_view text, size_t& pos, int& y, int& m, int& d, std::string& reason) {
  if (!Digits(text, pos, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, 2, m) || !Expect(text, pos, '-') ||
      !Digits(text, pos, 2, d)) {
    reason = "not a date (YYYY-MM-DD)";
    return false;
  }
  if (m < 1 || m > 12 || d < 1 || d > QBDaysInMonth(y, m)) {
    reason = "no such date";
    return false;
  }
  return true;
}

// HH:MM[:SS[.fff]] as milliseconds; fractions only when allowed.
bool ParseTime(std::string_view text, size_t& pos, bool fraction, int64_t& ms, std::string& reason) {
  int h = 0, mi = 0, s = 0, frac = 0;
  if (!Digits(text, pos, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, mi)) {
    reason = fraction ? "not a date and time (YYYY-MM-DDTHH:MM:SS)" : "not a time (HH:MM:SS)";
    return false;
  }
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!Digits(text, pos, 2, s)) {
      reason = "not a time (HH:MM:SS)";
      return false;
    }
    if (fraction && pos < text.size() && text[pos] == '.') {
      ++pos;
      const size_t start = pos;
      while (pos < text.size() && pos - start < 3 && text[pos] >= '0' && text[pos] <= '9')
        frac = frac * 10 + (text[pos++] - '0');
      if (pos == start) {
        reason = "not a time (HH:MM:SS.fff)";
        return false;
      }
      for (size_t n = pos - start; n < 3; ++n) frac *= 10;
    }
  }
  if (h > 23 || mi > 59 || s > 59) {
    reason = "no such time of day";
    return false;
  }
  ms = ((h * 60 + mi) * 60 + s) * int64_t{1000} + frac;
  return true;
}

// A whole number or a floating-point number, as `T` is: the same text rules,
// only the refusal differs.
template <class T>
bool ParseNumber(std::string_view text, T& value, std::string& reason) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    reason = "out of range for the field";
    return false;
  }
  if (ec != std::errc() || end != last || first == last) {
    reason = std::is_integral_v<T> ? "not a whole number" : "not a number";
    return false;
  }
  return true;
}

template <class T>
bool ParseIntegerIn(std::string_view text, int64_t low, int64_t high, T& value, std::string& reason) {
  int64_t v = 0;
  if (!ParseNumber(text, v, reason)) return false;
  if (v < low || v > high) {
    reason = "out of range for the field (" + std::to_string(low) + " to " + std::to_string(high) + ")";
    return false;
  }
  value = static_cast<T>(v);
  return true;
}

template <class T>
std::string ShortestText(T value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Fixed point with four decimals; trailing zeros are dropped.
bool ParseCurrency(std::string_view text, int64_t& value, std::string& reason) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
  // 2^63 is the largest magnitude (of a negative amount); anything above
  // it is refused before it could overflow.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  size_t digits = 0, decimals = 0;
  bool point = false;
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') {
      reason = "not an amount";
      return false;
    }
    if (point && ++decimals > 4) {
      reason = "more than four decimals";
      return false;
    }
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    if (magnitude > kLimit) {
      reason = "out of range for the field";
      return false;
    }
    ++digits;
  }
  if (digits == 0) {
    reason = "not an amount";
    return false;
  }
  for (; decimals < 4; ++decimals) {
    if (magnitude > kLimit / 10) {
      reason = "out of range for the field";
      return false;
    }
    magnitude *= 10;
  }
  if (magnitude > kLimit - (negative ? 0 : 1)) {
    reason = "out of range for the field";
    return false;
  }
  value = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude)) : static_cast<int64_t>(magnitude);
  return true;
}

std::string CurrencyText(int64_t value) {
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char text[32];
  int n = std::snprintf(text, sizeof text, "%s%llu.%04llu", negative ? "-" : "",
                        static_cast<unsigned long long>(magnitude / 10000),
                        static_cast<unsigned long long>(magnitude % 10000));
  // Trailing zeros of the fraction go, and the point with them.
  while (text[n - 1] == '0') --n;
  if (text[n - 1] == '.') --n;
  return std::string(text, static_cast<size_t>(n));
}

bool ParseExtended(std::string_view text, uint8_t* out, std::string& reason) {
  long double v = 0;
  if (!ParseNumber(text, v, reason)) return false;
  QBStoreExtended(out, v);
  return true;
}

std::string ExtendedText(const uint8_t* p) { return ShortestText(QBLoadExtended(p)); }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(std::string_view text, std::vector<uint8_t>& bytes, std::string& reason) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.size() % 2 != 0) {
    reason = "odd number of hexadecimal digits";
    return false;
  }
  bytes.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) {
      reason = "not hexadecimal";
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

std::string HexText(const uint8_t* p, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// Eight bytes at a time: most values are short ASCII text, checked for
// every field of every record.
bool IsAscii(std::string_view text) {
  const char* p = text.data();
  size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

// printf's %0<width>d: the sign counts towards the width.
char* PutPadded(char* out, int64_t value, int width) {
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *out++ = '-';
  for (int pad = width - count - (negative ? 1 : 0); pad > 0; --pad) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

// YYYY-MM-DD and HH:MM:SS, the forms a delimited file carries.
char* PutDate(char* out, int y, int m, int d) {
  out = PutPadded(out, y, 4);
  *out++ = '-';
  out = PutPadded(out, m, 2);
  *out++ = '-';
  return PutPadded(out, d, 2);
}
char* PutTime(char* out, int64_t seconds) {
  out = PutPadded(out, seconds / 3600, 2);
  *out++ = ':';
  out = PutPadded(out, seconds / 60 % 60, 2);
  *out++ = ':';
  return PutPadded(out, seconds % 60, 2);
}

// Whether ASCII text is its own narrow form in the current code page, as in
// nearly every one; then most values need no conversion at all. Kept per
// thread, and looked at again when the code page changes.
bool AsciiIsNarrow() {
  thread_local uint64_t generation = ~uint64_t{0};
  thread_local bool same = false;
  const uint64_t now = QBCodePageGeneration();
  if (now != generation) {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    same = QBUtf8ToNarrow(ascii) == ascii && QBNarrowToUtf8(ascii) == ascii;
    generation = now;
  }
  return same;
}

std::string NarrowToUtf8(std::string_view narrow) {
  if (IsAscii(narrow) && AsciiIsNarrow()) return std::string(narrow);
  return QBNarrowToUtf8(narrow);
}

// UTF-8 to the narrow code page; refused when a character has no narrow form.
bool ToNarrow(std::string_view utf8, std::string& narrow, std::string& reason) {
  if (IsAscii(utf8) && AsciiIsNarrow()) {
    narrow.assign(utf8);
    return true;
  }
  narrow = QBUtf8ToNarrow(utf8);
  if (QBNarrowToUtf8(narrow) != utf8) {
    reason = "has characters that code page " + QBCodePage() + " cannot hold";
    return false;
  }
  return true;
}

bool ToUtf16(std::string_view utf8, std::u16string& wide, std::string& reason) {
  // The narrow route would lose characters; go through UTF-8 directly.
  wide.clear();
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) cp = c, n = 1;
    else if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    if (n == 0 || i + n > utf8.size()) {
      reason = "not valid UTF-8";
      return false;
    }
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
      if ((cc & 0xC0) != 0x80) {
        reason = "not valid UTF-8";
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide += static_cast<char16_t>(0xD800 + (cp >> 10));
      wide += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
  }
  return true;
}

std::string FromUtf16(const char16_t* p, size_t units) {
  std::string out;
  for (size_t i = 0; i < units && p[i] != 0; ++i) {
    uint32_t cp = p[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units && p[i + 1] >= 0xDC00 && p[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[++i] - 0xDC00);
    else if (cp >= 0xD800 && cp < 0xE000)
      cp = 0xFFFD;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::string TooLong(size_t limit) { return "longer than the field's " + std::to_string(limit) + " characters"; }

template <class T>
void Put(std::vector<uint8_t>& buffer, T value) {
  std::memcpy(buffer.data(), &value, sizeof value);
}

template <class T>
T Get(const uint8_t* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

bool ParseBoolean(std::string_view text, bool& value) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "1" || lower == "y" || lower == "yes") return value = true, true;
  if (lower == "false" || lower == "0" || lower == "n" || lower == "no") return value = false, true;
  return false;
}

// The value as the field's bytes; false with the reason otherwise.
bool Encode(const TqbFieldDescriptor& field, std::string_view text, std::vector<uint8_t>& out, std::string& reason) {
  const size_t length = static_cast<size_t>(field.Length);
  switch (field.FieldType) {
    case qbtBoolean: {
      bool v = false;
      if (!ParseBoolean(text, v)) {
        reason = "not a Boolean (true/false, 1/0, Y/N)";
        return false;
      }
      out[0] = v ? 1 : 0;
      return true;
    }
    case qbtChar: {
      std::string narrow;
      if (!ToNarrow(text, narrow, reason)) return false;
      if (narrow.size() != 1) {
        reason = "not one character";
        return false;
      }
      out[0] = static_cast<uint8_t>(narrow[0]);
      return true;
    }
    case qbtWideChar: {
      std::u16string wide;
      if (!ToUtf16(text, wide, reason)) return false;
      if (wide.size() != 1) {
        reason = "not one character";
        return false;
      }
      Put(out, wide[0]);
      return true;
    }
    case qbtByte: {
      uint8_t v;
      if (!ParseIntegerIn(text, 0, 255, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtInt8: {
      int8_t v;
      if (!ParseIntegerIn(text, -128, 127, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtWord16: {
      uint16_t v;
      if (!ParseIntegerIn(text, 0, 65535, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtInt16: {
      int16_t v;
      if (!ParseIntegerIn(text, -32768, 32767, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtWord32: {
      uint32_t v;
      if (!ParseIntegerIn(text, 0, 4294967295LL, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtInt32:
    case qbtAutoInc: {
      int32_t v;
      if (!ParseIntegerIn(text, INT32_MIN, INT32_MAX, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtComp: {
      int64_t v = 0;
      if (!ParseNumber(text, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtSingle: {
      float v = 0;
      if (!ParseNumber(text, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtDouble: {
      double v = 0;
      if (!ParseNumber(text, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtExtended: return ParseExtended(text, out.data(), reason);
    case qbtCurrency: {
      int64_t v = 0;
      if (!ParseCurrency(text, v, reason)) return false;
      return Put(out, v), true;
    }
    case qbtStDate: {
      size_t pos = 0;
      int y = 0, m = 0, d = 0;
      if (!ParseDate(text, pos, y, m, d, reason)) return false;
      if (pos != text.size()) {
        reason = "not a date (YYYY-MM-DD)";
        return false;
      }
      if (y < 1600) {
        reason = "before 1600-01-01";
        return false;
      }
      return Put(out, FieldTextDateToDays(y, m, d)), true;
    }
    case qbtStTime: {
      size_t pos = 0;
      int64_t ms = 0;
      if (!ParseTime(text, pos, false, ms, reason)) return false;
      if (pos != text.size()) {
        reason = "not a time (HH:MM:SS)";
        return false;
      }
      return Put(out, static_cast<int32_t>(ms / 1000)), true;
    }
    case qbtDateTime: {
      size_t pos = 0;
      int y = 0, m = 0, d = 0;
      int64_t ms = 0;
      if (!ParseDate(text, pos, y, m, d, reason)) return false;
      if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
        ++pos;
        if (!ParseTime(text, pos, true, ms, reason)) return false;
      }
      if (pos != text.size()) {
        reason = "not a date and time (YYYY-MM-DDTHH:MM:SS)";
        return false;
      }
      if (y < 1) {
        reason = "before 0001-01-01";
        return false;
      }
      const int64_t day = QBDaysFromCivil(y, m, d) - qbDays0001 + 1;
      return Put(out, static_cast<double>(day * kDayMs + ms) / kDayMs), true;
    }
    case qbtByteArray: {
      std::vector<uint8_t> bytes;
      if (!ParseHex(text, bytes, reason)) return false;
      if (bytes.size() > length) {
        reason = "longer than the field's " + std::to_string(length) + " bytes";
        return false;
      }
      std::copy(bytes.begin(), bytes.end(), out.begin());
      return true;
    }
    case qbtShortString:
    case qbtShortAnsiStr: {
      std::string narrow;
      if (!ToNarrow(text, narrow, reason)) return false;
      const size_t limit = std::min<size_t>(length - 1, 255);
      if (narrow.size() > limit) {
        reason = TooLong(limit);
        return false;
      }
      out[0] = static_cast<uint8_t>(narrow.size());
      std::memcpy(out.data() + 1, narrow.data(), narrow.size());
      return true;
    }
    case qbtNullString:
    case qbtNullAnsiStr: {
      std::string narrow;
      if (!ToNarrow(text, narrow, reason)) return false;
      if (narrow.size() > length - 1) {
        reason = TooLong(length - 1);
        return false;
      }
      if (narrow.find('\0') != std::string::npos) {
        reason = "holds a zero character";
        return false;
      }
      std::memcpy(out.data(), narrow.data(), narrow.size());
      return true;
    }
    case qbtWideString: {
      std::u16string wide;
      if (!ToUtf16(text, wide, reason)) return false;
      const size_t limit = (length - 2) / 2;
      if (wide.size() > limit) {
        reason = TooLong(limit);
        return false;
      }
      std::memcpy(out.data(), wide.data(), wide.size() * 2);
      return true;
    }
    default:
      reason = QBIsBLOBFieldType(field.FieldType) ? "a BLOB field has no value in the record"
                                                  : "a field of type " + QBFieldTypeName(field.FieldType) +
                                                        " has no text form";
      return false;
  }
}

}  // namespace

int32_t FieldTextDateToDays(int year, int month, int day) {
  return static_cast<int32_t>(QBDaysFromCivil(year, month, day) - qbDays1600);
}

void FieldTextDaysToDate(int32_t days, int& year, int& month, int& day) {
  const TqbCivilDate date = QBCivilFromDays(days + qbDays1600);
  year = date.Year;
  month = date.Month;
  day = date.Day;
}

bool FieldTextToRecord(const TqbDataDictionary& dictionary, int32_t fieldNo, std::string_view text, void* record,
                       std::string& reason) {
  if (text.empty()) {
    dictionary.SetRecordFieldNull(fieldNo, record, true);
    return true;
  }
  const TqbFieldDescriptor& field = dictionary.Field(fieldNo);
  // Reused, so that a field costs no allocation.
  thread_local std::vector<uint8_t> buffer;
  buffer.assign(static_cast<size_t>(field.Length), 0);
  if (!Encode(field, text, buffer, reason)) return false;
  dictionary.SetRecordField(fieldNo, record, buffer.data());
  return true;
}

std::string FieldTextReplaceUnheld(std::string_view text) {
  if (IsAscii(text) && AsciiIsNarrow()) return std::string(text);
  return QBNarrowToUtf8(QBUtf8ToNarrow(text));
}

std::string FieldTextFromRecord(const TqbDataDictionary& dictionary, int32_t fieldNo, const void* record) {
  if (dictionary.IsRecordFieldNull(fieldNo, record)) return {};
  const TqbFieldDescriptor& field = dictionary.Field(fieldNo);
  const uint8_t* p = static_cast<const uint8_t*>(record) + field.Offset;
  const size_t length = static_cast<size_t>(field.Length);
  switch (field.FieldType) {
    case qbtBoolean: return p[0] ? "true" : "false";
    case qbtChar: return NarrowToUtf8(std::string_view(reinterpret_cast<const char*>(p), 1));
    case qbtWideChar: {
      const char16_t c = Get<char16_t>(p);
      return FromUtf16(&c, 1);
    }
    case qbtByte: return std::to_string(p[0]);
    case qbtWord16: return std::to_string(Get<uint16_t>(p));
    case qbtWord32: return std::to_string(Get<uint32_t>(p));
    case qbtInt8: return std::to_string(Get<int8_t>(p));
    case qbtInt16: return std::to_string(Get<int16_t>(p));
    case qbtInt32:
    case qbtAutoInc: return std::to_string(Get<int32_t>(p));
    case qbtComp: return std::to_string(Get<int64_t>(p));
    case qbtSingle: return ShortestText(Get<float>(p));
    case qbtDouble: return ShortestText(Get<double>(p));
    case qbtExtended: return ExtendedText(p);
    case qbtCurrency: return CurrencyText(Get<int64_t>(p));
    case qbtStDate: {
      const int32_t days = Get<int32_t>(p);
      if (days < 0) return {};  // -1: no date
      int y = 0, m = 0, d = 0;
      FieldTextDaysToDate(days, y, m, d);
      char text[40];
      return std::string(text, PutDate(text, y, m, d));
    }
    case qbtStTime: {
      const int32_t s = Get<int32_t>(p);
      if (s < 0 || s >= 86400) return std::to_string(s);
      char text[40];
      return std::string(text, PutTime(text, s));
    }
    case qbtDateTime: {
      const double value = Get<double>(p);
      if (!std::isfinite(value) || value < 1 || value > 4e6) return ShortestText(value);
      const int64_t total = std::llround(value * kDayMs);
      const int64_t day = total / kDayMs, ms = total % kDayMs;
      const TqbCivilDate date = QBCivilFromDays(day - 1 + qbDays0001);
      char text[96];
      char* end = PutDate(text, date.Year, date.Month, date.Day);
      *end++ = 'T';
      end = PutTime(end, ms / 1000);
      if (ms % 1000 != 0) {
        *end++ = '.';
        end = PutPadded(end, ms % 1000, 3);
      }
      return std::string(text, end);
    }
    case qbtByteArray: return HexText(p, length);
    case qbtShortString:
    case qbtShortAnsiStr: {
      // The length byte may claim more than the field holds.
      const size_t n = std::min<size_t>(p[0], length - 1);
      return NarrowToUtf8(std::string_view(reinterpret_cast<const char*>(p + 1), n));
    }
    case qbtNullString:
    case qbtNullAnsiStr: {
      const void* end = std::memchr(p, 0, length);
      const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : length;
      return NarrowToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    case qbtWideString: {
      std::u16string wide(length / 2, u'\0');
      std::memcpy(wide.data(), p, wide.size() * 2);
      return FromUtf16(wide.data(), wide.size());
    }
    default: return {};
  }
}

bool FieldTextIsMemo(int fieldType) { return QBIsMemoFieldType(fieldType); }

bool FieldTextToBlob(int fieldType, std::string_view text, std::vector<uint8_t>& bytes, std::string& reason) {
  if (FieldTextIsMemo(fieldType)) {
    std::string stored;
    if (!QBUtf8ToMemo(text, stored)) {
      reason = "has characters that code page " + QBCodePage() + " cannot hold";
      return false;
    }
    bytes.assign(stored.begin(), stored.end());
    return true;
  }
  return ParseHex(text, bytes, reason);
}

std::string FieldTextFromBlob(int fieldType, const std::vector<uint8_t>& bytes) {
  if (FieldTextIsMemo(fieldType))
    return QBMemoToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return HexText(bytes.data(), bytes.size());
}
