// Field and index definitions of a table dataset from a data dictionary.
#include <gtest/gtest.h>

#include "base/qbllexcp.h"
#include "client/qbtable_defs.h"
#include "storage/qbtbdict.h"

namespace {

using dataset::FieldType;

// Every engine type is added once, so the order of field definitions equals the order of the
// cases. The three long-text rows show that a text of up to 8191 units stays a String while longer
// ones become Memo.
TEST(TableDefs, EveryEngineTypeMapsToItsDatasetKind) {
  struct Case {
    int engineType;
    int units;
    FieldType type;
    int sizeFromLength;  // -1: size 0; 0: field length; 1: field length - 1
  };
  const Case cases[] = {
      {qbtBoolean, 0, FieldType::Boolean, -1},      {qbtChar, 0, FieldType::String, -1},
      {qbtWideChar, 0, FieldType::String, -1},      {qbtByte, 0, FieldType::Word, -1},
      {qbtWord16, 0, FieldType::Word, -1},          {qbtWord32, 0, FieldType::Integer, -1},
      {qbtInt32, 0, FieldType::Integer, -1},        {qbtInt8, 0, FieldType::Smallint, -1},
      {qbtInt16, 0, FieldType::Smallint, -1},       {qbtAutoInc, 0, FieldType::AutoInc, -1},
      {qbtSingle, 0, FieldType::Float, -1},         {qbtDouble, 0, FieldType::Float, -1},
      {qbtExtended, 0, FieldType::Float, -1},       {qbtComp, 0, FieldType::Float, -1},
      {qbtCurrency, 0, FieldType::Currency, -1},    {qbtStDate, 0, FieldType::Date, -1},
      {qbtStTime, 0, FieldType::Time, -1},          {qbtDateTime, 0, FieldType::DateTime, -1},
      {qbtBLOB, 0, FieldType::Blob, -1},            {qbtBLOBFile, 0, FieldType::Blob, -1},
      {qbtBLOBMemo, 0, FieldType::Memo, -1},        {qbtBLOBFmtMemo, 0, FieldType::FmtMemo, -1},
      {qbtBLOBOLEObj, 0, FieldType::ParadoxOle, -1}, {qbtBLOBGraphic, 0, FieldType::Graphic, -1},
      {qbtBLOBDBSOLEObj, 0, FieldType::DBaseOle, -1}, {qbtBLOBTypedBin, 0, FieldType::TypedBinary, -1},
      {qbtByteArray, 12, FieldType::Bytes, 0},      {qbtShortString, 10, FieldType::String, 1},
      {qbtShortAnsiStr, 10, FieldType::String, 1},  {qbtNullString, 10, FieldType::String, 1},
      {qbtNullAnsiStr, 10, FieldType::String, 1},   {qbtWideString, 10, FieldType::String, 1},
      {qbtNullString, 9000, FieldType::Memo, -1},   {qbtNullAnsiStr, 8191, FieldType::String, 1},
      {qbtWideString, 8192, FieldType::Memo, -1},  // length 8193: past the longest String
  };
  TqbServerDataDict d;
  for (size_t i = 0; i < std::size(cases); ++i)
    d.AddField("F" + std::to_string(i), "", cases[i].engineType, cases[i].units, 0, i % 2 == 0);
  dataset::FieldDefs defs;
  QBFillFieldDefs(d, defs);
  ASSERT_EQ(defs.Count(), static_cast<int>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + " type " + std::to_string(c.engineType) + " length " +
                 std::to_string(d.FieldLength(static_cast<int32_t>(i))));
    const dataset::FieldDef& def = defs[static_cast<int>(i)];
    EXPECT_EQ(def.DataType, c.type);
    EXPECT_EQ(def.Name, "F" + std::to_string(i));
    // FieldNo counts from 1, one more than the dictionary's index.
    EXPECT_EQ(def.FieldNo, static_cast<int>(i) + 1);
    EXPECT_EQ(def.Required, i % 2 == 0);
    const int length = d.FieldLength(static_cast<int32_t>(i));
    // Char and WideChar report size 1 although their rows say -1; every other -1 row has size 0.
    // For text rows, one is taken from the field length.
    const int want = c.sizeFromLength < 0 ? (c.engineType == qbtChar || c.engineType == qbtWideChar ? 1 : 0)
                                          : length - c.sizeFromLength;
    EXPECT_EQ(def.Size, want);
  }
}

// The dataset lists a sequential index with no fields and the expression flag ahead of the
// dictionary's own indexes.
TEST(TableDefs, IndexesListTheSequentialIndexFirst) {
  TqbServerDataDict d;
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
  d.AddField("CITY", "", qbtNullAnsiStr, 20, 0, false);
  const int32_t id = 0, nameCity[] = {1, 2};
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.AddIndex("ByNameCity", "", 0, 2, nameCity, nullptr, true, false, true);
  d.CheckValid();
  dataset::IndexDefs defs;
  QBFillIndexDefs(d, defs);
  // The count of three is the two added indexes plus the sequential one.
  ASSERT_EQ(defs.Count(), 3);
  EXPECT_EQ(defs[0].Fields, "");
  EXPECT_TRUE(defs[0].Has(dataset::ixExpression));
  EXPECT_FALSE(defs[0].Has(dataset::ixPrimary));
  EXPECT_EQ(defs[1].Name, "ById");
  EXPECT_EQ(defs[1].Fields, "ID");
  EXPECT_EQ(defs[1].Options, static_cast<uint32_t>(dataset::ixUnique));
  EXPECT_EQ(defs[2].Name, "ByNameCity");
  EXPECT_EQ(defs[2].Fields, "NAME;CITY");
  EXPECT_EQ(defs[2].Options, static_cast<uint32_t>(dataset::ixDescending | dataset::ixCaseInsensitive));
  // The index for a field list, as IndexFieldNames finds it.
  EXPECT_EQ(defs.GetIndexForFields("NAME", true).Name, "ByNameCity");
}

}  // namespace
