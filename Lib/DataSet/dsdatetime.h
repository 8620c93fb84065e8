#pragma once
// Calendar arithmetic and the text forms of dates and times used by the
// date, time and date-time fields. Day numbers count from 1 = 1 January of
// year 1 in the proleptic Gregorian calendar; times are milliseconds since
// midnight. Texts are ISO forms: 2024-03-01, 13:45:07 (.250 when the
// milliseconds are not zero), and the two joined by one space.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/qbcalendar.h"

namespace dataset {

constexpr int64_t kMSecsPerDay = 86400000;

using CivilDate = TqbCivilDate;

bool IsValidDate(int year, int month, int day);
// Day number of a valid date (1..9999 years).
int32_t EncodeDayNumber(int year, int month, int day);
CivilDate DecodeDayNumber(int32_t dayNumber);

std::string DateToText(int32_t dayNumber);
std::string TimeToText(int32_t msecs);
std::string DateTimeToText(double msecs);

// Parsers answer nothing for text that is not a valid value.
std::optional<int32_t> DateFromText(std::string_view text);
std::optional<int32_t> TimeFromText(std::string_view text);
std::optional<double> DateTimeFromText(std::string_view text);

}  // namespace dataset
