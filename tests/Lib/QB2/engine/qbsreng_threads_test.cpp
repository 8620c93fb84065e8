// Several threads, each with a client of its own, work against one engine
// while the garbage-collection timer and a collecting thread run: opens,
// reads, transactions, closes and removals never fault, and at the end
// nothing is left.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/qbsrbde.h"
#include "engine_fixture.h"

using engine_test::EngineTest;

namespace {
constexpr int kThreads = 4;
constexpr int kRounds = 60;
}  // namespace

TEST_F(EngineTest, ClientsOnSeveralThreadsWithCollection) {
  Engine->SetCollectGarbage(true);
  Engine->SetCollectFrequency(1);
  Start();
  ASSERT_TRUE(Engine->TimerRunning());
  {
    const TqbClientID setup = AddClient("setup");
    ASSERT_EQ(Engine->DatabaseAddAlias("Data", DataFolder(), setup), 0);
    ASSERT_EQ(Engine->ClientRemove(setup), 0);
  }
  std::atomic<int> failures{0};
  std::atomic<bool> done{false};
  auto check = [&](TqbResultCode rc, TqbResultCode expected = 0) {
    if (rc != expected) ++failures;
  };
  // Handles of other threads' objects, tried by everyone: they may be live
  // or gone, and must never fault.
  std::vector<std::atomic<uint32_t>> foreign(kThreads);

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        TqbClientID client = 0;
        uint32_t hash = 0;
        check(Engine->ClientAdd(client, "worker", "", 2000, hash));
        TqbSessionID session = 0;
        check(Engine->SessionAdd(client, 2000, session));
        TqbDatabaseID db = 0;
        check(Engine->DatabaseOpen(client, "Data", TqbOpenMode::ReadWrite, TqbShareMode::Shared, 2000, db));
        foreign[t] = db;
        bool exists = true;
        check(Engine->DatabaseTableExists(db, "None", exists));
        check(Engine->TransactionStart(db, false));
        check(Engine->TransactionStart(db, false));
        check(Engine->TransactionCommit(db));
        check(round % 2 ? Engine->TransactionCommit(db) : Engine->TransactionRollback(db));
        std::vector<TqbAliasDescriptor> aliases;
        check(Engine->DatabaseAliasList(aliases, client));
        // Poke another thread's database: any of these answers is sound.
        const TqbResultCode poke = Engine->DatabaseSetTimeout(foreign[(t + 1) % kThreads], 2000);
        if (poke != 0 && poke != qbrcUnknownDatabaseID) ++failures;
        if (round % 3 == 0) {
          check(Engine->DatabaseClose(db));
          check(Engine->ClientRemove(client));
        } else {
          // Leave the database open: removing the client frees it.
          if (round % 3 == 1) check(Engine->TransactionStart(db, false));
          check(Engine->ClientRemove(client));
        }
        check(Engine->DatabaseSetTimeout(db, 5), qbrcUnknownDatabaseID);
      }
    });
  }
  std::thread collector([&] {
    while (!done) {
      Engine->CollectGarbage();
      std::this_thread::yield();
    }
  });
  for (auto& t : threads) t.join();
  done = true;
  collector.join();
  EXPECT_EQ(failures.load(), 0);
  Engine->CollectGarbage();
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 0u);
  EXPECT_EQ(Engine->Folders()->Count(), 0u);
}

// One client shared by threads: its requests are serialised, and a removal
// that comes while another thread's request runs waits for it to leave.
TEST_F(EngineTest, OneClientUsedFromSeveralThreads) {
  Start();
  const TqbClientID client = AddClient("shared", 5000);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        TqbDatabaseID db = 0;
        if (Engine->DatabaseOpenNoAlias(client, DataFolder(), TqbOpenMode::ReadOnly, TqbShareMode::Shared, 5000,
                                        db) != 0) {
          ++failures;
          continue;
        }
        if (Engine->TransactionStart(db, false) != 0) ++failures;
        if (Engine->TransactionCommit(db) != 0) ++failures;
        if (Engine->DatabaseClose(db) != 0) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Engine->ClientRemove(client), 0);
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 0u);
}
