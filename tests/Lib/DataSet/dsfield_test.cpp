// Field objects: text conversion of every kind, NULL, range checks and the
// conversion errors that name the field; calendar arithmetic of the date
// and time kinds.
#include <gtest/gtest.h>

#include <random>

#include "DataSet/dsdatetime.h"
#include "mem_dataset.h"

namespace {

using namespace dataset_test;

// One dataset with a field of every kind, in insert state.
class FieldFixture : public ::testing::Test {
 protected:
  // Append leaves the record in insert state with every field null and writable. The definition
  // order fixes FieldNo, so S is 1 and BL is 14.
  void SetUp() override {
    ds.Define("S", FieldType::String, 6);
    ds.Define("SI", FieldType::Smallint);
    ds.Define("W", FieldType::Word);
    ds.Define("I", FieldType::Integer);
    ds.Define("L", FieldType::LargeInt);
    ds.Define("B", FieldType::Boolean);
    ds.Define("F", FieldType::Float);
    ds.Define("C", FieldType::Currency);
    ds.Define("D", FieldType::Date);
    ds.Define("T", FieldType::Time);
    ds.Define("DT", FieldType::DateTime);
    ds.Define("BY", FieldType::Bytes, 3);
    ds.Define("M", FieldType::Memo);
    ds.Define("BL", FieldType::Blob);
    ds.Open();
    ds.Append();
  }
  MemDataSet ds;
};

TEST_F(FieldFixture, TextRoundTripsThroughEveryKind) {
  struct Case {
    const char* field;
    const char* in;
    const char* out;
  };
  // Each case gives the text written and the text expected back from AsString.
  const Case cases[] = {
      {"S", "abc", "abc"},
      {"S", "abcdefgh", "abcdef"},             // cut to the size
      {"S", "h\xC3\xA9llo!?", "h\xC3\xA9llo!"},  // the size counts characters, not bytes
      {"SI", "-32768", "-32768"},
      {"SI", " +12 ", "12"},
      {"W", "65535", "65535"},
      {"I", "-2147483648", "-2147483648"},
      {"L", "9223372036854775807", "9223372036854775807"},
      {"B", "yes", "True"},
      {"B", "F", "False"},
      {"B", "0", "False"},
      {"F", "1.5", "1.5"},
      {"F", "-2e-3", "-0.002"},
      {"C", "12.5", "12.50"},
      {"C", "1.23456", "1.2346"},  // four decimals
      {"C", "3", "3.00"},
      {"D", "2024-02-29", "2024-02-29"},
      {"D", "1-1-1", "0001-01-01"},
      {"T", "13:45", "13:45:00"},
      {"T", "23:59:59.5", "23:59:59.500"},
      {"DT", "2001-09-09 01:46:40", "2001-09-09 01:46:40"},
      {"DT", "2001-09-09", "2001-09-09 00:00:00"},
      {"BY", "0aFF", "0AFF00"},
      {"M", "a long memo\nwith lines", "a long memo\nwith lines"},
      {"BL", "\x01\xFE\x02", "\x01\xFE\x02"},  // raw bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.in + "'");
    Field& f = ds.FieldByName(c.field);
    // Every accepted text makes the field non-null, even when it is cut or reformatted.
    f.SetAsString(c.in);
    EXPECT_FALSE(f.IsNull());
    EXPECT_EQ(f.AsString(), c.out);
  }
}

TEST_F(FieldFixture, BadTextRaisesAnErrorNamingTheField) {
  struct Case {
    const char* field;
    const char* in;
  };
  // Each text is out of range, badly formed or an impossible date or time for its kind.
  const Case cases[] = {
      {"SI", "32768"}, {"SI", "12a"}, {"W", "-1"},     {"W", "70000"},        {"I", "2147483648"},
      {"I", "1.5"},    {"L", "x"},    {"B", "maybe"},  {"F", "1,5"},          {"F", "inf"},
      {"C", "abc"},    {"D", "2023-02-29"},            {"D", "2024-13-01"},   {"D", "01/02/2024"},
      {"T", "24:00"},  {"T", "12:60"}, {"DT", "2024-01-01 25:00"},            {"BY", "12345678"},
      {"BY", "zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " <- '" + c.in + "'");
    Field& f = ds.FieldByName(c.field);
    // Writing empty text first leaves each of these fields null. The null check after the catch
    // then shows that the rejected text changed nothing.
    f.SetAsString("");
    try {
      f.SetAsString(c.in);
      ADD_FAILURE() << "no error";
    } catch (const FieldConvertError& e) {
      EXPECT_EQ(e.FieldName, c.field);
      // The message must contain the field name in single quotes, as well as carrying it in
      // FieldName.
      EXPECT_NE(std::string(e.what()).find("'" + std::string(c.field) + "'"), std::string::npos) << e.what();
    }
    // The failed write left the field as it was.
    EXPECT_TRUE(f.IsNull());
  }
}

TEST_F(FieldFixture, NullReadsAsEmptyAndZero) {
  for (int i = 0; i < ds.FieldCount(); ++i) {
    Field& f = ds.Fields(i);
    SCOPED_TRACE(f.FieldName());
    EXPECT_TRUE(f.IsNull());
    EXPECT_EQ(f.AsString(), "");
    // Text, byte and blob fields are skipped for the numeric reads; every other kind reads a null
    // as zero and false.
    if (!f.IsBlob() && f.DataType() != FieldType::String && f.DataType() != FieldType::Bytes) {
      EXPECT_EQ(f.AsInteger(), 0);
      EXPECT_EQ(f.AsFloat(), 0.0);
      EXPECT_FALSE(f.AsBoolean());
    }
  }
  Field& i = ds.FieldByName("I");
  i.SetAsInteger(7);
  EXPECT_FALSE(i.IsNull());
  // The S field below treats an empty text differently: there it is a value, not null.
  i.SetAsString("  ");  // blank text clears a number
  EXPECT_TRUE(i.IsNull());
  i.SetAsInteger(0);
  EXPECT_FALSE(i.IsNull());  // zero is a value
  i.Clear();
  EXPECT_TRUE(i.IsNull());
  Field& s = ds.FieldByName("S");
  s.SetAsString("");
  EXPECT_FALSE(s.IsNull());  // an empty text is a value; Clear makes null
  s.Clear();
  EXPECT_TRUE(s.IsNull());
}

TEST_F(FieldFixture, TypedAccessConvertsBetweenKinds) {
  ds.FieldByName("F").SetAsInteger(3);
  EXPECT_EQ(ds.FieldByName("F").AsFloat(), 3.0);
  // 2.5 rounds to 3, not down to 2.
  ds.FieldByName("I").SetAsFloat(2.5);  // rounds half away from zero
  EXPECT_EQ(ds.FieldByName("I").AsInteger(), 3);
  // 0.1 + 0.2 is slightly above 0.3 as a double; currency rounds to four decimals and shows two,
  // so the text reads "0.30".
  ds.FieldByName("C").SetAsFloat(0.1 + 0.2);
  EXPECT_EQ(ds.FieldByName("C").AsString(), "0.30");
  ds.FieldByName("B").SetAsInteger(5);
  EXPECT_TRUE(ds.FieldByName("B").AsBoolean());
  int16_t raw = 0;
  // GetData copies the stored bytes: a boolean is held in 16 bits, and any non-zero integer
  // written to it is stored as -1.
  ds.FieldByName("B").GetData(&raw);
  EXPECT_EQ(raw, -1);  // the native true
  ds.FieldByName("S").SetAsInteger(-42);
  EXPECT_EQ(ds.FieldByName("S").AsInteger(), -42);
  ds.FieldByName("S").SetAsString("x");
  // A text that is not a number fails when read as an integer.
  EXPECT_THROW(ds.FieldByName("S").AsInteger(), FieldConvertError);
  // One million is outside the Smallint range, so the write is refused.
  EXPECT_THROW(ds.FieldByName("SI").SetAsFloat(1e6), FieldConvertError);
  // Date, time and date-time share one scale of milliseconds.
  const double when = *DateTimeFromText("2020-05-17 08:30:15");
  ds.FieldByName("D").SetAsDateTime(when);
  ds.FieldByName("T").SetAsDateTime(when);
  ds.FieldByName("DT").SetAsDateTime(when);
  // The date field keeps only the day part and the time field only the time of day.
  EXPECT_EQ(ds.FieldByName("D").AsString(), "2020-05-17");
  EXPECT_EQ(ds.FieldByName("T").AsString(), "08:30:15");
  // Adding the two kept parts gives back the full date-time.
  EXPECT_EQ(ds.FieldByName("D").AsDateTime() + ds.FieldByName("T").AsDateTime(), ds.FieldByName("DT").AsDateTime());
}

TEST_F(FieldFixture, DefaultsOfDisplayAndFlags) {
  Field& s = ds.FieldByName("s");  // names ignore case
  EXPECT_EQ(s.FieldName(), "S");
  EXPECT_EQ(s.DisplayLabel(), "S");
  s.SetDisplayLabel("Short text");
  EXPECT_EQ(s.DisplayLabel(), "Short text");
  EXPECT_EQ(s.DisplayWidth(), 6);
  s.SetDisplayWidth(20);
  EXPECT_EQ(s.DisplayWidth(), 20);
  // The 3-byte field is 6 characters wide, two hex digits per byte, as in "0AFF00".
  EXPECT_EQ(ds.FieldByName("BY").DisplayWidth(), 6);
  EXPECT_TRUE(s.Visible);
  EXPECT_FALSE(s.ReadOnly);
  EXPECT_EQ(s.FieldNo(), 1);
  EXPECT_EQ(ds.FieldByName("BL").FieldNo(), 14);
  // A null blob shows in lower case and a filled one in upper case.
  EXPECT_EQ(ds.FieldByName("BL").DisplayText(), "(blob)");
  ds.FieldByName("BL").SetAsString("x");
  EXPECT_EQ(ds.FieldByName("BL").DisplayText(), "(BLOB)");
  // FindField answers a missing name with nullptr, while FieldByName raises the error checked
  // next.
  EXPECT_EQ(ds.FindField("nope"), nullptr);
  try {
    ds.FieldByName("nope");
    ADD_FAILURE();
  } catch (const DataSetError& e) {
    EXPECT_NE(std::string(e.what()).find("Field 'nope' not found"), std::string::npos);
  }
}

TEST(DateTime, DayNumbersFollowTheGregorianCalendar) {
  EXPECT_EQ(EncodeDayNumber(1, 1, 1), 1);
  EXPECT_EQ(EncodeDayNumber(1, 12, 31), 365);
  EXPECT_EQ(EncodeDayNumber(2, 1, 1), 366);
  // 1899-12-30 is day 693594, the offset other date scales start from.
  EXPECT_EQ(EncodeDayNumber(1899, 12, 30), 693594);
  // Counting from 28 February, 1 March is 2 days later in a leap year and 1 day later otherwise.
  EXPECT_EQ(EncodeDayNumber(2000, 3, 1) - EncodeDayNumber(2000, 2, 28), 2);  // 2000 is leap
  EXPECT_EQ(EncodeDayNumber(1900, 3, 1) - EncodeDayNumber(1900, 2, 28), 1);  // 1900 is not
  EXPECT_FALSE(IsValidDate(0, 1, 1));
  EXPECT_FALSE(IsValidDate(2023, 2, 29));
  EXPECT_TRUE(IsValidDate(2400, 2, 29));
  std::mt19937 rng(7);
  // Draws days across the whole range from 0001-01-01 to 9999-12-31. Each is decoded, checked for
  // validity, re-encoded and passed through text, and must come back as the same day number.
  std::uniform_int_distribution<int32_t> day(1, EncodeDayNumber(9999, 12, 31));
  for (int i = 0; i < 2000; ++i) {
    const int32_t d = day(rng);
    const CivilDate c = DecodeDayNumber(d);
    ASSERT_TRUE(IsValidDate(c.Year, c.Month, c.Day)) << d;
    ASSERT_EQ(EncodeDayNumber(c.Year, c.Month, c.Day), d);
    ASSERT_EQ(DateFromText(DateToText(d)), d);
  }
}

}  // namespace
