// Field value conversion between field types. Every value passes through
// one neutral form of its kind: an exact 64-bit integer, a long double, a
// Currency count of ten-thousandths, a day or second number, or text.
#include "storage/qblldict_convert.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/qbcalendar.h"
#include "base/qbcodepage.h"
#include "base/qbextended.h"
#include "base/qbunaligned.h"

namespace {

// Conversion families: types of one family share a neutral form. None marks a type this file does
// not know, and every conversion involving it is refused.
enum class Kind { Boolean, Integer, Float, Currency, Date, Time, DateTime, Text, Bytes, BLOB, None };

// Any type not listed falls to BLOB or None. Both text encodings (narrow and UTF-16) share
// Kind::Text, so narrow-to-wide text conversion goes through StoreText.
Kind KindOf(int type) {
  switch (type) {
    case qbtBoolean: return Kind::Boolean;
    case qbtByte:
    case qbtWord16:
    case qbtWord32:
    case qbtInt8:
    case qbtInt16:
    case qbtInt32:
    case qbtAutoInc:
    case qbtComp: return Kind::Integer;
    case qbtSingle:
    case qbtDouble:
    case qbtExtended: return Kind::Float;
    case qbtCurrency: return Kind::Currency;
    case qbtStDate: return Kind::Date;
    case qbtStTime: return Kind::Time;
    case qbtDateTime: return Kind::DateTime;
    case qbtChar:
    case qbtWideChar:
    case qbtShortString:
    case qbtShortAnsiStr:
    case qbtNullString:
    case qbtNullAnsiStr:
    case qbtWideString: return Kind::Text;
    case qbtByteArray: return Kind::Bytes;
    default: return QBIsBLOBFieldType(type) ? Kind::BLOB : Kind::None;
  }
}

// Boolean, integer, float and Currency convert among themselves through Number.
bool IsNumeric(Kind k) { return k == Kind::Boolean || k == Kind::Integer || k == Kind::Float || k == Kind::Currency; }

// These two types are stored as UTF-16 units. StoreText takes its wide path for them and its
// narrow path for every other text type.
bool IsWide(int type) { return type == qbtWideChar || type == qbtWideString; }

// A StDate counts days from 1600-01-01 (0); a DateTime counts days with
// 1.0 = 0001-01-01 at midnight.
constexpr int64_t kEpoch1600 = qbDays1600;
// Subtracting this from a QBDaysFromCivil count gives a DateTime day number. The -1 makes the
// first day count 1 rather than 0.
constexpr int64_t kEpoch0001 = qbDays0001 - 1;
// The highest stored StDate that still has a calendar form. Every range check on StDate values
// uses it.
constexpr int64_t kLastStDate = QBDaysFromCivil(9999, 12, 31) - kEpoch1600;
// Milliseconds per day. DateTime fractions are rounded to whole milliseconds through this before
// being split into day and time.
constexpr int64_t kDayMs = 86400000;

// The year range 1600 to 9999 also applies when ParseDate reads text for a DateTime target.
bool ValidDate(int y, int m, int d) {
  if (y < 1600 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  return d <= QBDaysInMonth(y, m);
}

// ---- Integers: the range of each integer type.

void IntegerRange(int type, int64_t& low, int64_t& high) {
  // The default covers Comp, and any other type reaching here, with the full signed 64-bit range.
  switch (type) {
    case qbtByte: low = 0, high = 255; break;
    case qbtWord16: low = 0, high = 65535; break;
    case qbtWord32:
    case qbtAutoInc: low = 0, high = 4294967295LL; break;
    case qbtInt8: low = -128, high = 127; break;
    case qbtInt16: low = -32768, high = 32767; break;
    case qbtInt32: low = INT32_MIN, high = INT32_MAX; break;
    default: low = INT64_MIN, high = INT64_MAX; break;  // Comp
  }
}

// Each type is widened to int64 with its own sign or zero extension. A Word32 of 4294967295
// therefore stays positive.
int64_t LoadInteger(int type, const uint8_t* p) {
  switch (type) {
    case qbtByte: return p[0];
    case qbtWord16: return QBLoad<uint16_t>(p);
    case qbtWord32:
    case qbtAutoInc: return QBLoad<uint32_t>(p);
    case qbtInt8: return static_cast<int8_t>(p[0]);
    case qbtInt16: return QBLoad<int16_t>(p);
    case qbtInt32: return QBLoad<int32_t>(p);
    default: return QBLoad<int64_t>(p);  // Comp
  }
}

// Range check before any write, so on false the target is untouched. Signed values go through
// unsigned casts that keep their two's-complement bits: -1 into Int16 stores 0xFFFF.
bool StoreInteger(int type, uint8_t* p, int64_t v) {
  int64_t low = 0, high = 0;
  IntegerRange(type, low, high);
  if (v < low || v > high) return false;
  switch (type) {
    case qbtByte:
    case qbtInt8: p[0] = static_cast<uint8_t>(v); break;
    case qbtWord16:
    case qbtInt16: QBStore(p, static_cast<uint16_t>(v)); break;
    case qbtWord32:
    case qbtAutoInc:
    case qbtInt32: QBStore(p, static_cast<uint32_t>(v)); break;
    default: QBStore(p, v); break;
  }
  return true;
}

// Rounded to the nearest integer, halves away from zero; false outside
// the 64-bit range (and for NaN).
bool RoundToInt64(long double v, int64_t& out) {
  // NaN and the infinities have no integer value.
  if (!std::isfinite(v)) return false;
  const long double r = std::round(v);
  // Both bounds are powers of two and exact. The upper one is excluded because 2^63 itself does
  // not fit in int64.
  if (r < -9223372036854775808.0L || r >= 9223372036854775808.0L) return false;
  out = static_cast<int64_t>(r);
  return true;
}

// ---- The neutral numeric form: what a Boolean, integer, float or
// Currency value is worth.

struct Number {
  // Integer keeps exact values in I. Currency keeps ten-thousandths in I. Float keeps F.
  enum { Integer, Float, Currency } Form = Integer;
  int64_t I = 0;  // Integer; Currency in ten-thousandths
  long double F = 0;
  long double AsFloat() const {
    // Currency I = 12345 gives 1.2345.
    return Form == Float ? F : Form == Currency ? static_cast<long double>(I) / 10000 : static_cast<long double>(I);
  }
  // A NaN compares unequal to 0, so it counts as non-zero and becomes true in a Boolean.
  bool IsZero() const { return Form == Float ? F == 0 : I == 0; }
};

// Boolean loads as integer 0 or 1. The default branch is reached only for the float types, because
// callers pass numeric types only.
Number LoadNumber(int type, const uint8_t* p) {
  Number n;
  switch (KindOf(type)) {
    case Kind::Boolean: n.I = p[0] != 0 ? 1 : 0; break;
    case Kind::Integer: n.I = LoadInteger(type, p); break;
    case Kind::Currency: n.Form = Number::Currency, n.I = QBLoad<int64_t>(p); break;
    default:
      n.Form = Number::Float;
      n.F = type == qbtSingle ? QBLoad<float>(p) : type == qbtDouble ? QBLoad<double>(p) : QBLoadExtended(p);
      break;
  }
  return n;
}

// Returns false when the value does not fit the target type; nothing is written then. The one
// exception is the Boolean target, which accepts every value.
bool StoreNumber(int type, uint8_t* p, const Number& n) {
  switch (KindOf(type)) {
    case Kind::Boolean: p[0] = n.IsZero() ? 0 : 1; return true;
    case Kind::Integer: {
      int64_t v = n.I;
      // Halves round away from zero: 2.5 gives 3, -2.5 gives -3. NaN, infinities and values
      // outside int64 fail.
      if (n.Form == Number::Float && !RoundToInt64(n.F, v)) return false;
      if (n.Form == Number::Currency) {
        // Ten-thousandths to units, halves away from zero.
        const int64_t whole = n.I / 10000, rest = n.I % 10000;
        // Integer division truncates toward zero, so rest carries the sign of I. 25000 gives 2 + 1
        // = 3, -25000 gives -3, and 14999 gives 1.
        v = whole + (rest >= 5000 ? 1 : rest <= -5000 ? -1 : 0);
      }
      return StoreInteger(type, p, v);
    }
    case Kind::Currency: {
      int64_t v = 0;
      if (n.Form == Number::Currency) {
        v = n.I;
      } else if (n.Form == Number::Integer) {
        // Guards the multiplication against overflow. The largest integer accepted is
        // 922337203685477.
        if (n.I > INT64_MAX / 10000 || n.I < INT64_MIN / 10000) return false;
        v = n.I * 10000;
      } else if (!RoundToInt64(n.F * 10000, v)) {
        return false;
      }
      QBStore(p, v);
      return true;
    }
    case Kind::Float: {
      const long double v = n.AsFloat();
      if (type == qbtSingle) {
        // Finite values beyond float's range fail instead of becoming infinity. NaN and infinities
        // pass through as they are.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max()) return false;
        QBStore(p, static_cast<float>(v));
      } else if (type == qbtDouble) {
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max()) return false;
        QBStore(p, static_cast<double>(v));
      } else {
        QBStoreExtended(p, v);
      }
      return true;
    }
    default: return false;
  }
}

// ---- Text: narrow text stays in the code page's bytes, wide text in
// UTF-16; each side converts only when the other kind is asked for.

struct Text {
  // Tells which of Narrow or Units holds the text; the other member stays empty.
  bool Wide = false;
  std::string Narrow;
  std::u16string Units;
  // The conversion happens only when the other encoding is asked for. Narrowing can lose
  // characters, which StoreText detects by a round trip.
  std::string AsNarrow() const { return Wide ? QBUtf16ToNarrow(Units) : Narrow; }
  std::u16string AsWide() const { return Wide ? Units : QBNarrowToUtf16(Narrow); }
};

// Reads at most the field's Length bytes. Reading stops at a zero, or at the count in the length
// byte.
Text LoadText(const TqbFieldDescriptor& f, const uint8_t* p) {
  Text t;
  const size_t length = static_cast<size_t>(f.Length);
  switch (f.FieldType) {
    case qbtChar:
      // A zero Char is empty text rather than a one-character string.
      if (p[0] != 0) t.Narrow.assign(1, static_cast<char>(p[0]));
      break;
    case qbtWideChar: {
      t.Wide = true;
      const char16_t c = QBLoad<char16_t>(p);
      if (c != 0) t.Units.assign(1, c);
      break;
    }
    case qbtShortString:
    case qbtShortAnsiStr:
      // The length byte may claim more than the field holds.
      t.Narrow.assign(reinterpret_cast<const char*>(p + 1), std::min<size_t>(p[0], length - 1));
      break;
    case qbtNullString:
    case qbtNullAnsiStr: {
      // With no terminator inside the field, the whole field is the text.
      const void* end = std::memchr(p, 0, length);
      t.Narrow.assign(reinterpret_cast<const char*>(p),
                      end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : length);
      break;
    }
    default: {  // qbtWideString
      t.Wide = true;
      // Steps over whole units only, so an odd last byte is ignored. Reading stops at the first
      // zero unit.
      for (size_t i = 0; i + 1 < length; i += 2) {
        const char16_t c = QBLoad<char16_t>(p + i);
        if (c == 0) break;
        t.Units.push_back(c);
      }
      break;
    }
  }
  return t;
}

// The whole field is zeroed first, so unused bytes and the terminator are zero. On a false return
// the field is left zeroed.
bool StoreText(const TqbFieldDescriptor& f, uint8_t* p, const Text& t) {
  const size_t length = static_cast<size_t>(f.Length);
  std::memset(p, 0, length);
  if (IsWide(f.FieldType)) {
    const std::u16string units = t.AsWide();
    // One unit of room is kept for the terminator: WideString with Length 22 holds 10 units.
    // WideChar holds exactly one.
    const size_t room = f.FieldType == qbtWideChar ? 1 : (length - 2) / 2;
    // An embedded zero would cut the text short when it is read back, so such text fails.
    if (units.size() > room || units.find(u'\0') != std::u16string::npos) return false;
    std::memcpy(p, units.data(), units.size() * 2);
    return true;
  }
  const std::string narrow = t.AsNarrow();
  // A character the code page lacks would come out as a question mark.
  if (t.Wide && QBNarrowToUtf16(narrow) != t.Units) return false;
  // Char holds one byte. The other narrow types give one byte to the length byte or to the
  // terminator.
  const size_t room = f.FieldType == qbtChar ? 1 : length - 1;
  if (narrow.size() > room || narrow.find('\0') != std::string::npos) return false;
  if (f.FieldType == qbtShortString || f.FieldType == qbtShortAnsiStr) {
    p[0] = static_cast<uint8_t>(narrow.size());
    std::memcpy(p + 1, narrow.data(), narrow.size());
  } else {
    std::memcpy(p, narrow.data(), narrow.size());
  }
  return true;
}

// Wraps generated narrow text (digits, signs, Y/N, hex) as a Text.
Text Ascii(std::string s) {
  Text t;
  t.Narrow = std::move(s);
  return t;
}

// to_chars with no precision gives the shortest text that reads back to the same value. Single is
// formatted as float, so its stored 0.1 prints as 0.1. Extended is narrowed to double.
std::string DecimalText(long double v, int type) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  char buffer[64];
  std::to_chars_result r = type == qbtSingle ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(v))
                                             : std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(v));
  return std::string(buffer, r.ptr);
}

// The magnitude is taken in unsigned arithmetic so that INT64_MIN can be negated. -12500 gives
// -1.25 and 50000 gives 5: trailing fraction zeros are dropped.
std::string CurrencyText(int64_t tenThousandths) {
  const bool negative = tenThousandths < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(tenThousandths) : static_cast<uint64_t>(tenThousandths);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    char digits[8];
    // The fraction is below 10000, so four digits plus the terminator fit the buffer.
    std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(fraction));
    std::string f(digits);
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text;
}

// Takes a QBDaysFromCivil count and prints it as a four-digit year, then month and day.
std::string DateText(int64_t days) {
  const TqbCivilDate date = QBCivilFromDays(days);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
  return text;
}

// Hours are not wrapped at 24. Milliseconds appear only when non-zero: 3723500 gives 01:02:03.500.
std::string TimeText(int64_t ms) {
  const int64_t s = ms / 1000;
  char text[32];
  int n = std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                        static_cast<int>(s % 60));
  if (ms % 1000 != 0) std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ".%03d", static_cast<int>(ms % 1000));
  return text;
}

// Removes whitespace as std::isspace classifies it, at both ends.
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Exactly count decimal digits, with no sign. pos moves only on success.
bool ParseDigits(std::string_view s, size_t& pos, size_t count, int& out) {
  if (pos + count > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// Accepts exactly YYYY-MM-DD with a valid calendar day. pos is left just after the date, so
// callers can check what follows.
bool ParseDate(std::string_view s, size_t& pos, int64_t& days) {
  int y = 0, m = 0, d = 0;
  if (!ParseDigits(s, pos, 4, y) || pos >= s.size() || s[pos++] != '-' || !ParseDigits(s, pos, 2, m) ||
      pos >= s.size() || s[pos++] != '-' || !ParseDigits(s, pos, 2, d) || !ValidDate(y, m, d))
    return false;
  days = QBDaysFromCivil(y, m, d);
  return true;
}

// HH:MM:SS with optional .fff, into milliseconds since midnight.
bool ParseTime(std::string_view s, size_t& pos, int64_t& ms) {
  int h = 0, mi = 0, se = 0, frac = 0;
  // Hours 0 to 23, minutes and seconds 0 to 59.
  if (!ParseDigits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !ParseDigits(s, pos, 2, mi) ||
      pos >= s.size() || s[pos++] != ':' || !ParseDigits(s, pos, 2, se) || h > 23 || mi > 59 || se > 59)
    return false;
  // A fraction, when present, must have exactly three digits.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    if (!ParseDigits(s, pos, 3, frac)) return false;
  }
  ms = ((h * 60LL + mi) * 60 + se) * 1000 + frac;
  return true;
}

bool ParseNumber(std::string_view s, int targetType, Number& n) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const char* end = s.data() + s.size();
  if (KindOf(targetType) == Kind::Integer) {
    int64_t v = 0;
    const auto r = std::from_chars(s.data(), end, v);
    if (r.ec == std::errc() && r.ptr == end) {
      n.Form = Number::Integer, n.I = v;
      return true;
    }
  }
  double v = 0;
  const auto r = std::from_chars(s.data(), end, v);
  if (r.ec != std::errc() || r.ptr != end) return false;
  n.Form = Number::Float, n.F = v;
  return true;
}

// Compared after upper-casing, so yes, True and t all count as true. Any other word fails.
bool ParseBoolean(std::string_view s, bool& value) {
  std::string upper(s);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* yes : {"Y", "T", "TRUE", "YES", "1"})
    if (upper == yes) return value = true, true;
  for (const char* no : {"N", "F", "FALSE", "NO", "0"})
    if (upper == no) return value = false, true;
  return false;
}

// Returns -1 for a character that is not a hexadecimal digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A value of any kind but the BLOBs as text.
Text ToText(const TqbFieldDescriptor& from, const uint8_t* p) {
  const int type = from.FieldType;
  switch (KindOf(type)) {
    case Kind::Text: return LoadText(from, p);
    case Kind::Boolean: return Ascii(p[0] != 0 ? "Y" : "N");
    case Kind::Integer: return Ascii(std::to_string(LoadInteger(type, p)));
    case Kind::Currency: return Ascii(CurrencyText(QBLoad<int64_t>(p)));
    case Kind::Float: return Ascii(DecimalText(LoadNumber(type, p).F, type));
    // StDate is stored as days from its own origin, so it is shifted into the civil count.
    case Kind::Date: return Ascii(DateText(QBLoad<int32_t>(p) + kEpoch1600));
    // StTime is stored in whole seconds; TimeText expects milliseconds.
    case Kind::Time: return Ascii(TimeText(int64_t{QBLoad<int32_t>(p)} * 1000));
    case Kind::DateTime: {
      int64_t total = 0;
      // Rounding to whole milliseconds before splitting keeps floating error out of the printed
      // time. QBConvertFieldValue checks HasCalendarForm first, so this rounding succeeds on that
      // path.
      RoundToInt64(static_cast<long double>(QBLoad<double>(p)) * kDayMs, total);
      // 1.5 gives 129600000 ms: day number 1, then T12:00:00.
      return Ascii(DateText(total / kDayMs + kEpoch0001) + "T" + TimeText(total % kDayMs));
    }
    default: {  // Bytes
      // Upper-case hex, two digits per byte, over the whole field including trailing zero bytes.
      static const char digits[] = "0123456789ABCDEF";
      std::string hex;
      for (int32_t i = 0; i < from.Length; ++i) {
        hex.push_back(digits[p[i] >> 4]);
        hex.push_back(digits[p[i] & 15]);
      }
      return Ascii(hex);
    }
  }
}

// Dates before 1600 or after 9999 (a stored -1 means no date) and
// date-times before the year 1 have no calendar form.
bool HasCalendarForm(int type, const uint8_t* p) {
  // Stored day counts from 0 to kLastStDate; -1 and other negatives fail.
  if (type == qbtStDate) return QBLoad<int32_t>(p) >= 0 && QBLoad<int32_t>(p) <= kLastStDate;
  if (type == qbtDateTime) {
    int64_t total = 0;
    // total of at least kDayMs means a day number of at least 1.0.
    return RoundToInt64(static_cast<long double>(QBLoad<double>(p)) * kDayMs, total) && total >= kDayMs;
  }
  // Whole seconds within one day.
  if (type == qbtStTime) return QBLoad<int32_t>(p) >= 0 && QBLoad<int32_t>(p) < 86400;
  // Every other type always has a text form.
  return true;
}

// Text into a field that is not text.
TqbFieldConversion FromText(const Text& text, const TqbFieldDescriptor& to, uint8_t* q) {
  // All text is read in its narrow form. Blank or all-whitespace text yields qbfcNull without
  // touching the target.
  const std::string narrow = text.AsNarrow();
  const std::string_view s = Trimmed(narrow);
  if (s.empty()) return TqbFieldConversion::qbfcNull;
  const int type = to.FieldType;
  auto done = [](bool ok) { return ok ? TqbFieldConversion::qbfcValue : TqbFieldConversion::qbfcFailed; };
  switch (KindOf(type)) {
    case Kind::Boolean: {
      bool value = false;
      if (!ParseBoolean(s, value)) return TqbFieldConversion::qbfcFailed;
      q[0] = value ? 1 : 0;
      return TqbFieldConversion::qbfcValue;
    }
    case Kind::Integer:
    case Kind::Float:
    case Kind::Currency: {
      Number n;
      // 3.7 into Int32 parses as a float and stores 4.
      return done(ParseNumber(s, type, n) && StoreNumber(type, q, n));
    }
    case Kind::Date: {
      size_t pos = 0;
      int64_t days = 0;
      if (!ParseDate(s, pos, days) || pos != s.size()) return TqbFieldConversion::qbfcFailed;
      // A date one day after the StDate origin stores 1.
      QBStore(q, static_cast<int32_t>(days - kEpoch1600));
      return TqbFieldConversion::qbfcValue;
    }
    case Kind::Time: {
      size_t pos = 0;
      int64_t ms = 0;
      // StTime holds whole seconds, so .000 is accepted but .500 fails.
      if (!ParseTime(s, pos, ms) || pos != s.size() || ms % 1000 != 0) return TqbFieldConversion::qbfcFailed;
      QBStore(q, static_cast<int32_t>(ms / 1000));
      return TqbFieldConversion::qbfcValue;
    }
    case Kind::DateTime: {
      size_t pos = 0;
      int64_t days = 0, ms = 0;
      if (!ParseDate(s, pos, days)) return TqbFieldConversion::qbfcFailed;
      // A date alone means midnight. A time may follow after a T or a space.
      if (pos < s.size()) {
        if (s[pos] != 'T' && s[pos] != ' ') return TqbFieldConversion::qbfcFailed;
        ++pos;
        if (!ParseTime(s, pos, ms) || pos != s.size()) return TqbFieldConversion::qbfcFailed;
      }
      // The time adds the fraction of a day: 43200000 ms adds 0.5.
      const int64_t dayNumber = days - kEpoch0001;
      QBStore(q, static_cast<double>(dayNumber) + static_cast<double>(ms) / kDayMs);
      return TqbFieldConversion::qbfcValue;
    }
    case Kind::Bytes: {
      // An even count of hex digits, at most Length bytes. The field is zero-filled first, so
      // fewer digits leave trailing zero bytes.
      if (s.size() % 2 != 0 || s.size() / 2 > static_cast<size_t>(to.Length)) return TqbFieldConversion::qbfcFailed;
      std::memset(q, 0, static_cast<size_t>(to.Length));
      for (size_t i = 0; i < s.size(); i += 2) {
        const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return TqbFieldConversion::qbfcFailed;
        q[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
      }
      return TqbFieldConversion::qbfcValue;
    }
    // Text and BLOB targets never arrive here: QBConvertFieldValue handles text targets before
    // calling FromText.
    default: return TqbFieldConversion::qbfcFailed;
  }
}

}  // namespace

// BLOBs convert only to BLOBs, and BLOBFile only to itself. Every other kind converts to its own
// kind, across the numeric family, and to or from text. Date goes to DateTime, and DateTime goes
// to Date or Time; Time goes only to Time or text.
bool QBCanConvertFieldType(int from, int to) {
  const Kind a = KindOf(from), b = KindOf(to);
  if (a == Kind::None || b == Kind::None) return false;
  if (a == Kind::BLOB || b == Kind::BLOB)
    return a == b && (from == to || (from != qbtBLOBFile && to != qbtBLOBFile));
  if (a == b) return true;
  if (IsNumeric(a) && IsNumeric(b)) return true;
  if (a == Kind::Text || b == Kind::Text) return true;
  return (a == Kind::Date && b == Kind::DateTime) || (a == Kind::DateTime && (b == Kind::Date || b == Kind::Time));
}

// Checks run in order: a text target, then a text source, then numeric, then the date kinds. BLOB
// sources fail even where QBCanConvertFieldType allows them.
TqbFieldConversion QBConvertFieldValue(const TqbFieldDescriptor& from, const void* source,
                                       const TqbFieldDescriptor& to, void* target) {
  const uint8_t* p = static_cast<const uint8_t*>(source);
  uint8_t* q = static_cast<uint8_t*>(target);
  const Kind a = KindOf(from.FieldType), b = KindOf(to.FieldType);
  if (!QBCanConvertFieldType(from.FieldType, to.FieldType) || a == Kind::BLOB) return TqbFieldConversion::qbfcFailed;
  auto done = [](bool ok) { return ok ? TqbFieldConversion::qbfcValue : TqbFieldConversion::qbfcFailed; };
  // HasCalendarForm runs before ToText, so a StDate of -1 fails instead of printing some date.
  if (b == Kind::Text) return done(HasCalendarForm(from.FieldType, p) && StoreText(to, q, ToText(from, p)));
  if (a == Kind::Text) return FromText(LoadText(from, p), to, q);
  // With a numeric source that is allowed and not text, the target is numeric as well.
  if (IsNumeric(a)) return done(StoreNumber(to.FieldType, q, LoadNumber(from.FieldType, p)));
  switch (a) {
    case Kind::Date: {
      const int32_t days = QBLoad<int32_t>(p);
      if (b == Kind::Date) {
        // A raw copy, so a -1 StDate stays -1.
        QBStore(q, days);
        return TqbFieldConversion::qbfcValue;
      }
      // A stored StDate outside 0 to kLastStDate fails rather than converting.
      if (days < 0 || days > kLastStDate) return TqbFieldConversion::qbfcFailed;  // -1: no date
      // The StDate count goes to the civil count and then to the DateTime day number, at midnight.
      QBStore(q, static_cast<double>(days + kEpoch1600 - kEpoch0001));
      return TqbFieldConversion::qbfcValue;
    }
    // Only Time to Time reaches here, as a raw copy of the seconds.
    case Kind::Time: QBStore(q, QBLoad<int32_t>(p)); return TqbFieldConversion::qbfcValue;
    case Kind::DateTime: {
      const double value = QBLoad<double>(p);
      if (b == Kind::DateTime) {
        // A raw copy, so NaN or dates before year 1 pass unchanged.
        QBStore(q, value);
        return TqbFieldConversion::qbfcValue;
      }
      int64_t total = 0;
      // Only values of at least day 1 have a date or time part to extract.
      if (!HasCalendarForm(qbtDateTime, p)) return TqbFieldConversion::qbfcFailed;
      RoundToInt64(static_cast<long double>(value) * kDayMs, total);
      if (b == Kind::Time) {
        // 2.75 gives 237600000 ms. The remainder within the day is 64800000, stored as 64800
        // seconds; any milliseconds below a whole second are dropped.
        QBStore(q, static_cast<int32_t>(total % kDayMs / 1000));
      } else {
        // The fraction of the day is dropped, and the day is moved into the StDate count.
        const int64_t days = total / kDayMs + kEpoch0001 - kEpoch1600;
        if (days < 0 || days > kLastStDate) return TqbFieldConversion::qbfcFailed;
        QBStore(q, static_cast<int32_t>(days));
      }
      return TqbFieldConversion::qbfcValue;
    }
    default: {  // Bytes to bytes: a longer field is padded with zeros; a
                // shorter one only when what it drops is zero.
      const size_t kept = static_cast<size_t>(std::min(from.Length, to.Length));
      for (size_t i = kept; i < static_cast<size_t>(from.Length); ++i)
        if (p[i] != 0) return TqbFieldConversion::qbfcFailed;
      std::memset(q, 0, static_cast<size_t>(to.Length));
      std::memcpy(q, p, kept);
      return TqbFieldConversion::qbfcValue;
    }
  }
}
