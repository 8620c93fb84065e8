// Field values of every engine field type through the table dataset: text
// written into a field is stored in the record's own encoding (checked
// byte for byte) and reads back as the framework's text of the value.
#include "qbtable_fixture.h"

#include <cmath>

#include "DataSet/dsdatetime.h"
#include "base/qbcodepage.h"
#include "client/qbtable_translate.h"
#include "engine/qbsreng.h"

namespace {

using table_test::CodeOf;
using table_test::TableTest;

struct Case {
  int type;
  int units;
  const char* in;    // text written into the field
  const char* out;   // text read back
  std::vector<uint8_t> raw;  // the record's bytes of the field (empty: not checked)
};

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}
template <class T>
std::vector<uint8_t> Raw(T v) {
  return Bytes(&v, sizeof v);
}

TEST_F(TableTest, EveryFieldTypeStoresItsRecordEncodingAndReadsBack) {
  const int32_t day2000 = dataset::EncodeDayNumber(2000, 1, 1);
  const Case cases[] = {
      {qbtBoolean, 0, "True", "True", {1}},
      {qbtBoolean, 0, "False", "False", {0}},
      {qbtChar, 0, "x", "x", {'x'}},
      {qbtChar, 0, "\xC3\xA9", "\xC3\xA9", {0xE9}},  // e acute in the table's code page
      {qbtWideChar, 0, "\xE2\x82\xAC", "\xE2\x82\xAC", {0xAC, 0x20}},  // the euro sign in UTF-16
      {qbtByte, 0, "200", "200", {200}},
      {qbtInt8, 0, "-100", "-100", {0x9C}},
      {qbtWord16, 0, "65535", "65535", Raw<uint16_t>(65535)},
      {qbtInt16, 0, "-32768", "-32768", Raw<int16_t>(-32768)},
      {qbtWord32, 0, "123456", "123456", Raw<uint32_t>(123456)},
      {qbtInt32, 0, "-2147483648", "-2147483648", Raw<int32_t>(INT32_MIN)},
      {qbtSingle, 0, "1.5", "1.5", Raw<float>(1.5f)},
      // A single reads as the shortest text of the single, not of the
      // double it widens to; a text finer than a single keeps what it holds.
      {qbtSingle, 0, "3.1", "3.1", Raw<float>(3.1f)},
      {qbtSingle, 0, "-0.1", "-0.1", Raw<float>(-0.1f)},
      {qbtSingle, 0, "1e-45", "1e-45", Raw<float>(1e-45f)},
      {qbtSingle, 0, "16777217", "16777216", Raw<float>(16777216.0f)},
      {qbtDouble, 0, "3.1", "3.1", Raw<double>(3.1)},
      {qbtDouble, 0, "-0.125", "-0.125", Raw<double>(-0.125)},
      {qbtExtended, 0, "3", "3", {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}},
      {qbtExtended, 0, "-0.75", "-0.75", {}},
      {qbtComp, 0, "2.6", "3", Raw<int64_t>(3)},  // rounded
      {qbtCurrency, 0, "-12.3456", "-12.3456", Raw<int64_t>(-123456)},
      {qbtStDate, 0, "1600-01-01", "1600-01-01", Raw<int32_t>(0)},
      {qbtStDate, 0, "2000-01-01", "2000-01-01", Raw<int32_t>(QBDayNumberToStDate(day2000))},
      {qbtStTime, 0, "13:45:07", "13:45:07", Raw<int32_t>(13 * 3600 + 45 * 60 + 7)},
      {qbtDateTime, 0, "2000-01-01 12:00:00", "2000-01-01 12:00:00", Raw<double>(day2000 + 0.5)},
      {qbtByteArray, 3, "0AFF10", "0AFF10", {0x0A, 0xFF, 0x10}},
      {qbtShortString, 5, "abc", "abc", {3, 'a', 'b', 'c', 0, 0}},
      {qbtShortAnsiStr, 3, "abcdef", "abc", {3, 'a', 'b', 'c'}},
      {qbtNullString, 4, "ab", "ab", {'a', 'b', 0, 0, 0}},
      {qbtNullAnsiStr, 4, "\xC3\xA9t\xC3\xA9s", "\xC3\xA9t\xC3\xA9s", {0xE9, 't', 0xE9, 's', 0}},
      {qbtWideString, 2, "a\xE2\x82\xAC", "a\xE2\x82\xAC", {'a', 0, 0xAC, 0x20, 0, 0}},
      {qbtWideString, 2, "abcdef", "ab", {'a', 0, 'b', 0, 0, 0}},  // the record holds two
  };
  TqbServerDataDict d;
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  for (size_t i = 0; i < std::size(cases); ++i)
    d.AddField("F" + std::to_string(i), "", cases[i].type, cases[i].units, 0, false);
  const int32_t id = 0;
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  Build("ALLTYPES", d);
  auto t = MakeTable("All", "ALLTYPES");
  t->Open();
  t->Append();
  t->FieldByName("ID").SetAsInteger(1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    t->FieldByName("F" + std::to_string(i)).SetAsString(cases[i].in);
  }
  t->Post();
  t->Refresh();
  std::vector<uint8_t> record(static_cast<size_t>(t->RecordSize()));
  ASSERT_EQ(Engine->RecordGet(t->CursorID(), TqbLockType::NoLock, record.data()), 0);
  const TqbDataDictionary& dict = t->Dictionary();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + " type " + std::to_string(c.type));
    const dataset::Field& f = t->FieldByName("F" + std::to_string(i));
    EXPECT_EQ(f.AsString(), c.out);
    EXPECT_FALSE(f.IsNull());
    const int32_t no = static_cast<int32_t>(i) + 1;
    EXPECT_FALSE(dict.IsRecordFieldNull(no, record.data()));
    if (!c.raw.empty()) {
      const std::vector<uint8_t> have =
          Bytes(record.data() + dict.FieldOffset(no), std::min<size_t>(c.raw.size(), dict.FieldLength(no)));
      EXPECT_EQ(have, c.raw);
    }
  }
}

TEST_F(TableTest, ValuesWithoutARecordFormRaiseTheTranslationError) {
  TqbServerDataDict d;
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("D", "", qbtStDate, 0, 0, false);
  d.AddField("T", "", qbtStTime, 0, 0, false);
  d.AddField("C", "", qbtCurrency, 0, 0, false);
  Build("EDGES", d);
  auto t = MakeTable("Edges", "EDGES");
  t->Open();
  t->Append();
  // Dates before the record's first day, times outside a day, currency past 64 bits.
  EXPECT_EQ(CodeOf([&] { t->FieldByName("D").SetAsString("1599-12-31"); }), qbrcTranslateError);
  const double tooBig = 1e30;  // past 64 bits once scaled by 10000
  EXPECT_EQ(CodeOf([&] { t->FieldByName("C").SetData(&tooBig); }), qbrcTranslateError);
  const double notANumber = NAN;
  EXPECT_EQ(CodeOf([&] { t->FieldByName("C").SetData(&notANumber); }), qbrcTranslateError);
  // A failed field keeps the value it had.
  EXPECT_TRUE(t->FieldByName("D").IsNull());
  t->FieldByName("C").SetAsString("5");
  EXPECT_EQ(CodeOf([&] { t->FieldByName("C").SetData(&tooBig); }), qbrcTranslateError);
  EXPECT_EQ(t->FieldByName("C").AsString(), "5.00");
  t->Cancel();
}

TEST(TableTranslate, RecordDatesCountFromTheFirstDayOf1600) {
  EXPECT_EQ(QBStDateToDayNumber(0), dataset::EncodeDayNumber(1600, 1, 1));
  EXPECT_EQ(QBDayNumberToStDate(dataset::EncodeDayNumber(1600, 3, 1)), 31 + 29);  // 1600 is a leap year
}

}  // namespace
