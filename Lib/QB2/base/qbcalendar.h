#pragma once
// Day counts of the proleptic Gregorian calendar. Every place that turns a
// stored date into a civil date or back (the record conversions, the
// dataset's day numbers, the delimited-text forms) counts through these, so
// that all of them agree on every day. Header-only, because the dataset
// framework, which links nothing of the engine library, counts with it too.
#include <cstdint>

struct TqbCivilDate {
  int Year = 1;
  int Month = 1;
  int Day = 1;
};

// Days since 1970-01-01 (negative before it). A day past its month's end
// counts on into the next month, so a round trip through QBCivilFromDays
// tells a real date from an impossible one.
constexpr int64_t QBDaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // from 1 March
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr TqbCivilDate QBCivilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  TqbCivilDate date;
  date.Day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  date.Month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
  date.Year = static_cast<int>(yearOfEra + era * 400 + (date.Month <= 2));
  return date;
}

constexpr bool QBIsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1..12.
constexpr int QBDaysInMonth(int64_t year, int month) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && QBIsLeapYear(year) ? 29 : kDays[month - 1];
}

// The epochs of the stored date forms, as days since 1970-01-01: a short
// date counts 1600-01-01 as day 0; a date-time and a dataset day number
// count 0001-01-01 as day 1.
inline constexpr int64_t qbDays1600 = QBDaysFromCivil(1600, 1, 1);
inline constexpr int64_t qbDays0001 = QBDaysFromCivil(1, 1, 1);

static_assert(QBDaysFromCivil(1970, 1, 1) == 0);
static_assert(QBCivilFromDays(qbDays1600).Year == 1600);
