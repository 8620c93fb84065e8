#include "DataSet/dsdatetime.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace dataset {

namespace {

// 1 January of year 1 is day 1.
constexpr int64_t kDayOneOffset = 1 - qbDays0001;

// Reads exactly `width` digits (or 1..width when width is negative).
bool ReadNumber(std::string_view& text, int minDigits, int maxDigits, int& out) {
  size_t n = 0;
  while (n < text.size() && n < static_cast<size_t>(maxDigits) && text[n] >= '0' && text[n] <= '9') ++n;
  if (n < static_cast<size_t>(minDigits)) return false;
  std::from_chars(text.data(), text.data() + n, out);
  text.remove_prefix(n);
  return true;
}

bool Expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

std::string_view Trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool ParseDate(std::string_view& t, int32_t& out) {
  int y = 0, m = 0, d = 0;
  if (!ReadNumber(t, 1, 4, y) || !Expect(t, '-') || !ReadNumber(t, 1, 2, m) || !Expect(t, '-') ||
      !ReadNumber(t, 1, 2, d) || !IsValidDate(y, m, d))
    return false;
  out = EncodeDayNumber(y, m, d);
  return true;
}

bool ParseTime(std::string_view& t, int32_t& out) {
  int h = 0, mi = 0, s = 0, ms = 0;
  if (!ReadNumber(t, 1, 2, h) || !Expect(t, ':') || !ReadNumber(t, 2, 2, mi)) return false;
  if (!t.empty() && t.front() == ':') {
    t.remove_prefix(1);
    if (!ReadNumber(t, 2, 2, s)) return false;
    if (!t.empty() && t.front() == '.') {
      t.remove_prefix(1);
      const size_t before = t.size();
      if (!ReadNumber(t, 1, 3, ms)) return false;
      for (size_t digits = before - t.size(); digits < 3; ++digits) ms *= 10;
    }
  }
  if (h > 23 || mi > 59 || s > 59) return false;
  out = ((h * 60 + mi) * 60 + s) * 1000 + ms;
  return true;
}

}  // namespace

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  return day <= QBDaysInMonth(year, month);
}

int32_t EncodeDayNumber(int year, int month, int day) {
  return static_cast<int32_t>(QBDaysFromCivil(year, month, day) + kDayOneOffset);
}

CivilDate DecodeDayNumber(int32_t dayNumber) { return QBCivilFromDays(dayNumber - kDayOneOffset); }

std::string DateToText(int32_t dayNumber) {
  const CivilDate c = DecodeDayNumber(dayNumber);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.Year, c.Month, c.Day);
  return text;
}

std::string TimeToText(int32_t msecs) {
  const int ms = msecs % 1000;
  const int s = msecs / 1000;
  char text[32];
  if (ms != 0)
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", s / 3600, s / 60 % 60, s % 60, ms);
  else
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
  return text;
}

std::string DateTimeToText(double msecs) {
  const int64_t total = static_cast<int64_t>(std::llround(msecs));
  const int64_t day = total / kMSecsPerDay;
  const int64_t ms = total % kMSecsPerDay;
  return DateToText(static_cast<int32_t>(day)) + " " + TimeToText(static_cast<int32_t>(ms));
}

std::optional<int32_t> DateFromText(std::string_view text) {
  std::string_view t = Trim(text);
  int32_t day = 0;
  if (!ParseDate(t, day) || !t.empty()) return std::nullopt;
  return day;
}

std::optional<int32_t> TimeFromText(std::string_view text) {
  std::string_view t = Trim(text);
  int32_t ms = 0;
  if (!ParseTime(t, ms) || !t.empty()) return std::nullopt;
  return ms;
}

std::optional<double> DateTimeFromText(std::string_view text) {
  std::string_view t = Trim(text);
  int32_t day = 0;
  if (!ParseDate(t, day)) return std::nullopt;
  int32_t ms = 0;
  if (!t.empty()) {
    if (t.front() != ' ' && t.front() != 'T') return std::nullopt;
    t = Trim(t.substr(1));
    if (!ParseTime(t, ms) || !t.empty()) return std::nullopt;
  }
  return static_cast<double>(day) * kMSecsPerDay + ms;
}

}  // namespace dataset
