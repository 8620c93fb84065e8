/*
 * Converts between calendar dates, day numbers, milliseconds and ISO text on top of the base
 * library's calendar routines, shifting the library's day count by a fixed offset. A date-time
 * value is its day number times kMSecsPerDay plus the milliseconds of the day. Parsers read
 * leniently and then apply IsValidDate.
 */
#include "DataSet/dsdatetime.h"

#include <cmath>

#include "base/qbvaluetext.h"

namespace dataset {

namespace {

// 1 January of year 1 is day 1.
constexpr int64_t kDayOneOffset = 1 - qbDays0001;

}  // namespace

bool IsValidDate(int year, int month, int day) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  // Day 0 and days past the month's length, such as 30 February, are refused.
  return day <= QBDaysInMonth(year, month);
}

int32_t EncodeDayNumber(int year, int month, int day) {
  return static_cast<int32_t>(QBDaysFromCivil(year, month, day) + kDayOneOffset);
}

CivilDate DecodeDayNumber(int32_t dayNumber) { return QBCivilFromDays(dayNumber - kDayOneOffset); }

std::string DateToText(int32_t dayNumber) { return QBDateText(DecodeDayNumber(dayNumber)); }

std::string TimeToText(int32_t msecs) { return QBTimeText(msecs); }

std::string DateTimeToText(double msecs) {
  // Rounded to whole milliseconds before splitting, so 86400000.6 becomes day number 1 at
  // 00:00:00.001.
  const int64_t total = static_cast<int64_t>(std::llround(msecs));
  const int64_t day = total / kMSecsPerDay;
  const int64_t ms = total % kMSecsPerDay;
  return QBDateTimeText(DecodeDayNumber(static_cast<int32_t>(day)), ms, ' ');
}

std::optional<int32_t> DateFromText(std::string_view text) {
  TqbCivilDate date;
  // A lenient reading is checked again, so only years 1 to 9999 with the day inside its month
  // pass.
  if (!QBDateFromText(text, TqbTextReading::Lenient, date) || !IsValidDate(date.Year, date.Month, date.Day))
    return std::nullopt;
  return EncodeDayNumber(date.Year, date.Month, date.Day);
}

std::optional<int32_t> TimeFromText(std::string_view text) {
  int64_t ms = 0;
  if (!QBTimeFromText(text, TqbTextReading::Lenient, true, ms)) return std::nullopt;
  return static_cast<int32_t>(ms);
}

std::optional<double> DateTimeFromText(std::string_view text) {
  TqbCivilDate date;
  int64_t ms = 0;
  if (!QBDateTimeFromText(text, TqbTextReading::Lenient, date, ms) || !IsValidDate(date.Year, date.Month, date.Day))
    return std::nullopt;
  return static_cast<double>(EncodeDayNumber(date.Year, date.Month, date.Day)) * kMSecsPerDay +
         static_cast<double>(ms);
}

}  // namespace dataset
