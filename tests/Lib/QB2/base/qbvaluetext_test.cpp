// The text forms of dates, times, date-times and currency that the
// exchange, the dataset framework and the tools share.
#include "base/qbvaluetext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

constexpr auto kExact = TqbTextReading::Exact;
constexpr auto kLenient = TqbTextReading::Lenient;

struct TDateCase {
  const char* Text;
  bool Exact;    // read by the exact form
  bool Lenient;  // read by the lenient form
  int Year, Month, Day;
  const char* Reason;  // part of the exact form's refusal
};

// Each text is read twice, exact form first with a reason string and then lenient without one, so
// every case checks both readers.
TEST(QbValueTextTest, DatesReadInBothFormsAndCheckTheCalendar) {
  // The rows show that the exact form needs four-digit years and two-digit months and days with
  // nothing around them. Lenient also takes one-digit parts, two-digit years and surrounding
  // blanks. A two-digit year keeps its value ("24" gives year 24, not 2024). Both forms apply the
  // century leap rule: 1900-02-29 is refused and 2000-02-29 is accepted.
  const TDateCase cases[] = {
      {"2024-02-29", true, true, 2024, 2, 29, nullptr},
      {"0001-01-01", true, true, 1, 1, 1, nullptr},
      {"9999-12-31", true, true, 9999, 12, 31, nullptr},
      {"2024-3-1", false, true, 2024, 3, 1, "YYYY-MM-DD"},
      {"24-01-01", false, true, 24, 1, 1, "YYYY-MM-DD"},
      {" 2024-03-01\t", false, true, 2024, 3, 1, "YYYY-MM-DD"},
      {"2023-02-29", false, false, 0, 0, 0, "no such date"},
      {"2024-13-01", false, false, 0, 0, 0, "no such date"},
      {"2024-00-10", false, false, 0, 0, 0, "no such date"},
      {"1900-02-29", false, false, 0, 0, 0, "no such date"},
      {"2000-02-29", true, true, 2000, 2, 29, nullptr},
      {"2024-01-01T00:00", false, false, 0, 0, 0, "YYYY-MM-DD"},
      {"12024-01-01", false, false, 0, 0, 0, "YYYY-MM-DD"},
      {"2024/01/01", false, false, 0, 0, 0, "YYYY-MM-DD"},
      {"", false, false, 0, 0, 0, "YYYY-MM-DD"},
  };
  for (const TDateCase& c : cases) {
    TqbCivilDate date;
    std::string reason;
    EXPECT_EQ(QBDateFromText(c.Text, kExact, date, &reason), c.Exact) << c.Text;
    if (c.Exact) {
      // Packing the date into one number lets a single comparison check year, month and day
      // together, e.g. 2024-02-29 becomes 20240229.
      EXPECT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, c.Year * 10000 + c.Month * 100 + c.Day) << c.Text;
      // Any text the exact form accepts must be written back unchanged, so the writer pads the
      // year to four digits as in "0001-01-01".
      EXPECT_EQ(QBDateText(date), c.Text);
    } else {
      // Only a substring of the refusal is checked, and every row the exact form refuses carries
      // one.
      EXPECT_NE(reason.find(c.Reason), std::string::npos) << c.Text << ": " << reason;
    }
    // Clearing the date keeps the lenient check from passing on a value left over from the exact
    // read.
    date = {};
    EXPECT_EQ(QBDateFromText(c.Text, kLenient, date), c.Lenient) << c.Text;
    if (c.Lenient) {
      EXPECT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, c.Year * 10000 + c.Month * 100 + c.Day) << c.Text;
    }
  }
}

// Ms is the time of day in milliseconds, e.g. "07:05" is 7 × 3,600,000 + 5 × 60,000 = 25,500,000.
struct TTimeCase {
  const char* Text;
  bool Fraction;  // read with a fraction of a second allowed
  bool Exact, Lenient;
  int64_t Ms;
  const char* Reason;
};

TEST(QbValueTextTest, TimesReadInBothForms) {
  // Seconds are optional, and a one-digit hour is accepted only by lenient reading. A one-digit
  // minute is refused by both forms. A fraction needs the Fraction flag and at most three digits,
  // with ".5" meaning 500 ms and ".125" meaning 125 ms.
  const TTimeCase cases[] = {
      {"23:59:59", false, true, true, 86399000, nullptr},
      {"07:05", false, true, true, 25500000, nullptr},
      {"7:05", false, false, true, 25500000, "HH:MM"},
      {"07:5", false, false, false, 0, "HH:MM"},
      {"24:00:00", false, false, false, 0, "no such time"},
      {"12:60", false, false, false, 0, "no such time"},
      {"12:00:60", false, false, false, 0, "no such time"},
      {"12:00:1", false, false, false, 0, "HH:MM:SS"},
      {"12:00:00.5", false, false, false, 0, "HH:MM:SS"},
      {"12:00:00.5", true, true, true, 43200500, nullptr},
      {"12:00:00.25", true, true, true, 43200250, nullptr},
      {"12:00:00.125", true, true, true, 43200125, nullptr},
      {"12:00:00.1234", true, false, false, 0, "HH:MM:SS"},
      {"12:00:00.", true, false, false, 0, "HH:MM:SS.fff"},
      {" 12:00 ", false, false, true, 43200000, "HH:MM"},
  };
  for (const TTimeCase& c : cases) {
    // Starting at -1 makes a reader that reports success without writing the value fail the
    // comparison.
    int64_t ms = -1;
    std::string reason;
    EXPECT_EQ(QBTimeFromText(c.Text, kExact, c.Fraction, ms, &reason), c.Exact) << c.Text;
    if (c.Exact) {
      EXPECT_EQ(ms, c.Ms) << c.Text;
    } else {
      EXPECT_NE(reason.find(c.Reason), std::string::npos) << c.Text << ": " << reason;
    }
    ms = -1;
    EXPECT_EQ(QBTimeFromText(c.Text, kLenient, c.Fraction, ms), c.Lenient) << c.Text;
    if (c.Lenient) {
      EXPECT_EQ(ms, c.Ms) << c.Text;
    }
  }
}

// Milliseconds are written only when they are non-zero, and then always as three digits: 3723040
// is 3723 seconds and 40 ms, giving "01:02:03.040". The third argument of QBDateTimeText is the
// character placed between date and time.
TEST(QbValueTextTest, TimesAndDateTimesWriteMillisecondsOnlyWhenThere) {
  EXPECT_EQ(QBTimeText(0), "00:00:00");
  EXPECT_EQ(QBTimeText(86399999), "23:59:59.999");
  EXPECT_EQ(QBTimeText(3723040), "01:02:03.040");
  EXPECT_EQ(QBDateTimeText({2024, 3, 1}, 45296000, 'T'), "2024-03-01T12:34:56");
  EXPECT_EQ(QBDateTimeText({1, 1, 1}, 7, ' '), "0001-01-01 00:00:00.007");
}

struct TDateTimeCase {
  const char* Text;
  bool Exact, Lenient;
  int Year, Month, Day;
  int64_t Ms;
};

TEST(QbValueTextTest, DateTimesTakeEitherSeparatorAndAnOptionalTime) {
  // The time part is optional (Ms 0 when absent) and may follow 'T' or one blank. A trailing 'T'
  // or any other separator is refused. Several blanks or unpadded parts are accepted only by
  // lenient reading, and an impossible date or hour fails both.
  const TDateTimeCase cases[] = {
      {"2024-03-01", true, true, 2024, 3, 1, 0},
      {"2024-03-01T12:34", true, true, 2024, 3, 1, 45240000},
      {"2024-03-01 12:34:56.789", true, true, 2024, 3, 1, 45296789},
      {"2024-03-01T", false, false, 0, 0, 0, 0},
      {"2024-03-01X12:00", false, false, 0, 0, 0, 0},
      {"2024-3-1 9:05", false, true, 2024, 3, 1, 32700000},
      {"2024-03-01   12:00", false, true, 2024, 3, 1, 43200000},
      {"2024-02-30T00:00", false, false, 0, 0, 0, 0},
      {"2024-03-01T25:00", false, false, 0, 0, 0, 0},
  };
  for (const TDateTimeCase& c : cases) {
    for (const TqbTextReading reading : {kExact, kLenient}) {
      const bool expected = reading == kExact ? c.Exact : c.Lenient;
      TqbCivilDate date;
      int64_t ms = -1;
      std::string reason;
      EXPECT_EQ(QBDateTimeFromText(c.Text, reading, date, ms, &reason), expected) << c.Text;
      if (expected) {
        EXPECT_EQ(date.Year * 10000 + date.Month * 100 + date.Day, c.Year * 10000 + c.Month * 100 + c.Day) << c.Text;
        EXPECT_EQ(ms, c.Ms) << c.Text;
      } else {
        // Date-time rows carry no expected wording, so the test only requires that some reason is
        // given.
        EXPECT_FALSE(reason.empty()) << c.Text;
      }
    }
  }
}

// Scaled is the amount times 10,000, e.g. "12.5" gives 125000. Written is the expected output with
// no least number of decimals.
struct TCurrencyCase {
  const char* Text;
  bool Valid;
  int64_t Scaled;
  const char* Written;  // with no least number of decimals; null: the text
  const char* Reason;
};

TEST(QbValueTextTest, CurrencyIsReadAndWrittenExactly) {
  // Up to four decimals, an optional sign and a leading or trailing point are accepted. The range
  // is exactly that of int64_t scaled by 10,000, so "922337203685477.5807" is INT64_MAX and one
  // ten-thousandth more is refused.
  const TCurrencyCase cases[] = {
      {"0", true, 0, nullptr, nullptr},
      {"12.5", true, 125000, nullptr, nullptr},
      {"-0.0001", true, -1, nullptr, nullptr},
      {"+3", true, 30000, "3", nullptr},
      {"1.2300", true, 12300, "1.23", nullptr},
      {".5", true, 5000, "0.5", nullptr},
      {"7.", true, 70000, "7", nullptr},
      {"922337203685477.5807", true, INT64_MAX, nullptr, nullptr},
      {"-922337203685477.5808", true, INT64_MIN, nullptr, nullptr},
      {"922337203685477.5808", false, 0, nullptr, "out of range"},
      {"99999999999999999999", false, 0, nullptr, "out of range"},
      // Ten times 2^63 wraps to zero in 64 bits.
      {"92233720368547758080", false, 0, nullptr, "out of range"},
      {"-92233720368547758080.0000", false, 0, nullptr, "out of range"},
      {"1.23456", false, 0, nullptr, "four decimals"},
      {"1,5", false, 0, nullptr, "not an amount"},
      {"1.2.3", false, 0, nullptr, "not an amount"},
      {"-", false, 0, nullptr, "not an amount"},
      {"", false, 0, nullptr, "not an amount"},
      {"1e3", false, 0, nullptr, "not an amount"},
  };
  for (const TCurrencyCase& c : cases) {
    // The -7 start value is not the result of any valid row, so a reader that succeeds without
    // storing fails.
    int64_t scaled = -7;
    std::string reason;
    EXPECT_EQ(QBCurrencyFromText(c.Text, scaled, &reason), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(scaled, c.Scaled) << c.Text;
      // With no least number of decimals, trailing zeros and the point are dropped and a plus sign
      // is not written: "1.2300" becomes "1.23" and "+3" becomes "3".
      EXPECT_EQ(QBCurrencyText(scaled, 0), c.Written ? c.Written : c.Text);
    } else {
      EXPECT_NE(reason.find(c.Reason), std::string::npos) << c.Text << ": " << reason;
    }
  }
}

TEST(QbValueTextTest, CurrencyKeepsTheDecimalsAskedFor) {
  struct {
    int64_t Scaled;
    int MinDecimals;
    const char* Text;
  } const cases[] = {
      {0, 0, "0"},           {0, 2, "0.00"},       {0, 4, "0.0000"},     {125000, 2, "12.50"},
      {125000, 4, "12.5000"}, {12345, 2, "1.2345"}, {-1, 2, "-0.0001"},  {-10000, 0, "-1"},
      {INT64_MIN, 0, "-922337203685477.5808"},     {INT64_MAX, 4, "922337203685477.5807"},
  };
  // MinDecimals pads with zeros but never cuts digits: 12345 with two decimals is still "1.2345".
  for (const auto& c : cases) EXPECT_EQ(QBCurrencyText(c.Scaled, c.MinDecimals), c.Text) << c.Scaled;
}

}  // namespace
