// Record changes through the engine: what other cursors see after a delete
// or a key change, refused changes that leave the table as it was, the
// codes of every refusal, table and record locks, the auto-increment seed,
// key look-ups, batches, BLOBs of deleted records and copying records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "base/qbdbbase.h"
#include "base/qbsrmgr.h"
#include "engine/qblleng_monitor.h"
#include "engine/qbsrfilt.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrtabl.h"
#include "engine_error.h"
#include "failing_reads.h"
#include "records_fixture.h"
#include "storage/qbfile.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbindx.h"

namespace {

using namespace records_test;
using failing_reads_test::TFailReadsAfter;

constexpr TqbResultCode kUnknownEngineCode = 0x3CA0;
constexpr TqbResultCode kTransactionCorrupt = 0x3C53;
constexpr TqbResultCode kRecordLockedByOther = 0x2801;
constexpr TqbResultCode kUnsupported = 0x3CA1;

class RecordChangeTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    Start();
    Client = AddClient("C");
    Other = AddClient("D");
    Db = OpenFolder(Client, DataFolder());
    Db2 = OpenFolder(Other, DataFolder());
  }
  // Items 1..n named n1.. in cities by id parity.
  void Fill(TqbCursorID c, int n) {
    for (int i = 1; i <= n; ++i)
      ASSERT_EQ(Insert(c, Item{.Id = i, .Name = "n" + std::to_string(i), .City = i % 2 ? "odd" : "even"}), 0);
  }
  int32_t CurrentId(TqbCursorID c) {
    Item item;
    EXPECT_EQ(Get(c, item), 0);
    return item.Id;
  }

  TqbClientID Client = 0, Other = 0;
  TqbDatabaseID Db = 0, Db2 = 0;
};

TEST_F(RecordChangeTest, DeleteLeavesEveryCursorOnTheRecordOnACrack) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c1 = Open(Db, kById), c2 = Open(Db, kByName), c3 = Open(Db2, kById);
  Fill(c1, 5);
  for (TqbCursorID c : {c1, c2, c3}) GoTo(c, 3);
  ASSERT_EQ(Engine->RecordDelete(c1, nullptr), 0);
  Item item;
  for (TqbCursorID c : {c1, c2, c3}) EXPECT_EQ(Get(c, item), qbrcRecordKeyDeleted) << c;
  // A second delete or a modify finds no record either.
  EXPECT_EQ(Engine->RecordDelete(c2, nullptr), qbrcRecordKeyDeleted);
  EXPECT_EQ(Modify(c3, Item{.Id = 9}), qbrcRecordKeyDeleted);
  ASSERT_EQ(Next(c1, item), 0);
  EXPECT_EQ(item.Id, 4);
  ASSERT_EQ(Prior(c3, item), 0);
  EXPECT_EQ(item.Id, 2);
  ASSERT_EQ(Next(c2, item), 0);  // names n1..n5 ascending
  EXPECT_EQ(item.Id, 4);
  EXPECT_EQ(Count(c3), 4);
  EXPECT_EQ(Ids(c3), (std::vector<int32_t>{1, 2, 4, 5}));
}

TEST_F(RecordChangeTest, DeleteReturnsTheRecordAndAnswersNoCurrentRecordOffIt) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kById);
  Fill(c, 2);
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  EXPECT_EQ(Engine->RecordDelete(c, nullptr), qbrcNoCurrentRecord);
  ASSERT_EQ(Engine->CursorSetToEnd(c), 0);
  EXPECT_EQ(Engine->RecordDelete(c, nullptr), qbrcNoCurrentRecord);
  GoTo(c, 2);
  std::vector<uint8_t> r = Buffer();
  ASSERT_EQ(Engine->RecordDelete(c, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 2);
  Item item;
  EXPECT_EQ(Next(c, item), qbrcEndOfTable);
}

TEST_F(RecordChangeTest, ModifyMovesTheRecordToItsNewPlace) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kById), same = Open(Db, kById), byName = Open(Db, kByName);
  Fill(c, 5);
  GoTo(c, 2);
  GoTo(same, 2);
  GoTo(byName, 2);
  ASSERT_EQ(Modify(c, Item{.Id = 10, .Name = "n2", .City = "even"}), 0);
  EXPECT_EQ(CurrentId(c), 10);
  Item item;
  EXPECT_EQ(Next(c, item), qbrcEndOfTable);
  ASSERT_EQ(Prior(c, item), 0);
  EXPECT_EQ(item.Id, 10);
  ASSERT_EQ(Prior(c, item), 0);
  EXPECT_EQ(item.Id, 5);
  // The other cursor along the changed index lost its record; the one along
  // an unchanged index still stands on it.
  EXPECT_EQ(Get(same, item), qbrcRecordKeyDeleted);
  ASSERT_EQ(Next(same, item), 0);
  EXPECT_EQ(item.Id, 3);
  EXPECT_EQ(CurrentId(byName), 10);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 3, 4, 5, 10}));
  EXPECT_EQ(Ids(byName), (std::vector<int32_t>{1, 10, 3, 4, 5}));
}

// A modify that moves the cursor's record out of the cursor's range keeps
// the record's old place in the walk: the next step forward reads the
// record after it and the next step back the one before, on either side of
// the range. Inside the range the record moves with its key.
TEST_F(RecordChangeTest, ModifyOutOfTheRangeKeepsTheOldPlace) {
  struct Case {
    const char* Label;
    int32_t NewId;
    bool Forward;
    int32_t Expected;  // the ID the step reads; 0: end of the range
  };
  const Case cases[] = {
      {"above the range, forward", 90, true, 5},   {"above the range, back", 90, false, 3},
      {"below the range, forward", -5, true, 5},   {"below the range, back", -5, false, 3},
      {"inside the range, forward", 6, true, 0},   {"inside the range, back", 6, false, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Label);
    BuildItems(Shape{}, Db);
    const TqbCursorID c = Open(Db, kById);
    for (int32_t id : {1, 3, 4, 5, 8})
      ASSERT_EQ(Insert(c, Item{.Id = id, .Name = "n" + std::to_string(id), .City = "c"}), 0);
    const std::vector<uint8_t> from = Record(Item{.Id = 2}), to = Record(Item{.Id = 7});
    ASSERT_EQ(Engine->CursorSetRange(c, false, 1, 0, from.data(), true, 1, 0, to.data(), true), 0);
    Item item;
    ASSERT_EQ(Next(c, item), 0);
    ASSERT_EQ(Next(c, item), 0);
    ASSERT_EQ(item.Id, 4);
    ASSERT_EQ(Modify(c, Item{.Id = k.NewId, .Name = "n4", .City = "c"}), 0);
    EXPECT_EQ(CurrentId(c), k.NewId);
    const TqbResultCode rc = k.Forward ? Next(c, item) : Prior(c, item);
    if (k.Expected == 0) {
      EXPECT_EQ(rc, qbrcEndOfTable);
    } else {
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(item.Id, k.Expected);
    }
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }
}

// A cursor's filter decides which records it has: on a record the filter
// refuses (the filter was set there, or another writer changed the record
// since), extracting its key, modifying and deleting it answer "no current
// record" and change nothing; on a record the filter lets through, each
// works.
TEST_F(RecordChangeTest, FilterRefusesKeyExtractionModifyAndDeleteOfItsRecords) {
  enum class Op { ExtractKey, Modify, Delete };
  struct Case {
    const char* Label;
    Op What;
  };
  const std::vector<uint8_t> odd = TqbFilterBuilder().StartsWith(kCity, "od", false).Finish();
  for (const Case& k : {Case{"extract key", Op::ExtractKey}, Case{"modify", Op::Modify}, Case{"delete", Op::Delete}}) {
    SCOPED_TRACE(k.Label);
    BuildItems(Shape{}, Db);
    const TqbCursorID c = Open(Db, kById), plain = Open(Db2, kById);
    Fill(c, 3);  // 1 and 3 odd, 2 even
    auto run = [&]() -> TqbResultCode {
      switch (k.What) {
        case Op::ExtractKey: {
          std::vector<uint8_t> key(64);
          return Engine->RecordExtractKey(c, nullptr, key.data());
        }
        case Op::Modify: return Modify(c, Item{.Id = 20, .Name = "changed", .City = "odd"});
        case Op::Delete: return Engine->RecordDelete(c, nullptr);
      }
      return -1;
    };
    GoTo(c, 2);
    ASSERT_EQ(Engine->CursorSetFilter(c, odd.data(), 0), 0);
    EXPECT_EQ(run(), qbrcNoCurrentRecord);
    // Another client's change moves record 3 out of the filter under the
    // cursor standing on it.
    ASSERT_EQ(Engine->CursorSetFilter(c, nullptr, 0), 0);
    GoTo(c, 3);
    ASSERT_EQ(Engine->CursorSetFilter(c, odd.data(), 0), 0);
    GoTo(plain, 3);
    ASSERT_EQ(Modify(plain, Item{.Id = 3, .Name = "n3", .City = "even"}), 0);
    EXPECT_EQ(run(), qbrcNoCurrentRecord);
    EXPECT_EQ(Ids(plain), (std::vector<int32_t>{1, 2, 3}));
    GoTo(plain, 3);
    Item third;
    ASSERT_EQ(Get(plain, third), 0);
    EXPECT_EQ(third.Name, "n3");
    // A record the filter lets through.
    GoTo(c, 1);
    EXPECT_EQ(run(), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
    ASSERT_EQ(Engine->CursorClose(plain), 0);
  }
}

// A key violation keeps its code, and its words name the index, the
// index's fields and the table, up to the message the user reads.
TEST_F(RecordChangeTest, KeyViolationNamesTheIndexAndItsFields) {
  struct Case {
    const char* Label;
    bool Modify;
    const char* Words;
  };
  const Case cases[] = {
      {"insert of a taken ID", false, "Index \"ById\" (ID) of table ITEMS already holds this key."},
      {"modify onto a taken name", true, "Index \"ByName\" (NAME) of table ITEMS already holds this key."},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Label);
    BuildItems(Shape{.NameUnique = true}, Db);
    const TqbCursorID c = Open(Db, kById);
    Fill(c, 2);
    TqbResultCode rc = 0;
    if (k.Modify) {
      GoTo(c, 2);
      rc = Modify(c, Item{.Id = 2, .Name = "n1", .City = "even"});
    } else {
      rc = Insert(c, Item{.Id = 1, .Name = "other"});
    }
    ASSERT_EQ(rc, qbrcKeyViolation);
    const std::string message = EqbDatabaseError::CreateWithCode(rc).what();
    EXPECT_NE(message.find("Key violation."), std::string::npos) << message;
    EXPECT_NE(message.find(k.Words), std::string::npos) << message;
    EXPECT_EQ(Count(c), 2);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }
}

// A refused change (duplicate or missing required value) leaves every
// index and the record as they were, also inside a transaction that is then
// committed.
TEST_F(RecordChangeTest, RefusedChangesLeaveTheTableAsItWas) {
  BuildItems(Shape{.NameUnique = true}, Db);
  const TqbCursorID c = Open(Db, kById), byName = Open(Db, kByName), byCity = Open(Db, kByCityName);
  Fill(c, 4);
  const std::vector<int32_t> byId = Ids(c), names = Ids(byName), cities = Ids(byCity);
  struct Case {
    const char* what;
    Item change;
    TqbResultCode rc;
  };
  const Case cases[] = {
      {"duplicate id", Item{.Id = 1, .Name = "new", .City = "x"}, qbrcKeyViolation},
      // ById and ByCityName change first, then ByName refuses: both go back.
      {"duplicate name after other keys moved", Item{.Id = 40, .Name = "n3", .City = "zzz"}, qbrcKeyViolation},
  };
  for (bool explicitTrans : {false, true}) {
    for (const Case& k : cases) {
      if (explicitTrans) ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
      GoTo(c, 2);
      EXPECT_EQ(Modify(c, k.change), k.rc) << k.what;
      EXPECT_EQ(Insert(c, k.change.Id == 1 ? k.change : Item{.Id = 41, .Name = "n1"}), qbrcKeyViolation) << k.what;
      if (explicitTrans) ASSERT_EQ(Engine->TransactionCommit(Db), 0);
      EXPECT_EQ(Ids(c), byId) << k.what;
      EXPECT_EQ(Ids(byName), names) << k.what;
      EXPECT_EQ(Ids(byCity), cities) << k.what;
      EXPECT_EQ(Count(c), 4);
      GoTo(c, 2);
      Item item;
      ASSERT_EQ(Get(c, item), 0);
      EXPECT_EQ(item.Name, "n2");
      EXPECT_EQ(item.City, "even");
    }
  }
  // A null required field.
  GoTo(c, 2);
  std::vector<uint8_t> r = Record(Item{.Id = 2, .Name = "n2"});
  Dict.SetRecordFieldNull(kId, r.data(), true);
  EXPECT_EQ(Engine->RecordModify(c, r.data(), false), qbrcFieldRequired);
  EXPECT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, r.data()), qbrcFieldRequired);
  EXPECT_EQ(Ids(c), byId);
}

TEST_F(RecordChangeTest, WritesAnswerTheCodeOfTheirPositionAndMode) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kById), readOnly = Open(Db, kById, TqbOpenMode::ReadOnly);
  Fill(c, 3);
  const std::vector<uint8_t> r = Record(Item{.Id = 7});
  std::vector<TqbResultCode> results(1);
  GoTo(readOnly, 2);
  EXPECT_EQ(Engine->RecordInsert(readOnly, TqbLockType::NoLock, r.data()), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->RecordModify(readOnly, r.data(), false), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->RecordDelete(readOnly, nullptr), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->TableSetAutoInc(readOnly, 5), qbrcReadOnlyTable);
  EXPECT_EQ(Engine->RecordInsertBatch(readOnly, 1, Dict.RecordLength(), r.data(), results.data()), qbrcReadOnlyTable);

  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  EXPECT_EQ(Engine->RecordModify(c, r.data(), false), qbrcBeginOfTable);
  ASSERT_EQ(Engine->CursorSetToEnd(c), 0);
  EXPECT_EQ(Engine->RecordModify(c, r.data(), false), qbrcEndOfTable);
  const std::vector<uint8_t> probe = Record(Item{.Id = 2});
  ASSERT_EQ(Engine->CursorSetToKey(c, qbsaGreaterEqual, false, 0, 0, probe.data()), 0);
  EXPECT_EQ(Engine->RecordModify(c, r.data(), false), qbrcNoCurrentRecord);
  EXPECT_EQ(Engine->RecordDelete(c, nullptr), qbrcNoCurrentRecord);
  EXPECT_EQ(Engine->RecordModify(0xBAD, r.data(), false), qbrcUnknownCursor);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3}));
}

TEST_F(RecordChangeTest, TableLocksStopWriters) {
  BuildItems(Shape{}, Db);
  const TqbCursorID mine = Open(Db, kById), theirs = Open(Db2, kById);
  Fill(mine, 2);
  ASSERT_EQ(Engine->CursorSetTimeout(theirs, 100), 0);
  GoTo(theirs, 1);
  // A read lock stops every writer, its holder too.
  ASSERT_EQ(Engine->TableLockAcquire(mine, TqbLockType::ReadLock), 0);
  EXPECT_EQ(Insert(mine, Item{.Id = 3}), qbrcFileLocked);
  EXPECT_EQ(Insert(theirs, Item{.Id = 3}), qbrcFileLocked);
  EXPECT_EQ(Engine->RecordDelete(theirs, nullptr), qbrcFileLocked);
  EXPECT_EQ(Engine->TableSetAutoInc(theirs, 9), qbrcFileLocked);
  // Another reader may lock too; a writer's lock waits and times out.
  ASSERT_EQ(Engine->TableLockAcquire(theirs, TqbLockType::ReadLock), 0);
  ASSERT_EQ(Engine->TableLockRelease(theirs, false), 0);
  EXPECT_EQ(Engine->TableLockAcquire(theirs, TqbLockType::WriteLock), qbrcFileLocked);
  ASSERT_EQ(Engine->TableLockRelease(mine, false), 0);
  ASSERT_EQ(Insert(theirs, Item{.Id = 3}), 0);
  // A write lock lets only its holder write.
  ASSERT_EQ(Engine->TableLockAcquire(mine, TqbLockType::WriteLock), 0);
  ASSERT_EQ(Engine->TableLockAcquire(mine, TqbLockType::WriteLock), 0);
  EXPECT_EQ(Insert(mine, Item{.Id = 4}), 0);
  EXPECT_EQ(Insert(theirs, Item{.Id = 5}), qbrcFileLocked);
  ASSERT_EQ(Engine->TableLockRelease(mine, false), 0);
  EXPECT_EQ(Insert(theirs, Item{.Id = 5}), qbrcFileLocked) << "one of two references released";
  ASSERT_EQ(Engine->TableLockAcquire(mine, TqbLockType::WriteLock), 0);
  ASSERT_EQ(Engine->TableLockRelease(mine, true), 0);
  EXPECT_EQ(Insert(theirs, Item{.Id = 5}), 0);
  // Closing the cursor gives its table locks up.
  ASSERT_EQ(Engine->TableLockAcquire(mine, TqbLockType::ReadLock), 0);
  ASSERT_EQ(Engine->CursorClose(mine), 0);
  EXPECT_EQ(Insert(theirs, Item{.Id = 6}), 0);
  EXPECT_EQ(Ids(theirs), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(RecordChangeTest, RecordLocksKeepOtherWritersOff) {
  BuildItems(Shape{}, Db);
  const TqbCursorID mine = Open(Db, kById), theirs = Open(Db2, kById);
  Fill(mine, 3);
  ASSERT_EQ(Engine->CursorSetTimeout(theirs, 100), 0);
  GoTo(mine, 2);
  GoTo(theirs, 2);
  bool locked = true;
  ASSERT_EQ(Engine->RecordIsLocked(theirs, TqbLockType::WriteLock, locked), 0);
  EXPECT_FALSE(locked);
  std::vector<uint8_t> r = Buffer();
  ASSERT_EQ(Engine->RecordGet(mine, TqbLockType::WriteLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Id, 2);
  ASSERT_EQ(Engine->RecordIsLocked(theirs, TqbLockType::WriteLock, locked), 0);
  EXPECT_TRUE(locked);
  ASSERT_EQ(Engine->RecordIsLocked(theirs, TqbLockType::NoLock, locked), 0);
  EXPECT_FALSE(locked);
  // A modify waits for the lock until its time is up; a delete does not wait.
  EXPECT_EQ(Modify(theirs, Item{.Id = 2, .Name = "x"}), kRecordLockedByOther);
  EXPECT_EQ(Engine->RecordDelete(theirs, nullptr), kRecordLockedByOther);
  EXPECT_EQ(Engine->RecordRelLock(mine, true), kUnsupported);
  ASSERT_EQ(Engine->RecordIsLocked(theirs, TqbLockType::WriteLock, locked), 0);
  EXPECT_TRUE(locked) << "a refused release-all releases nothing";
  ASSERT_EQ(Engine->RecordRelLock(mine, false), 0);
  ASSERT_EQ(Engine->RecordIsLocked(theirs, TqbLockType::WriteLock, locked), 0);
  EXPECT_FALSE(locked);
  ASSERT_EQ(Modify(theirs, Item{.Id = 2, .Name = "theirs"}), 0);
  // The holder itself may change it, and its change ends the lock.
  ASSERT_EQ(Engine->RecordGet(mine, TqbLockType::WriteLock, r.data()), 0);
  EXPECT_EQ(Decode(r).Name, "theirs");
  ASSERT_EQ(Modify(mine, Item{.Id = 2, .Name = "mine"}), 0);
  ASSERT_EQ(Engine->RecordIsLocked(theirs, TqbLockType::WriteLock, locked), 0);
  EXPECT_FALSE(locked);
  ASSERT_EQ(Engine->RecordRelLock(mine, false), 0);
  // Locks taken in a transaction last until it ends.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  GoTo(mine, 3);
  ASSERT_EQ(Engine->RecordGetNext(mine, TqbLockType::WriteLock, r.data()), qbrcEndOfTable);
  ASSERT_EQ(Engine->RecordGetPrior(mine, TqbLockType::WriteLock, r.data()), 0);
  bool lockedInTrans = false;
  ASSERT_EQ(Engine->RecordIsLocked(mine, TqbLockType::WriteLock, lockedInTrans), 0);
  EXPECT_TRUE(lockedInTrans);
  GoTo(theirs, 3);
  // The reading transaction's content lock already keeps writers of other
  // databases waiting.
  EXPECT_EQ(Engine->RecordDelete(theirs, nullptr), qbrcFileLocked);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  ASSERT_EQ(Engine->RecordIsLocked(mine, TqbLockType::WriteLock, lockedInTrans), 0);
  EXPECT_FALSE(lockedInTrans);
  EXPECT_EQ(Engine->RecordDelete(theirs, nullptr), 0);
  EXPECT_EQ(Ids(mine), (std::vector<int32_t>{1, 2}));
}

TEST_F(RecordChangeTest, AutoIncrementSeedFollowsInsertsAndItsSetter) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kById);
  uint32_t seed = 99;
  ASSERT_EQ(Engine->TableGetAutoInc(c, seed), 0);
  EXPECT_EQ(seed, 0u);
  Fill(c, 2);
  ASSERT_EQ(Engine->TableGetAutoInc(c, seed), 0);
  EXPECT_EQ(seed, 2u);
  ASSERT_EQ(Engine->TableSetAutoInc(c, 100), 0);
  ASSERT_EQ(Insert(c, Item{.Id = 3}), 0);
  EXPECT_EQ([&] { Item i; Get(c, i); return i.Seq; }(), 101);
  // A value of the client's own is kept and leaves the seed alone.
  ASSERT_EQ(Insert(c, Item{.Id = 4, .Seq = 1000}), 0);
  ASSERT_EQ(Engine->TableGetAutoInc(c, seed), 0);
  EXPECT_EQ(seed, 101u);
  // A rolled-back setter leaves the seed as it was.
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  ASSERT_EQ(Engine->TableSetAutoInc(c, 5), 0);
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  ASSERT_EQ(Engine->TableGetAutoInc(c, seed), 0);
  EXPECT_EQ(seed, 101u);
}

TEST_F(RecordChangeTest, GetForKeyWalksTheMatchesAndStopsAtTheFirstOther) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kByName), seq = Open(Db, 0);
  for (const Item& item : {Item{.Id = 1, .Name = "ann"}, Item{.Id = 2, .Name = "bob"}, Item{.Id = 3, .Name = "ann"},
                           Item{.Id = 4, .Name = "anna"}})
    ASSERT_EQ(Insert(c, item), 0);
  std::vector<uint8_t> r = Buffer();
  const std::vector<uint8_t> ann = Record(Item{.Name = "ann"});
  std::vector<int32_t> found;
  for (bool first = true;; first = false) {
    const TqbResultCode rc = Engine->RecordGetForKey(c, false, 0, 0, ann.data(), r.data(), first);
    if (rc != 0) {
      EXPECT_EQ(rc, qbrcRecordNotFound);
      break;
    }
    found.push_back(Decode(r).Id);
  }
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3}));
  Item item;
  EXPECT_EQ(Get(c, item), qbrcEndOfTable);
  // Two characters of the name match "ann" and "anna".
  found.clear();
  for (bool first = true; Engine->RecordGetForKey(c, false, 1, 2, ann.data(), r.data(), first) == 0; first = false)
    found.push_back(Decode(r).Id);
  EXPECT_EQ(found, (std::vector<int32_t>{1, 3, 4}));
  const std::vector<uint8_t> none = Record(Item{.Name = "cy"});
  EXPECT_EQ(Engine->RecordGetForKey(c, false, 0, 0, none.data(), r.data(), true), qbrcRecordNotFound);
  EXPECT_EQ(Engine->RecordGetForKey(seq, false, 0, 0, ann.data(), r.data(), true), qbrcInvalidIndexType);
}

TEST_F(RecordChangeTest, BatchesReportEachRecordAndCheckBookmarks) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kById);
  const int32_t length = Dict.RecordLength() + 3;  // slots may be wider than records
  std::vector<uint8_t> records(static_cast<size_t>(length) * 4);
  const int32_t ids[] = {1, 2, 1, 3};
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> r = Record(Item{.Id = ids[i]});
    std::memcpy(records.data() + i * length, r.data(), r.size());
  }
  std::vector<TqbResultCode> results(4, -1);
  ASSERT_EQ(Engine->RecordInsertBatch(c, 4, length, records.data(), results.data()), 0);
  EXPECT_EQ(results, (std::vector<TqbResultCode>{0, 0, qbrcKeyViolation, 0}));
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(Engine->RecordInsertBatch(c, 1, Dict.RecordLength() - 1, records.data(), results.data()),
            qbrcInvalidParameter);

  std::vector<uint8_t> marks;
  for (int32_t id : {1, 3, 2}) {
    GoTo(c, id);
    const std::vector<uint8_t> mark = Bookmark(c);
    marks.insert(marks.end(), mark.begin(), mark.end());
  }
  const int32_t size = static_cast<int32_t>(marks.size() / 3);
  // The wrong length refuses the whole batch before anything is deleted.
  results.assign(3, -1);
  EXPECT_EQ(Engine->RecordDeleteBatch(c, 3, size - 1, marks.data(), results.data()), qbrcBookmarkMismatch);
  EXPECT_EQ(Count(c), 3);
  marks[static_cast<size_t>(size) + 10] ^= 0x5A;  // damage the second one
  ASSERT_EQ(Engine->RecordDeleteBatch(c, 3, size, marks.data(), results.data()), 0);
  EXPECT_EQ(results, (std::vector<TqbResultCode>{0, qbrcBookmarkMismatch, 0}));
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{3}));
}

// A cursor closed inside the client's transaction waits for its end. The
// collector and a shutdown must leave it (and its table, which holds the
// transaction's changes) alone until then: the commit still writes the
// insert, and a shutdown rolls it back before the cursor goes.
TEST_F(RecordChangeTest, CursorClosedInATransactionOutlivesCollectionAndShutdown) {
  struct Case {
    const char* Label;
    bool Shutdown;
  };
  for (const Case& k : {Case{"collection, then commit", false}, Case{"shutdown", true}}) {
    SCOPED_TRACE(k.Label);
    BuildItems(Shape{}, Db);
    const TqbCursorID c = Open(Db, kById);
    Fill(c, 2);
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    ASSERT_EQ(Insert(c, Item{.Id = 3, .Name = "n3"}), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
    ASSERT_TRUE(CursorObject(c).CloseDeferred);
    if (!k.Shutdown) {
      Engine->CollectGarbage();
      EXPECT_TRUE(Engine->Registry().Find(c, TqbServerObjectClass::Cursor)) << "freed before the commit";
      ASSERT_EQ(Engine->TransactionCommit(Db), 0);
      EXPECT_FALSE(Engine->Registry().Find(c, TqbServerObjectClass::Cursor));
      const TqbCursorID again = Open(Db, kById);
      EXPECT_EQ(Ids(again), (std::vector<int32_t>{1, 2, 3}));
      ASSERT_EQ(Engine->CursorClose(again), 0);
      continue;
    }
    Engine->SetState(TqbEngineState::Inactive);  // ASan reports a table used after it went
    EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 0u);
    SetUp();
    EXPECT_EQ(Ids(Open(Db, kById)), (std::vector<int32_t>{1, 2})) << "the insert was rolled back";
  }
}

// An insert that raises half-way inside the client's transaction (here: a
// block of the table that cannot be read, at every point of the insert in
// turn) must not leave a record that some indexes have and others lack
// for the commit to write: the commit refuses the corrupt transaction, or
// commits a table whose indexes agree. Single inserts and batches alike.
TEST_F(RecordChangeTest, InsertRaisingInATransactionNeverCommitsHalfARecord) {
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single");
    int corrupt = 0;
    bool succeeded = false;
    for (int32_t reads = 0; reads < 64 && !succeeded; ++reads) {
      SCOPED_TRACE(reads);
      BuildItems(Shape{}, Db);
      {
        const TqbCursorID fill = Open(Db, kById);
        Fill(fill, 2);
        ASSERT_EQ(Engine->CursorClose(fill), 0);  // the table closes: nothing of it stays cached
      }
      const TqbCursorID c = Open(Db, kById);
      ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
      TqbResultCode rc = 0;
      {
        TFailReadsAfter failing("ITEMS.QB2", reads);
        const std::vector<uint8_t> r = Record(Item{.Id = 3, .Name = "n3", .City = "odd"});
        if (batch) {
          TqbResultCode result = -1;
          rc = Engine->RecordInsertBatch(c, 1, Dict.RecordLength(), r.data(), &result);
          if (rc == 0) rc = result;
        } else {
          rc = Engine->RecordInsert(c, TqbLockType::NoLock, r.data());
        }
      }
      succeeded = rc == 0;
      const TqbResultCode commit = Engine->TransactionCommit(Db);
      if (commit == kTransactionCorrupt) ++corrupt;
      else EXPECT_EQ(commit, 0);
      // Every index holds the same records.
      std::vector<int32_t> expected = Ids(c);
      std::sort(expected.begin(), expected.end());
      EXPECT_TRUE(expected == (std::vector<int32_t>{1, 2}) || expected == (std::vector<int32_t>{1, 2, 3}));
      for (int32_t index : {kByName, kByCityName}) {
        const TqbCursorID other = Open(Db, index);
        std::vector<int32_t> ids = Ids(other);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, expected) << "index " << index;
        ASSERT_EQ(Engine->CursorClose(other), 0);
      }
      ASSERT_EQ(Engine->CursorClose(c), 0);
    }
    EXPECT_TRUE(succeeded) << "the insert never got through";
    EXPECT_GT(corrupt, 0) << "no read failed while the insert was half done";
  }
}

// A delete that stops half-way in the client's transaction makes it
// unusable: its commit rolls back and says so.
TEST_F(RecordChangeTest, DeleteFailingHalfWayMakesTheTransactionCorrupt) {
  BuildItems(Shape{}, Db);
  const TqbCursorID c = Open(Db, kById);
  Fill(c, 3);
  GoTo(c, 2);
  // Take the record's key out of ByCityName behind the engine's back.
  TqbSrCursor& cursor = CursorObject(c);
  const std::shared_ptr<TqbSrDatabase> d = Database(Db);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  {
    TqbIndexData index;
    const TqbServerDataDict& dict = cursor.Table()->Dictionary();
    index.FileInfo = cursor.Table()->File(dict.IndexFileNumber(kByCityName));
    index.IndexNo = kByCityName;
    index.CompareRoutine = QBKeyCompareComposite;
    index.CompareData.KeyLength = dict.IndexKeyLength(kByCityName);
    index.CompareData.Dictionary = &dict;
    index.CompareData.IndexNo = kByCityName;
    std::vector<uint8_t> key(static_cast<size_t>(dict.IndexKeyLength(kByCityName)));
    const std::vector<uint8_t> r = Record(Item{.Id = 2, .Name = "n2", .City = "even", .Seq = 2});
    QBBuildCompositeKey(dict, kByCityName, r.data(), key.data());
    bool restructured = false;
    ASSERT_TRUE(QBTblDeleteKey(d->TransInfo(), key.data(), cursor.CurrentRef(), restructured, index));
  }
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  EXPECT_EQ(Ids(Open(Db, kByCityName)), (std::vector<int32_t>{1, 3}));

  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  GoTo(c, 2);
  EXPECT_EQ(Engine->RecordDelete(c, nullptr), qbrcKeyViolation);
  EXPECT_EQ(Engine->TransactionCommit(Db), kTransactionCorrupt);
  EXPECT_EQ(Engine->TransactionCommit(Db), qbrcNoTransaction);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3}));
  // Outside a transaction the failed delete is simply undone.
  GoTo(c, 2);
  EXPECT_EQ(Engine->RecordDelete(c, nullptr), qbrcKeyViolation);
  EXPECT_EQ(Ids(c), (std::vector<int32_t>{1, 2, 3}));
}

namespace {
// Records the actions the databases opened while it is registered hear;
// unregisters itself when it goes.
class ActionLog : public TqbBaseEngineMonitor {
 public:
  explicit ActionLog(TqbServerEngine& engine) : engine_(engine) {
    engine_.RegisterMonitor(this);
    engine_.AddInterest(this, TqbServerObjectClass::Database);
  }
  ~ActionLog() override { engine_.UnregisterMonitor(this); }
  std::string ClassName() const override { return "ActionLog"; }
  std::unique_ptr<TqbBaseEngineExtender> Interested(TqbServerObjectClass, uint32_t) override {
    struct Ear : TqbBaseEngineExtender {
      std::shared_ptr<std::vector<int>> Heard;
      TqbResultCode Notify(TqbEngineAction action) override {
        Heard->push_back(action);
        return 0;
      }
    };
    auto ear = std::make_unique<Ear>();
    ear->Heard = Heard;
    return ear;
  }
  int Count(int action) const { return static_cast<int>(std::count(Heard->begin(), Heard->end(), action)); }
  // Shared with the extenders, which may outlive the log.
  std::shared_ptr<std::vector<int>> Heard = std::make_shared<std::vector<int>>();

 private:
  TqbServerEngine& engine_;
};
}  // namespace

// A change that succeeds tells the database's extenders that it is done,
// whether it ran in the client's transaction or in one of its own.
TEST_F(RecordChangeTest, SucceededChangesAreReportedDoneInAndOutOfTransactions) {
  BuildItems(Shape{.WithMemo = true}, Db);
  ActionLog log(*Engine);
  const TqbDatabaseID db = OpenFolder(Client, DataFolder());
  const TqbCursorID c = Open(db, kById);
  int32_t last = 0;
  struct Case {
    const char* Name;
    std::function<TqbResultCode()> Change;
    int Done;
  };
  const Case cases[] = {
      {"insert", [&] { return Insert(c, Item{.Id = ++last, .Name = "a"}); }, qbeaInsertDone},
      {"insert batch",
       [&] {
         const std::vector<uint8_t> r = Record(Item{.Id = ++last, .Name = "b"});
         TqbResultCode result = -1;
         const TqbResultCode rc = Engine->RecordInsertBatch(c, 1, Dict.RecordLength(), r.data(), &result);
         return rc != 0 ? rc : result;
       },
       qbeaInsertDone},
      {"modify",
       [&] {
         GoTo(c, last);
         return Modify(c, Item{.Id = last, .Name = "c"});
       },
       qbeaModifyDone},
      {"delete",
       [&] {
         GoTo(c, last);
         return Engine->RecordDelete(c, nullptr);
       },
       qbeaDeleteDone},
      {"BLOB create",
       [&] {
         TqbInt64 blob;
         return Engine->BLOBCreate(c, blob);
       },
       qbeaBlobCreateDone},
  };
  for (const bool inTransaction : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.Name) + (inTransaction ? " in the client's transaction" : " on its own"));
      if (inTransaction) ASSERT_EQ(Engine->TransactionStart(db, false), 0);
      log.Heard->clear();
      EXPECT_EQ(k.Change(), 0);
      EXPECT_EQ(log.Count(k.Done), 1);
      if (inTransaction) EXPECT_EQ(Engine->TransactionCommit(db), 0);
    }
  }
  EXPECT_EQ(Count(c), 2);
}

// The BLOBs a deleted record names go with it; a rolled-back delete keeps
// them.
TEST_F(RecordChangeTest, DeleteFreesTheBLOBsOfTheRecord) {
  BuildItems(Shape{.WithMemo = true}, Db);
  const TqbCursorID c = Open(Db, kById);
  TqbSrCursor& cursor = CursorObject(c);
  const std::shared_ptr<TqbSrDatabase> d = Database(Db);
  TbtdFileInfo* blobs = cursor.Table()->File(cursor.Table()->Dictionary().BLOBFileNumber());
  TqbInt64 nr;
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  QBTblAddBLOB(blobs, d->TransInfo(), nr);
  QBTblUpdateBLOB(blobs, d->TransInfo(), nr, 0, 5, "hello");
  ASSERT_EQ(Insert(c, Item{.Id = 1, .MemoNull = false, .Memo = nr}), 0);
  ASSERT_EQ(Insert(c, Item{.Id = 2, .MemoNull = false, .Memo = TqbInt64::FromU64(~uint64_t{0})}), 0);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  auto length = [&] {
    TqbSrReadingTransaction reading(Engine->BufferManager(), d->Folder->LockManager());
    TqbResultCode error = 0;
    return QBTblGetBLOBLength(blobs, reading.Info(), nr, error);
  };
  ASSERT_EQ(length(), 5);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  GoTo(c, 1);
  ASSERT_EQ(Engine->RecordDelete(c, nullptr), 0);
  ASSERT_EQ(Engine->TransactionRollback(Db), 0);
  EXPECT_EQ(length(), 5);
  GoTo(c, 1);
  ASSERT_EQ(Engine->RecordDelete(c, nullptr), 0);
  EXPECT_NE(engine_test::ErrorCodeOf([&] { length(); }), -1) << "the BLOB is gone";
  // A record whose BLOB field names no BLOB deletes without touching BLOBs.
  GoTo(c, 2);
  EXPECT_EQ(Engine->RecordDelete(c, nullptr), 0);
  EXPECT_EQ(Count(c), 0);
}

TEST_F(RecordChangeTest, CopyRecordsChecksTheTablesAndCopiesBLOBsAndTheSeed) {
  BuildItems(Shape{.WithMemo = true}, Db, "COPY");
  BuildItems(Shape{.WithMemo = true}, Db);
  const TqbCursorID from = Open(Db, kById), to = Open(Db, kById, TqbOpenMode::ReadWrite, "COPY");
  TqbSrCursor& source = CursorObject(from);
  const std::shared_ptr<TqbSrDatabase> d = Database(Db);
  TbtdFileInfo* blobs = source.Table()->File(source.Table()->Dictionary().BLOBFileNumber());
  TqbInt64 nr;
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  QBTblAddBLOB(blobs, d->TransInfo(), nr);
  QBTblUpdateBLOB(blobs, d->TransInfo(), nr, 0, 6, "memo-1");
  ASSERT_EQ(Insert(from, Item{.Id = 1, .Name = "a", .MemoNull = false, .Memo = nr}), 0);
  ASSERT_EQ(Insert(from, Item{.Id = 2, .Name = "b", .Seq = 50}), 0);
  ASSERT_EQ(Insert(from, Item{.Id = 3, .Name = "c"}), 0);
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  GoTo(from, 2);

  EXPECT_EQ(Engine->CursorCopyRecords(from, Open(Db, kByName), true), kUnknownEngineCode) << "same table";
  {
    TqbServerDataDict other;
    other.AddField("ID", "", qbtInt32, 0, 0, true);
    ASSERT_EQ(Engine->TableBuild(Db, false, "OTHER", false, other), 0);
    TqbCursorID o = 0;
    ASSERT_EQ(Engine->TableOpen(Db, "OTHER", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, o,
                                nullptr),
              0);
    EXPECT_EQ(Engine->CursorCopyRecords(from, o, true), kUnknownEngineCode) << "incompatible";
    EXPECT_EQ(Count(o), 0);
  }
  ASSERT_EQ(Engine->CursorCopyRecords(from, to, true), 0);
  EXPECT_EQ(CurrentId(from), 2) << "the source keeps its position";
  EXPECT_EQ(Ids(to), (std::vector<int32_t>{1, 2, 3}));
  uint32_t seed = 0;
  ASSERT_EQ(Engine->TableGetAutoInc(to, seed), 0);
  EXPECT_EQ(seed, 50u);
  GoTo(to, 1);
  Item copied;
  ASSERT_EQ(Get(to, copied), 0);
  ASSERT_FALSE(copied.MemoNull);
  TqbSrCursor& dest = CursorObject(to);
  TbtdFileInfo* destBlobs = dest.Table()->File(dest.Table()->Dictionary().BLOBFileNumber());
  {
    TqbSrReadingTransaction reading(Engine->BufferManager(), d->Folder->LockManager());
    char text[16] = {};
    int32_t got = 0;
    TqbResultCode error = 0;
    QBTblReadBLOB(destBlobs, reading.Info(), copied.Memo, 0, 16, nullptr, nullptr, got, text, error);
    EXPECT_EQ(std::string(text, static_cast<size_t>(got)), "memo-1");
  }
  // Without BLOBs the field is null; the copy of a duplicate ID fails and
  // leaves the destination as it was.
  EXPECT_EQ(Engine->CursorCopyRecords(from, to, true), qbrcKeyViolation);
  EXPECT_EQ(Count(to), 3);
  BuildItems(Shape{.WithMemo = true}, Db, "BARE");
  const TqbCursorID bare = Open(Db, kById, TqbOpenMode::ReadWrite, "BARE");
  ASSERT_EQ(Engine->CursorCopyRecords(from, bare, false), 0);
  GoTo(bare, 1);
  ASSERT_EQ(Get(bare, copied), 0);
  EXPECT_TRUE(copied.MemoNull);
  EXPECT_EQ(Count(bare), 3);
}

}  // namespace
