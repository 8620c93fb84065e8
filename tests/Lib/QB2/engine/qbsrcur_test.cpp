// Tables and cursors through the engine: building, opening and sharing
// tables, walking along every index in both directions, and inserting with
// every index kept in step, checked against a model of the table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsrcur.h"
#include "engine_fixture.h"
#include "storage/qblldict_key.h"
#include "storage/qbtbdict.h"
#include "storage/qbtbstrm_memory.h"

namespace {

using engine_test::EngineTest;

// Field numbers in the PEOPLE dictionary, in the order FillPeople adds the fields. Record, Decode
// and the AddIndex calls all rely on this order.
constexpr int kId = 0, kName = 1, kSeq = 2;
// Index numbers as the tests use them. Index 0 walks in storage order and has no key, so the two
// indexes FillPeople adds become 1 and 2. OpenAnswersItsCodesAndWritesTheOpenStream checks that
// IndexCount is 3 and that index 2 is named ByName.
constexpr int32_t kById = 1, kByName = 2;

// PEOPLE: ID (required Int32, unique ascending index "ById"), NAME (string,
// duplicates allowed, case-insensitive, descending "ByName"), SEQ
// (auto-increment).
void FillPeople(TqbServerDataDict& d) {
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
  d.AddField("SEQ", "", qbtAutoInc, 0, 0, false);
  // AddIndex takes its field numbers through a pointer, so each constant is copied into an
  // addressable local. The count argument of 1 makes each index a single-field index.
  const int32_t id = kId, name = kName;
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.AddIndex("ByName", "", 0, 1, &name, nullptr, true, false, true);
  // Runs after all fields and indexes are added and before SetUp hands Dict to TableBuild.
  d.CheckValid();
}

// Model of one PEOPLE row. Seq 0 means "let the engine number it", because Record writes a null
// SEQ for it. Person has no null flag for SEQ.
struct Person {
  bool IdNull = false;
  int32_t Id = 0;
  bool NameNull = false;
  std::string Name;
  int32_t Seq = 0;
};

// Gives every test an empty PEOPLE table in Db, and helpers that turn Person values into raw
// records and back through the same dictionary the table was built from.
class CursorTest : public EngineTest {
 protected:
  // ASSERT inside SetUp stops the test before its body runs if the build fails. Dict must be
  // filled before TableBuild, since the build reads the dictionary.
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    FillPeople(Dict);
    ASSERT_EQ(Engine->TableBuild(Db, false, "PEOPLE", false, Dict), 0);
  }

  // Defaults are index 0 (storage order), read/write, shared, and a timeout of 1000. EXPECT rather
  // than ASSERT lets a failed open return 0 and the test go on to fail at the cursor's first use.
  TqbCursorID Open(TqbDatabaseID db, int32_t index = 0, TqbOpenMode mode = TqbOpenMode::ReadWrite,
                   TqbShareMode share = TqbShareMode::Shared) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(db, "PEOPLE", false, "", index, mode, share, 1000, c, nullptr), 0);
    return c;
  }

  // Builds a record buffer of exactly RecordLength bytes from a Person. Tests use it both for
  // inserts and as a search record for CursorSetToKey.
  std::vector<uint8_t> Record(const Person& p) const {
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    // InitRecord runs first, so every byte of the buffer starts from the dictionary's initial
    // state before any field is set.
    Dict.InitRecord(r.data());
    if (p.IdNull)
      Dict.SetRecordFieldNull(kId, r.data(), true);
    else
      Dict.SetRecordField(kId, r.data(), &p.Id);
    // The buffer is zero-filled, and at most its size minus one characters are copied, so the name
    // always ends in a zero byte. With an N-byte field, a name longer than N-1 characters is cut
    // to N-1.
    std::vector<char> name(static_cast<size_t>(Dict.FieldLength(kName)), 0);
    std::memcpy(name.data(), p.Name.data(), std::min(p.Name.size(), name.size() - 1));
    // The name buffer is built even for a null name; a null name just leaves it unused.
    if (p.NameNull)
      Dict.SetRecordFieldNull(kName, r.data(), true);
    else
      Dict.SetRecordField(kName, r.data(), name.data());
    // A null SEQ asks the auto-increment field for its next value.
    // AutoIncrementTakesTheSeedOnlyForZeroOrNull shows that a nonzero value such as 1000 is stored
    // as given.
    if (p.Seq == 0)
      Dict.SetRecordFieldNull(kSeq, r.data(), true);
    else
      Dict.SetRecordField(kSeq, r.data(), &p.Seq);
    return r;
  }

  // Reverses Record: it reads each field of a raw record back into a Person, including the null
  // flags of ID and NAME.
  Person Decode(const std::vector<uint8_t>& r) const {
    Person p;
    Dict.GetRecordField(kId, r.data(), p.IdNull, &p.Id);
    // The zero-filled buffer lets p.Name take the characters up to the first zero byte.
    std::vector<char> name(static_cast<size_t>(Dict.FieldLength(kName)), 0);
    Dict.GetRecordField(kName, r.data(), p.NameNull, name.data());
    p.Name = name.data();
    // Person keeps no null flag for SEQ, so seqNull is read and then dropped.
    bool seqNull = false;
    Dict.GetRecordField(kSeq, r.data(), seqNull, &p.Seq);
    return p;
  }

  // Inserts with NoLock and returns the engine's result code unchanged, so tests can compare it
  // with a specific refusal code.
  TqbResultCode Insert(TqbCursorID c, const Person& p) {
    const std::vector<uint8_t> r = Record(p);
    return Engine->RecordInsert(c, TqbLockType::NoLock, r.data());
  }

  // Every record along the cursor's index, forwards or backwards.
  std::vector<Person> Walk(TqbCursorID c, bool forward = true) {
    // WalkRecords, from EngineTest, hands each record it reads to the lambda. Decoding happens in
    // walk order, so the vector's order is the index's order in the chosen direction.
    std::vector<Person> out;
    WalkRecords(c, forward, Dict.RecordLength(), [&](const std::vector<uint8_t>& r) { out.push_back(Decode(r)); });
    return out;
  }

  // Reduces rows to their IDs, so a walk can be compared with a short literal vector.
  static std::vector<int32_t> Ids(const std::vector<Person>& people) {
    std::vector<int32_t> ids;
    for (const Person& p : people) ids.push_back(p.Id);
    return ids;
  }

  // n starts at -1, so a call that fails without writing n shows up as -1 and not as a believable
  // count.
  int32_t Count(TqbCursorID c) {
    int32_t n = -1;
    EXPECT_EQ(Engine->TableGetRecCount(c, n), 0);
    return n;
  }

  // Filled once in SetUp. It serves as the table's build dictionary, the layout for every record
  // the tests encode or decode, and the reference for dictionaries read back from streams.
  TqbServerDataDict Dict;
};

TEST_F(CursorTest, BuildRefusesBadNamesExistingTablesAndReadOnlyDatabases) {
  // PEOPLE already exists from SetUp, and the first argument does not allow overwriting.
  EXPECT_EQ(Engine->TableBuild(Db, false, "PEOPLE", false, Dict), qbrcTableExists);
  // A name with a dot, an empty name and a 32-character name are each refused as table names.
  EXPECT_EQ(Engine->TableBuild(Db, false, "A.QB2", false, Dict), qbrcInvalidTableName);
  EXPECT_EQ(Engine->TableBuild(Db, false, "", false, Dict), qbrcInvalidTableName);
  EXPECT_EQ(Engine->TableBuild(Db, false, std::string(32, 'X'), false, Dict), qbrcInvalidTableName);

  // An open table cannot be rebuilt; once closed it can be overwritten,
  // and the new table is empty.
  TqbCursorID c = Open(Db);
  ASSERT_EQ(Insert(c, {.Id = 1, .Name = "a"}), 0);
  // Even with overwriting allowed, the build is refused while cursor c keeps the table open.
  EXPECT_EQ(Engine->TableBuild(Db, true, "PEOPLE", false, Dict), qbrcTableOpen);
  ASSERT_EQ(Engine->CursorClose(c), 0);
  // Closing the only cursor closes the table, so nothing blocks the rebuild below.
  EXPECT_EQ(Engine->OpenTableCount(), 0u);
  // The lower-case name overwrites PEOPLE, so table names match without regard to case.
  ASSERT_EQ(Engine->TableBuild(Db, true, "people", false, Dict), 0);
  c = Open(Db);
  // Count 0 shows that record 1 did not survive the overwrite.
  EXPECT_EQ(Count(c), 0);

  // A second database over the same folder, opened read-only, through the fixture's client.
  TqbDatabaseID ro = 0;
  ASSERT_EQ(Engine->DatabaseOpenNoAlias(Client, DataFolder(), TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, ro),
            0);
  // The build through the read-only database is refused even for a name that does not exist yet.
  EXPECT_EQ(Engine->TableBuild(ro, false, "OTHER", false, Dict), qbrcReadOnlyDatabase);
  TqbCursorID rw = 0;
  // A read/write open of an existing table through the read-only database is refused with the same
  // code.
  EXPECT_EQ(Engine->TableOpen(ro, "PEOPLE", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, rw,
                              nullptr),
            qbrcReadOnlyDatabase);
}

TEST_F(CursorTest, OpenAnswersItsCodesAndWritesTheOpenStream) {
  TqbCursorID c = 0;
  // Passing the data file's name, with its .QB2 suffix, is refused as a table name.
  EXPECT_EQ(Engine->TableOpen(Db, "PEOPLE.QB2", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                              nullptr),
            qbrcInvalidTableName);
  EXPECT_EQ(Engine->TableOpen(Db, "MISSING", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                              nullptr),
            qbrcNoSuchTable);
  // An unknown index name is refused.
  EXPECT_EQ(Engine->TableOpen(Db, "PEOPLE", false, "NoSuch", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000,
                              c, nullptr),
            qbrcNoSuchIndex);
  EXPECT_EQ(Engine->TableOpen(Db, "PEOPLE", false, "", 3, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                              nullptr),
            qbrcNoSuchIndex);
  EXPECT_EQ(Engine->TableOpen(Db, "PEOPLE", false, "", -1, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                              nullptr),
            qbrcNoSuchIndex);
  // The failed opens left no table behind.
  EXPECT_EQ(Engine->OpenTableCount(), 0u);

  TqbMemoryStream stream;
  // Both names match without regard to case. The name "byname" wins over the number 0, since the
  // index read back below is kByName.
  ASSERT_EQ(Engine->TableOpen(Db, "people", false, "byname", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000,
                              c, &stream),
            0);
  // The stream is read in the order the open wrote it: a 32-bit cursor handle, then the
  // dictionary, then the 32-bit number of the index in use. Reading out of this order would
  // misparse every later part.
  stream.Seek(0);
  int32_t handle = 0, index = -1;
  stream.Read(&handle, sizeof handle);
  EXPECT_EQ(static_cast<TqbCursorID>(handle), c);
  TqbServerDataDict read;
  read.ReadFromStream(stream);
  stream.Read(&index, sizeof index);
  EXPECT_EQ(index, kByName);
  // Three fields, and three indexes: the two FillPeople adds plus index 0.
  EXPECT_EQ(read.FieldCount(), 3);
  EXPECT_EQ(read.IndexCount(), 3);
  EXPECT_EQ(read.IndexName(kByName), "ByName");
}

TEST_F(CursorTest, GetDictionaryOfClosedAndOpenTables) {
  // The dictionary must come back the same whether or not the table is open. The first pass opens
  // no cursor and uses 0 only as a placeholder.
  for (bool open : {false, true}) {
    TqbCursorID c = open ? Open(Db) : 0;
    TqbMemoryStream stream;
    ASSERT_EQ(Engine->TableGetDictionary(Db, "PEOPLE", false, stream), 0);
    stream.Seek(0);
    TqbServerDataDict read;
    read.ReadFromStream(stream);
    EXPECT_EQ(read.RecordLength(), Dict.RecordLength());
    EXPECT_EQ(read.IndexKeyLength(kById), Dict.IndexKeyLength(kById));
    // ByName was built descending, so IndexAscend reports false.
    EXPECT_FALSE(read.IndexAscend(kByName));
    if (open) EXPECT_EQ(Engine->CursorClose(c), 0);
  }
  TqbMemoryStream stream;
  EXPECT_EQ(Engine->TableGetDictionary(Db, "NONE", false, stream), qbrcNoSuchTable);
  // A slash in the name is refused as a table name, not reported as a missing table.
  EXPECT_EQ(Engine->TableGetDictionary(Db, "a/b", false, stream), qbrcInvalidTableName);
}

TEST_F(CursorTest, DeleteAndRenameRefuseOpenTablesAndKeepOtherTables) {
  TqbCursorID c = Open(Db, kById);
  ASSERT_EQ(Insert(c, {.Id = 5, .Name = "five"}), 0);
  // The lower-case name still finds the open table and refuses the delete.
  EXPECT_EQ(Engine->TableDelete(Db, "people"), qbrcTableOpen);
  EXPECT_EQ(Engine->TableRename(Db, "PEOPLE", "FOLK"), qbrcTableOpen);
  ASSERT_EQ(Engine->CursorClose(c), 0);

  // A dotted target name is refused before the source is looked at.
  EXPECT_EQ(Engine->TableRename(Db, "PEOPLE", "BAD.NAME"), qbrcInvalidTableName);
  EXPECT_EQ(Engine->TableRename(Db, "NOBODY", "FOLK"), qbrcNoSuchTable);
  ASSERT_EQ(Engine->TableBuild(Db, false, "OTHER", false, Dict), 0);
  // Renaming onto an existing table would destroy it.
  EXPECT_EQ(Engine->TableRename(Db, "PEOPLE", "other"), qbrcTableExists);
  // With nothing open and a free target name, the rename goes through.
  ASSERT_EQ(Engine->TableRename(Db, "PEOPLE", "FOLK"), 0);
  bool exists = true;
  // exists starts true, so only a real answer of false passes.
  ASSERT_EQ(Engine->DatabaseTableExists(Db, "PEOPLE", exists), 0);
  EXPECT_FALSE(exists);
  TqbCursorID folk = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "FOLK", false, "ById", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, folk,
                              nullptr),
            0);
  // The record inserted under PEOPLE is found under FOLK, so the data moved with the name.
  EXPECT_EQ(Ids(Walk(folk)), std::vector<int32_t>{5});
  ASSERT_EQ(Engine->CursorClose(folk), 0);

  EXPECT_EQ(Engine->TableDelete(Db, ""), qbrcInvalidTableName);
  EXPECT_EQ(Engine->TableDelete(Db, "NOBODY"), qbrcNoSuchTable);
  ASSERT_EQ(Engine->TableDelete(Db, "folk"), 0);
  ASSERT_EQ(Engine->DatabaseTableExists(Db, "FOLK", exists), 0);
  EXPECT_FALSE(exists);
  ASSERT_EQ(Engine->DatabaseTableExists(Db, "OTHER", exists), 0);
  EXPECT_TRUE(exists);
  // No file of the deleted table is left in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder()))
    EXPECT_EQ(entry.path().stem().string().rfind("FOLK", 0), std::string::npos) << entry.path();

  // Through a read-only database, delete and rename are refused before any name checks, even
  // though OTHER exists and is closed.
  TqbDatabaseID ro = 0;
  ASSERT_EQ(Engine->DatabaseOpenNoAlias(Client, DataFolder(), TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, ro),
            0);
  EXPECT_EQ(Engine->TableDelete(ro, "OTHER"), qbrcReadOnlyDatabase);
  EXPECT_EQ(Engine->TableRename(ro, "OTHER", "THIRD"), qbrcReadOnlyDatabase);
}

TEST_F(CursorTest, ReadOnlyDataFileOpensOnlyForReading) {
  // The table's data file is the folder path plus the table name and .QB2.
  const std::string file = DataFolder() + "/PEOPLE.QB2";
  // POSIX chmod with 0444 takes write permission away from everyone for this file.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  TqbCursorID c = 0;
  EXPECT_EQ(Engine->TableOpen(Db, "PEOPLE", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                              nullptr),
            qbrcReadOnlyTable);
  EXPECT_EQ(Engine->OpenTableCount(), 0u);
  // The read-only open succeeds, but an insert through that cursor is refused.
  c = Open(Db, 0, TqbOpenMode::ReadOnly);
  EXPECT_EQ(Insert(c, {.Id = 1}), qbrcReadOnlyTable);
  // While the table is open read-only a read/write open is refused too.
  TqbCursorID rw = 0;
  EXPECT_EQ(Engine->TableOpen(Db, "PEOPLE", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, rw,
                              nullptr),
            qbrcReadOnlyTable);
  // The refused read/write open neither added nor dropped the table that the read-only cursor
  // holds open.
  EXPECT_EQ(Engine->OpenTableCount(), 1u);
}

// Only the file's own read-only attribute makes the table's files
// read-only: a first open through a database opened for reading (by
// another client, and by a second database of the same client) leaves a
// later read/write open free to write.
TEST_F(CursorTest, ReadOnlyFirstOpenerLeavesTheTableWritableForOthers) {
  struct Case {
    const char* Label;
    bool OtherClient;
  };
  // Each case runs the same steps, once with a reader from a new client and once with the
  // fixture's own client through a second, read-only database.
  for (const Case& k : {Case{"another client", true}, Case{"the same client", false}}) {
    SCOPED_TRACE(k.Label);
    // AddClient("R") makes a separate client. Otherwise the fixture's Client opens the folder a
    // second time.
    const TqbClientID reader = k.OtherClient ? AddClient("R") : Client;
    TqbDatabaseID ro = 0;
    ASSERT_EQ(Engine->DatabaseOpenNoAlias(reader, DataFolder(), TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, ro),
              0);
    // The table's first opener in each round is a read-only cursor.
    const TqbCursorID first = Open(ro, kById, TqbOpenMode::ReadOnly);
    ASSERT_NE(first, 0u);
    TqbCursorID rw = 0;
    // The later read/write open through Db succeeds and can insert, even though the table was
    // first opened for reading.
    ASSERT_EQ(Engine->TableOpen(Db, "PEOPLE", false, "", kById, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, rw,
                                nullptr),
              0);
    // Each round uses its own ID, 11 or 12, so both inserts survive into the final walk without a
    // key violation.
    const int32_t id = k.OtherClient ? 11 : 12;
    EXPECT_EQ(Insert(rw, {.Id = id, .Name = "w"}), 0);
    // The first cursor stays read-only. Read-only follows the cursor's own open mode, not the
    // table.
    EXPECT_EQ(Insert(first, {.Id = id + 10}), qbrcReadOnlyTable);
    ASSERT_EQ(Engine->CursorClose(rw), 0);
    ASSERT_EQ(Engine->CursorClose(first), 0);
    // Closing everything each round lets the next round's reader be the table's first opener
    // again.
    ASSERT_EQ(Engine->DatabaseClose(ro), 0);
  }
  // Both rounds' records are kept, in ById order.
  EXPECT_EQ(Ids(Walk(Open(Db, kById))), (std::vector<int32_t>{11, 12}));
}

TEST_F(CursorTest, SharedOpensShareOneTableAndExclusiveOpenWaitsForThem) {
  const TqbClientID other = AddClient("D");
  // OpenFolder opens the data folder for the other client, so db2 sees the same PEOPLE files.
  const TqbDatabaseID db2 = OpenFolder(other, DataFolder());
  const TqbCursorID a = Open(Db);
  const TqbCursorID b = Open(db2, kById);
  // Two cursors from two clients share one open table.
  EXPECT_EQ(Engine->OpenTableCount(), 1u);
  ASSERT_EQ(Insert(a, {.Id = 7, .Name = "x"}), 0);
  // Cursor b sees a's insert right away, with no transaction involved.
  EXPECT_EQ(Ids(Walk(b)), std::vector<int32_t>{7});

  // Shortens db2's timeout. The exclusive open below also passes 100 as its own timeout.
  ASSERT_EQ(Engine->DatabaseSetTimeout(db2, 100), 0);
  TqbCursorID x = 0;
  const TqbResultCode rc = Engine->TableOpen(db2, "PEOPLE", false, "", 0, TqbOpenMode::ReadWrite,
                                             TqbShareMode::Exclusive, 100, x, nullptr);
  // The lock request timed out.
  EXPECT_EQ(rc, qbrcFileLocked);
  // A refused open leaves the output cursor at 0.
  EXPECT_EQ(x, 0u);
  // The refused cursor left the table to the others.
  EXPECT_EQ(Engine->OpenTableCount(), 1u);
  EXPECT_EQ(Ids(Walk(a)), std::vector<int32_t>{7});

  ASSERT_EQ(Engine->CursorClose(a), 0);
  ASSERT_EQ(Engine->CursorClose(b), 0);
  EXPECT_EQ(Engine->OpenTableCount(), 0u);
  // Once the two shared cursors are closed, the exclusive open succeeds and the record is still
  // there.
  ASSERT_EQ(Engine->TableOpen(db2, "PEOPLE", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, 100, x,
                              nullptr),
            0);
  EXPECT_EQ(Ids(Walk(x)), std::vector<int32_t>{7});
}

TEST_F(CursorTest, EmptyTableAnswersEndAndBeginning) {
  const TqbCursorID c = Open(Db, kById);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // A fresh cursor has no current record. After a step runs off the end, RecordGet reports end of
  // table instead, so the position remembers the end.
  EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), qbrcNoCurrentRecord);
  EXPECT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), qbrcEndOfTable);
  // Stepping forward again at the end keeps answering end of table.
  EXPECT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), qbrcEndOfTable);
  EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), qbrcEndOfTable);
  // From the end of an empty table, one step back already reaches the beginning, and it keeps
  // answering that.
  EXPECT_EQ(Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data()), qbrcBeginOfTable);
  EXPECT_EQ(Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data()), qbrcBeginOfTable);
  EXPECT_EQ(Count(c), 0);
}

TEST_F(CursorTest, InsertKeepsEveryIndexInStepAndStandsOnTheNewRecord) {
  const TqbCursorID c = Open(Db, kById);
  // The rows are picked so that IDs arrive out of order, two names differ only in case, one name
  // is null and one ID is negative.
  const std::vector<Person> people = {
      {.Id = 30, .Name = "bob"}, {.Id = 10, .Name = "Alice"}, {.Id = 20, .Name = "alice"},
      {.Id = 40, .NameNull = true}, {.Id = -5, .Name = "Carl"}};
  for (const Person& p : people) {
    ASSERT_EQ(Insert(c, p), 0);
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    // After each insert the cursor stands on the new record, so RecordGet reads it back.
    ASSERT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
    EXPECT_EQ(Decode(r).Id, p.Id);
  }
  EXPECT_EQ(Count(c), 5);
  // ById walks ascending forward and descending backward.
  EXPECT_EQ(Ids(Walk(c)), (std::vector<int32_t>{-5, 10, 20, 30, 40}));
  EXPECT_EQ(Ids(Walk(c, false)), (std::vector<int32_t>{40, 30, 20, 10, -5}));

  // Descending, case-insensitive, nulls first whatever the direction,
  // equal names in reference order.
  const TqbCursorID byName = Open(Db, kByName);
  // Worked order: the null name (40) comes first, then upper-cased names descending: CARL (-5),
  // BOB (30), ALICE (10), ALICE (20). The two ALICE rows keep insertion order. The backward walk
  // is the exact reverse.
  EXPECT_EQ(Ids(Walk(byName)), (std::vector<int32_t>{40, -5, 30, 10, 20}));
  EXPECT_EQ(Ids(Walk(byName, false)), (std::vector<int32_t>{20, 10, 30, -5, 40}));
  // Index 0 walks in storage order.
  const TqbCursorID seq = Open(Db, 0);
  // Storage order is insertion order: 30, 10, 20, 40, -5.
  EXPECT_EQ(Ids(Walk(seq)), (std::vector<int32_t>{30, 10, 20, 40, -5}));

  // From the inserted record the walk goes on in index order both ways.
  ASSERT_EQ(Insert(c, {.Id = 25, .Name = "d"}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // After inserting 25 the cursor stands on 25 in ById order, so the next record is 30. After
  // inserting 15, the record before it is 10.
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 30);
  ASSERT_EQ(Insert(c, {.Id = 15, .Name = "e"}), 0);
  ASSERT_EQ(Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 10);
}

TEST_F(CursorTest, RefusedInsertsLeaveNothingBehind) {
  const TqbCursorID c = Open(Db, kByName);
  // The cursor is along ByName, which the comment below calls the second index to be filled in
  // relation to ById.
  ASSERT_EQ(Insert(c, {.Id = 1, .Name = "one"}), 0);
  // Duplicate unique key (the second index to be filled), and a missing
  // required value.
  EXPECT_EQ(Insert(c, {.Id = 1, .Name = "again"}), qbrcKeyViolation);
  // A null ID is refused because ID is required.
  EXPECT_EQ(Insert(c, {.IdNull = true, .Name = "none"}), qbrcFieldRequired);
  // Inside the client's transaction too, and the transaction goes on.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Insert(c, {.Id = 2, .Name = "two"}), 0);
  EXPECT_EQ(Insert(c, {.Id = 2, .Name = "zwei"}), qbrcKeyViolation);
  // ID 1, committed before the transaction, still counts as a duplicate inside it.
  EXPECT_EQ(Insert(c, {.Id = 1, .Name = "eins"}), qbrcKeyViolation);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);

  // Only "one" and "two" remain. ByName descending puts "two" before "one".
  EXPECT_EQ(Count(c), 2);
  const std::vector<Person> byName = Walk(c);
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName[0].Name, "two");
  EXPECT_EQ(byName[1].Name, "one");
  // Storage order shows no refused record took a place in the file.
  EXPECT_EQ(Ids(Walk(Open(Db, 0))), (std::vector<int32_t>{1, 2}));
  // The refused records did not take an auto-increment value for good.
  ASSERT_EQ(Insert(c, {.Id = 3}), 0);
  // A walk from a freshly opened ById cursor.
  const std::vector<Person> all = Walk(Open(Db, kById));
  ASSERT_EQ(all.size(), 3u);
  // Seq 3 shows the two accepted inserts took 1 and 2, and none of the four refused ones kept a
  // number.
  EXPECT_EQ(all[2].Seq, 3);
}

TEST_F(CursorTest, RolledBackTransactionTakesItsInsertsAway) {
  const TqbCursorID c = Open(Db, kById);
  ASSERT_EQ(Insert(c, {.Id = 1}), 0);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Insert(c, {.Id = 2}), 0);
  // ID 0 is an ordinary key value and sorts first.
  ASSERT_EQ(Insert(c, {.Id = 0}), 0);
  EXPECT_EQ(Ids(Walk(c)), (std::vector<int32_t>{0, 1, 2}));
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  // After rollback only ID 1 remains, walking in either direction and by count.
  EXPECT_EQ(Ids(Walk(c)), std::vector<int32_t>{1});
  EXPECT_EQ(Ids(Walk(c, false)), std::vector<int32_t>{1});
  EXPECT_EQ(Count(c), 1);
}

TEST_F(CursorTest, AutoIncrementTakesTheSeedOnlyForZeroOrNull) {
  const TqbCursorID c = Open(Db, kById);
  ASSERT_EQ(Insert(c, {.Id = 1}), 0);
  // An explicit SEQ of 1000 is stored as given.
  ASSERT_EQ(Insert(c, {.Id = 2, .Seq = 1000}), 0);
  ASSERT_EQ(Insert(c, {.Id = 3}), 0);
  const std::vector<Person> all = Walk(c);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].Seq, 1);
  EXPECT_EQ(all[1].Seq, 1000);
  // The third record gets 2, so the explicit 1000 did not move the counter.
  EXPECT_EQ(all[2].Seq, 2);
}

TEST_F(CursorTest, CursorsOfAnotherDatabaseFollowCommittedChanges) {
  const TqbClientID other = AddClient("D");
  const TqbDatabaseID db2 = OpenFolder(other, DataFolder());
  const TqbCursorID writer = Open(Db, kById);
  const TqbCursorID reader = Open(db2, kById);
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(Insert(writer, {.Id = id}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // Two steps put the reader on 20 before the writer's big transaction.
  ASSERT_EQ(Engine->RecordGetNext(reader, TqbLockType::NoLock, r.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(reader, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 20);
  // Enough inserts before and after the reader's record to split pages.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  // Inserts 360 IDs: every number from 0 to 399 except the 40 multiples of ten. Only 10, 20 and 30
  // already exist.
  for (int32_t id = 0; id < 400; ++id)
    if (id % 10 != 0) ASSERT_EQ(Insert(writer, {.Id = id}), 0);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  // The reader goes on from its record by key, over the new records.
  std::vector<int32_t> expected, seen;
  // Expected after 20: every non-multiple of ten from 21 up, plus 30, which was already in the
  // table before the transaction.
  for (int32_t id = 21; id < 400; ++id)
    if (id % 10 != 0 || id == 30) expected.push_back(id);
  while (Engine->RecordGetNext(reader, TqbLockType::NoLock, r.data()) == 0) seen.push_back(Decode(r).Id);
  EXPECT_EQ(seen, expected);
  // From the end, one step back reads the last ID, 399.
  ASSERT_EQ(Engine->RecordGetPrior(reader, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 399);
  // 363 is the 360 new records plus 10, 20 and 30.
  EXPECT_EQ(Ids(Walk(reader)).size(), 363u);
}

TEST_F(CursorTest, SetToKeyAnswersEveryCaseOfItsResultTable) {
  const TqbCursorID c = Open(Db, kById);
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(Insert(c, {.Id = id, .Name = "n"}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // Returns the read ID, or the negated result code. The table's IDs here are all positive, so a
  // negative value is read as a code.
  auto next = [&] {
    const TqbResultCode rc = Engine->RecordGetNext(c, TqbLockType::NoLock, r.data());
    return rc == 0 ? Decode(r).Id : -static_cast<int32_t>(rc);
  };
  auto prior = [&] {
    const TqbResultCode rc = Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data());
    return rc == 0 ? Decode(r).Id : -static_cast<int32_t>(rc);
  };
  struct Case {
    TqbSearchKeyAction action;
    int32_t id;
    TqbResultCode rc;
    int32_t next, prior;  // what a step from there reads (negative: the code)
  };
  const int32_t eot = -static_cast<int32_t>(qbrcEndOfTable), bot = -static_cast<int32_t>(qbrcBeginOfTable);
  // Each row gives the action, the probed ID, the expected result, and what one step forward and
  // one step back read afterwards. Example: Equal on 15 fails and leaves the cursor at the
  // beginning, so next reads 10 and prior answers BOF. Greater on 20 leaves it just after 20, so
  // next reads 30 and prior reads 20.
  const Case cases[] = {
      {qbsaEqual, 20, 0, 20, 10},         {qbsaEqual, 15, qbrcRecordNotFound, 10, bot},
      {qbsaEqual, 99, qbrcRecordNotFound, 10, bot},
      {qbsaEqualCrack, 20, 0, 20, 10},    {qbsaEqualCrack, 15, 0, 20, 10},
      {qbsaEqualCrack, 5, 0, 10, bot},     {qbsaEqualCrack, 35, 0, eot, 30},
      {qbsaGreaterEqual, 20, 0, 20, 10},  {qbsaGreaterEqual, 15, 0, 20, 10},
      {qbsaGreaterEqual, 31, 0, eot, 30}, {qbsaGreater, 20, 0, 30, 20},
      {qbsaGreater, 30, 0, eot, 30},      {qbsaGreater, 0, 0, 10, bot},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "action " << int(k.action) << " id " << k.id);
    const std::vector<uint8_t> rec = Record({.Id = k.id});
    // false passes the key in record form. The two zeros ask for the whole key, while PartialKeys
    // passes a field count and a prefix length there.
    ASSERT_EQ(Engine->CursorSetToKey(c, k.action, false, 0, 0, rec.data()), k.rc);
    // Past the last key a search ends at EOF; a crack search stays on the
    // crack after the last key; anywhere else there is no current record.
    const bool atEnd = k.next == eot && k.action != qbsaEqualCrack;
    EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), atEnd ? qbrcEndOfTable : qbrcNoCurrentRecord);
    EXPECT_EQ(next(), k.next);
    // The search is repeated because next() moved the cursor.
    ASSERT_EQ(Engine->CursorSetToKey(c, k.action, false, 0, 0, rec.data()), k.rc);
    EXPECT_EQ(prior(), k.prior);
  }
  // A direct key is the index's own key.
  std::vector<uint8_t> key(static_cast<size_t>(Dict.IndexKeyLength(kById)));
  // Builds the ById key of record 30 by hand and passes true, so the engine takes the bytes as the
  // index's own key form.
  const std::vector<uint8_t> rec = Record({.Id = 30});
  QBBuildCompositeKey(Dict, kById, rec.data(), key.data());
  ASSERT_EQ(Engine->CursorSetToKey(c, qbsaEqual, true, 0, 0, key.data()), 0);
  EXPECT_EQ(next(), 30);

  const TqbCursorID seq = Open(Db, 0);
  // Index 0 has no key, so a key search on it is refused.
  EXPECT_EQ(Engine->CursorSetToKey(seq, qbsaEqual, false, 0, 0, rec.data()), qbrcNoAssociatedIndex);
  // Action 7 is outside the defined actions.
  EXPECT_EQ(Engine->CursorSetToKey(c, static_cast<TqbSearchKeyAction>(7), false, 0, 0, rec.data()),
            qbrcInvalidParameter);
  // A field count of 2 on a one-field index is refused.
  EXPECT_EQ(Engine->CursorSetToKey(c, qbsaEqual, false, 2, 0, rec.data()), qbrcInvalidParameter);
}

TEST_F(CursorTest, PartialKeysFindTheFirstMatchWithoutRegardToCase) {
  const TqbCursorID c = Open(Db, kByName);
  // The names share the prefix ANN in mixed case.
  const char* names[] = {"anna", "Annabel", "bert", "ANNE", "ant", "zoe"};
  for (int32_t i = 0; i < 6; ++i) ASSERT_EQ(Insert(c, {.Id = i, .Name = names[i]}), 0);
  // Descending: zoe, bert, ant, anne, annabel, anna.
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // With field count 1 and prefix length 3, "ANNx" matches on "ANN". Descending order puts ANNE
  // before Annabel and anna, so the first match is ANNE, and the record before it is ant.
  const std::vector<uint8_t> ann = Record({.Name = "ANNx"});
  ASSERT_EQ(Engine->CursorSetToKey(c, qbsaEqual, false, 1, 3, ann.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Name, "ANNE");
  ASSERT_EQ(Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Name, "ant");
  const std::vector<uint8_t> b = Record({.Name = "b"});
  // Greater follows the index's own descending order. With a one-character prefix "b", the first
  // key after every name starting with B is ant.
  ASSERT_EQ(Engine->CursorSetToKey(c, qbsaGreater, false, 1, 1, b.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Name, "ant");
  const std::vector<uint8_t> q = Record({.Name = "q"});
  // No name starts with q, so the search fails.
  EXPECT_EQ(Engine->CursorSetToKey(c, qbsaEqual, false, 1, 1, q.data()), qbrcRecordNotFound);
}

TEST_F(CursorTest, BookmarksReturnToTheirPlaceAndRefuseForeignOrDamagedOnes) {
  const TqbCursorID c = Open(Db, kById);
  const TqbCursorID byName = Open(Db, kByName);
  // All three rows share one name, so the ByName cursor orders them by reference alone.
  for (int32_t id : {10, 20, 30}) ASSERT_EQ(Insert(c, {.Id = id, .Name = "same"}), 0);
  int32_t size = 0;
  ASSERT_EQ(Engine->CursorGetBookmarkSize(c, size), 0);
  EXPECT_EQ(size, 22 + Dict.IndexKeyLength(kById));
  // Asks for the size first, so each bookmark buffer fits the cursor's current index.
  auto mark = [&](TqbCursorID cur) {
    int32_t n = 0;
    EXPECT_EQ(Engine->CursorGetBookmarkSize(cur, n), 0);
    std::vector<uint8_t> b(static_cast<size_t>(n));
    EXPECT_EQ(Engine->CursorGetBookmark(cur, b.data()), 0);
    return b;
  };
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // Bookmarks are taken at the beginning, on 10, on 20 and at the end.
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  const std::vector<uint8_t> atBegin = mark(c);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  const std::vector<uint8_t> at10 = mark(c);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  const std::vector<uint8_t> at20 = mark(c);
  ASSERT_EQ(Engine->CursorSetToEnd(c), 0);
  const std::vector<uint8_t> atEnd = mark(c);

  ASSERT_EQ(Engine->CursorSetToBookmark(c, at20.data()), 0);
  ASSERT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 20);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 30);
  // The end bookmark returns to EOF, and the beginning bookmark returns to the start, so the next
  // record is 10.
  ASSERT_EQ(Engine->CursorSetToBookmark(c, atEnd.data()), 0);
  EXPECT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), qbrcEndOfTable);
  ASSERT_EQ(Engine->CursorSetToBookmark(c, atBegin.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 10);

  struct Order {
    const std::vector<uint8_t>* a;
    const std::vector<uint8_t>* b;
    int32_t expected;
  };
  // Comparisons follow position: the beginning is before every record, the end is after every
  // record, and a bookmark equals itself.
  for (const Order& o : {Order{&at10, &at20, -1}, Order{&at20, &at10, 1}, Order{&at20, &at20, 0},
                         Order{&atBegin, &at10, -1}, Order{&at10, &atBegin, 1}, Order{&atEnd, &at10, 1},
                         Order{&at10, &atEnd, -1}, Order{&atEnd, &atEnd, 0}, Order{&atBegin, &atBegin, 0}}) {
    // Starts at 9, so a call that leaves result untouched fails the check.
    int32_t result = 9;
    ASSERT_EQ(Engine->CursorCompareBookmarks(c, o.a->data(), o.b->data(), result), 0);
    EXPECT_EQ(result, o.expected);
  }

  // Equal keys of a duplicate index order by reference.
  ASSERT_EQ(Engine->CursorSetToBegin(byName), 0);
  ASSERT_EQ(Engine->RecordGetNext(byName, TqbLockType::NoLock, r.data()), 0);
  const std::vector<uint8_t> first = mark(byName);
  ASSERT_EQ(Engine->RecordGetNext(byName, TqbLockType::NoLock, r.data()), 0);
  const std::vector<uint8_t> second = mark(byName);
  int32_t result = 0;
  ASSERT_EQ(Engine->CursorCompareBookmarks(byName, first.data(), second.data(), result), 0);
  // The first and second rows have equal names, and they compare in reference order.
  EXPECT_EQ(result, -1);
  ASSERT_EQ(Engine->CursorSetToBookmark(byName, first.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(byName, TqbLockType::NoLock, r.data()), 0);
  // Returning to the first bookmark and stepping forward reads 20, so that bookmark stood on 10.
  EXPECT_EQ(Decode(r).Id, 20);

  // Foreign, damaged and random bookmarks: refused, cursor at BOF.
  std::vector<uint8_t> damaged = at20;
  // Flips the lowest bit of the last byte of a good bookmark.
  damaged.back() ^= 0x01;
  std::vector<uint8_t> random(at20.size());
  // A fixed seed makes the random bytes the same on every run.
  std::mt19937 rng(7);
  for (uint8_t& byte : random) byte = static_cast<uint8_t>(rng());
  // A ByName bookmark, zero-padded to the ById bookmark's size, is used on the ById cursor.
  std::vector<uint8_t> otherIndex = first;
  otherIndex.resize(std::max(otherIndex.size(), at20.size()));
  for (const std::vector<uint8_t>* bad : {&damaged, &random, &otherIndex}) {
    // The cursor is first put on 20, so a move to BOF is visible afterwards.
    ASSERT_EQ(Engine->CursorSetToBookmark(c, at20.data()), 0);
    EXPECT_EQ(Engine->CursorSetToBookmark(c, bad->data()), qbrcBookmarkMismatch);
    // Reading 10 next shows the refused bookmark left the cursor at the beginning.
    ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
    EXPECT_EQ(Decode(r).Id, 10);
    EXPECT_EQ(Engine->CursorCompareBookmarks(c, bad->data(), at10.data(), result), qbrcBookmarkMismatch);
    EXPECT_EQ(Engine->CursorCompareBookmarks(c, at10.data(), bad->data(), result), qbrcBookmarkMismatch);
  }
  // A null bookmark is refused with the same code.
  EXPECT_EQ(Engine->CursorSetToBookmark(c, nullptr), qbrcBookmarkMismatch);
}

TEST_F(CursorTest, SwitchToIndexKeepsTheRecordOrGoesToTheBeginning) {
  const TqbCursorID c = Open(Db, kById);
  const char* names[] = {"d", "b", "c", "a"};
  // IDs 1 to 4 get names d, b, c, a.
  for (int32_t id = 1; id <= 4; ++id) ASSERT_EQ(Insert(c, {.Id = id, .Name = names[id - 1]}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  // By name descending: d(1), c(3), b(2), a(4).
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  EXPECT_EQ(Engine->CursorSwitchToIndex(c, "", kByName, true), qbrcNoCurrentRecord);
  EXPECT_EQ(Engine->CursorSwitchToIndex(c, "Nope", 0, false), qbrcNoSuchIndex);
  EXPECT_EQ(Engine->CursorSwitchToIndex(c, "", 3, false), qbrcNoSuchIndex);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);  // on 2 ("b")
  // The name matches without regard to case. true keeps the cursor on record 2.
  ASSERT_EQ(Engine->CursorSwitchToIndex(c, "BYNAME", 0, true), 0);
  int32_t size = 0;
  ASSERT_EQ(Engine->CursorGetBookmarkSize(c, size), 0);
  EXPECT_EQ(size, 22 + Dict.IndexKeyLength(kByName));
  ASSERT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 2);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  // In name order, a (4) follows b (2). Two steps back from 4 reach c (3).
  EXPECT_EQ(Decode(r).Id, 4);
  ASSERT_EQ(Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data()), 0);
  ASSERT_EQ(Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 3);
  // The index in use: nothing changes, the position included.
  ASSERT_EQ(Engine->CursorSwitchToIndex(c, "", kByName, false), 0);
  ASSERT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 3);
  // Without keeping the position: BOF.
  ASSERT_EQ(Engine->CursorSwitchToIndex(c, "", 0, false), 0);
  // Switching to index 0 without keeping the position leaves no current record. The first step
  // then reads ID 1, the first in storage order.
  EXPECT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), qbrcNoCurrentRecord);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 1);
}

TEST_F(CursorTest, ExtractKeyBuildsTheKeyOfTheCursorsIndex) {
  const TqbCursorID c = Open(Db, kByName);
  std::vector<uint8_t> key(static_cast<size_t>(Dict.IndexKeyLength(kByName)));
  // A null record pointer means the cursor's current record, and a fresh cursor has none.
  EXPECT_EQ(Engine->RecordExtractKey(c, nullptr, key.data()), qbrcNoCurrentRecord);
  ASSERT_EQ(Insert(c, {.Id = 1, .Name = "Kim"}), 0);
  // The insert leaves the cursor on Kim, so the extracted key is Kim's.
  ASSERT_EQ(Engine->RecordExtractKey(c, nullptr, key.data()), 0);
  std::vector<uint8_t> expected(key.size());
  const std::vector<uint8_t> rec = Record({.Id = 1, .Name = "Kim"});
  // The expected key is built from the same record with QBBuildCompositeKey.
  QBBuildCompositeKey(Dict, kByName, rec.data(), expected.data());
  EXPECT_EQ(key, expected);
  // The key found again is the record.
  ASSERT_EQ(Insert(c, {.Id = 2, .Name = "Lee"}), 0);
  // The extracted key, passed as a direct key, finds Kim again even after Lee was inserted.
  ASSERT_EQ(Engine->CursorSetToKey(c, qbsaEqual, true, 0, 0, key.data()), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 1);
  const std::vector<uint8_t> other = Record({.Id = 3, .Name = "Zed"});
  // With a record given, the key is built from that record, not from the current position.
  ASSERT_EQ(Engine->RecordExtractKey(c, other.data(), key.data()), 0);
  QBBuildCompositeKey(Dict, kByName, other.data(), expected.data());
  EXPECT_EQ(key, expected);
  const TqbCursorID seq = Open(Db, 0);
  // Index 0 has no key type, so extraction through it is refused whatever the buffer.
  std::vector<uint8_t> ref(8);
  EXPECT_EQ(Engine->RecordExtractKey(seq, other.data(), ref.data()), qbrcInvalidIndexType);
}

TEST_F(CursorTest, BatchReadsStopAtTheEndWithTheirReason) {
  const TqbCursorID c = Open(Db, kById);
  for (int32_t id = 1; id <= 5; ++id) ASSERT_EQ(Insert(c, {.Id = id}), 0);
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  // Each slot is three bytes longer than a record, so the batch must place record i at i times
  // slot.
  const int32_t slot = Dict.RecordLength() + 3;  // slots may be larger than a record
  // Filled with 0xEE, so a byte the engine writes shows up.
  std::vector<uint8_t> buffer(static_cast<size_t>(slot * 4), 0xEE);
  int32_t got = -1;
  // why starts at 1, so only a real answer of 0 passes.
  TqbResultCode why = 1;
  // Three of the five records are read, and the call reports no stop reason.
  ASSERT_EQ(Engine->RecordGetBatch(c, 3, slot, got, buffer.data(), why), 0);
  EXPECT_EQ(got, 3);
  EXPECT_EQ(why, 0);
  for (int32_t i = 0; i < 3; ++i) {
    std::vector<uint8_t> r(buffer.begin() + i * slot, buffer.begin() + i * slot + Dict.RecordLength());
    EXPECT_EQ(Decode(r).Id, i + 1);
    EXPECT_EQ(buffer[static_cast<size_t>(i * slot + Dict.RecordLength())], 0xEE);  // slack untouched
  }
  // Four are asked for but only 2 remain. The call still returns 0, and why says end of table.
  ASSERT_EQ(Engine->RecordGetBatch(c, 4, slot, got, buffer.data(), why), 0);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(why, qbrcEndOfTable);
  // A slot shorter than a record would overrun the buffer.
  EXPECT_EQ(Engine->RecordGetBatch(c, 1, Dict.RecordLength() - 1, got, buffer.data(), why), qbrcInvalidParameter);
  // A negative count is refused.
  EXPECT_EQ(Engine->RecordGetBatch(c, -1, slot, got, buffer.data(), why), qbrcInvalidParameter);
}

TEST_F(CursorTest, CloneTakesOverThePositionAndItsOwnOpenMode) {
  const TqbCursorID c = Open(Db, kById);
  for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(c, {.Id = id}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()), 0);
  TqbCursorID clone = 0;
  // The clone is asked to be read-only.
  ASSERT_EQ(Engine->CursorClone(c, TqbOpenMode::ReadOnly, clone), 0);
  ASSERT_NE(clone, 0u);
  // The clone starts on the original's record, 1.
  ASSERT_EQ(Engine->RecordGet(clone, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 1);
  ASSERT_EQ(Engine->RecordGetNext(clone, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 2);
  EXPECT_EQ(Insert(clone, {.Id = 9}), qbrcReadOnlyTable);
  // The original did not move.
  ASSERT_EQ(Engine->RecordGet(c, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 1);
  // A clone of a read-only cursor stays read-only.
  TqbCursorID second = 0;
  // Asking for read/write from a read-only clone still gives a read-only cursor.
  ASSERT_EQ(Engine->CursorClone(clone, TqbOpenMode::ReadWrite, second), 0);
  EXPECT_EQ(Insert(second, {.Id = 9}), qbrcReadOnlyTable);
  // Three cursors share one open table, and closing all three closes it.
  EXPECT_EQ(Engine->OpenTableCount(), 1u);
  for (TqbCursorID each : {c, clone, second}) ASSERT_EQ(Engine->CursorClose(each), 0);
  EXPECT_EQ(Engine->OpenTableCount(), 0u);
}

TEST_F(CursorTest, SetToCursorFollowsAnotherCursorOfTheTable) {
  const TqbCursorID byId = Open(Db, kById);
  const TqbCursorID byName = Open(Db, kByName);
  const char* names[] = {"c", "a", "b"};
  // IDs 1 to 3 get names c, a, b. ByName descending reads c (1), b (3), a (2).
  for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(byId, {.Id = id, .Name = names[id - 1]}), 0);
  std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
  ASSERT_EQ(Engine->CursorSetToBegin(byName), 0);
  // At BOF the source cursor has no current record to follow.
  EXPECT_EQ(Engine->CursorSetToCursor(byId, byName), qbrcNoCurrentRecord);
  ASSERT_EQ(Engine->RecordGetNext(byName, TqbLockType::NoLock, r.data()), 0);  // "c" (1)
  // byId takes byName's record, 1, and then steps in its own ById order, so next reads 2.
  ASSERT_EQ(Engine->CursorSetToCursor(byId, byName), 0);
  ASSERT_EQ(Engine->RecordGet(byId, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 1);
  ASSERT_EQ(Engine->RecordGetNext(byId, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 2);
  // Same index: the position itself, cracks included.
  const TqbCursorID other = Open(Db, kById);
  // other takes byId's position on 2, so its next record is 3.
  ASSERT_EQ(Engine->CursorSetToCursor(other, byId), 0);
  ASSERT_EQ(Engine->RecordGetNext(other, TqbLockType::NoLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 3);

  // OTHER is built with the same dictionary and opened along index 1.
  ASSERT_EQ(Engine->TableBuild(Db, false, "OTHER", false, Dict), 0);
  TqbCursorID foreign = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "OTHER", false, "", 1, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, foreign,
                              nullptr),
            0);
  // Cursors on different tables cannot follow each other, and a handle that names no cursor is
  // refused.
  EXPECT_EQ(Engine->CursorSetToCursor(foreign, byId), qbrcDifferentTables);
  EXPECT_EQ(Engine->CursorSetToCursor(foreign, 0xBAD), qbrcUnknownCursor);
  // Cursors of another client are not followed.
  const TqbDatabaseID db2 = OpenFolder(AddClient("D"), DataFolder());
  const TqbCursorID theirs = Open(db2, kById);
  // The other client's cursor is refused as an invalid handle.
  EXPECT_EQ(Engine->CursorSetToCursor(byId, theirs), qbrcInvalidHandle);
}

TEST_F(CursorTest, TableIsLockedReportsTheOpenLockOfTheCursor) {
  struct Case {
    TqbOpenMode mode;
    TqbShareMode share;
    bool read, write;
  };
  // Expected locks per open: a shared read/write open holds a read lock, a read-only open holds
  // none, and an exclusive open holds a write lock. NoLock is always reported unlocked.
  for (const Case& k : {Case{TqbOpenMode::ReadWrite, TqbShareMode::Shared, true, false},
                        Case{TqbOpenMode::ReadOnly, TqbShareMode::Shared, false, false},
                        Case{TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, false, true}}) {
    const TqbCursorID c = Open(Db, 0, k.mode, k.share);
    bool locked = true;
    ASSERT_EQ(Engine->TableIsLocked(c, TqbLockType::NoLock, locked), 0);
    EXPECT_FALSE(locked);
    ASSERT_EQ(Engine->TableIsLocked(c, TqbLockType::ReadLock, locked), 0);
    EXPECT_EQ(locked, k.read);
    ASSERT_EQ(Engine->TableIsLocked(c, TqbLockType::WriteLock, locked), 0);
    EXPECT_EQ(locked, k.write);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }
}

// A seeded mix of inserts (duplicates and nulls among them) through two
// cursors of one database and one of another, inside and outside
// transactions, checked against a model of both indexes, across close and
// reopen.
TEST_F(CursorTest, RandomInsertsMatchTheModel) {
  // A fixed seed makes every run take the same steps.
  std::mt19937 rng(1234);
  const TqbClientID other = AddClient("D");
  const TqbDatabaseID db2 = OpenFolder(other, DataFolder());
  // ById is unique, so a map keyed by ID models it, and iterating the map gives ById order.
  std::map<int32_t, Person> model;  // by ID
  // Rebuilds the expected ByName order from the model.
  auto nameOrder = [&] {
    // ByName: nulls first, then names descending without regard to case;
    // equal names in insertion order (references grow with inserts here).
    std::vector<std::tuple<int, std::string, int32_t, int32_t>> keys;
    for (const auto& [id, p] : model) {
      std::string upper = p.Name;
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // The tuple holds null rank (0 for null, before 1), the upper-cased name, the row's Seq for
      // insertion order, and the ID to return.
      keys.emplace_back(p.NameNull ? 0 : 1, upper, p.Seq, id);
    }
    // Null rank ascending, then name descending, then Seq ascending. Example: ann (Seq 3) and Ann
    // (Seq 5) both become ANN, so 3 comes first.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
      if (std::get<0>(a) != std::get<0>(b)) return std::get<0>(a) < std::get<0>(b);
      if (std::get<1>(a) != std::get<1>(b)) return std::get<1>(a) > std::get<1>(b);
      return std::get<2>(a) < std::get<2>(b);
    });
    std::vector<int32_t> ids;
    for (const auto& k : keys) ids.push_back(std::get<3>(k));
    return ids;
  };
  auto idOrder = [&] {
    std::vector<int32_t> ids;
    for (const auto& [id, p] : model) ids.push_back(id);
    return ids;
  };
  // Case variants of the same name give ByName equal keys.
  const char* names[] = {"ann", "Ann", "bo", "BO", "cy", "zed", ""};
  // Mirrors the engine's auto-increment counter: each accepted insert takes the next value.
  int32_t seq = 0;
  // Three rounds. Each closes all cursors, so the next round reopens the table from its files.
  for (int round = 0; round < 3; ++round) {
    // cursors[2] belongs to db2, the other client's database.
    TqbCursorID cursors[3] = {Open(Db, kById), Open(Db, kByName), Open(db2, kById)};
    std::vector<uint8_t> marked;
    int32_t markedId = 0;
    TqbCursorID markedCursor = 0;
    for (int step = 0; step < 300; ++step) {
      const TqbCursorID c = cursors[rng() % 3];
      // The transaction goes on the database of the cursor that inserts.
      const TqbDatabaseID db = c == cursors[2] ? db2 : Db;
      const bool inTrans = rng() % 4 == 0;
      if (inTrans) ASSERT_EQ(Engine->TransactionStart(db, false), 0);
      const bool rollback = inTrans && rng() % 3 == 0;
      // A copy of the model and counter, restored on rollback.
      std::map<int32_t, Person> before = model;
      const int32_t seqBefore = seq;
      // Inside a transaction, 1 to 5 inserts; otherwise one.
      const int inserts = inTrans ? 1 + static_cast<int>(rng() % 5) : 1;
      for (int k = 0; k < inserts; ++k) {
        Person p;
        // IDs from -100 to 499, so duplicates come up often.
        p.Id = static_cast<int32_t>(rng() % 600) - 100;
        p.NameNull = rng() % 8 == 0;
        if (!p.NameNull) p.Name = names[rng() % 7];
        const TqbResultCode rc = Insert(c, p);
        // A duplicate ID must fail and leaves the model alone. A new ID must succeed and takes the
        // next Seq.
        if (model.count(p.Id)) {
          ASSERT_EQ(rc, qbrcKeyViolation) << "step " << step;
        } else {
          ASSERT_EQ(rc, 0) << "step " << step;
          p.Seq = ++seq;
          model[p.Id] = p;
        }
      }
      if (inTrans) {
        if (rollback) {
          ASSERT_EQ(Engine->TransactionRollback(db), 0);
          // The rollback removes this transaction's inserts from the model too.
          model = before;
          // The seed went back with the rollback.
          seq = seqBefore;
        } else {
          ASSERT_EQ(Engine->TransactionCommit(db), 0);
        }
      }
      // Every seventh step, once a bookmark exists, the cursor goes back to it and checks where it
      // stands.
      if (markedCursor != 0 && step % 7 == 0) {
        std::vector<uint8_t> got(static_cast<size_t>(Dict.RecordLength()));
        ASSERT_EQ(Engine->CursorSetToBookmark(markedCursor, marked.data()), 0) << "step " << step;
        if (model.count(markedId)) {
          ASSERT_EQ(Engine->RecordGet(markedCursor, TqbLockType::NoLock, got.data()), 0) << "step " << step;
          ASSERT_EQ(Decode(got).Id, markedId) << "step " << step;
        } else {
          // Rolled back since: the bookmark stands on its crack.
          ASSERT_EQ(Engine->RecordGet(markedCursor, TqbLockType::NoLock, got.data()), qbrcRecordKeyDeleted);
        }
        const TqbResultCode rc = Engine->RecordGetNext(markedCursor, TqbLockType::NoLock, got.data());
        // upper_bound gives the first ID greater than the marked one, which is the next record the
        // engine should read.
        const auto after = model.upper_bound(markedId);
        if (after == model.end()) {
          ASSERT_EQ(rc, qbrcEndOfTable) << "step " << step;
        } else {
          ASSERT_EQ(rc, 0) << "step " << step;
          ASSERT_EQ(Decode(got).Id, after->first) << "step " << step;
        }
      }
      {
        // A key search from a cursor along ById, checked both ways.
        const TqbCursorID k = rng() % 2 ? cursors[0] : cursors[2];
        // The probe covers the same ID range as the inserts.
        const int32_t probe = static_cast<int32_t>(rng() % 600) - 100;
        const std::vector<uint8_t> rec = Record({.Id = probe});
        // GreaterEqual answers 0 even past the last key, as the earlier table of cases shows.
        ASSERT_EQ(Engine->CursorSetToKey(k, qbsaGreaterEqual, false, 0, 0, rec.data()), 0);
        std::vector<uint8_t> got(static_cast<size_t>(Dict.RecordLength()));
        // lower_bound is the record a forward step should read. The entry before it is what a
        // backward step should read.
        const auto at = model.lower_bound(probe);
        if (rng() % 2) {
          const TqbResultCode rc = Engine->RecordGetNext(k, TqbLockType::NoLock, got.data());
          if (at == model.end()) {
            ASSERT_EQ(rc, qbrcEndOfTable) << "step " << step;
          } else {
            ASSERT_EQ(rc, 0) << "step " << step;
            ASSERT_EQ(Decode(got).Id, at->first) << "step " << step;
            // Come back here after the next steps' inserts.
            int32_t size = 0;
            // Bookmarks the record just found, for the later checks.
            ASSERT_EQ(Engine->CursorGetBookmarkSize(k, size), 0);
            marked.assign(static_cast<size_t>(size), 0);
            ASSERT_EQ(Engine->CursorGetBookmark(k, marked.data()), 0);
            markedId = at->first;
            markedCursor = k;
          }
        } else {
          const TqbResultCode rc = Engine->RecordGetPrior(k, TqbLockType::NoLock, got.data());
          if (at == model.begin()) {
            ASSERT_EQ(rc, qbrcBeginOfTable) << "step " << step;
          } else {
            ASSERT_EQ(rc, 0) << "step " << step;
            ASSERT_EQ(Decode(got).Id, std::prev(at)->first) << "step " << step;
          }
        }
      }
      // Every 25 steps: full walks along ById forward, along ByName forward, and along the other
      // database's cursor backward, reversed to compare with ById order.
      if (step % 25 == 0) {
        ASSERT_EQ(Ids(Walk(cursors[0])), idOrder()) << "step " << step;
        ASSERT_EQ(Ids(Walk(cursors[1])), nameOrder()) << "step " << step;
        std::vector<int32_t> backward = Ids(Walk(cursors[2], false));
        std::reverse(backward.begin(), backward.end());
        ASSERT_EQ(backward, idOrder()) << "step " << step;
        // The count through the other database matches the model's size.
        ASSERT_EQ(Count(cursors[2]), static_cast<int32_t>(model.size()));
      }
    }
    for (TqbCursorID c : cursors) ASSERT_EQ(Engine->CursorClose(c), 0);
    // With every cursor closed the table is closed, so the next round reads it back from disk.
    ASSERT_EQ(Engine->OpenTableCount(), 0u);
  }
  // After the last reopen, every row's name, null flag and Seq must match the model.
  const std::vector<Person> all = Walk(Open(Db, kById));
  ASSERT_EQ(all.size(), model.size());
  for (const Person& p : all) {
    const Person& m = model.at(p.Id);
    EXPECT_EQ(p.Name, m.Name);
    EXPECT_EQ(p.NameNull, m.NameNull);
    EXPECT_EQ(p.Seq, m.Seq);
  }
}

}  // namespace
