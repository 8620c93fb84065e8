// Field value conversion: which pairs of types convert at all, and that a
// value of every type that is not a BLOB survives the way into text and
// back byte for byte (the text form and its reading agree).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "storage/qblldict.h"
#include "storage/qblldict_convert.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the in-memory bytes of v into a vector of exactly sizeof v, so each expected value has
// the native layout a record field holds and can be compared byte for byte after the round trip.
template <class T>
Bytes Raw(T v) {
  Bytes b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Reserved type numbers form one closed range, and every pair that touches it must be refused,
// whatever the other side is.
bool IsReserved(int type) { return type >= qbtReserved2 && type <= qbtReserved20; }

TEST(FieldConversion, PairsThatConvert) {
  // Both bounds are inclusive and each type is also paired with itself, so every ordered pair up
  // to qbtLastFieldType is checked exactly once.
  for (int from = 0; from <= qbtLastFieldType; ++from) {
    for (int to = 0; to <= qbtLastFieldType; ++to) {
      SCOPED_TRACE(QBFieldTypeName(from) + " to " + QBFieldTypeName(to));
      const bool can = QBCanConvertFieldType(from, to);
      if (IsReserved(from) || IsReserved(to)) {
        EXPECT_FALSE(can);
        continue;
      }
      // No continue follows, so a type paired with itself still meets the text and BLOB checks
      // below.
      if (from == to) EXPECT_TRUE(can) << "a type to itself";
      // Text is the meeting point of every kind but the BLOBs.
      if (to == qbtNullString || from == qbtNullString)
        EXPECT_EQ(can, !QBIsBLOBFieldType(from) && !QBIsBLOBFieldType(to));
      // The converse does not hold: two BLOB types may still be refused, as the file-to-memo pair
      // below shows.
      if (QBIsBLOBFieldType(from) != QBIsBLOBFieldType(to)) EXPECT_FALSE(can) << "BLOBs only among themselves";
    }
  }
  EXPECT_FALSE(QBCanConvertFieldType(qbtBLOBFile, qbtBLOBMemo));
  EXPECT_TRUE(QBCanConvertFieldType(qbtBLOBMemo, qbtBLOBGraphic));
  EXPECT_FALSE(QBCanConvertFieldType(qbtStTime, qbtStDate));
}

TEST(FieldConversion, EveryValueSurvivesTheWayThroughText) {
  using namespace std::chrono;
  const int32_t leapDay = (sys_days{2024y / 2 / 29} - sys_days{1600y / 1 / 1}).count();
  // Whole days from 0001-01-01, plus one, plus a fraction of 11045006 ms out of 86400000: 10800000
  // ms is 3 h and the remaining 245006 ms are 4 min 5.006 s, so the text form must carry
  // 03:04:05.006 to the millisecond.
  const double stamp = (sys_days{2024y / 1 / 2} - sys_days{1y / 1 / 1}).count() + 1 + 11045006 / 86400000.0;
  long double extended = 2.5L;
  // Only ten bytes are kept, the size of a qbtExtended field as the length check below confirms;
  // anything past them in a long double is not part of the value.
  Bytes ext(10);
  std::memcpy(ext.data(), &extended, 10);
  struct Case {
    TqbFieldType Type;
    int32_t Units;
    Bytes Value;
  };
  const Case cases[] = {
      {qbtBoolean, 0, Bytes{1}},
      {qbtBoolean, 0, Bytes{0}},
      {qbtChar, 0, Bytes{'q'}},
      {qbtWideChar, 0, Raw<char16_t>(u'\u00E9')},
      {qbtByte, 3, Bytes{200}},
      {qbtWord16, 5, Raw<uint16_t>(60000)},
      {qbtWord32, 10, Raw<uint32_t>(4000000000u)},
      {qbtInt8, 3, Raw<int8_t>(-100)},
      {qbtInt16, 5, Raw<int16_t>(-30000)},
      {qbtInt32, 10, Raw<int32_t>(-2000000000)},
      {qbtAutoInc, 0, Raw<int32_t>(77)},
      {qbtSingle, 0, Raw<float>(1.1f)},
      {qbtDouble, 0, Raw<double>(0.1)},
      {qbtDouble, 0, Raw<double>(-1e300)},
      {qbtExtended, 0, ext},
      {qbtComp, 0, Raw<int64_t>(-(int64_t{1} << 50))},
      {qbtCurrency, 0, Raw<int64_t>(-123456789)},
      {qbtStDate, 0, Raw<int32_t>(leapDay)},
      {qbtStTime, 0, Raw<int32_t>(86399)},
      {qbtDateTime, 0, Raw<double>(stamp)},
      {qbtByteArray, 3, Bytes{0, 1, 0xFE}},
  };
  TqbDataDictionary dict;
  dict.AddField("TEXT", "", qbtNullString, 60, 0, false);
  // Field 0 is the text field, so the field built for case i is number i + 1 and is named F
  // followed by i + 1.
  for (const Case& c : cases) dict.AddField("F" + std::to_string(dict.FieldCount()), "", c.Type, c.Units, 0, false);
  const TqbFieldDescriptor& text = dict.Field(0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const TqbFieldDescriptor& field = dict.Field(static_cast<int32_t>(i) + 1);
    SCOPED_TRACE(QBFieldTypeName(field.FieldType));
    // The case's bytes must fill the field exactly, or the final comparison would fail on size
    // alone.
    ASSERT_EQ(cases[i].Value.size(), static_cast<size_t>(field.Length));
    Bytes asText(static_cast<size_t>(text.Length));
    ASSERT_EQ(QBConvertFieldValue(field, cases[i].Value.data(), text, asText.data()), TqbFieldConversion::qbfcValue);
    Bytes back(static_cast<size_t>(field.Length));
    ASSERT_EQ(QBConvertFieldValue(text, asText.data(), field, back.data()), TqbFieldConversion::qbfcValue)
        << reinterpret_cast<const char*>(asText.data());
    // Equality is on raw bytes, so inexact values such as 1.1f and 0.1 need a text form precise
    // enough to read back to the very same bits.
    EXPECT_EQ(back, cases[i].Value) << reinterpret_cast<const char*>(asText.data());
  }
}

}  // namespace
