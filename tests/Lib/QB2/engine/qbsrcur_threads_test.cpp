// Cursors of clients on different threads on one table: a writer inserts
// in transactions (some rolled back) while readers walk the table along an
// index outside transactions. Every walk a reader makes is in key order
// without repeats and holds only committed records; after the writer ends
// a walk sees exactly what it committed.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "base/qbsrbde.h"
#include "engine_fixture.h"
#include "storage/qbtbdict.h"

using engine_test::EngineTest;

namespace {

// Two reader threads walk the table at the same time as the single writer.
constexpr int kReaders = 2;
// Sixty transactions of 20 inserts each; every fifth one (t = 4, 9, …) is rolled back, so 12 are
// undone and 48 commit 960 ids.
constexpr int kTransactions = 60;

// Builds a one-field dictionary: a non-null Int32 "ID" with index "ById" on it; CheckValid runs
// before the table is built from it.
void FillNumbers(TqbServerDataDict& d) {
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  const int32_t id = 0;
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.CheckValid();
}

}  // namespace

TEST_F(EngineTest, ReadersWalkInKeyOrderWhileAWriterCommits) {
  Start();
  TqbServerDataDict dict;
  FillNumbers(dict);
  const TqbClientID setup = AddClient("setup");
  const TqbDatabaseID setupDb = OpenFolder(setup, DataFolder());
  ASSERT_EQ(Engine->TableBuild(setupDb, false, "NUMBERS", false, dict), 0);

  // Set by the writer after its last commit; each reader then makes one final walk and stops.
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  // Every value a committed transaction inserted, and those of rolled-back
  // ones (never to be seen).
  std::vector<int32_t> committed;
  std::set<int32_t> rolledBack;
  for (int t = 0; t < kTransactions; ++t)
    for (int k = 0; k < 20; ++k) {
      // Because 7 and 20 share no factor, k*7%20 visits 0..19 once each, so transaction t inserts
      // exactly t*20..t*20+19, out of order; e.g. t=2, k=3 gives 40+1=41.
      const int32_t id = t * 20 + k * 7 % 20;
      // The same t % 5 == 4 test as the writer's rollback choice, so this list matches what is
      // really undone.
      if (t % 5 == 4)
        rolledBack.insert(id);
      else
        committed.push_back(id);
    }

  std::thread writer([&] {
    const TqbClientID client = AddClient("writer");
    const TqbDatabaseID db = OpenFolder(client, DataFolder());
    TqbCursorID c = 0;
    if (Engine->TableOpen(db, "NUMBERS", false, "", 1, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                          nullptr) != 0)
      ++failures;
    std::vector<uint8_t> r(static_cast<size_t>(dict.RecordLength()));
    for (int t = 0; t < kTransactions; ++t) {
      if (Engine->TransactionStart(db, false) != 0) ++failures;
      for (int k = 0; k < 20; ++k) {
        const int32_t id = t * 20 + k * 7 % 20;
        dict.InitRecord(r.data());
        dict.SetRecordField(0, r.data(), &id);
        if (Engine->RecordInsert(c, TqbLockType::NoLock, r.data()) != 0) ++failures;
      }
      // Rolls back exactly the transactions recorded in rolledBack above; any other outcome counts
      // as a failure.
      if ((t % 5 == 4 ? Engine->TransactionRollback(db) : Engine->TransactionCommit(db)) != 0) ++failures;
    }
    done = true;
    Engine->ClientRemove(client);
  });

  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      const TqbClientID client = AddClient("reader" + std::to_string(i));
      const TqbDatabaseID db = OpenFolder(client, DataFolder());
      TqbCursorID c = 0;
      if (Engine->TableOpen(db, "NUMBERS", false, "ById", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c,
                            nullptr) != 0)
        ++failures;
      std::vector<uint8_t> r(static_cast<size_t>(dict.RecordLength()));
      bool last = false;
      while (!last) {
        // Read before the walk starts, so a walk begun after done is true sees every commit, and
        // it is the last one.
        last = done.load();
        if (Engine->CursorSetToBegin(c) != 0) ++failures;
        // All ids are at least 0, so -1 lets the first record pass.
        int32_t previous = -1;
        for (;;) {
          const TqbResultCode rc = Engine->RecordGetNext(c, TqbLockType::NoLock, r.data());
          if (rc == qbrcEndOfTable) break;
          if (rc != 0) {
            ++failures;
            break;
          }
          bool isNull = false;
          int32_t id = 0;
          dict.GetRecordField(0, r.data(), isNull, &id);
          // id <= previous catches both a step back in key order and a repeated record.
          if (id <= previous || rolledBack.count(id)) ++failures;
          previous = id;
        }
      }
      Engine->ClientRemove(client);
    });
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);

  TqbCursorID c = 0;
  ASSERT_EQ(Engine->TableOpen(setupDb, "NUMBERS", false, "ById", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared,
                              1000, c, nullptr),
            0);
  // The ids are distinct, so the set holds them once each in ascending order, as ById should
  // return them.
  std::set<int32_t> expected(committed.begin(), committed.end());
  std::vector<int32_t> seen;
  std::vector<uint8_t> r(static_cast<size_t>(dict.RecordLength()));
  // The loop stops at any nonzero code, end of table included.
  while (Engine->RecordGetNext(c, TqbLockType::NoLock, r.data()) == 0) {
    bool isNull = false;
    int32_t id = 0;
    dict.GetRecordField(0, r.data(), isNull, &id);
    seen.push_back(id);
  }
  EXPECT_EQ(seen, std::vector<int32_t>(expected.begin(), expected.end()));
}
