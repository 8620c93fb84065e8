// The text form of field values: each type's accepted texts with the text
// they export as, and refused texts with their reasons, as one table; the
// record is untouched by a refusal; shortest round-trip floats; BLOB text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "DataSet/dsdatetime.h"
#include "FieldText.h"
#include "client/qbtable_translate.h"
#include "storage/qbtbdict.h"

namespace {

class FieldTextTest : public ::testing::Test {
 protected:
  // Builds one field per type: Bytes holds 4 bytes, SStr and NStr 5 characters, WStr 8 characters.
  // CheckValid comes before RecordLength and InitRecord, so Record is sized and initialised for
  // the finished dictionary that every test works on.
  void SetUp() override {
    struct F {
      const char* name;
      int type;
      int32_t units;
    };
    const F fields[] = {{"Bool", qbtBoolean, 0},       {"Ch", qbtChar, 0},           {"WCh", qbtWideChar, 0},
                        {"B", qbtByte, 0},             {"W16", qbtWord16, 0},        {"W32", qbtWord32, 0},
                        {"I8", qbtInt8, 0},            {"I16", qbtInt16, 0},         {"I32", qbtInt32, 0},
                        {"Auto", qbtAutoInc, 0},       {"Sgl", qbtSingle, 0},        {"Dbl", qbtDouble, 0},
                        {"Ext", qbtExtended, 0},       {"Comp", qbtComp, 0},         {"Cur", qbtCurrency, 0},
                        {"Date", qbtStDate, 0},        {"Time", qbtStTime, 0},       {"DT", qbtDateTime, 0},
                        {"Bytes", qbtByteArray, 4},    {"SStr", qbtShortString, 5},  {"NStr", qbtNullString, 5},
                        {"WStr", qbtWideString, 8},    {"Memo", qbtBLOBMemo, 0}};
    // Every field is added with no default and as not required, so a fresh record leaves each
    // field for the tests alone to fill.
    for (const F& f : fields) Dict.AddField(f.name, "", f.type, f.units, 0, false);
    Dict.CheckValid();
    Record.assign(static_cast<size_t>(Dict.RecordLength()), 0);
    Dict.InitRecord(Record.data());
  }

  // Callers assert that the result is not negative before they use it, so a misspelt field name
  // fails the test.
  int32_t No(const char* name) const { return Dict.FieldByName(name); }

  TqbServerDataDict Dict;
  std::vector<uint8_t> Record;
};

// One row of the table: field says which column, text is what is imported, and out is what must
// come back. When out is nullptr, reason must be found as a substring of the refusal text, not as
// the whole message.
struct Case {
  const char* field;
  const char* text;
  const char* out;     // the exported text; nullptr: refused
  const char* reason;  // part of the reason of a refusal
};

TEST_F(FieldTextTest, EachTypeReadsItsFormsAndRefusesBadValuesWithAReason) {
  // Limits worth tracing: Cur's bounds are the 64-bit integer limits read with four decimals, so
  // 9223372036854775807 becomes 922337203685477.5807. Bytes "0A0b" fills 2 of 4 bytes and exports
  // as upper-case hex with zero padding, "0A0B0000". "0x" is accepted as a prefix. Five bytes such
  // as "0011223344" are refused.
  const Case cases[] = {
      {"Bool", "true", "true", nullptr},  {"Bool", "N", "false", nullptr},  {"Bool", "1", "true", nullptr},
      {"Bool", "FALSE", "false", nullptr}, {"Bool", "y", "true", nullptr},  {"Bool", "2", nullptr, "Boolean"},
      {"Ch", "x", "x", nullptr},          {"Ch", "\xC3\xA9", "\xC3\xA9", nullptr},  // é in the narrow code page
      {"Ch", "xy", nullptr, "one character"},
      {"Ch", "\xE2\x82\xAC", "\xE2\x82\xAC", nullptr},  // the euro sign exists in windows-1252
      {"Ch", "\xE4\xB8\xAD", nullptr, "code page"},     // a Chinese character does not
      {"WCh", "\xE4\xB8\xAD", "\xE4\xB8\xAD", nullptr}, {"WCh", "ab", nullptr, "one character"},
      {"B", "255", "255", nullptr},       {"B", "256", nullptr, "range"},   {"B", "-1", nullptr, "range"},
      {"I8", "-128", "-128", nullptr},    {"I8", "128", nullptr, "range"},  {"W16", "65535", "65535", nullptr},
      {"I16", "-32768", "-32768", nullptr}, {"I16", "+12", "12", nullptr}, {"I16", "1.5", nullptr, "whole number"},
      {"W32", "4294967295", "4294967295", nullptr}, {"W32", "4294967296", nullptr, "range"},
      {"I32", "-2147483648", "-2147483648", nullptr}, {"I32", "2147483648", nullptr, "range"},
      {"I32", " 5", nullptr, "whole number"}, {"I32", "5x", nullptr, "whole number"},
      {"I32", "99999999999999999999999", nullptr, "range"},
      {"Auto", "17", "17", nullptr},
      {"Comp", "-9223372036854775808", "-9223372036854775808", nullptr},
      {"Sgl", "0.1", "0.1", nullptr},     {"Sgl", "1e39", nullptr, "range"},
      {"Dbl", "0.1", "0.1", nullptr},     {"Dbl", "1e300", "1e+300", nullptr}, {"Dbl", "-0", "-0", nullptr},
      {"Dbl", "2.5e-3", "0.0025", nullptr}, {"Dbl", "1,5", nullptr, "not a number"},
      {"Dbl", "inf", "inf", nullptr},     {"Dbl", "abc", nullptr, "not a number"},
      {"Ext", "0.1", "0.1", nullptr},     {"Ext", "-3.25", "-3.25", nullptr},
      {"Cur", "12.5", "12.5", nullptr},   {"Cur", "-0.0001", "-0.0001", nullptr}, {"Cur", "7", "7", nullptr},
      {"Cur", "922337203685477.5807", "922337203685477.5807", nullptr},
      {"Cur", "-922337203685477.5808", "-922337203685477.5808", nullptr},
      {"Cur", "922337203685477.5808", nullptr, "range"}, {"Cur", "1.23456", nullptr, "four decimals"},
      {"Cur", "1.2.3", nullptr, "amount"}, {"Cur", "-", nullptr, "amount"},
      {"Date", "2024-02-29", "2024-02-29", nullptr}, {"Date", "1600-01-01", "1600-01-01", nullptr},
      {"Date", "9999-12-31", "9999-12-31", nullptr}, {"Date", "2023-02-29", nullptr, "no such date"},
      {"Date", "2023-13-01", nullptr, "no such date"}, {"Date", "1599-12-31", nullptr, "1600"},
      {"Date", "24-1-1", nullptr, "YYYY-MM-DD"}, {"Date", "2024-01-01T00:00", nullptr, "YYYY-MM-DD"},
      {"Time", "23:59:59", "23:59:59", nullptr}, {"Time", "07:05", "07:05:00", nullptr},
      {"Time", "24:00:00", nullptr, "no such time"}, {"Time", "7:05", nullptr, "HH:MM"},
      {"DT", "2024-03-01T13:45:10", "2024-03-01T13:45:10", nullptr},
      {"DT", "2024-03-01 13:45:10.250", "2024-03-01T13:45:10.250", nullptr},
      {"DT", "0001-01-01", "0001-01-01T00:00:00", nullptr}, {"DT", "1999-12-31T23:59", "1999-12-31T23:59:00", nullptr},
      {"DT", "0987-06-05T04:03:02.001", "0987-06-05T04:03:02.001", nullptr},
      {"DT", "9999-12-31T23:59:59.990", "9999-12-31T23:59:59.990", nullptr},
      {"Date", "9999-12-31", "9999-12-31", nullptr}, {"Time", "00:00:00", "00:00:00", nullptr},
      {"DT", "2024-03-01X13:45", nullptr, "date and time"}, {"DT", "2024-03-01T25:00", nullptr, "no such time"},
      {"Bytes", "0A0b", "0A0B0000", nullptr}, {"Bytes", "0xDEADBEEF", "DEADBEEF", nullptr},
      {"Bytes", "ABC", nullptr, "odd"},   {"Bytes", "0011223344", nullptr, "4 bytes"}, {"Bytes", "GG", nullptr, "hexadecimal"},
      {"SStr", "hello", "hello", nullptr}, {"SStr", "hello!", nullptr, "5 characters"},
      {"SStr", "a,\"b\"", "a,\"b\"", nullptr},
      {"NStr", "abcde", "abcde", nullptr}, {"NStr", "abcdef", nullptr, "5 characters"},
      {"WStr", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87", nullptr},
      {"WStr", "abcdefgh", "abcdefgh", nullptr}, {"WStr", "abcdefghi", nullptr, "8 characters"},
      {"WStr", "\xC3", nullptr, "UTF-8"},
      {"Memo", "x", nullptr, "BLOB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " \"" + c.text + "\"");
    const int32_t no = No(c.field);
    ASSERT_GE(no, 0);
    // Each case starts from a fresh record, so a value left by the case before cannot hide a
    // refusal that wrongly writes nothing.
    Dict.InitRecord(Record.data());
    // This snapshot is what a refusal is checked against. Both the field's bytes and its null
    // state must stay as they were.
    const std::vector<uint8_t> before = Record;
    std::string reason;
    const bool ok = FieldTextToRecord(Dict, no, c.text, Record.data(), reason);
    if (c.out != nullptr) {
      ASSERT_TRUE(ok) << reason;
      // An accepted text must also clear the field's null state, because only empty text means
      // null.
      EXPECT_FALSE(Dict.IsRecordFieldNull(no, Record.data()));
      EXPECT_EQ(FieldTextFromRecord(Dict, no, Record.data()), c.out);
    } else {
      ASSERT_FALSE(ok);
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
      EXPECT_EQ(Record, before) << "a refused value must leave the record as it was";
    }
  }
}

TEST_F(FieldTextTest, EmptyTextIsNullBothWays) {
  for (int32_t no = 0; no < Dict.FieldCount(); ++no) {
    // BLOB fields are skipped because FieldTextToRecord refuses them, as the Memo case in the
    // table shows; their text goes through FieldTextToBlob instead.
    if (QBIsBLOBFieldType(Dict.FieldType(no))) continue;
    SCOPED_TRACE(Dict.FieldName(no));
    std::string reason;
    // One of these four texts suits each non-BLOB type, and || stops at the first one accepted.
    // For example, Bytes refuses "1" as odd and refuses the two texts with separators, then takes
    // "11". Time refuses the first two and takes "01:00". The field is therefore not null before
    // "" is tried.
    ASSERT_TRUE(FieldTextToRecord(Dict, no, "1", Record.data(), reason) ||
                FieldTextToRecord(Dict, no, "2024-01-01", Record.data(), reason) ||
                FieldTextToRecord(Dict, no, "01:00", Record.data(), reason) ||
                FieldTextToRecord(Dict, no, "11", Record.data(), reason))
        << reason;
    ASSERT_TRUE(FieldTextToRecord(Dict, no, "", Record.data(), reason));
    EXPECT_TRUE(Dict.IsRecordFieldNull(no, Record.data()));
    EXPECT_EQ(FieldTextFromRecord(Dict, no, Record.data()), "");
  }
}

TEST_F(FieldTextTest, DoublesAndSinglesComeBackBitForBit) {
  std::mt19937_64 random(7);
  const int32_t dbl = No("Dbl"), sgl = No("Sgl"), ext = No("Ext");
  std::vector<double> values = {std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(), 1.0 / 3, 123456789.123456789};
  for (int i = 0; i < 2000; ++i) {
    // Random 64-bit patterns are read as doubles, which covers denormals, both signs and every
    // exponent. NaN and infinity are dropped because they are not finite.
    uint64_t bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  for (double v : values) {
    for (int32_t no : {dbl, sgl, ext}) {
      std::vector<uint8_t> first(Record.size());
      Dict.InitRecord(first.data());
      if (no == dbl) {
        Dict.SetRecordField(no, first.data(), &v);
      } else if (no == sgl) {
        const float f = static_cast<float>(v);
        // A double above the float range becomes infinity when cast, so that value is skipped for
        // Sgl only.
        if (!std::isfinite(f)) continue;
        Dict.SetRecordField(no, first.data(), &f);
      } else {
        // Through the text once, so that the stored form is the field's.
        std::string reason;
        char text[40];
        // Ext is filled from %.17g text rather than from a double, because its stored form is not
        // a plain double. The value under test is whatever the field keeps.
        std::snprintf(text, sizeof text, "%.17g", v);
        ASSERT_TRUE(FieldTextToRecord(Dict, no, text, first.data(), reason)) << reason;
      }
      const std::string text = FieldTextFromRecord(Dict, no, first.data());
      std::vector<uint8_t> second(Record.size());
      Dict.InitRecord(second.data());
      std::string reason;
      // Export, then import into a second fresh record. Comparing the whole byte vectors proves
      // bit-for-bit equality, including -0 and the last bit of the mantissa.
      ASSERT_TRUE(FieldTextToRecord(Dict, no, text, second.data(), reason)) << text << ": " << reason;
      ASSERT_EQ(first, second) << Dict.FieldName(no) << " " << text;
      char longest[40];
      std::snprintf(longest, sizeof longest, "%.17g", v);
      if (no == dbl) {
        // For Dbl the exported text must be no longer than the %.17g form, so the output is a
        // short form and never a padded one.
        EXPECT_LE(text.size(), std::strlen(longest));
      }
    }
  }
}

TEST_F(FieldTextTest, DatesCountDaysFrom1600AndDateTimesFromYearOne) {
  const int32_t date = No("Date"), dt = No("DT");
  struct D {
    const char* text;
    int32_t days;
  };
  // Day 0 is 1600-01-01. 1600 is a leap year, so March 1 is 31 + 29 = 60. 1601-01-01 is 366.
  // 2000-01-01 is 146097, the day count of one 400-year Gregorian cycle.
  for (const D& d : {D{"1600-01-01", 0}, D{"1600-03-01", 60}, D{"1601-01-01", 366}, D{"2000-01-01", 146097}}) {
    std::string reason;
    ASSERT_TRUE(FieldTextToRecord(Dict, date, d.text, Record.data(), reason));
    // -2 is not a day the import can produce for these texts, so a GetRecordField that wrote
    // nothing would fail the check.
    int32_t stored = -2;
    bool isNull = true;
    Dict.GetRecordField(date, Record.data(), isNull, &stored);
    EXPECT_EQ(stored, d.days) << d.text;
  }
  std::string reason;
  ASSERT_TRUE(FieldTextToRecord(Dict, dt, "0001-01-02T12:00:00", Record.data(), reason));
  double stored = 0;
  bool isNull = true;
  Dict.GetRecordField(dt, Record.data(), isNull, &stored);
  // DateTime counts whole days plus a fraction of a day, and 0001-01-01 at midnight is 1.0. The
  // next day at noon is therefore 1 + 1 + 0.5 = 2.5.
  EXPECT_DOUBLE_EQ(stored, 2.5);
  // Every day of a span of years comes back as the same date.
  for (int32_t days = 140000; days < 160000; days += 7) {
    // Steps of 7 over 20000 day numbers, around the year 2000, check that the text form and the
    // day count turn into each other without drift. Each number is stored directly, exported, then
    // re-imported into a fresh record.
    Dict.SetRecordField(date, Record.data(), &days);
    const std::string text = FieldTextFromRecord(Dict, date, Record.data());
    std::vector<uint8_t> again(Record.size());
    Dict.InitRecord(again.data());
    ASSERT_TRUE(FieldTextToRecord(Dict, date, text, again.data(), reason)) << text;
    int32_t back = 0;
    Dict.GetRecordField(date, again.data(), isNull, &back);
    ASSERT_EQ(back, days) << text;
  }
}

TEST(FieldTextBlob, MemoIsTextAndOtherBlobsAreHex) {
  std::vector<uint8_t> bytes;
  std::string reason;
  ASSERT_TRUE(FieldTextToBlob(qbtBLOBMemo, "line one\r\nline \xC3\xA9", bytes, reason));
  // Memo text arrives as UTF-8 and is stored in the narrow code page. For example, é (C3 A9) is
  // stored as the single byte E9, and it turns back into C3 A9 on export.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "line one\r\nline \xE9");
  EXPECT_EQ(FieldTextFromBlob(qbtBLOBMemo, bytes), "line one\r\nline \xC3\xA9");
  // Any BLOB type other than Memo is hex text, with two digits per byte.
  ASSERT_TRUE(FieldTextToBlob(qbtBLOBGraphic, "89504E47", bytes, reason));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x89, 0x50, 0x4E, 0x47}));
  EXPECT_EQ(FieldTextFromBlob(qbtBLOBGraphic, bytes), "89504E47");
  // "8950X" holds a non-hex digit and an odd number of digits, so it is refused.
  EXPECT_FALSE(FieldTextToBlob(qbtBLOB, "8950X", bytes, reason));
  // A character that does not exist in the code page cannot go into a Memo, and the refusal names
  // the code page.
  EXPECT_FALSE(FieldTextToBlob(qbtBLOBMemo, "\xE4\xB8\xAD", bytes, reason));
  EXPECT_NE(reason.find("code page"), std::string::npos);
}

// A value a file carries reads as the same value where the grid shows it,
// and the grid's text goes into a file as the same value: both come from
// the one set of date and time forms.
TEST_F(FieldTextTest, FileFormsAndGridFormsReadAsTheSameValues) {
  const int32_t date = No("Date"), time = No("Time"), dt = No("DT");
  std::string reason;
  for (const char* text : {"1600-01-01", "1970-01-01", "2024-02-29", "9999-12-31"}) {
    ASSERT_TRUE(FieldTextToRecord(Dict, date, text, Record.data(), reason)) << text;
    int32_t stored = 0;
    bool isNull = true;
    Dict.GetRecordField(date, Record.data(), isNull, &stored);
    // The grid's date helpers use their own day number, so the stored 1600-based count passes
    // through QBStDateToDayNumber before the two are compared, in both directions.
    EXPECT_EQ(dataset::DateFromText(text), QBStDateToDayNumber(stored)) << text;
    EXPECT_EQ(dataset::DateToText(QBStDateToDayNumber(stored)), text);
  }
  for (const char* text : {"00:00:00", "07:05:09", "23:59:59"}) {
    ASSERT_TRUE(FieldTextToRecord(Dict, time, text, Record.data(), reason)) << text;
    int32_t seconds = 0;
    bool isNull = true;
    Dict.GetRecordField(time, Record.data(), isNull, &seconds);
    // The Time field stores whole seconds, while the grid helpers use milliseconds, so the stored
    // value is multiplied by 1000.
    EXPECT_EQ(dataset::TimeFromText(text), seconds * 1000) << text;
    EXPECT_EQ(dataset::TimeToText(seconds * 1000), text);
  }
  struct D {
    const char* file;
    const char* grid;
  };
  for (const D& d : {D{"0001-01-01T00:00:00", "0001-01-01 00:00:00"},
                     D{"2024-03-01T12:34:56.789", "2024-03-01 12:34:56.789"},
                     D{"9999-12-31T23:59:59.999", "9999-12-31 23:59:59.999"}}) {
    ASSERT_TRUE(FieldTextToRecord(Dict, dt, d.file, Record.data(), reason)) << d.file;
    double days = 0;
    bool isNull = true;
    Dict.GetRecordField(dt, Record.data(), isNull, &days);
    const std::optional<double> msecs = dataset::DateTimeFromText(d.file);
    ASSERT_TRUE(msecs.has_value()) << d.file;
    // The stored value is in days and the grid's value is in milliseconds. Both are rounded to
    // whole milliseconds, so an error in the last bits of the days-times-86400000 product does not
    // fail the test.
    EXPECT_EQ(std::llround(*msecs), std::llround(days * 86400000.0)) << d.file;
    // The grid writes a space where the file form has T. The fraction is kept to three digits when
    // it is not zero, and it is left out at midnight of year one.
    EXPECT_EQ(dataset::DateTimeToText(*msecs), d.grid);
    // The grid's text, written into a file, reads back as the same value.
    std::vector<uint8_t> again(Record.size());
    Dict.InitRecord(again.data());
    // The grid's space-separated form is accepted on import, and it exports in the file form with
    // T. Either text therefore yields one stored value.
    ASSERT_TRUE(FieldTextToRecord(Dict, dt, d.grid, again.data(), reason)) << d.grid;
    EXPECT_EQ(FieldTextFromRecord(Dict, dt, again.data()), d.file);
  }
}

}  // namespace
