// Adding and dropping indexes through the engine. Checked: a new index
// holds the keys of the records already there and walks in key order; a
// unique index over duplicate keys, and every refused request, leave the
// table as it was; a dropped index goes from the dictionary and the files,
// and the cursor along a higher index keeps walking its own index; the
// files pass the consistency check after each change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsrcur.h"
#include "engine_fixture.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdict.h"

namespace {

using engine_test::EngineTest;

// Field numbers follow the order SetUp adds the fields: ID is 0, NAME is 1 and CITY is 2.
constexpr int32_t kId = 0, kName = 1, kCity = 2;

// One decoded record. Decode writes "<null>" for a null NAME, and NameOrder relies on that text.
struct Row {
  int32_t Id = 0;
  std::string Name, City;
  bool operator==(const Row& o) const { return Id == o.Id && Name == o.Name && City == o.City; }
};

// Reads the whole file into one string, so tests can compare it byte for byte before and after a
// refused change. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class IndexChangeTest : public EngineTest {
 protected:
  // Table T starts with the sequential index 0 plus ByCity over CITY. That is why an untouched
  // table reports two stored indexes, and why each added index raises the count from there.
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    Dict.AddField("ID", "", qbtInt32, 0, 0, true);
    Dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    Dict.AddField("CITY", "", qbtShortString, 12, 0, false);
    const int32_t city = kCity;
    Dict.AddIndex("ByCity", "", 0, 1, &city, nullptr, true, true, false);
    ASSERT_EQ(BuildTable("T", Dict), 0);
  }

  std::string Path() const { return DataFolder() + "/T.QB2"; }

  // On failure the EXPECT records an error and 0 is returned. Callers that pass 0 on to
  // TableAddIndex or TableDropIndex are asking for a cursor opened for the purpose.
  TqbCursorID Open(TqbShareMode share, const std::string& index = "", TqbOpenMode mode = TqbOpenMode::ReadWrite) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "T", false, index, 0, mode, share, 1000, c, nullptr), 0);
    return c;
  }

  // Names repeat every 7 records, cities every 5; a third of the names
  // are null.
  void Fill(int32_t count) {
    // All inserts share one transaction, committed before the cursor closes.
    TqbCursorID c = Open(TqbShareMode::Shared);
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    for (int32_t i = 1; i <= count; ++i) {
      Dict.InitRecord(rec.data());
      Dict.SetRecordField(kId, rec.data(), &i);
      if (i % 3 != 0) {
        char name[21] = {};
        // For example, i = 1 gives "n05" and i = 2 gives "n03". Every i divisible by 3 skips this
        // and keeps the NAME that InitRecord left.
        std::snprintf(name, sizeof name, "n%02d", (i * 5) % 7);
        Dict.SetRecordField(kName, rec.data(), name);
      }
      char city[13] = {};
      // The first byte is the short string's length: "c%03d" always yields 4 characters. With
      // count 50 and i = 1, (50 - 1) % 5 = 4 gives "c004".
      city[0] = 4;
      std::snprintf(city + 1, sizeof city - 1, "c%03d", (count - i) % 5);
      Dict.SetRecordField(kCity, rec.data(), city);
      ASSERT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
    }
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }

  // Turns one raw record into a Row through the fixture's dictionary.
  Row Decode(const std::vector<uint8_t>& rec) {
    Row row;
    bool isNull = false;
    Dict.GetRecordField(kId, rec.data(), isNull, &row.Id);
    char name[21] = {};
    Dict.GetRecordField(kName, rec.data(), isNull, name);
    // isNull here comes from the NAME read just above. CITY's null flag is never looked at.
    row.Name = isNull ? "<null>" : name;
    uint8_t city[13] = {};
    Dict.GetRecordField(kCity, rec.data(), isNull, city);
    // A short string is a length byte followed by that many characters, so the length byte bounds
    // the copy.
    row.City.assign(reinterpret_cast<const char*>(city + 1), city[0]);
    return row;
  }

  // Every record along the cursor's current index, from the start.
  std::vector<Row> Walk(TqbCursorID c) {
    std::vector<Row> rows;
    EXPECT_EQ(Engine->CursorSetToBegin(c), 0);
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
    while (Engine->RecordGetNext(c, TqbLockType::NoLock, rec.data()) == 0) rows.push_back(Decode(rec));
    return rows;
  }
  std::vector<Row> WalkIndex(const std::string& index) {
    // An empty index name opens the cursor without naming an index; the first test takes that walk
    // as its baseline of 700 rows.
    TqbCursorID c = Open(TqbShareMode::Shared, index, TqbOpenMode::ReadOnly);
    std::vector<Row> rows = Walk(c);
    EXPECT_EQ(Engine->CursorClose(c), 0);
    return rows;
  }

  // The index names of the dictionary stored in the data file, index 0
  // included.
  std::vector<std::string> StoredIndexes(const std::string& table = "T") {
    // Reads the dictionary straight from the data file through the storage layer, not through the
    // engine, so it shows what was written to disk.
    table_test::TableFile file(DataFolder() + "/" + table + ".QB2", false);
    file.Register();
    std::vector<std::string> names;
    file.Reading([&](const TqbTransInfo* t) {
      TqbServerDataDict dict;
      dict.ReadFromFile(file.Info, t);
      for (int32_t i = 0; i < dict.IndexCount(); ++i) names.push_back(dict.IndexName(i));
    });
    return names;
  }

  int32_t HeaderIndexCount() {
    const std::string bytes = FileBytes(Path());
    // The index count stored in the file header, compared with the dictionary's own list.
    return QBGetInt32(bytes.data(), QB_FH_IndexCount);
  }

  void ExpectValidFiles() {
    // Each problem becomes a non-fatal failure, so every problem in the file is reported.
    for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
  }

  static TqbIndexDescriptor Descriptor(const std::string& name, std::vector<int32_t> fields, bool allowDups,
                                       bool ascend = true, bool caseInsensitive = false) {
    TqbIndexDescriptor d;
    d.Name = name;
    d.FieldCount = static_cast<int32_t>(fields.size());
    // Only the first FieldCount entries of FieldNumbers are set; the rest keep the descriptor's
    // defaults.
    std::copy(fields.begin(), fields.end(), d.FieldNumbers.begin());
    d.AllowDups = allowDups;
    d.Ascend = ascend;
    d.CaseInsensitive = caseInsensitive;
    return d;
  }

  // The same dictionary builds the table and encodes and decodes records, so field numbers and
  // record length always match the file.
  TqbServerDataDict Dict;
};

// Index order by name: nulls first in either direction.
bool NameOrder(const Row& a, const Row& b, bool descending) {
  const bool nullA = a.Name == "<null>", nullB = b.Name == "<null>";
  // If either name is null, a sorts first only when a alone is null, so two nulls compare equal.
  // For example, null before "n03" holds in both directions, while "n03" before null never does.
  if (nullA || nullB) return nullA && !nullB;
  return descending ? b.Name < a.Name : a.Name < b.Name;
}

TEST_F(IndexChangeTest, ANewIndexHoldsTheKeysOfTheRecordsAlreadyThere) {
  Fill(700);
  const std::vector<Row> physical = WalkIndex("");
  ASSERT_EQ(physical.size(), 700u);
  struct Case {
    const char* Name;
    std::vector<int32_t> Fields;
    bool Descending;
  };
  // ByNameDown also keys on ID, but its order is checked on names only.
  const Case cases[] = {{"ByName", {kName}, false}, {"ByNameDown", {kName, kId}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Descriptor takes "ascend", so a descending case passes false.
    ASSERT_EQ(Engine->TableAddIndex(Db, 0, "T", Descriptor(c.Name, c.Fields, true, !c.Descending)), 0);
    const std::vector<Row> walked = WalkIndex(c.Name);
    ASSERT_EQ(walked.size(), physical.size()) << "one key per record";
    EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end(),
                               [&](const Row& a, const Row& b) { return NameOrder(a, b, c.Descending); }));
    std::vector<int32_t> ids;
    for (const Row& r : walked) ids.push_back(r.Id);
    std::sort(ids.begin(), ids.end());
    // Sorted IDs must be exactly 1..700: every record appears once and none is missing or
    // repeated.
    for (int32_t i = 0; i < 700; ++i) ASSERT_EQ(ids[static_cast<size_t>(i)], i + 1);
    ExpectValidFiles();
  }
  // Four counts the sequential index, ByCity, ByName and ByNameDown.
  EXPECT_EQ(StoredIndexes().size(), 4u);
  EXPECT_EQ(HeaderIndexCount(), 4);
  EXPECT_EQ(WalkIndex("ByCity").size(), 700u) << "the indexes before it are untouched";
}

TEST_F(IndexChangeTest, TheCallersExclusiveCursorKeepsWorkingAndSeesTheNewIndex) {
  Fill(50);
  TqbCursorID c = Open(TqbShareMode::Exclusive, "ByCity");
  std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
  // The index is added through the caller's own exclusive cursor. It is unique (no duplicates) and
  // descending.
  ASSERT_EQ(Engine->TableAddIndex(Db, c, "T", Descriptor("ById", {kId}, false, false)), 0);
  EXPECT_EQ(Walk(c).size(), 50u) << "still along ByCity";
  ASSERT_EQ(Engine->CursorSwitchToIndex(c, "ById", 0, false), 0);
  std::vector<Row> rows = Walk(c);
  ASSERT_EQ(rows.size(), 50u);
  // Descending on ID: the highest of 50 comes first.
  EXPECT_EQ(rows.front().Id, 50);
  EXPECT_EQ(rows.back().Id, 1);
  // The new unique index guards inserts from now on.
  Dict.InitRecord(rec.data());
  int32_t id = 7;
  Dict.SetRecordField(kId, rec.data(), &id);
  // ID 7 is already in the table, so the new unique index refuses it. 51 is new, and as the
  // highest value it heads ById.
  EXPECT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), qbrcKeyViolation);
  id = 51;
  Dict.SetRecordField(kId, rec.data(), &id);
  EXPECT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
  ASSERT_EQ(Engine->CursorClose(c), 0);
  EXPECT_EQ(WalkIndex("ById").front().Id, 51);
  ExpectValidFiles();
}

TEST_F(IndexChangeTest, AUniqueIndexOverDuplicateKeysChangesNothing) {
  Fill(200);
  const std::string before = FileBytes(Path());
  // Cities repeat every 5 records, so a unique index over CITY meets duplicates at once.
  EXPECT_EQ(Engine->TableAddIndex(Db, 0, "T", Descriptor("UniqueCity", {kCity}, false)), qbrcKeyViolation);
  EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";

  // Through a cursor that stays open: its table goes back to the old
  // dictionary too.
  TqbCursorID c = Open(TqbShareMode::Exclusive, "ByCity");
  // Names also repeat (every 7 records, with a third null), so this fails too.
  EXPECT_EQ(Engine->TableAddIndex(Db, c, "T", Descriptor("UniqueName", {kName}, false)), qbrcKeyViolation);
  // The failed index must not stay in the cursor's dictionary either.
  EXPECT_EQ(Engine->CursorSwitchToIndex(c, "UniqueName", 0, false), qbrcNoSuchIndex);
  EXPECT_EQ(Walk(c).size(), 200u);
  ASSERT_EQ(Engine->CursorClose(c), 0);
  EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";
  EXPECT_EQ(StoredIndexes().size(), 2u);
  // Unique over unique values goes through.
  EXPECT_EQ(Engine->TableAddIndex(Db, 0, "T", Descriptor("UniqueId", {kId}, false)), 0);
  ExpectValidFiles();
}

TEST_F(IndexChangeTest, RefusedAddsLeaveTheTableAsItWas) {
  Fill(20);
  TqbIndexDescriptor userDefined = Descriptor("User", {}, true);
  // FieldCount -1 together with a KeyLength describes a user-defined key, which is refused with
  // its own code.
  userDefined.FieldCount = -1;
  userDefined.KeyLength = 8;
  enum class Via { Purpose, SharedCursor, ReadOnlyCursor, InTransaction };
  struct Case {
    const char* What;
    TqbIndexDescriptor Index;
    Via Through;
    TqbResultCode Code;
  };
  const Case cases[] = {
      {"user-defined key", userDefined, Via::Purpose, qbrcInvalidIndexType},
      {"no fields", Descriptor("None", {}, true), Via::Purpose, qbrcInvalidIndexDescriptor},
      {"unknown field", Descriptor("Far", {9}, true), Via::Purpose, qbrcInvalidIndexDescriptor},
      {"empty name", Descriptor("", {kName}, true), Via::Purpose, qbrcInvalidIndexDescriptor},
      {"name in use, other case", Descriptor("bycity", {kName}, true), Via::Purpose, qbrcIndexExists},
      {"shared cursor", Descriptor("ByName", {kName}, true), Via::SharedCursor, qbrcNeedExclusive},
      {"read-only cursor", Descriptor("ByName", {kName}, true), Via::ReadOnlyCursor, qbrcReadOnlyTable},
      {"client transaction", Descriptor("ByName", {kName}, true), Via::InTransaction, qbrcInTransaction},
  };
  const std::string before = FileBytes(Path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TqbCursorID cursor = 0;
    if (c.Through == Via::SharedCursor) cursor = Open(TqbShareMode::Shared);
    if (c.Through == Via::ReadOnlyCursor) cursor = Open(TqbShareMode::Exclusive, "", TqbOpenMode::ReadOnly);
    if (c.Through == Via::InTransaction) {
      cursor = Open(TqbShareMode::Exclusive);
      // The transaction is open before the call and rolled back after it, so each case leaves no
      // transaction behind.
      ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    }
    EXPECT_EQ(Engine->TableAddIndex(Db, cursor, "T", c.Index), c.Code);
    if (c.Through == Via::InTransaction) {
      ASSERT_EQ(Engine->TransactionRollback(Db), 0);
    }
    if (cursor != 0) ASSERT_EQ(Engine->CursorClose(cursor), 0);
    // Checked after every case, so one case's leftovers cannot hide behind the next.
    EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";
  }
  EXPECT_EQ(Engine->TableAddIndex(Db, 0, "MISSING", Descriptor("ByName", {kName}, true)), qbrcNoSuchTable);
}

TEST_F(IndexChangeTest, TheIndexLimitIsTwoHundredFiftySix) {
  TqbServerDataDict many;
  many.AddField("A", "", qbtInt32, 0, 0, false);
  const int32_t field = 0;
  // Adds qbMaxIndexCount - 1 indexes. With the sequential index 0, the table is full at
  // qbMaxIndexCount.
  for (int32_t i = 1; i < qbMaxIndexCount; ++i)
    many.AddIndex("I" + std::to_string(i), "", 0, 1, &field, nullptr, true, true, false);
  many.CheckValid();
  ASSERT_EQ(Engine->TableBuild(Db, false, "M", false, many), 0);
  TqbIndexDescriptor one = Descriptor("Last", {0}, true);
  EXPECT_EQ(Engine->TableAddIndex(Db, 0, "M", one), qbrcTooManyTableIndexes);
  // Dropping any one index frees the single slot that "Last" needs.
  ASSERT_EQ(Engine->TableDropIndex(Db, 0, "M", "I7", 0), 0);
  EXPECT_EQ(Engine->TableAddIndex(Db, 0, "M", one), 0);
}

TEST_F(IndexChangeTest, ADroppedIndexLeavesTheDictionaryAndTheFiles) {
  Fill(300);
  ASSERT_EQ(Engine->TableAddIndex(Db, 0, "T", Descriptor("ByName", {kName}, true)), 0);
  ASSERT_EQ(Engine->TableAddIndex(Db, 0, "T", Descriptor("ById", {kId}, false, false)), 0);
  ASSERT_EQ(StoredIndexes().size(), 4u);

  // A cursor along ById (number 3) drops ByCity (number 1): its own index
  // moves down to 2 and it keeps walking it.
  TqbCursorID c = Open(TqbShareMode::Exclusive, "ById");
  // ById is index 3 and the cursor walks it, so it cannot be dropped whether named or numbered.
  EXPECT_EQ(Engine->TableDropIndex(Db, c, "T", "ById", 0), qbrcIndexInUse);
  EXPECT_EQ(Engine->TableDropIndex(Db, c, "T", "", 3), qbrcIndexInUse);
  // The name is given in other letters, yet still matches ByCity.
  ASSERT_EQ(Engine->TableDropIndex(Db, c, "T", "BYCITY", 0), 0);
  std::vector<Row> rows = Walk(c);
  ASSERT_EQ(rows.size(), 300u);
  // The cursor still walks ById descending: 300 first, 1 last.
  EXPECT_EQ(rows.front().Id, 300);
  EXPECT_EQ(rows.back().Id, 1);
  EXPECT_EQ(Engine->CursorSwitchToIndex(c, "ByCity", 0, false), qbrcNoSuchIndex);
  ASSERT_EQ(Engine->CursorClose(c), 0);

  EXPECT_EQ(StoredIndexes(), (std::vector<std::string>{"Sequential Access Index", "ByName", "ById"}));
  EXPECT_EQ(HeaderIndexCount(), 3);
  EXPECT_EQ(WalkIndex("ByName").size(), 300u);
  ExpectValidFiles();

  // By number, through a cursor opened for the purpose.
  ASSERT_EQ(Engine->TableDropIndex(Db, 0, "T", "", 1), 0);
  EXPECT_EQ(StoredIndexes(), (std::vector<std::string>{"Sequential Access Index", "ById"}));
  EXPECT_EQ(WalkIndex("ById").size(), 300u);
  ExpectValidFiles();
}

TEST_F(IndexChangeTest, RefusedDropsLeaveTheTableAsItWas) {
  Fill(30);
  const std::string before = FileBytes(Path());
  struct Case {
    const char* What;
    std::string Name;
    int32_t Number;
    TqbResultCode Code;
  };
  const Case cases[] = {
      {"the sequential index", "", 0, qbrcNoSuchIndex},
      {"the sequential index by name", "Sequential Access Index", 0, qbrcNoSuchIndex},
      {"unknown name", "Nowhere", 0, qbrcNoSuchIndex},
      {"number past the last", "", 2, qbrcNoSuchIndex},
      {"negative number", "", -1, qbrcNoSuchIndex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Engine->TableDropIndex(Db, 0, "T", c.Name, c.Number), c.Code);
  }
  // Another cursor stands on the index: the table cannot be had
  // exclusively, whether through that cursor or one opened for the drop.
  TqbCursorID other = Open(TqbShareMode::Shared, "ByCity");
  EXPECT_EQ(Engine->TableDropIndex(Db, other, "T", "ByCity", 0), qbrcIndexInUse);
  // Only a nonzero result is required: the open shared cursor keeps the table from being had
  // exclusively.
  EXPECT_NE(Engine->TableDropIndex(Db, 0, "T", "ByCity", 0), 0);
  EXPECT_EQ(Walk(other).size(), 30u);
  ASSERT_EQ(Engine->CursorClose(other), 0);
  TqbCursorID shared = Open(TqbShareMode::Shared);
  // The caller's own cursor must be exclusive before it can drop anything.
  EXPECT_EQ(Engine->TableDropIndex(Db, shared, "T", "ByCity", 0), qbrcNeedExclusive);
  ASSERT_EQ(Engine->CursorClose(shared), 0);
  EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";
  EXPECT_EQ(StoredIndexes().size(), 2u);
}

}  // namespace
