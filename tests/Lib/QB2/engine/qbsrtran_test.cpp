// Transactions: nesting, commit and rollback, the numbering of each folder
// with "QBSTRAN.CFG", a commit that fails in the buffer manager and is
// retried, the corrupt flag and cursors whose close waits for the end.
#include <gtest/gtest.h>
#include <utime.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>
#include <fstream>

#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur_basetable.h"
#include "engine/qbsrtran.h"
#include "engine_fixture.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock.h"
#include "storage/qbtbdata.h"

using engine_test::EngineTest;

namespace {

// A file that the numbering scan takes for a data file with this header LSN.
void WriteHeaderLSN(const std::string& path, uint32_t lsn) {
  // Builds a 16-byte file whose only non-zero bytes are the LSN, copied at offset 12 in the
  // machine's byte order.
  uint8_t bytes[16] = {};
  std::memcpy(bytes + 12, &lsn, 4);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Writes the configuration as the 4-byte next LSN followed by the 8-byte stamp, both in the
// machine's byte order; the tests read the stamp back as RestartTime.
void WriteTransCfg(const std::string& folder, uint32_t next, double stamp) {
  std::ofstream file(folder + "/QBSTRAN.CFG", std::ios::binary);
  file.write(reinterpret_cast<const char*>(&next), 4);
  file.write(reinterpret_cast<const char*>(&stamp), 8);
}

// Reads only the first 4 bytes, the next LSN; when the file cannot be opened the read does nothing
// and 0 comes back.
uint32_t ReadCfgNextLSN(const std::string& folder) {
  uint32_t next = 0;
  std::ifstream(folder + "/QBSTRAN.CFG", std::ios::binary).read(reinterpret_cast<char*>(&next), 4);
  return next;
}

// Sets access and modification time to the same moment, so a test can make a data file or the
// configuration look older than the other.
void SetFileTime(const std::string& path, std::time_t when) {
  struct utimbuf times {when, when};
  ::utime(path.c_str(), &times);
}

}  // namespace

// Each test starts the engine and adds one client before its body runs. Manager reaches the
// transaction manager of the folder a database was opened on, and databases opened on the same
// folder see the same manager.
class TransactionTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start();
    Client = AddClient();
  }
  TqbSrTransactionMgr* Manager(TqbDatabaseID db) { return Database(db)->Folder->TransactionMgr(); }
  TqbClientID Client = 0;
};

// A second start on the same database deepens the one transaction instead of making another:
// TransLevel goes 0 to 1, each commit or rollback steps it back, and only the step from level 0
// clears the database's transaction. Commit or rollback with nothing running returns
// qbrcNoTransaction.
TEST_F(TransactionTest, NestedStartsNeedAsManyCommitsOrRollbacks) {
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  EXPECT_EQ(Engine->TransactionCommit(db), qbrcNoTransaction);
  EXPECT_EQ(Engine->TransactionRollback(db), qbrcNoTransaction);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  TqbSrEngineTransaction* outer = Database(db)->Transaction();
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  EXPECT_EQ(Database(db)->Transaction(), outer) << "a nested start reuses the transaction";
  EXPECT_EQ(outer->TransLevel, 1);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  EXPECT_EQ(Database(db)->Transaction(), outer) << "the first commit only ends the inner level";
  EXPECT_EQ(outer->TransLevel, 0);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  EXPECT_EQ(Database(db)->Transaction(), nullptr);
  // The folder's manager no longer counts the finished transaction.
  EXPECT_EQ(Manager(db)->RunningCount(), 0);

  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  ASSERT_EQ(Engine->TransactionRollback(db), 0);
  EXPECT_NE(Database(db)->Transaction(), nullptr) << "a nested rollback keeps the outer level";
  ASSERT_EQ(Engine->TransactionRollback(db), 0);
  EXPECT_EQ(Database(db)->Transaction(), nullptr);
  EXPECT_EQ(Engine->TransactionRollback(db), qbrcNoTransaction);
}

// Without QBSTRAN.CFG the first LSN is one past the highest header LSN among the files the scan
// accepts. A.QB2 gives 41 and B.qb2 gives 17, so the extension match ignores case, and C.TXT with
// 900 is skipped. The first transaction therefore gets 41 + 1 = 42.
TEST_F(TransactionTest, NumberingComesFromTheDataFilesWithoutTransCfg) {
  WriteHeaderLSN(DataFolder() + "/A.QB2", 41);
  WriteHeaderLSN(DataFolder() + "/B.qb2", 17);
  WriteHeaderLSN(DataFolder() + "/C.TXT", 900);  // not a data file
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  EXPECT_FALSE(Manager(db)->TrustedConfig());
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  EXPECT_EQ(Database(db)->Transaction()->LSN, 42u);
  // OldestLSN and the buffer manager's CommitLSN both follow the oldest running transaction and
  // fall back to -1 once none runs.
  EXPECT_EQ(Manager(db)->OldestLSN(), 42);
  EXPECT_EQ(Engine->BufferManager()->CommitLSN, 42);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  EXPECT_EQ(Manager(db)->OldestLSN(), -1);
  EXPECT_EQ(Engine->BufferManager()->CommitLSN, -1);
  ASSERT_EQ(Engine->DatabaseClose(db), 0);
  EXPECT_FALSE(std::filesystem::exists(DataFolder() + "/QBSTRAN.CFG")) << "the file is never made";
}

// A.QB2's time is set an hour back, so the configuration is newer than every data file and is
// trusted. Its next LSN of 500 wins over the scan's 42, and closing the last database writes 500 +
// 1 = 501 back.
TEST_F(TransactionTest, TrustedTransCfgGivesTheNumberingAndIsWrittenBack) {
  const std::time_t now = std::time(nullptr);
  WriteHeaderLSN(DataFolder() + "/A.QB2", 41);
  SetFileTime(DataFolder() + "/A.QB2", now - 3600);
  WriteTransCfg(DataFolder(), 500, 1234.5);
  TqbDatabaseID db = OpenFolder(Client, DataFolder());
  EXPECT_TRUE(Manager(db)->TrustedConfig());
  EXPECT_EQ(Manager(db)->RestartTime(), 1234.5);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  EXPECT_EQ(Database(db)->Transaction()->LSN, 500u);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  ASSERT_EQ(Engine->DatabaseClose(db), 0);  // the last database frees the folder
  EXPECT_EQ(ReadCfgNextLSN(DataFolder()), 501u);
}

// Here the configuration is dated two days back while A.QB2 was just written, so it is not trusted
// and the scan's 41 + 1 = 42 wins over 500. Because the file exists it is rewritten with 43 on
// close, whereas the earlier test leaves no file at all.
TEST_F(TransactionTest, TransCfgOlderThanADataFileIsScannedOver) {
  const std::time_t now = std::time(nullptr);
  WriteHeaderLSN(DataFolder() + "/A.QB2", 41);
  WriteTransCfg(DataFolder(), 500, 0);
  SetFileTime(DataFolder() + "/QBSTRAN.CFG", now - 2 * 86400);
  TqbDatabaseID db = OpenFolder(Client, DataFolder());
  EXPECT_FALSE(Manager(db)->TrustedConfig());
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  EXPECT_EQ(Database(db)->Transaction()->LSN, 42u);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  ASSERT_EQ(Engine->DatabaseClose(db), 0);
  EXPECT_EQ(ReadCfgNextLSN(DataFolder()), 43u) << "an existing file is kept up to date";
}

// Two clients on one folder share the manager. db takes 0xFFFFFFF0, and the next start would take
// 0xFFFFFFFF, the end of the counter, so the running transactions are renumbered and a restart
// time is set.
TEST_F(TransactionTest, NumberingRestartsAtTheEndOfTheCounter) {
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  const TqbClientID other = AddClient("other");
  const TqbDatabaseID db2 = OpenFolder(other, DataFolder());
  Manager(db)->SetNextLSNForTest(0xFFFFFFF0u);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  Manager(db)->SetNextLSNForTest(0xFFFFFFFFu);
  ASSERT_EQ(Engine->TransactionStart(db2, false), 0);
  // The oldest running transaction moves to 2, the other keeps its distance.
  EXPECT_EQ(Database(db)->Transaction()->LSN, 2u);
  // db2 was 0xFFFFFFFF - 0xFFFFFFF0 = 15 above db, so it lands at 2 + 15 = 17 and NextLSN follows
  // at 18.
  EXPECT_EQ(Database(db2)->Transaction()->LSN, 2u + (0xFFFFFFFFu - 0xFFFFFFF0u));
  EXPECT_EQ(Manager(db)->NextLSN(), Database(db2)->Transaction()->LSN + 1);
  EXPECT_EQ(Manager(db)->OldestLSN(), 2);
  EXPECT_GT(Manager(db)->RestartTime(), 0.0);
  // Committing the oldest transaction hands OldestLSN to db2's renumbered 17.
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  EXPECT_EQ(Manager(db)->OldestLSN(), Database(db2)->Transaction()->LSN);
  ASSERT_EQ(Engine->TransactionRollback(db2), 0);
  EXPECT_EQ(Manager(db)->OldestLSN(), -1);
}

// A start with the fail-safe flag set leaves exactly one .QB$ file in the folder until the commit
// removes it. The count compares the extension case-sensitively.
TEST_F(TransactionTest, FailSafeTransactionKeepsAJournalWhileItRuns) {
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  ASSERT_EQ(Engine->TransactionStart(db, true), 0);
  auto journals = [&] {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(DataFolder())) n += e.path().extension() == ".QB$";
    return n;
  };
  EXPECT_EQ(journals(), 1);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  EXPECT_EQ(journals(), 0);
}

// ---- Commits with changes ----

class TableTransactionTest : public TransactionTest {
 protected:
  // Creates T.QB2 with one 20-character field and opens the folder. It then opens the same file
  // directly and registers it with the engine's buffer manager, releasing the header page at once
  // so only the registration is kept. AddRecord writes through this Info.
  void SetUp() override {
    TransactionTest::SetUp();
    Path = DataFolder() + "/T.QB2";
    TqbServerDataDict dict;
    dict.AddField("Text", "", qbtShortString, 20, 0, false);
    table_test::CreateTableFile(Path, dict);
    Db = OpenFolder(Client, DataFolder());
    Info = QBAllocFileInfo(Path, "QB2", Engine->BufferManager());
    QBOpenFile(Info, true, true, false, false);
    TqbReleaseMethod release;
    uint8_t* header = Engine->BufferManager()->AddFile(Info, nullptr, false, release);
    release.Release(header);
  }
  void TearDown() override {
    // File primitives are restored first, so the rollback and RemoveFile write through the real
    // calls even when a test left a failing one in place. A leftover transaction is rolled back
    // before its file leaves the buffer manager.
    QBRestoreFilePrims();
    if (Database(Db) && Database(Db)->Transaction()) Engine->TransactionRollback(Db);
    Engine->BufferManager()->RemoveFile(Info);
    QBCloseFile(Info);
    QBFreeFileInfo(Info);
    TransactionTest::TearDown();
  }
  void AddRecord() {
    // A zeroed 64-byte record is passed with the database's transaction info, so the add belongs
    // to the running transaction; the new reference is dropped.
    uint8_t record[64] = {};
    TqbInt64 ref{};
    QBTblAddRecord(Info, Database(Db)->TransInfo(), ref, record);
  }
  // The record count on disk, read through a buffer manager of its own.
  int32_t RecordsOnDisk() {
    table_test::TableFile table(Path, false);
    table.Register();
    TqbRecordInfo info;
    table.Reading([&](const TqbTransInfo* t) { QBTblGetRecordInfo(table.Info, t, info); });
    return info.RecordCount;
  }

  std::string Path;
  TqbDatabaseID Db = 0;
  TbtdFileInfo* Info = nullptr;
};

TEST_F(TableTransactionTest, FailedCommitKeepsTheTransactionForARetry) {
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  TqbSrEngineTransaction* trans = Database(Db)->Transaction();
  AddRecord();
  // The lambda captures nothing, so the table name it matches lives in a function-local static set
  // before each use.
  static std::string tableName;
  tableName = Info->Name;
  // Writes to the table file raise an engine error with EIO details, while writes to any other
  // file still go through POSIX. The commit therefore fails in the buffer manager with
  // qbrcFileWrite.
  QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) -> int32_t {
    if (info->Name == tableName) RaiseEngineError(QBServerStrings(), 6, {info->Name, 5, "EIO"});
    return QBWriteFileAtPosix(info, offset, count, buffer);
  };
  EXPECT_EQ(Engine->TransactionCommit(Db), qbrcFileWrite);
  EXPECT_EQ(Database(Db)->Transaction(), trans) << "the transaction is still the database's";
  // The failed commit leaves the transaction running and counted, so the second commit after
  // restoring the primitives writes the record.
  EXPECT_EQ(Manager(Db)->RunningCount(), 1);
  QBRestoreFilePrims();
  EXPECT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(Database(Db)->Transaction(), nullptr);
  EXPECT_EQ(RecordsOnDisk(), 1);
}

// After the same injected failure, rollback is still accepted and nothing reaches disk.
TEST_F(TableTransactionTest, FailedCommitCanBeRolledBackInstead) {
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  AddRecord();
  static std::string tableName;
  tableName = Info->Name;
  QBWriteFileAtPrim = [](TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) -> int32_t {
    if (info->Name == tableName) RaiseEngineError(QBServerStrings(), 6, {info->Name, 5, "EIO"});
    return QBWriteFileAtPosix(info, offset, count, buffer);
  };
  EXPECT_NE(Engine->TransactionCommit(Db), 0);
  QBRestoreFilePrims();
  EXPECT_EQ(Engine->TransactionRollback(Db), 0);
  EXPECT_EQ(RecordsOnDisk(), 0);
}

// Level 0 adds one record and a level-1 rollback drops the second. A new level-1 commit keeps the
// third only inside the outer transaction, so the outer commit writes 1 + 1 = 2 records.
TEST_F(TableTransactionTest, NestedCommitWritesOnlyAtTheOuterLevel) {
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  AddRecord();
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  AddRecord();
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);  // the inner record goes
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  AddRecord();
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(RecordsOnDisk(), 0) << "nothing is written before the outer commit";
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(RecordsOnDisk(), 2);
}

// The flag is set at level 1. The commit at that level returns qbrcTransactionCorrupt and undoes
// both levels, so the added record never reaches disk.
TEST_F(TableTransactionTest, CorruptTransactionIsRolledBackInsteadOfCommitted) {
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  AddRecord();
  Database(Db)->Transaction()->Corrupt = true;
  EXPECT_EQ(Engine->TransactionCommit(Db), qbrcTransactionCorrupt);
  EXPECT_EQ(Database(Db)->Transaction(), nullptr) << "every level is gone";
  EXPECT_EQ(Manager(Db)->RunningCount(), 0);
  EXPECT_EQ(RecordsOnDisk(), 0);
}

// ---- Cursors and tables around commits ----

namespace {
// Counts each Release through a counter the test owns, so a test can see when the engine lets the
// cursor go.
class FakeCursor : public TqbSrBaseCursor {
 public:
  using TqbSrBaseCursor::TqbSrBaseCursor;
  void Release() override { ++*Released; }
  int* Released = nullptr;
};

// Records every BLOB-segment settlement as 'c' or 'r' together with the nesting level it was
// called for.
class FakeTable : public TqbSrBaseTable {
 public:
  int Committed = 0, RolledBack = 0;
  std::vector<std::pair<char, int32_t>> Outcomes;  // ('c' or 'r', level) in order
  void CommitBLOBSegments(int32_t level) override {
    ++Committed;
    Outcomes.emplace_back('c', level);
  }
  void RollbackBLOBSegments(int32_t level) override {
    ++RolledBack;
    Outcomes.emplace_back('r', level);
  }
};
}  // namespace

// The cursor is known to both the database and the registry. While a transaction runs,
// CanClose(true) refuses and marks the close deferred; the commit then releases the cursor once
// and removes it from both.
TEST_F(TransactionTest, CursorClosedInATransactionGoesWhenItEnds) {
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  auto database = Database(db);
  int released = 0;
  auto cursor = std::make_shared<FakeCursor>(database->SharedLock(), 0, database.get());
  cursor->Released = &released;
  database->Cursors.push_back(cursor);
  const TqbCursorID id = Engine->Registry().Add(cursor);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  EXPECT_FALSE(cursor->CanClose(true));
  EXPECT_TRUE(cursor->CloseDeferred);
  ASSERT_EQ(Engine->TransactionCommit(db), 0);
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(Engine->Registry().Find(id, TqbServerObjectClass::Cursor));
  EXPECT_TRUE(database->Cursors.empty());
}

// Round 0 commits and round 1 rolls back. Only the exclusively locked table has its BLOB segments
// settled, once each way, and the share-locked one is never touched. After either end the writer
// portal is free and the manager holds no containers for the transaction.
TEST_F(TransactionTest, CommitHoldsTheWrittenTablesAndSettlesTheirBLOBs) {
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  auto database = Database(db);
  FakeTable written, read;
  TqbLockContainer writtenContent, readContent;
  TqbLockContainer* wc = &writtenContent;
  TqbLockContainer* rc = &readContent;
  TqbLockManager* locks = database->Folder->LockManager();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(Engine->TransactionStart(db, false), 0);
    TqbSrTransaction* trans = database->Transaction();
    ASSERT_EQ(locks->AcquireContentLock(wc, &written, qbsltExclusive, 0, false, trans), qblsGranted);
    ASSERT_EQ(locks->AcquireContentLock(rc, &read, qbsltShare, 0, false, trans), qblsGranted);
    if (round == 0) {
      ASSERT_EQ(Engine->TransactionCommit(db), 0);
    } else {
      ASSERT_EQ(Engine->TransactionRollback(db), 0);
    }
    EXPECT_FALSE(written.Portal().State().WriterActive) << "the portal is released";
    EXPECT_EQ(locks->TransContainerCount(), 0) << "the locks went with the transaction";
  }
  EXPECT_EQ(written.Committed, 1);
  EXPECT_EQ(written.RolledBack, 1);
  EXPECT_EQ(read.Committed + read.RolledBack, 0) << "only tables written to are settled";
}

// Three starts put the transaction at level 2 before the exclusive lock is taken. Each following
// end settles the written table at its own level, from 2 down to 0, in the order the ends happen.
TEST_F(TransactionTest, EachNestingLevelSettlesItsOwnBLOBSegments) {
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  auto database = Database(db);
  FakeTable written;
  TqbLockContainer content;
  TqbLockManager* locks = database->Folder->LockManager();
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  ASSERT_EQ(locks->AcquireContentLock(&content, &written, qbsltExclusive, 0, false, database->Transaction()),
            qblsGranted);
  ASSERT_EQ(Engine->TransactionRollback(db), 0);  // level 2
  ASSERT_EQ(Engine->TransactionCommit(db), 0);    // level 1
  ASSERT_EQ(Engine->TransactionCommit(db), 0);    // level 0
  const std::vector<std::pair<char, int32_t>> expected = {{'r', 2}, {'c', 1}, {'c', 0}};
  EXPECT_EQ(written.Outcomes, expected);
  EXPECT_FALSE(written.Portal().State().WriterActive);
}
