// Lock conflicts between two clients on their own threads: a table read
// lock keeps a writer off until it is released, and a record lock makes
// another client's modify wait and time out with its code.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/qbsrtabl.h"
#include "records_fixture.h"
#include "thread_journal.h"

namespace {

using namespace records_test;
using thread_test::Journal;
using thread_test::SpinUntil;

// The code that both the modify and the delete of the other client must return while the holder
// keeps its write lock on record 2.
constexpr TqbResultCode kRecordLockedByOther = 0x2801;

// Each test starts on table ITEMS in the data folder, holding records with ids 1, 2 and 3.
class LockThreadsTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    Start();
    const TqbClientID setup = AddClient("setup");
    const TqbDatabaseID db = OpenFolder(setup, DataFolder());
    BuildItems(Shape{}, db);
    const TqbCursorID c = Open(db, kById);
    for (int32_t id = 1; id <= 3; ++id) ASSERT_EQ(Insert(c, Item{.Id = id}), 0);
    // The setup client's cursor is closed here, so the tests start with only the cursors they open
    // themselves.
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }
  // A cursor along ById of a new client.
  TqbCursorID OpenAs(const std::string& name) {
    // Each call adds its own client, so the two cursors of a test belong to different clients,
    // which the conflicts below need.
    const TqbClientID client = AddClient(name);
    return Open(OpenFolder(client, DataFolder()), kById);
  }
};

TEST_F(LockThreadsTest, TableReadLockKeepsAWriterOffUntilReleased) {
  const TqbCursorID reader = OpenAs("reader");
  const TqbCursorID writer = OpenAs("writer");
  Journal journal;
  // Steps the two threads in turn: 1 once the reader holds its lock, 2 once the writer has set its
  // timeout, 3 once the writer has inserted.
  std::atomic<int> phase{0};
  // -1 marks a result that its thread never set, for example after an ASSERT returned from the
  // lambda early.
  TqbResultCode refused = -1, granted = -1, inserted = -1, readerInsert = -1;

  std::thread readerThread([&] {
    ASSERT_EQ(Engine->TableLockAcquire(reader, TqbLockType::ReadLock), 0);
    phase = 1;
    SpinUntil([&] { return phase.load() == 2; });
    // Give the writer's lock request time to queue, then let it in.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    journal.Add("released ");
    ASSERT_EQ(Engine->TableLockRelease(reader, false), 0);
    SpinUntil([&] { return phase.load() == 3; });
    // Made while the writer holds its write lock, so it is expected to return qbrcFileLocked.
    readerInsert = Insert(reader, Item{.Id = 20});
  });
  std::thread writerThread([&] {
    SpinUntil([&] { return phase.load() == 1; });
    // Tried while the reader's read lock is held and before a timeout is set; it is expected to
    // return qbrcFileLocked.
    refused = Insert(writer, Item{.Id = 10});
    ASSERT_EQ(Engine->CursorSetTimeout(writer, 5000), 0);
    phase = 2;
    // Returns only after the reader's release, which the journal order "released locked " checks.
    granted = Engine->TableLockAcquire(writer, TqbLockType::WriteLock);
    journal.Add("locked ");
    inserted = Insert(writer, Item{.Id = 10});
    phase = 3;
  });
  readerThread.join();
  writerThread.join();
  EXPECT_EQ(refused, qbrcFileLocked);
  EXPECT_EQ(granted, 0);
  EXPECT_EQ(journal.Entries(), "released locked ");
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(readerInsert, qbrcFileLocked) << "the writer's lock stops the other client";
  ASSERT_EQ(Engine->TableLockRelease(writer, true), 0);
  // With the writer's lock gone, the reader's insert of 20 succeeds, giving ids 1, 2, 3, 10 and
  // 20.
  EXPECT_EQ(Insert(reader, Item{.Id = 20}), 0);
  EXPECT_EQ(Ids(writer), (std::vector<int32_t>{1, 2, 3, 10, 20}));
}

TEST_F(LockThreadsTest, RecordLockMakesAModifyWaitAndTimeOut) {
  const TqbCursorID holder = OpenAs("holder");
  const TqbCursorID other = OpenAs("other");
  // Both cursors stand on record 2: the holder locks it, the other tries to modify and delete it.
  GoTo(holder, 2);
  GoTo(other, 2);
  Journal journal;
  std::atomic<int> phase{0};
  TqbResultCode timedOut = -1, deleteRefused = -1, modified = -1;

  std::thread holderThread([&] {
    std::vector<uint8_t> r = Buffer();
    // Fetching with WriteLock keeps record 2 locked for the holder until its RecordRelLock.
    ASSERT_EQ(Engine->RecordGet(holder, TqbLockType::WriteLock, r.data()), 0);
    phase = 1;
    SpinUntil([&] { return phase.load() == 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    journal.Add("released ");
    ASSERT_EQ(Engine->RecordRelLock(holder, false), 0);
  });
  std::thread otherThread([&] {
    SpinUntil([&] { return phase.load() == 1; });
    // The holder keeps its lock until phase 2, so this modify waits 100 ms and then returns
    // kRecordLockedByOther.
    ASSERT_EQ(Engine->CursorSetTimeout(other, 100), 0);
    timedOut = Modify(other, Item{.Id = 2, .Name = "late"});
    deleteRefused = Engine->RecordDelete(other, nullptr);
    // 5000 ms outlasts the holder's 50 ms pause, so the next modify waits for the release and then
    // succeeds.
    ASSERT_EQ(Engine->CursorSetTimeout(other, 5000), 0);
    phase = 2;
    modified = Modify(other, Item{.Id = 2, .Name = "waited"});
    journal.Add("modified ");
  });
  holderThread.join();
  otherThread.join();
  EXPECT_EQ(timedOut, kRecordLockedByOther);
  EXPECT_EQ(deleteRefused, kRecordLockedByOther);
  EXPECT_EQ(modified, 0);
  EXPECT_EQ(journal.Entries(), "released modified ");
  Item item;
  ASSERT_EQ(Get(other, item), 0);
  EXPECT_EQ(item.Name, "waited");
}

// The exclusive owner of a table adds an index while another client's open
// of the table waits for its table lock. The change waits while anyone
// holds the table list (where other clients read dictionaries), and the
// waiting cursor, once in, works with the table's new dictionary: its
// insert reaches the new index too.
TEST_F(LockThreadsTest, IndexChangeMeetsReadersOfTheTableList) {
  const TqbDatabaseID ownerDb = OpenFolder(AddClient("owner"), DataFolder());
  TqbCursorID owner = 0;
  ASSERT_EQ(Engine->TableOpen(ownerDb, "ITEMS", false, "", kById, TqbOpenMode::ReadWrite, TqbShareMode::Exclusive,
                              1000, owner, nullptr),
            0);
  TqbSrTable* table = CursorObject(owner).Table();
  // The index added below is counted on top of this number, and its cursor is later opened with
  // it.
  const int32_t indexCount = table->Dictionary().IndexCount();
  const TqbDatabaseID waiterDb = OpenFolder(AddClient("waiter"), DataFolder());
  ASSERT_EQ(Engine->DatabaseSetTimeout(waiterDb, 20000), 0);
  TqbCursorID waiter = 0;
  TqbResultCode opened = -1;
  std::thread waiterThread([&] {
    opened = Engine->TableOpen(waiterDb, "ITEMS", false, "", kById, TqbOpenMode::ReadWrite, TqbShareMode::Shared,
                               20000, waiter, nullptr);
  });
  // A second cursor on the table shows the waiter's open has started and now waits on the owner's
  // exclusive lock.
  SpinUntil([&] { return table->CursorCount() == 2; });  // made, and waiting for its lock

  TqbIndexDescriptor byCity;
  byCity.Name = "ByCity";
  byCity.FieldCount = 1;
  byCity.FieldNumbers[0] = kCity;
  byCity.AllowDups = true;
  std::atomic<bool> added{false};
  TqbResultCode addResult = -1;
  // The test thread holds the table list's lock, so the adder must block until the unlock below.
  Engine->Tables()->Lock().Lock();
  std::thread adder([&] {
    addResult = Engine->TableAddIndex(0, owner, "", byCity);
    added = true;
  });
  // Gives the adder 200 ms, which would be enough to finish if it did not wait for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(added.load()) << "the dictionary changed under the table list's lock";
  EXPECT_EQ(table->Dictionary().IndexCount(), indexCount);
  Engine->Tables()->Lock().Unlock();
  adder.join();
  ASSERT_EQ(addResult, 0);
  ASSERT_EQ(table->Dictionary().IndexCount(), indexCount + 1);
  // Closing the owner's exclusive cursor lets the waiter's open get its table lock.
  ASSERT_EQ(Engine->CursorClose(owner), 0);
  waiterThread.join();
  ASSERT_EQ(opened, 0);

  ASSERT_EQ(Insert(waiter, Item{.Id = 4, .Name = "n4", .City = "c4"}), 0);
  // Opens along the index numbered indexCount, the one just added.
  const TqbCursorID byCityCursor = Open(waiterDb, indexCount);
  std::vector<int32_t> ids;
  EXPECT_EQ(Engine->CursorSetToBegin(byCityCursor), 0);
  Item item;
  while (Next(byCityCursor, item) == 0) ids.push_back(item.Id);
  // ByCity orders records by city, not by id, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  // Id 4 in the new index shows that the waiter's insert used the table's new dictionary.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, 4}));
}

}  // namespace
