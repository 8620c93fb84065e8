/*
 * Converts field values between the UTF-8 text of export and import files and the bytes a record
 * holds, choosing the conversion by the field's type in a data dictionary. FieldTextToRecord
 * parses text through Encode into a zeroed per-thread buffer sized to the field, then stores it;
 * empty text makes the field null instead. FieldTextFromRecord reads the bytes at the field's
 * offset and formats them, so its output parses back through the same Encode case. Narrow strings
 * pass through the current code page, skipped for ASCII text when that code page maps ASCII to
 * itself. BLOB contents go through FieldTextToBlob and FieldTextFromBlob: memo types as text, all
 * others as hexadecimal.
 */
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
#include "base/qbutf16.h"
#include "base/qbvaluetext.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbblob_memotext.h"

namespace {

// A whole number or a floating-point number, as `T` is: the same text rules,
// only the refusal differs.
template <class T>
bool ParseNumber(std::string_view text, T& value, std::string& reason) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // std::from_chars takes no leading plus, so one is skipped here; "+" alone then leaves nothing
  // to parse and is refused below as not a number.
  if (first != last && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    reason = "out of range for the field";
    return false;
  }
  // The whole text must be used: "12a" stops early at "a" and is refused, as is text that was
  // empty after the plus.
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
  // std::to_chars without a format writes the shortest text that reads back to the same value; on
  // failure the result is empty.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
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

// An optional 0x or 0X prefix is dropped, and the rest must be whole pairs of digits of either
// case: "0xA" is refused as odd, while "" gives no bytes.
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
  // Upper-case digits, high nibble first: the byte 0x3F becomes "3F", which ParseHex reads back.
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
    // The mask keeps the top bit of each of the eight bytes, so any byte at 0x80 or above makes
    // the word nonzero.
    if (word & 0x8080808080808080ull) return false;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

// Whether ASCII text is its own narrow form in the current code page, as in
// nearly every one; then most values need no conversion at all. Kept per
// thread, and looked at again when the code page changes.
bool AsciiIsNarrow() {
  // The answer is worked out again whenever the code page generation differs from the one last
  // seen on this thread.
  thread_local uint64_t generation = ~uint64_t{0};
  thread_local bool same = false;
  const uint64_t now = QBCodePageGeneration();
  if (now != generation) {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    // All 127 characters from 1 to 0x7F must come back unchanged in both directions; NUL is left
    // out.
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
  // A character the code page cannot hold is changed on the way to narrow text, so converting back
  // no longer gives the input, and the value is refused rather than stored changed.
  if (QBNarrowToUtf8(narrow) != utf8) {
    reason = "has characters that code page " + QBCodePage() + " cannot hold";
    return false;
  }
  return true;
}

std::string TooLong(size_t limit) { return "longer than the field's " + std::to_string(limit) + " characters"; }

// Copies the value's bytes to the start of the buffer, which must hold at least sizeof value;
// Encode's buffer is field.Length bytes long.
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

// Case does not matter, so "YES" and "True" are read; any other text, such as "t", is refused.
bool ParseBoolean(std::string_view text, bool& value) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "1" || lower == "y" || lower == "yes") return value = true, true;
  if (lower == "false" || lower == "0" || lower == "n" || lower == "no") return value = false, true;
  return false;
}

// The value as the field's bytes; false with the reason otherwise.
bool Encode(const TqbFieldDescriptor& field, std::string_view text, std::vector<uint8_t>& out, std::string& reason) {
  // The caller passes out already sized to field.Length and zeroed, so each case writes only its
  // own value and the bytes after it stay zero.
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
      if (!QBUtf8ToUtf16(text, wide)) {
        reason = "not valid UTF-8";
        return false;
      }
      // The limit counts UTF-16 units, so a character outside the Basic Multilingual Plane, which
      // needs two units, is refused as not one character.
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
      // Any value of int64_t is taken, with no narrower bounds.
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
      if (!QBCurrencyFromText(text, v, &reason)) return false;
      return Put(out, v), true;
    }
    case qbtStDate: {
      TqbCivilDate date;
      if (!QBDateFromText(text, TqbTextReading::Exact, date, &reason)) return false;
      // Stored days count from the day qbDays1600 stands for, so an earlier year would give a
      // negative count.
      if (date.Year < 1600) {
        reason = "before 1600-01-01";
        return false;
      }
      return Put(out, FieldTextDateToDays(date.Year, date.Month, date.Day)), true;
    }
    case qbtStTime: {
      int64_t ms = 0;
      if (!QBTimeFromText(text, TqbTextReading::Exact, false, ms, &reason)) return false;
      // The division drops the milliseconds: a time 750 milliseconds past a whole second stores
      // that second.
      return Put(out, static_cast<int32_t>(ms / 1000)), true;
    }
    case qbtDateTime: {
      TqbCivilDate date;
      int64_t ms = 0;
      if (!QBDateTimeFromText(text, TqbTextReading::Exact, date, ms, &reason)) return false;
      if (date.Year < 1) {
        reason = "before 0001-01-01";
        return false;
      }
      // Day 1 is 0001-01-01, and the milliseconds are added as a fraction of a day: noon on that
      // day stores 1.5.
      const int64_t day = QBDaysFromCivil(date.Year, date.Month, date.Day) - qbDays0001 + 1;
      return Put(out, static_cast<double>(day * qbMSecsPerDay + ms) / qbMSecsPerDay), true;
    }
    case qbtByteArray: {
      std::vector<uint8_t> bytes;
      if (!ParseHex(text, bytes, reason)) return false;
      // A shorter array is accepted, and the field's remaining bytes stay zero.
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
      // The first byte holds the length, so the text gets length - 1 bytes, and never more than
      // 255, which is the most a byte can count: a field of length 21 takes 20.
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
      // One byte is kept for the ending zero, which the zeroed buffer already holds; a zero inside
      // the text is refused because reading stops at the first zero.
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
      if (!QBUtf8ToUtf16(text, wide)) {
        reason = "not valid UTF-8";
        return false;
      }
      // Two bytes are kept for an ending zero and each UTF-16 unit takes two bytes: a field of
      // length 42 takes 20 units.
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

// Days counted from the day qbDays1600 stands for, the form a qbtStDate field stores.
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
  // Empty text always means null, so a string field cannot be given a non-null empty value through
  // this call.
  if (text.empty()) {
    dictionary.SetRecordFieldNull(fieldNo, record, true);
    return true;
  }
  const TqbFieldDescriptor& field = dictionary.Field(fieldNo);
  // Reused, so that a field costs no allocation.
  thread_local std::vector<uint8_t> buffer;
  // assign zero-fills the whole buffer on every call, so bytes from an earlier, longer field never
  // reach this one.
  buffer.assign(static_cast<size_t>(field.Length), 0);
  // On a refusal the record is left untouched and reason says why.
  if (!Encode(field, text, buffer, reason)) return false;
  dictionary.SetRecordField(fieldNo, record, buffer.data());
  return true;
}

// Passes the text through the narrow code page and back, so the result shows what storing the text
// in a narrow field would leave of it, without refusing anything.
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
    // Any nonzero byte reads as true.
    case qbtBoolean: return p[0] ? "true" : "false";
    case qbtChar: return NarrowToUtf8(std::string_view(reinterpret_cast<const char*>(p), 1));
    case qbtWideChar: {
      const char16_t c = Get<char16_t>(p);
      return QBUtf16ToUtf8(std::u16string_view(&c, 1));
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
    case qbtCurrency: return QBCurrencyText(Get<int64_t>(p), 0);
    case qbtStDate: {
      const int32_t days = Get<int32_t>(p);
      // A negative count gives the same empty text as a null field.
      if (days < 0) return {};  // -1: no date
      return QBDateText(QBCivilFromDays(days + qbDays1600));
    }
    case qbtStTime: {
      const int32_t s = Get<int32_t>(p);
      // Values outside one day cannot be shown as a time, so they are written as the plain number
      // of seconds.
      if (s < 0 || s >= 86400) return std::to_string(s);
      return QBTimeText(int64_t{s} * 1000);
    }
    case qbtDateTime: {
      const double value = Get<double>(p);
      // A value that is not finite or lies outside 1 to 4e6 is written as a number instead of a
      // date. Otherwise the value is rounded to whole milliseconds and split into day and time of
      // day, the reverse of Encode: 1.5 gives 0001-01-01 at noon.
      if (!std::isfinite(value) || value < 1 || value > 4e6) return ShortestText(value);
      const int64_t total = std::llround(value * qbMSecsPerDay);
      const int64_t day = total / qbMSecsPerDay, ms = total % qbMSecsPerDay;
      return QBDateTimeText(QBCivilFromDays(day - 1 + qbDays0001), ms, 'T');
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
      // With no zero byte anywhere, the whole field is the text.
      const size_t n = end ? static_cast<size_t>(static_cast<const uint8_t*>(end) - p) : length;
      return NarrowToUtf8(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    case qbtWideString: return QBUtf16BytesToUtf8(p, length / 2);
    default: return {};
  }
}

bool FieldTextIsMemo(int fieldType) { return QBIsMemoFieldType(fieldType); }

// Memo types are converted from UTF-8 into their stored text and refused when QBUtf8ToMemo fails;
// every other BLOB type is read as hexadecimal, as FieldTextFromBlob writes it.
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
