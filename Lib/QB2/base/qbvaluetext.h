#pragma once
// The text forms of dates, times, date-times and currency amounts. The
// delimited-text exchange, the dataset framework (and with it the grid and
// the filters) and the tools all write and read these values through here,
// so that a value written by one reads back the same in every other.
//
//   date       YYYY-MM-DD
//   time       HH:MM[:SS[.fff]]; written HH:MM:SS, .fff only when the
//              milliseconds are not zero
//   date-time  a date, optionally followed by 'T' or ' ' and a time; written
//              with the separator the caller chooses
//   currency   [-]digits[.dddd], the amount times 10000 kept exactly; written
//              with trailing zeros of the four decimals dropped down to the
//              least number of decimals the caller asks for
//
// Read in one of two ways: Exact takes only the fixed widths above (four
// digit year, two digit month, day, hour, minute and second) and nothing
// around them, as a file written by a program carries them; Lenient, for
// text typed by a person, also takes 1 to 4 digit years, 1 or 2 digit
// months, days and hours, and blanks around the value and after the
// separator. The readers check the calendar (no 2023-02-29, no 24:00) but
// not the range of years, which depends on the field that stores the date.
//
// Header-only, because the dataset framework, which links nothing of the
// engine library, uses it too.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/qbcalendar.h"

enum class TqbTextReading { Exact, Lenient };

inline constexpr int64_t qbMSecsPerDay = 86400000;

namespace qbvaluetext_detail {

// printf's %0<width>d: the sign counts towards the width.
inline void PutPadded(std::string& out, int64_t value, int width) {
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) out += '-';
  for (int pad = width - count - (negative ? 1 : 0); pad > 0; --pad) out += '0';
  while (count > 0) out += digits[--count];
}

// minDigits to maxDigits decimal digits at text[pos], advancing pos.
inline bool Digits(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits, int& value) {
  size_t n = 0;
  value = 0;
  while (n < maxDigits && pos + n < text.size() && text[pos + n] >= '0' && text[pos + n] <= '9')
    value = value * 10 + (text[pos + n++] - '0');
  if (n < minDigits) return false;
  pos += n;
  return true;
}

inline bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline void SkipBlanks(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
}

inline std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

inline void SetReason(std::string* reason, const char* text) {
  if (reason != nullptr) *reason = text;
}

inline bool ReadDate(std::string_view text, size_t& pos, TqbTextReading reading, TqbCivilDate& date,
                     std::string* reason) {
  const bool exact = reading == TqbTextReading::Exact;
  int y = 0, m = 0, d = 0;
  if (!Digits(text, pos, exact ? 4 : 1, 4, y) || !Expect(text, pos, '-') || !Digits(text, pos, exact ? 2 : 1, 2, m) ||
      !Expect(text, pos, '-') || !Digits(text, pos, exact ? 2 : 1, 2, d)) {
    SetReason(reason, "not a date (YYYY-MM-DD)");
    return false;
  }
  if (m < 1 || m > 12 || d < 1 || d > QBDaysInMonth(y, m)) {
    SetReason(reason, "no such date");
    return false;
  }
  date = TqbCivilDate{y, m, d};
  return true;
}

// HH:MM[:SS[.fff]] as milliseconds; the fraction only when allowed.
inline bool ReadTime(std::string_view text, size_t& pos, TqbTextReading reading, bool fraction, bool inDateTime,
                     int64_t& ms, std::string* reason) {
  const bool exact = reading == TqbTextReading::Exact;
  int h = 0, mi = 0, s = 0, frac = 0;
  if (!Digits(text, pos, exact ? 2 : 1, 2, h) || !Expect(text, pos, ':') || !Digits(text, pos, 2, 2, mi)) {
    SetReason(reason, inDateTime ? "not a date and time (YYYY-MM-DDTHH:MM:SS)" : "not a time (HH:MM:SS)");
    return false;
  }
  if (pos < text.size() && text[pos] == ':') {
    ++pos;
    if (!Digits(text, pos, 2, 2, s)) {
      SetReason(reason, "not a time (HH:MM:SS)");
      return false;
    }
    if (fraction && pos < text.size() && text[pos] == '.') {
      ++pos;
      const size_t start = pos;
      if (!Digits(text, pos, 1, 3, frac)) {
        SetReason(reason, "not a time (HH:MM:SS.fff)");
        return false;
      }
      for (size_t n = pos - start; n < 3; ++n) frac *= 10;
    }
  }
  if (h > 23 || mi > 59 || s > 59) {
    SetReason(reason, "no such time of day");
    return false;
  }
  ms = ((h * 60 + mi) * 60 + s) * int64_t{1000} + frac;
  return true;
}

}  // namespace qbvaluetext_detail

// ---- Writing ----

inline std::string QBDateText(const TqbCivilDate& date) {
  std::string out;
  qbvaluetext_detail::PutPadded(out, date.Year, 4);
  out += '-';
  qbvaluetext_detail::PutPadded(out, date.Month, 2);
  out += '-';
  qbvaluetext_detail::PutPadded(out, date.Day, 2);
  return out;
}

// Milliseconds since midnight (0 to a day's less one).
inline std::string QBTimeText(int64_t ms) {
  std::string out;
  const int64_t seconds = ms / 1000;
  qbvaluetext_detail::PutPadded(out, seconds / 3600, 2);
  out += ':';
  qbvaluetext_detail::PutPadded(out, seconds / 60 % 60, 2);
  out += ':';
  qbvaluetext_detail::PutPadded(out, seconds % 60, 2);
  if (ms % 1000 != 0) {
    out += '.';
    qbvaluetext_detail::PutPadded(out, ms % 1000, 3);
  }
  return out;
}

inline std::string QBDateTimeText(const TqbCivilDate& date, int64_t ms, char separator) {
  return QBDateText(date) + separator + QBTimeText(ms);
}

// The amount times 10000; at least minDecimals (0 to 4) decimals are kept,
// and the point goes with the last of them.
inline std::string QBCurrencyText(int64_t scaled, int minDecimals) {
  const bool negative = scaled < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / 10000);
  std::string decimals;
  qbvaluetext_detail::PutPadded(decimals, static_cast<int64_t>(magnitude % 10000), 4);
  while (decimals.size() > static_cast<size_t>(minDecimals < 0 ? 0 : minDecimals) && decimals.back() == '0')
    decimals.pop_back();
  if (!decimals.empty()) out += '.' + decimals;
  return out;
}

// ---- Reading ----
// Each reads the whole text; false, with the reason (when asked for), when
// it is not a value of the form.

inline bool QBDateFromText(std::string_view text, TqbTextReading reading, TqbCivilDate& date,
                           std::string* reason = nullptr) {
  if (reading == TqbTextReading::Lenient) text = qbvaluetext_detail::TrimBlanks(text);
  size_t pos = 0;
  if (!qbvaluetext_detail::ReadDate(text, pos, reading, date, reason)) return false;
  if (pos != text.size()) {
    qbvaluetext_detail::SetReason(reason, "not a date (YYYY-MM-DD)");
    return false;
  }
  return true;
}

// Milliseconds since midnight; a fraction of a second only when `fraction`.
inline bool QBTimeFromText(std::string_view text, TqbTextReading reading, bool fraction, int64_t& ms,
                           std::string* reason = nullptr) {
  if (reading == TqbTextReading::Lenient) text = qbvaluetext_detail::TrimBlanks(text);
  size_t pos = 0;
  if (!qbvaluetext_detail::ReadTime(text, pos, reading, fraction, false, ms, reason)) return false;
  if (pos != text.size()) {
    qbvaluetext_detail::SetReason(reason, "not a time (HH:MM:SS)");
    return false;
  }
  return true;
}

// A date alone is midnight of that day.
inline bool QBDateTimeFromText(std::string_view text, TqbTextReading reading, TqbCivilDate& date, int64_t& ms,
                               std::string* reason = nullptr) {
  const bool lenient = reading == TqbTextReading::Lenient;
  if (lenient) text = qbvaluetext_detail::TrimBlanks(text);
  size_t pos = 0;
  ms = 0;
  if (!qbvaluetext_detail::ReadDate(text, pos, reading, date, reason)) return false;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (lenient) qbvaluetext_detail::SkipBlanks(text, pos);
    if (!qbvaluetext_detail::ReadTime(text, pos, reading, true, true, ms, reason)) return false;
  }
  if (pos != text.size()) {
    qbvaluetext_detail::SetReason(reason, "not a date and time (YYYY-MM-DDTHH:MM:SS)");
    return false;
  }
  return true;
}

// [-|+]digits[.dddd] as the amount times 10000, exactly.
inline bool QBCurrencyFromText(std::string_view text, int64_t& scaled, std::string* reason = nullptr) {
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
      qbvaluetext_detail::SetReason(reason, "not an amount");
      return false;
    }
    if (point && ++decimals > 4) {
      qbvaluetext_detail::SetReason(reason, "more than four decimals");
      return false;
    }
    // Checked before it is multiplied: ten times the limit wraps around
    // 64 bits, to as little as nothing.
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (kLimit - digit) / 10) {
      qbvaluetext_detail::SetReason(reason, "out of range for the field");
      return false;
    }
    magnitude = magnitude * 10 + digit;
    ++digits;
  }
  if (digits == 0) {
    qbvaluetext_detail::SetReason(reason, "not an amount");
    return false;
  }
  for (; decimals < 4; ++decimals) {
    if (magnitude > kLimit / 10) {
      qbvaluetext_detail::SetReason(reason, "out of range for the field");
      return false;
    }
    magnitude *= 10;
  }
  if (magnitude > kLimit - (negative ? 0 : 1)) {
    qbvaluetext_detail::SetReason(reason, "out of range for the field");
    return false;
  }
  scaled = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude)) : static_cast<int64_t>(magnitude);
  return true;
}
