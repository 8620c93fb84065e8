// The lock manager with real threads: waits, conversions, queue order,
// deadlock detection and transaction release. Orderings are forced by
// watching the containers' queues, never by sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock.h"
#include "storage/qbtbbase_fileinfo.h"
#include "engine_error.h"
#include "thread_journal.h"

namespace {

constexpr TqbSrLockType IS = qbsltIntentS, S = qbsltShare, X = qbsltExclusive;
constexpr TqbLockStatus Pending = static_cast<TqbLockStatus>(0xFF);

using engine_test::ErrorCodeOf;
using thread_test::Journal;
using thread_test::SpinUntil;

TqbLockContainer::TState RecordState(TbtdFileInfo& file, uint64_t ref) {
  TqbLockHash* hash = QBRecordLockHash(&file);
  if (hash == nullptr) return {};
  TqbReadGuard hold(*hash);
  TqbLockContainer* container = hash->Find(ref);
  return container != nullptr ? container->State() : TqbLockContainer::TState{};
}

}  // namespace

TEST(LockThreads, ShareHolderConvertsToExclusiveWhenTheOtherHolderReleases) {
  TqbLockManager manager;
  const TqbLockOwner a = 1, b = 2;
  ASSERT_EQ(manager.AcquireTableLock(9, S, a, 0, false), qblsGranted);
  ASSERT_EQ(manager.AcquireTableLock(9, S, b, 0, false), qblsGranted);

  std::atomic<TqbLockStatus> result{Pending};
  std::thread converter([&] { result = manager.AcquireTableLock(9, X, a, 0, false); });
  SpinUntil([&] { return manager.TableLockState(9).Converting == 1; });
  EXPECT_EQ(result.load(), Pending);
  EXPECT_TRUE(manager.TableLockGranted(9, a, S));  // still Share while it waits

  manager.ReleaseTableLock(9, b);
  converter.join();
  EXPECT_EQ(result.load(), qblsGranted);
  EXPECT_TRUE(manager.TableLockGranted(9, a, X));
  const auto state = manager.TableLockState(9);
  EXPECT_EQ(state.Granted, 1);
  EXPECT_EQ(state.Converting, 0);

  // Two grants (Share, then the conversion), so one release keeps Exclusive.
  manager.ReleaseTableLock(9, a);
  EXPECT_TRUE(manager.TableLockGranted(9, a, X));
  manager.ReleaseTableLock(9, a);
  EXPECT_EQ(manager.TableLockCount(), 0u);
}

TEST(LockThreads, SecondShareHolderAskingForExclusiveIsTheDeadlockVictim) {
  TqbSrTransaction t1, t2;
  TqbLockManager manager;
  TqbLockContainer content;
  TqbTransInfo i1{&manager, &t1}, i2{&manager, &t2};
  const std::string file = "/data/Orders.QB2";
  QBAcquireContentLock(&i1, &content, nullptr, "Orders", file, S, false);
  QBAcquireContentLock(&i2, &content, nullptr, "Orders", file, S, false);

  std::atomic<int32_t> waiterCode{0};
  std::thread waiter([&] {
    waiterCode = ErrorCodeOf([&] { QBAcquireContentLock(&i2, &content, nullptr, "Orders", file, X, false); });
  });
  SpinUntil([&] { return content.State().Converting == 1; });

  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireContentLock(&i1, &content, nullptr, "Orders", file, X, false); }, &message),
            qbeLockDeadlock);
  EXPECT_EQ(message,
            "A lock request (type Exclusive, table Orders content, file /data/Orders.QB2) resulted in a deadlock.  "
            "This transaction was chosen as the victim.");
  EXPECT_EQ(content.State().Converting, 1);  // the victim queued nothing

  // The victim rolls back; the survivor gets its Exclusive lock.
  manager.ReleaseTransactionLocks(&t1, false);
  waiter.join();
  EXPECT_EQ(waiterCode.load(), -1);
  EXPECT_EQ(content.OwnerLockType(QBLockOwnerOf(&t2)), X);
  ASSERT_EQ(manager.TransContentLocks(&t2).size(), 1u);
  EXPECT_EQ(manager.TransContentLocks(&t2)[0].LockType, X);
  manager.ReleaseTransactionLocks(&t2, false);
  EXPECT_TRUE(content.IsEmpty());
}

TEST(LockThreads, IntentSharedQueuesBehindAWaitingExclusiveRequest) {
  TqbLockManager manager;
  const TqbLockOwner a = 1, b = 2, c = 3, d = 4;
  Journal journal;
  ASSERT_EQ(manager.AcquireTableLock(9, S, a, 0, false), qblsGranted);

  std::thread exclusive([&] {
    EXPECT_EQ(manager.AcquireTableLock(9, X, b, 0, false), qblsGranted);
    journal.Add("X-");
    manager.ReleaseTableLock(9, b);
  });
  SpinUntil([&] { return manager.TableLockState(9).Waiting == 1; });
  std::thread intent([&] {
    EXPECT_EQ(manager.AcquireTableLock(9, IS, c, 0, false), qblsGranted);
    journal.Add("IS");
  });
  SpinUntil([&] { return manager.TableLockState(9).Waiting == 2; });

  // Intent Shared fits beside Share, yet neither it nor a conditional one
  // may pass the Exclusive request ahead of them.
  EXPECT_EQ(manager.AcquireTableLock(9, IS, d, 0, true), qblsRejected);
  EXPECT_EQ(journal.Entries(), "");
  EXPECT_EQ(manager.TableLockState(9).Granted, 1);

  manager.ReleaseTableLock(9, a);
  exclusive.join();
  intent.join();
  EXPECT_EQ(journal.Entries(), "X-IS");
  EXPECT_TRUE(manager.TableLockGranted(9, c, IS));
  manager.ReleaseTableLockAll(9, c);
  EXPECT_EQ(manager.TableLockCount(), 0u);
}

TEST(LockThreads, ConditionalRecordRequestIsRejectedAtOnceAndLeavesNoTrace) {
  TqbSrTransaction t1, t2;
  TqbLockManager manager;
  TbtdFileInfo file;
  ASSERT_EQ(manager.AcquireRecordLock({7, 0}, &file, 1, &t1, 0, false, X), qblsGranted);

  std::atomic<TqbLockStatus> result{Pending};
  // No time limit: a request that waited would never come back.
  std::thread other([&] { result = manager.AcquireRecordLock({7, 0}, &file, 2, &t2, 0, true, X); });
  other.join();
  EXPECT_EQ(result.load(), qblsRejected);
  const auto state = RecordState(file, 7);
  EXPECT_EQ(state.Granted, 1);
  EXPECT_EQ(state.Waiting + state.Converting, 0);
  EXPECT_EQ(t2.TransContainer, nullptr);
  manager.ReleaseTransactionLocks(&t1, false);
}

TEST(LockThreads, RequestThatGivesUpLetsTheRequestsBehindItThrough) {
  TqbLockContainer container;
  TqbLockWaiter held, exclusive, intent;
  ASSERT_EQ(container.Request(S, false, 1, nullptr, held), qblisGranted);
  ASSERT_EQ(container.Request(X, false, 2, nullptr, exclusive), qblisWaiting);
  ASSERT_EQ(container.Request(IS, false, 3, nullptr, intent), qblisWaiting);

  std::atomic<TqbLockStatus> intentResult{Pending};
  // A long limit only so that a regression fails instead of hanging.
  std::thread intentThread([&] { intentResult = container.Wait(intent, 60000); });
  // The Exclusive request gives up; the Intent Shared one behind it fits
  // beside the Share lock and must not be left waiting for nothing.
  EXPECT_EQ(container.Wait(exclusive, 1), qblsTimedOut);
  const auto state = container.State();
  EXPECT_EQ(state.Granted, 2);
  EXPECT_EQ(state.Waiting, 0);
  EXPECT_FALSE(container.HasLock(2));
  intentThread.join();
  EXPECT_EQ(intentResult.load(), qblsGranted);
}

TEST(LockThreads, RecordLockTimeoutRaises187AndWithdrawsTheRequest) {
  TqbSrTransaction t1, t2;
  TqbLockManager manager;
  TqbTransInfo i1{&manager, &t1}, i2{&manager, &t2};
  TbtdFileInfo file;
  file.Name = "/data/T.QB2";
  QBAcquireRecordLock(&file, &i1, {7, 0}, false, 1, X);

  std::string message;
  QBSetRetryDeadline(300);
  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireRecordLock(&file, &i2, {7, 0}, false, 2, X); }, &message), qbeLockTimeout);
  QBSetRetryDeadline(0);
  EXPECT_EQ(message, "A lock request (type Exclusive, record 0:7 (high:low), file /data/T.QB2) timed out.");
  const auto state = RecordState(file, 7);
  EXPECT_EQ(state.Granted, 1);
  EXPECT_EQ(state.Waiting, 0);
  EXPECT_EQ(t2.TransContainer, nullptr);
  manager.ReleaseTransactionLocks(&t1, false);
  EXPECT_EQ(QBRecordLockHash(&file)->Count(), 0u);
}

TEST(LockThreads, ReleaseTransactionLocksReleasesEverythingAndWakesWaiters) {
  TqbSrTransaction t1, t2, t3;
  TqbLockManager manager;
  TbtdFileInfo f1, f2;
  TqbLockContainer content;
  const TqbLockOwner cursor1 = 11, cursor2 = 21;
  for (uint32_t ref : {1u, 2u})
    ASSERT_EQ(manager.AcquireRecordLock({ref, 0}, &f1, cursor1, &t1, 0, false, X), qblsGranted);
  ASSERT_EQ(manager.AcquireRecordLock({1, 0}, &f2, cursor1, &t1, 0, false, X), qblsGranted);
  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, X, 0, false, &t1), qblsGranted);

  std::atomic<TqbLockStatus> recordResult{Pending}, contentResult{Pending};
  std::thread recordWaiter(
      [&] { recordResult = manager.AcquireRecordLock({1, 0}, &f1, cursor2, &t2, 0, false, X); });
  std::thread contentWaiter(
      [&] { contentResult = manager.AcquireContentLock(&content, nullptr, S, 0, false, &t3); });
  SpinUntil([&] { return RecordState(f1, 1).Waiting == 1 && content.State().Waiting == 1; });

  manager.ReleaseTransactionLocks(&t1, false);
  recordWaiter.join();
  contentWaiter.join();
  EXPECT_EQ(recordResult.load(), qblsGranted);
  EXPECT_EQ(contentResult.load(), qblsGranted);
  EXPECT_EQ(t1.TransContainer, nullptr);
  EXPECT_FALSE(manager.RecordLockExists({2, 0}, &f1));
  EXPECT_FALSE(manager.RecordLockExists({1, 0}, &f2));
  EXPECT_EQ(manager.TransRecordLockCount(&t2), 1);
  EXPECT_EQ(content.OwnerLockType(QBLockOwnerOf(&t3)), S);

  manager.ReleaseTransactionLocks(&t2, false);
  manager.ReleaseTransactionLocks(&t3, false);
  EXPECT_EQ(QBRecordLockHash(&f1)->Count(), 0u);
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(manager.TransContainerCount(), 0);
}

// Many threads locking few records: an Exclusive record lock admits one
// owner at a time, and everything is given back at the end.
TEST(LockThreads, ExclusiveRecordLocksAdmitOneOwnerAtATime) {
  constexpr int Threads = 4, Rounds = 400, Records = 3;
  std::vector<TqbSrTransaction> transactions(Threads);
  TqbLockManager manager;
  TbtdFileInfo file;
  std::atomic<int> inside[Records] = {};
  std::atomic<int> overlaps{0};

  std::vector<std::thread> workers;
  for (int t = 0; t < Threads; ++t) {
    workers.emplace_back([&, t] {
      TqbSrTransaction* trans = &transactions[t];
      const TqbLockOwner owner = t + 1;
      for (int i = 0; i < Rounds; ++i) {
        const uint32_t ref = static_cast<uint32_t>((i * 7 + t) % Records);
        EXPECT_EQ(manager.AcquireTableLock(1, IS, owner, 0, false), qblsGranted);
        EXPECT_EQ(manager.AcquireRecordLock({ref, 0}, &file, owner, trans, 0, false, X), qblsGranted);
        if (inside[ref].fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside[ref].fetch_sub(1);
        if (i % 2 == 0)
          manager.ReleaseRecordLock({ref, 0}, &file, owner, trans);
        else
          manager.ReleaseTransactionLocks(trans, true);
        manager.ReleaseTableLock(1, owner);
      }
      manager.ReleaseTransactionLocks(trans, false);
    });
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(QBRecordLockHash(&file)->Count(), 0u);
  EXPECT_EQ(manager.TableLockCount(), 0u);
  EXPECT_EQ(manager.TransContainerCount(), 0);
}

// The manager refuses the conversion that would complete the deadlock
// itself, under the container's lock: the second Share holder asking for
// Exclusive while the first one waits for it gets qblsDeadlock at once and
// queues nothing.
TEST(LockThreads, ConversionThatWouldDeadlockIsRefusedInsideTheRequest) {
  TqbSrTransaction t1, t2;
  TqbLockManager manager;
  TqbLockContainer content;
  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, S, 0, false, &t1), qblsGranted);
  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, S, 0, false, &t2), qblsGranted);

  std::atomic<TqbLockStatus> first{Pending};
  std::thread waiter([&] { first = manager.AcquireContentLock(&content, nullptr, X, 0, false, &t1); });
  SpinUntil([&] { return content.State().Converting == 1; });

  // Without the check inside the request this would queue (and time out).
  EXPECT_EQ(manager.AcquireContentLock(&content, nullptr, X, 3000, false, &t2), qblsDeadlock);
  EXPECT_EQ(content.State().Converting, 1);
  EXPECT_EQ(first.load(), Pending);

  manager.ReleaseTransactionLocks(&t2, false);  // the victim rolls back
  waiter.join();
  EXPECT_EQ(first.load(), qblsGranted);
  EXPECT_EQ(content.OwnerLockType(QBLockOwnerOf(&t1)), X);
  manager.ReleaseTransactionLocks(&t1, false);
  EXPECT_TRUE(content.IsEmpty());
}

// Two Share holders ask for Exclusive at the same moment, round after
// round: exactly one is the deadlock victim (186) and, once it has rolled
// back, the other gets its lock. Neither may queue beside the other and
// time out. Both threads are released together from a latch.
TEST(LockThreads, SimultaneousConversionsMakeExactlyOneVictim) {
  constexpr int Rounds = 1000;
  int badRounds = 0;
  for (int round = 0; round < Rounds; ++round) {
    TqbSrTransaction t[2];
    TqbLockManager manager;
    TqbLockContainer content;
    TqbTransInfo info[2] = {{&manager, &t[0]}, {&manager, &t[1]}};
    for (TqbTransInfo& i : info) QBAcquireContentLock(&i, &content, nullptr, "Orders", "/data/Orders.QB2", S, false);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    int32_t codes[2] = {0, 0};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
      threads.emplace_back([&, k] {
        QBSetRetryDeadline(2000);  // a failure is a time-out, not a hang
        ++ready;
        SpinUntil([&] { return go.load(); });
        codes[k] = ErrorCodeOf(
            [&] { QBAcquireContentLock(&info[k], &content, nullptr, "Orders", "/data/Orders.QB2", X, false); });
        if (codes[k] != -1) manager.ReleaseTransactionLocks(&t[k], false);  // roll back
      });
    }
    SpinUntil([&] { return ready.load() == 2; });
    go = true;
    for (std::thread& th : threads) th.join();
    const bool oneVictim = (codes[0] == qbeLockDeadlock && codes[1] == -1) ||
                           (codes[1] == qbeLockDeadlock && codes[0] == -1);
    if (!oneVictim) {
      ++badRounds;
      ADD_FAILURE() << "round " << round << ": codes " << codes[0] << " and " << codes[1];
    }
    for (TqbSrTransaction& each : t) manager.ReleaseTransactionLocks(&each, false);
    if (badRounds > 3) break;
  }
  EXPECT_EQ(badRounds, 0);
}
