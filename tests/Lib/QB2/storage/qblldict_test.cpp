// The data dictionary: field shapes, record layout, building rules with their
// error codes, validation, comparison of field lists.
#include "storage/qblldict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "base/qbllexcp.h"

namespace {

// The error code an action raises, or -1 when it raises nothing.
int32_t CodeOf(const std::function<void()>& action) {
  // Exceptions of any other type are not caught and propagate to gtest as a failure.
  try {
    action();
  } catch (const EqbException& e) {
    return e.ErrorCode;
  }
  return -1;
}

// A dictionary that has been "read from a table file".
class LockedDictionary : public TqbDataDictionary {
 public:
  using TqbDataDictionary::TqbDataDictionary;
  // The test reaches SetLocked only through this subclass, as Lock().
  void Lock() { SetLocked(); }
};

TEST(DataDictionary, BuiltInEntries) {
  // Even an empty dictionary holds file 0 and index 0.
  TqbDataDictionary d(8192);
  ASSERT_EQ(d.FileCount(), 1);
  EXPECT_EQ(d.File(0).Description, "Data/DataDict File");
  EXPECT_EQ(d.FileExtension(0), "QB2");
  EXPECT_EQ(d.FileType(0), qbftData);
  EXPECT_EQ(d.BlockSize(), 8192);
  ASSERT_EQ(d.IndexCount(), 1);
  EXPECT_EQ(d.IndexName(0), "Sequential Access Index");
  EXPECT_EQ(d.Index(0).Description, "Sequential Access Index");
  EXPECT_EQ(d.IndexKeyLength(0), 8);
  EXPECT_TRUE(d.IndexIsUserDefined(0));
  EXPECT_FALSE(d.IndexAllowDups(0));
  EXPECT_TRUE(d.IndexAscend(0));
  EXPECT_TRUE(d.IndexCaseInsensitive(0));
  // Index 0 has key length 8 and bookmark size 32. The later test gets 50 for a 26-byte key, so
  // both cases shown differ by 24.
  EXPECT_EQ(d.GetBookmarkSize(0), 32);
  EXPECT_EQ(d.BLOBFileNumber(), 0);
}

TEST(DataDictionary, BlockSizes) {
  // Powers of two from 4096 to 65536 are accepted. 12288 is a multiple of 4096 but is still
  // refused with 339.
  for (int32_t size : {4096, 8192, 16384, 32768, 65536})
    EXPECT_EQ(CodeOf([&] { TqbDataDictionary d(size); }), -1) << size;
  for (int32_t size : {0, 2048, 12288, 131072, -4096})
    EXPECT_EQ(CodeOf([&] { TqbDataDictionary d(size); }), 339) << size;
}

TEST(DataDictionary, OneBooleanFieldGivesRecordLengthNine) {
  TqbDataDictionary d;
  d.AddField("FLAG", "", qbtBoolean, 0, 0, false);
  EXPECT_EQ(d.FieldsLength(), 1);
  // The fields take only 1 byte, yet the record length is 9.
  EXPECT_EQ(d.RecordLength(), 9);
  uint8_t record[9];
  std::memset(record, 0xAA, sizeof record);
  d.InitRecord(record);
  // InitRecord zeroes the field byte and sets field 0's null bit, overwriting the 0xAA fill.
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[1], 0x01);  // the null-bit area sits right after the field
  EXPECT_TRUE(d.IsRecordFieldNull(0, record));
}

// The type, units and decimals passed to AddField, and the units, decimals and length that
// AddField is expected to store.
struct ShapeCase {
  int type;
  int32_t units, decimals;
  int32_t wantUnits, wantDecimals, wantLength;
};

TEST(DataDictionary, FieldShapesByType) {
  const ShapeCase cases[] = {
      {qbtBoolean, 7, 3, 0, 0, 1},      {qbtChar, 9, 0, 1, 0, 1},
      {qbtWideChar, 9, 0, 1, 0, 2},     {qbtByte, 2, 0, 2, 0, 1},
      {qbtByte, 4, 0, 3, 0, 1},         {qbtWord16, 9, 0, 5, 0, 2},
      {qbtWord32, 11, 0, 10, 0, 4},     {qbtInt8, -1, 0, 3, 0, 1},
      {qbtInt16, 9, 0, 5, 0, 2},        {qbtInt16, 4, 0, 4, 0, 2},
      {qbtInt32, 12, 0, 10, 0, 4},      {qbtAutoInc, 3, 2, 10, 0, 4},
      {qbtSingle, 7, 2, 7, 2, 4},       {qbtDouble, 15, 4, 15, 4, 8},
      {qbtExtended, 18, 6, 18, 6, 10},  {qbtComp, 19, 0, 19, 0, 8},
      {qbtCurrency, 12, 4, 12, 4, 8},   {qbtStDate, 5, 5, 0, 0, 4},
      {qbtStTime, 5, 5, 0, 0, 4},       {qbtDateTime, 5, 5, 0, 0, 8},
      {qbtBLOB, 5, 5, 0, 0, 8},         {qbtBLOBFile, 5, 5, 0, 0, 8},
      {qbtByteArray, 16, 3, 16, 0, 16}, {qbtShortString, 20, 0, 20, 0, 21},
      {qbtShortAnsiStr, 255, 0, 255, 0, 256}, {qbtNullString, 300, 0, 300, 0, 301},
      {qbtNullAnsiStr, 5, 0, 5, 0, 6}, {qbtWideString, 10, 0, 10, 0, 22},
      // Any units from 0: an empty byte array, strings of only their length
      // byte or terminator, short strings longer than a length byte counts.
      {qbtByteArray, 0, 0, 0, 0, 0},    {qbtShortString, 0, 0, 0, 0, 1},
      {qbtShortAnsiStr, 0, 0, 0, 0, 1}, {qbtNullString, 0, 0, 0, 0, 1},
      {qbtNullAnsiStr, 0, 0, 0, 0, 1},  {qbtWideString, 0, 0, 0, 0, 2},
      {qbtShortString, 256, 0, 256, 0, 257}, {qbtShortAnsiStr, 1000, 0, 1000, 0, 1001},
  };
  for (const auto& c : cases) {
    TqbDataDictionary d(65536);
    d.AddField("F", "", c.type, c.units, c.decimals, true);
    SCOPED_TRACE(QBFieldTypeName(c.type));
    EXPECT_EQ(d.FieldUnits(0), c.wantUnits);
    EXPECT_EQ(d.FieldDecimals(0), c.wantDecimals);
    EXPECT_EQ(d.FieldLength(0), c.wantLength);
    // Every field is added as required, but an AutoInc field comes back not required.
    EXPECT_EQ(d.FieldRequired(0), c.type != qbtAutoInc);  // auto-increment never required
  }
}

TEST(DataDictionary, FieldsThatCannotBeLaidOutAreRefused) {
  struct Case {
    int type;
    int32_t units;
    int32_t code;
  };
  // Types 26, 44, 51 and 255 raise 325; negative units or 70000 units raise 338. In every case the
  // failed call must add no field.
  const Case cases[] = {{26, 0, 325},           {44, 0, 325},
                        {51, 0, 325},           {255, 0, 325},
                        {qbtShortString, -1, 338}, {qbtByteArray, -1, 338},
                        {qbtWideString, -5, 338}, {qbtNullString, 70000, 338}};
  for (const auto& c : cases) {
    TqbDataDictionary d;
    EXPECT_EQ(CodeOf([&] { d.AddField("F", "", c.type, c.units, 0, false); }), c.code)
        << c.type << "/" << c.units;
    EXPECT_EQ(d.FieldCount(), 0);
  }
}

TEST(DataDictionary, FieldsFollowEachOtherWithoutPadding) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtByte, 3, 0, false);
  d.AddField("B", "", qbtDouble, 10, 2, false);
  d.AddField("C", "", qbtShortString, 5, 0, false);
  d.AddField("D", "", qbtWideString, 3, 0, false);
  EXPECT_EQ(d.FieldOffset(0), 0);
  // Offsets pack fields end to end: Byte 1 byte at 0, Double 8 at 1, ShortString 5+1 at 9,
  // WideString 3*2+2 at 15. That ends at 23, plus 1 null byte for four fields gives a record of
  // 24.
  EXPECT_EQ(d.FieldOffset(1), 1);
  EXPECT_EQ(d.FieldOffset(2), 9);
  EXPECT_EQ(d.FieldOffset(3), 15);
  EXPECT_EQ(d.FieldsLength(), 23);
  EXPECT_EQ(d.RecordLength(), 24);
}

TEST(DataDictionary, NamesAndNumbers) {
  TqbDataDictionary d;
  d.SetBaseName("ORDERS");
  d.AddField("Name", "", qbtInt32, 0, 0, false);
  // Field names clash case-insensitively, so "NAME" is refused with 341 after "Name".
  EXPECT_EQ(CodeOf([&] { d.AddField("NAME", "", qbtInt32, 0, 0, false); }), 341);
  EXPECT_EQ(d.FieldByName("nAmE"), 0);
  EXPECT_EQ(d.FieldByName("other"), -1);
  const int32_t f0 = 0;
  d.AddIndex("ByName", "", 0, 1, &f0, nullptr, false, true, false);
  EXPECT_EQ(CodeOf([&] { d.AddIndex("BYNAME", "", 0, 1, &f0, nullptr, false, true, false); }),
            342);
  EXPECT_EQ(d.IndexByName("byname"), 1);
  // Index lookup is also case-insensitive and finds the built-in index 0 by its name.
  EXPECT_EQ(d.IndexByName("sequential access index"), 0);
  const int32_t bad = 1;
  // Field 1 does not exist (324), and file 3 does not exist (332). Neither call adds an index, as
  // the count of 2 shows.
  EXPECT_EQ(CodeOf([&] { d.AddIndex("X", "", 0, 1, &bad, nullptr, false, true, false); }), 324);
  EXPECT_EQ(CodeOf([&] { d.AddIndex("X", "", 3, 1, &f0, nullptr, false, true, false); }), 332);
  EXPECT_EQ(d.IndexCount(), 2);

  // Every query of a number that is not there raises 320, with the table named.
  const std::function<void()> queries[] = {
      [&] { d.FieldName(1); },      [&] { d.FieldLength(-1); }, [&] { d.IndexName(2); },
      [&] { d.IndexKeyLength(-1); }, [&] { d.FileBlockSize(1); }, [&] { d.FileType(-1); },
      [&] { d.IsRecordFieldNull(5, nullptr); }};
  // Field, index and file queries, including IsRecordFieldNull before its record is read, all
  // check the number first.
  for (const auto& q : queries) EXPECT_EQ(CodeOf(q), 320);
  try {
    d.FieldName(7);
  } catch (const EqbException& e) {
    EXPECT_NE(std::string(e.what()).find("ORDERS"), std::string::npos) << e.what();
  }
}

TEST(DataDictionary, AddFileRules) {
  TqbDataDictionary d;
  struct Case {
    const char* ext;
    uint8_t type;
    int32_t blockSize;
    int32_t code;
  };
  // An extension is refused with 334 if it is empty, four characters long, or contains '-'. "qb2"
  // clashes with file 0's "QB2" regardless of case (335). 5000 is not a block size (339), and a
  // second data file is refused with 336.
  const Case cases[] = {
      {"", qbftIndex, 4096, 334},    {"ABCD", qbftIndex, 4096, 334}, {"a-b", qbftIndex, 4096, 334},
      {"qb2", qbftIndex, 4096, 335}, {"IX", qbftIndex, 5000, 339},   {"DT", qbftData, 4096, 336},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CodeOf([&] { d.AddFile("", c.ext, c.type, c.blockSize); }), c.code) << c.ext;
  EXPECT_EQ(d.FileCount(), 1);

  // An underscore is accepted in an extension, and the new file is numbered 1.
  EXPECT_EQ(d.AddFile("Index file", "i_1", qbftIndex, 8192), 1);
  EXPECT_EQ(d.AddFile("BLOBs", "BLB", qbftBLOB, 16384), 2);
  EXPECT_EQ(d.BLOBFileNumber(), 2);
  // Only one BLOB file is allowed (330). "I_1" clashes with "i_1" regardless of case.
  EXPECT_EQ(CodeOf([&] { d.AddFile("", "B2", qbftBLOB, 4096); }), 330);
  EXPECT_EQ(CodeOf([&] { d.AddFile("", "I_1", qbftIndex, 4096); }), 335);
  EXPECT_EQ(d.FileBlockSize(1), 8192);
}

TEST(DataDictionary, UserIndexKeyLength) {
  TqbDataDictionary d;
  // The user key length must be 1 to 1024, so 0, -1, 1025 and 65541 are all refused.
  for (int32_t length : {0, -1, 1025, 0x10005})
    EXPECT_EQ(CodeOf([&] { d.AddUserIndex("U", "", 0, length, true, true, false); }), 340)
        << length;
  EXPECT_EQ(CodeOf([&] { d.AddUserIndex("U", "", 1, 10, true, true, false); }), 332);
  EXPECT_EQ(d.AddUserIndex("U", "", 0, 1024, true, true, false), 1);
  // A user-defined index has no fields, so its field count is -1.
  EXPECT_EQ(d.IndexFieldCount(1), -1);
  EXPECT_EQ(d.IndexKeyLength(1), 1024);
}

TEST(DataDictionary, CompositeKeyLengthIsFieldsPlusNullBytes) {
  TqbDataDictionary d;
  d.AddField("NAME", "", qbtShortString, 20, 0, false);
  d.AddField("NUM", "", qbtInt32, 0, 0, false);
  const int32_t fields[] = {0, 1};
  d.AddIndex("K", "", 0, 2, fields, nullptr, false, true, false);
  d.CheckValid();
  // 21 (NAME) + 4 (NUM) + 1 null byte for the two key fields = 26.
  EXPECT_EQ(d.IndexKeyLength(1), 26);
  EXPECT_EQ(d.GetBookmarkSize(1), 50);
}

TEST(DataDictionary, IndexFieldLimits) {
  TqbDataDictionary d(65536);
  // Each NullString of 100 units takes 101 bytes.
  for (int i = 0; i < 17; ++i)
    d.AddField("F" + std::to_string(i), "", qbtNullString, 100, 0, false);
  std::vector<int32_t> fields(17);
  for (int i = 0; i < 17; ++i) fields[i] = i;
  // More fields than a descriptor holds: refused, nothing added.
  EXPECT_EQ(CodeOf([&] { d.AddIndex("K", "", 0, 17, fields.data(), nullptr, 0, 1, 0); }), 338);
  EXPECT_EQ(d.IndexCount(), 1);
  // Sixteen fit the descriptor, but their 1618-byte key does not fit an index page.
  d.AddIndex("K", "", 0, 16, fields.data(), nullptr, false, true, false);
  EXPECT_EQ(CodeOf([&] { d.CheckValid(); }), 340);
  d.RemoveIndex(1);
  d.AddIndex("K", "", 0, 10, fields.data(), nullptr, false, true, false);
  d.CheckValid();
  // 10 fields need 2 null bytes: 1010 + 2 = 1012.
  EXPECT_EQ(d.IndexKeyLength(1), 10 * 101 + 2);
}

TEST(DataDictionary, CheckValidCodes) {
  TqbDataDictionary empty;
  // A dictionary with no fields is refused with 323.
  EXPECT_EQ(CodeOf([&] { empty.CheckValid(); }), 323);

  TqbDataDictionary big(4096);
  big.AddField("A", "", qbtByteArray, 4060, 0, false);  // 4060 + 1 > 4096 - 36
  EXPECT_EQ(CodeOf([&] { big.CheckValid(); }), 326);
  TqbDataDictionary fits(4096);
  fits.AddField("A", "", qbtByteArray, 4059, 0, false);  // 4059 + 1 = 4060
  EXPECT_EQ(CodeOf([&] { fits.CheckValid(); }), -1);

  // An index declared with zero fields passes AddIndex and is refused by CheckValid with 337.
  TqbDataDictionary zero;
  zero.AddField("A", "", qbtInt32, 0, 0, false);
  zero.AddIndex("K", "", 0, 0, nullptr, nullptr, false, true, false);
  EXPECT_EQ(CodeOf([&] { zero.CheckValid(); }), 337);
}

TEST(DataDictionary, AtMost256IndexesCountingIndexZero) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, false);
  const int32_t f0 = 0;
  // 255 added indexes plus index 0 make 256, which still passes.
  for (int i = 1; i < 256; ++i)
    d.AddIndex("I" + std::to_string(i), "", 0, 1, &f0, nullptr, true, true, false);
  ASSERT_EQ(d.IndexCount(), 256);
  EXPECT_EQ(CodeOf([&] { d.CheckValid(); }), -1);
  // AddIndex accepts a 257th index, and only CheckValid raises 82 for it.
  d.AddIndex("ONEMORE", "", 0, 1, &f0, nullptr, true, true, false);
  try {
    d.CheckValid();
    FAIL() << "257 indexes passed";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, 82);
    EXPECT_NE(std::string(e.what()).find("maximum number of indexes"), std::string::npos);
  }
}

TEST(DataDictionary, RemoveIndexRenumbers) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, false);
  const int32_t f0 = 0;
  for (const char* name : {"X", "Y", "Z"}) d.AddIndex(name, "", 0, 1, &f0, nullptr, 0, 1, 0);
  // Index 0 cannot be removed, and numbers out of range are ignored. Only the last call removes an
  // index, "X".
  d.RemoveIndex(0);   // index 0 stays
  d.RemoveIndex(9);   // ignored
  d.RemoveIndex(-1);  // ignored
  d.RemoveIndex(1);
  ASSERT_EQ(d.IndexCount(), 3);
  EXPECT_EQ(d.IndexName(1), "Y");
  // After "X" is removed, the later indexes move down, and their Number fields are rewritten to
  // match.
  EXPECT_EQ(d.Index(1).Number, 1);
  EXPECT_EQ(d.IndexByName("Z"), 2);
}

TEST(DataDictionary, SetBlockSizeOnlyWhenRecordsStillFit) {
  TqbDataDictionary d(8192);
  d.AddField("A", "", qbtByteArray, 5000, 0, false);  // record 5001 bytes
  // SetBlockSize raises nothing: a size that would not hold the record, or is not a valid size,
  // leaves the block size unchanged.
  d.SetBlockSize(4096);  // would not hold a record: ignored
  EXPECT_EQ(d.BlockSize(), 8192);
  d.SetBlockSize(12288);  // not a block size: ignored
  EXPECT_EQ(d.BlockSize(), 8192);
  d.SetBlockSize(65536);
  EXPECT_EQ(d.BlockSize(), 65536);
  d.SetBlockSize(8192);  // shrinking with room left
  EXPECT_EQ(d.BlockSize(), 8192);
}

TEST(DataDictionary, LockedDictionaryRefusesChanges) {
  LockedDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, false);
  d.Lock();
  TqbDataDictionary other;
  const std::function<void()> changes[] = {
      [&] { d.AddField("B", "", qbtInt32, 0, 0, false); },
      [&] { d.AddFile("", "IX", qbftIndex, 4096); },
      [&] { d.AddUserIndex("U", "", 0, 8, 0, 1, 0); },
      [&] { d.Assign(other); },
      [&] { d.SetBlockSize(8192); },
      [&] { d.SetIsEncrypted(true); }};
  // Each of these six changes raises 328 while the dictionary is locked.
  for (const auto& change : changes) EXPECT_EQ(CodeOf(change), 328);
  // Adding and removing composite indexes is how the engine changes an open table.
  const int32_t f0 = 0;
  EXPECT_EQ(d.AddIndex("K", "", 0, 1, &f0, nullptr, 0, 1, 0), 1);
  d.RemoveIndex(1);
  d.ClearLocked();
  // Once unlocked, AddField works again and returns 1 because A is field 0.
  EXPECT_EQ(d.AddField("B", "", qbtInt32, 0, 0, false), 1);
}

TEST(DataDictionary, AssignCopiesEverythingButTheName) {
  TqbDataDictionary source(16384);
  source.SetBaseName("SRC");
  source.SetIsEncrypted(true);
  source.AddFile("Index", "IX", qbftIndex, 8192);
  TqbValidityCheck check;
  check.HasDefaultValue = true;
  check.DefaultValue[0] = 42;
  source.AddField("A", "first", qbtInt32, 0, 0, true, &check);
  source.AddField("B", "", qbtShortString, 8, 0, false);
  const int32_t fields[] = {1, 0};
  const std::string helpers[] = {"NumbersOnly", ""};
  source.AddIndex("K", "", 1, 2, fields, helpers, true, false, true);

  TqbDataDictionary target;
  target.SetBaseName("DST");
  target.AddField("OLD", "", qbtBoolean, 0, 0, false);
  // Assign replaces the target's field OLD and everything else except the base name.
  target.Assign(source);
  EXPECT_EQ(target.BaseName(), "DST");
  EXPECT_TRUE(target.IsEncrypted());
  EXPECT_EQ(target.BlockSize(), 16384);
  EXPECT_EQ(target.FileCount(), 2);
  EXPECT_EQ(target.FieldCount(), 2);
  EXPECT_EQ(target.FieldDescription(0), "first");
  ASSERT_NE(target.FieldValidityCheck(0), nullptr);
  EXPECT_EQ(target.FieldValidityCheck(0)->DefaultValue[0], 42);
  EXPECT_EQ(target.IndexCount(), 2);
  EXPECT_EQ(target.Index(1).HelperNames[0], "NumbersOnly");
  EXPECT_FALSE(target.IndexAscend(1));

  struct NotADictionary : TPersistent {
    void Assign(const TPersistent&) override {}
  } stranger;
  // Assigning from any TPersistent that is not a dictionary raises 322.
  EXPECT_EQ(CodeOf([&] { target.Assign(stranger); }), 322);
}

TEST(DataDictionary, ValidityChecksKeepOnlyTheDefault) {
  TqbValidityCheck check;
  check.HasMinValue = true;
  check.HasDefaultValue = true;
  check.MinValue[0] = 1;
  check.DefaultValue[0] = 7;
  check.Picture = "###";
  TqbDataDictionary d;
  d.AddField("N", "", qbtInt16, 5, 0, false, &check);
  ASSERT_NE(d.FieldValidityCheck(0), nullptr);
  // Of a validity check passed to AddField, only the default survives: the min flag is cleared and
  // the picture is emptied.
  EXPECT_FALSE(d.FieldValidityCheck(0)->HasMinValue);
  EXPECT_TRUE(d.FieldValidityCheck(0)->HasDefaultValue);
  EXPECT_EQ(d.FieldValidityCheck(0)->DefaultValue[0], 7);
  EXPECT_EQ(d.FieldValidityCheck(0)->Picture, "");
  // Types whose values are made elsewhere ignore a check.
  for (int type : {qbtAutoInc, qbtBLOB, qbtBLOBMemo, qbtByteArray}) {
    TqbDataDictionary other;
    other.AddField("X", "", type, 4, 0, false, &check);
    EXPECT_EQ(other.FieldValidityCheck(0), nullptr) << type;
  }
  TqbValidityCheck noDefault;
  noDefault.HasMaxValue = true;
  d.AddField("M", "", qbtInt16, 5, 0, false, &noDefault);
  // A check without a default is not stored at all.
  EXPECT_EQ(d.FieldValidityCheck(1), nullptr);
  // A default for a field longer than the 256-byte value buffer cannot be kept.
  EXPECT_EQ(CodeOf([&] { d.AddField("L", "", qbtNullString, 256, 0, false, &check); }), 338);
  EXPECT_EQ(d.FieldCount(), 2);
}

TEST(DataDictionary, RecordFieldAccess) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, true);
  d.AddField("B", "", qbtShortString, 3, 0, false);
  for (int i = 0; i < 7; ++i) d.AddField("P" + std::to_string(i), "", qbtByte, 3, 0, false);
  // Nine fields need two null bytes, one bit per field.
  ASSERT_EQ(d.NullBytes(), 2);
  std::vector<uint8_t> record(d.RecordLength(), 0x5A);
  d.InitRecord(record.data());
  // InitRecord sets all nine null bits: 8 in the first byte and 1 in the second.
  EXPECT_EQ(record[d.FieldsLength()], 0xFF);
  EXPECT_EQ(record[d.FieldsLength() + 1], 0x01);
  // A is required and still null, so the check fails. A null record also fails the check.
  EXPECT_FALSE(d.CheckRequiredFields(record.data()));
  EXPECT_FALSE(d.CheckRequiredFields(nullptr));

  const int32_t value = 123456;
  d.SetRecordField(0, record.data(), &value);
  EXPECT_FALSE(d.IsRecordFieldNull(0, record.data()));
  EXPECT_TRUE(d.CheckRequiredFields(record.data()));
  int32_t out = 0;
  bool isNull = true;
  d.GetRecordField(0, record.data(), isNull, &out);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(out, value);

  const uint8_t text[4] = {2, 'h', 'i', 0};
  d.SetRecordField(1, record.data(), text);
  // A null value pointer sets the null bit and zeroes field B's 4 bytes at offset 4.
  d.SetRecordField(1, record.data(), nullptr);  // null again, bytes zeroed
  EXPECT_TRUE(d.IsRecordFieldNull(1, record.data()));
  EXPECT_EQ(std::memcmp(record.data() + 4, "\0\0\0\0", 4), 0);

  d.SetRecordFieldNull(0, record.data(), false);  // not null, but zeroed
  d.GetRecordField(0, record.data(), isNull, &out);
  EXPECT_FALSE(isNull);
  // Clearing the null bit zeroes the value, so the read returns 0 and reports not-null.
  EXPECT_EQ(out, 0);
  // With no record to read, the field is reported null.
  EXPECT_TRUE(d.IsRecordFieldNull(0, nullptr));
}

TEST(DataDictionary, HasSameFields) {
  auto make = [](int32_t nameUnits) {
    TqbDataDictionary d;
    d.AddField("ID", "", qbtInt32, 0, 0, false);
    d.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
    d.AddField("NAME", "", qbtShortString, nameUnits, 0, false);
    return d;
  };
  TqbDataDictionary a = make(10), b = make(10), c = make(11);
  std::vector<int32_t> blobs{99};
  // blobs is replaced, not appended to: the stale 99 is dropped, and only MEMO's field number 1
  // remains.
  EXPECT_TRUE(a.HasSameFields(b, blobs));
  EXPECT_EQ(blobs, std::vector<int32_t>{1});
  // c differs only in NAME's units (11 against 10).
  EXPECT_FALSE(a.HasSameFields(c, blobs));
  TqbDataDictionary shorter;
  shorter.AddField("ID", "", qbtInt32, 0, 0, false);
  EXPECT_FALSE(a.HasSameFields(shorter, blobs));

  // Through a map: this dictionary's field i against field map[i] of the other.
  TqbDataDictionary reordered;
  reordered.AddField("NAME", "", qbtShortString, 10, 0, false);
  reordered.AddField("ID", "", qbtInt32, 0, 0, false);
  reordered.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
  const int32_t map[] = {1, 2, 0};
  // ID(0)→1, MEMO(1)→2 and NAME(2)→0 all match. The BLOB list is again given in this dictionary's
  // numbering.
  EXPECT_TRUE(a.HasSameFieldsEx(reordered, map, blobs, 3));
  EXPECT_EQ(blobs, std::vector<int32_t>{1});
  const int32_t wrong[] = {0, 2, 1};
  EXPECT_FALSE(a.HasSameFieldsEx(reordered, wrong, blobs, 3));
  const int32_t outside[] = {1, 2, 3};
  // Map entry 3 is beyond the other dictionary's three fields, so the comparison fails without an
  // error.
  EXPECT_FALSE(a.HasSameFieldsEx(reordered, outside, blobs, 3));
  // A count of 2 covers fewer than this dictionary's three fields, so the comparison fails.
  EXPECT_FALSE(a.HasSameFieldsEx(reordered, map, blobs, 2));
}

TEST(DataDictionary, AutoIncAndBLOBQueries) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, false);
  int32_t fieldNo = -1;
  EXPECT_FALSE(d.HasAutoIncField(fieldNo));
  EXPECT_FALSE(d.HasBLOBFields());
  d.AddField("ID", "", qbtAutoInc, 0, 0, true);
  d.AddField("ID2", "", qbtAutoInc, 0, 0, true);
  d.AddField("PIC", "", qbtBLOBGraphic, 0, 0, false);
  EXPECT_TRUE(d.HasAutoIncField(fieldNo));
  // With two AutoInc fields, the first one (field 1) is reported.
  EXPECT_EQ(fieldNo, 1);
  EXPECT_TRUE(d.HasBLOBFields());  // the cache is reset when fields change
  // ClearAll(false) keeps file 0. ClearAll(true) also drops it and resets the block size to 4096,
  // while index 0 remains in both cases.
  d.ClearAll(false);
  EXPECT_FALSE(d.HasBLOBFields());
  EXPECT_EQ(d.FileCount(), 1);
  d.ClearAll(true);
  EXPECT_EQ(d.FileCount(), 0);
  EXPECT_EQ(d.BlockSize(), 4096);
  EXPECT_EQ(d.IndexCount(), 1);
}

TEST(DataDictionary, IndexDescriptorValidity) {
  TqbDataDictionary d;
  d.AddField("A", "", qbtInt32, 0, 0, false);
  d.AddField("S", "", qbtNullString, 1000, 0, false);
  d.AddField("T", "", qbtNullString, 22, 0, false);
  auto descriptor = [](std::string name, int32_t file, int32_t count,
                       std::initializer_list<int32_t> fields, int32_t keyLength = 0) {
    TqbIndexDescriptor index;
    index.Name = std::move(name);
    index.FileNumber = file;
    index.FieldCount = count;
    int i = 0;
    for (int32_t f : fields) index.FieldNumbers[i++] = f;
    index.KeyLength = keyLength;
    return index;
  };
  struct Case {
    TqbIndexDescriptor index;
    bool valid;
  };
  // A descriptor is valid only with a non-empty name, an existing file, and existing fields
  // numbering 1 to 16, or with -1 fields and a positive key length. The fields' lengths plus null
  // bytes must not exceed 1024: 4 + 23 + 1 = 28 passes.
  const Case cases[] = {
      {descriptor("K", 0, 1, {0}), true},
      {descriptor("", 0, 1, {0}), false},
      {descriptor("K", 1, 1, {0}), false},
      {descriptor("K", -1, 1, {0}), false},
      {descriptor("U", 0, -1, {}, 12), true},
      {descriptor("U", 0, -1, {}, 0), false},
      {descriptor("K", 0, 0, {}), false},
      {descriptor("K", 0, -3, {}), false},
      {descriptor("K", 0, 17, {}), false},
      {descriptor("K", 0, 1, {3}), false},
      {descriptor("K", 0, 2, {0, 2}), true},
      {descriptor("K", 0, 2, {1, 2}), false},  // 1001 + 23 + 1 > 1024
      {descriptor("K", 0, 1, {1}), true},      // 1001 + 1
  };
  for (const auto& c : cases)
    EXPECT_EQ(QBIsValidIndexDescriptor(d, c.index), c.valid)
        << c.index.Name << " " << c.index.FieldCount;
}

}  // namespace
