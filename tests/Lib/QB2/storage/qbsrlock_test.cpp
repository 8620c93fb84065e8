// The lock manager on one thread: the matrices, the deadline, the record
// lock wrapper's rules and messages, the transaction books and the pool.
// Behaviour that needs a second thread is in qbsrlock_threads_test.cpp.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/qbconst.h"
#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock.h"
#include "storage/qbtbbase_fileinfo.h"
#include "engine_error.h"

namespace {

// Short aliases so the tables below read as grids. CompatibleRows and ConversionRows are indexed
// directly by these values, so their rows and columns must follow the order of AllTypes.
constexpr TqbSrLockType None = qbsltNone, IS = qbsltIntentS, IX = qbsltIntentX, S = qbsltShare,
                        SIX = qbsltSIX, U = qbsltUpdate, X = qbsltExclusive;
// Each of the seven types, in table order; the matrix tests loop over it twice, so all 49
// requested/granted or held/asked pairs are checked.
constexpr TqbSrLockType AllTypes[] = {None, IS, IX, S, SIX, U, X};

// [requested][granted], as the lock manager's users rely on it.
constexpr const char* CompatibleRows[] = {
    "1111111",  // None
    "1111100",  // IS
    "1110000",  // IX
    "1101000",  // S
    "1100000",  // SIX
    "1001000",  // U
    "1000000",  // X
};

// [held][asked]
constexpr TqbSrLockType ConversionRows[7][7] = {
    {None, IS, IX, S, SIX, U, X},  {IS, IS, IX, S, SIX, U, X},       {IX, IX, IX, SIX, SIX, X, X},
    {S, S, SIX, S, SIX, U, X},     {SIX, SIX, SIX, SIX, SIX, SIX, X}, {U, U, X, U, SIX, U, X},
    {X, X, X, X, X, X, X},
};

using engine_test::ErrorCodeOf;

// A clock the test moves by hand.
uint64_t FakeNow = 0;
// Tick source that returns whatever the test last stored in FakeNow, so deadlines can be moved
// past without real time going by.
uint64_t FakeTickCount() { return FakeNow; }

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // A nonzero start keeps an absolute deadline (now plus milliseconds) apart from the
    // milliseconds passed in: 10 ms becomes 1010.
    FakeNow = 1000;
    // Every tick the lock code reads now comes from FakeNow until TearDown restores the
    // primitives.
    QBTickCountPrim = FakeTickCount;
  }
  void TearDown() override {
    // The deadline is per thread, so it is cleared first; otherwise it would stay in force for the
    // next test run on this thread.
    QBSetRetryDeadline(0);
    QBRestoreFilePrims();
  }
};

// Requests with no transaction and a throwaway waiter. Conditional by default, so an incompatible
// request comes back as qblisRejected instead of queuing.
TqbLockItemStatus Ask(TqbLockContainer& c, TqbLockOwner owner, TqbSrLockType type, bool conditional = true) {
  TqbLockWaiter waiter;
  return c.Request(type, conditional, owner, nullptr, waiter);
}

}  // namespace

TEST(LockTypes, DisplayNamesIgnoreTheTopBitAndAreEmptyBeyondExclusive) {
  // 0x86 has the top bit set: 0x86 & 0x7F is 6, which reads as Exclusive. Both 7 and 0x7F lie
  // beyond Exclusive and give an empty name.
  const struct {
    uint8_t type;
    const char* name;
  } cases[] = {
      {0, "None"},      {1, "Intent Shared"}, {2, "Intent Exclusive"}, {3, "Share"},
      {4, "Shared Intent Exclusive"}, {5, "Update"}, {6, "Exclusive"}, {0x86, "Exclusive"},
      {7, ""},          {0x7F, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QBMapLockTypeToName(c.type), c.name) << int(c.type);
}

TEST(LockTypes, CompatibilityMatrixIsAsDocumentedAndNotSymmetric) {
  // Checks every pair against the table. The two extra checks below pin the asymmetry: Update may
  // join a granted Share (row U, column S is '1'), but Share may not join a granted Update (row S,
  // column U is '0').
  for (TqbSrLockType r : AllTypes)
    for (TqbSrLockType g : AllTypes)
      EXPECT_EQ(QBLockCompatible(r, g), CompatibleRows[r][g] == '1')
          << "requested " << int(r) << " granted " << int(g);
  EXPECT_TRUE(QBLockCompatible(U, S));
  EXPECT_FALSE(QBLockCompatible(S, U));
}

TEST(LockTypes, ConversionMatrixIsAsDocumentedAndSymmetric) {
  // Example: held IX asked S gives SIX, and so does held S asked IX; the second check demands this
  // symmetry for every pair.
  for (TqbSrLockType h : AllTypes)
    for (TqbSrLockType a : AllTypes) {
      EXPECT_EQ(QBLockConversion(h, a), ConversionRows[h][a]) << "held " << int(h) << " asked " << int(a);
      EXPECT_EQ(QBLockConversion(h, a), QBLockConversion(a, h));
    }
}

// The container grants a second owner's request exactly when the matrix
// allows it beside the first owner's lock.
TEST(LockContainer, SecondOwnerIsGrantedAsTheMatrixAllows) {
  // A fresh container for each pair. With S granted, IS is granted because row IS, column S is
  // '1', leaving Granted at 2. IX is rejected because row IX, column S is '0', leaving Granted at
  // 1.
  for (TqbSrLockType g : AllTypes)
    for (TqbSrLockType r : AllTypes) {
      TqbLockContainer c;
      ASSERT_EQ(Ask(c, 1, g), qblisGranted);
      const bool expected = CompatibleRows[r][g] == '1';
      EXPECT_EQ(Ask(c, 2, r), expected ? qblisGranted : qblisRejected) << "held " << int(g) << " asked " << int(r);
      const auto state = c.State();
      EXPECT_EQ(state.Granted, expected ? 2 : 1);
      // Ask is conditional, so a refused request never stays queued.
      EXPECT_EQ(state.Waiting + state.Converting, 0);
    }
}

TEST(LockContainer, SoleHolderConvertsAtOnceAndCountsEveryGrant) {
  TqbLockContainer c;
  ASSERT_EQ(Ask(c, 1, IX), qblisGranted);
  // ConversionRows[IX][S] is SIX, so the sole holder is upgraded in place.
  ASSERT_EQ(Ask(c, 1, S), qblisGranted);  // IX + S = SIX
  EXPECT_EQ(c.OwnerLockType(1), SIX);
  // SIX combined with S is still SIX, so only the reference count grows. Granted counts owners,
  // not grants, and stays 1.
  ASSERT_EQ(Ask(c, 1, S), qblisGranted);  // not stronger: counted only
  EXPECT_EQ(c.OwnerLockType(1), SIX);
  EXPECT_EQ(c.State().Granted, 1);

  // Three grants, three releases.
  EXPECT_FALSE(c.Release(1, false));
  EXPECT_FALSE(c.Release(1, false));
  EXPECT_EQ(c.OwnerLockType(1), SIX);
  bool empty = false;
  EXPECT_TRUE(c.Release(1, false, &empty));
  EXPECT_TRUE(empty);
  EXPECT_FALSE(c.HasLock(1));
  // Releasing what is not held does nothing.
  EXPECT_FALSE(c.Release(1, true));
}

TEST(LockContainer, ConversionBesideOtherHoldersFollowsStrongestGranted) {
  TqbLockContainer c;
  // Two IS holders. S then fits beside the other IS (row S, column IS is '1'), and LockType
  // reports the strongest granted type.
  ASSERT_EQ(Ask(c, 1, IS), qblisGranted);
  ASSERT_EQ(Ask(c, 2, IS), qblisGranted);
  EXPECT_EQ(Ask(c, 1, S), qblisGranted);  // S fits beside IS
  EXPECT_EQ(c.LockType(), S);
  EXPECT_EQ(Ask(c, 2, X), qblisRejected);  // X fits beside nothing
  EXPECT_EQ(c.OwnerLockType(2), IS);        // the rejected conversion left the grant alone
  // Owner 1 holds two grants (IS, then S), yet this single call with true drops it entirely.
  EXPECT_TRUE(c.Release(1, true));
  EXPECT_EQ(Ask(c, 2, X), qblisGranted);    // sole holder now
  EXPECT_EQ(c.LockType(), X);
}

TEST(LockContainer, DeadlockIsAWaitingExclusiveOfATransactionThatHoldsAGrant) {
  TqbSrTransaction t1, t2, t3;
  TqbLockContainer c;
  TqbLockWaiter w1, w2, w3, w4;
  // Unconditional requests queue when incompatible. The status tells a new owner (qblisWaiting)
  // from a holder upgrading (qblisWaitingConversion).
  ASSERT_EQ(c.Request(S, false, QBLockOwnerOf(&t1), &t1, w1), qblisGranted);
  ASSERT_EQ(c.Request(S, false, QBLockOwnerOf(&t2), &t2, w2), qblisGranted);
  EXPECT_FALSE(c.IsDeadlocked());
  // A third transaction waiting for Exclusive holds nothing here.
  ASSERT_EQ(c.Request(X, false, QBLockOwnerOf(&t3), &t3, w3), qblisWaiting);
  EXPECT_FALSE(c.IsDeadlocked());
  // A holder waiting to convert to Exclusive does.
  ASSERT_EQ(c.Request(X, false, QBLockOwnerOf(&t2), &t2, w4), qblisWaitingConversion);
  EXPECT_TRUE(c.IsDeadlocked());
  // Withdraw both (a wait that times out at once).
  EXPECT_EQ(c.Wait(w3, 1), qblsTimedOut);
  EXPECT_EQ(c.Wait(w4, 1), qblsTimedOut);
  EXPECT_FALSE(c.IsDeadlocked());
  EXPECT_EQ(c.State().Granted, 2);
}

TEST_F(FakeClock, DeadlineCountsDownOnTheMonotonicClock) {
  // -1 means no deadline is set, and then 0 ms remain.
  EXPECT_EQ(QBGetRetryDeadline(), -1);
  EXPECT_EQ(QBGetRemainingTime(), 0u);
  QBSetRetryDeadline(10);
  EXPECT_EQ(QBGetRetryDeadline(), 1010);
  const struct {
    uint64_t now;
    uint32_t remaining;
  } cases[] = {{1000, 10}, {1008, 2}, {1009, 1}, {1010, 1}, {5000, 1}};
  for (const auto& c : cases) {
    FakeNow = c.now;
    EXPECT_EQ(QBGetRemainingTime(), c.remaining) << c.now;
  }
  QBSetRetryDeadline(0);
  EXPECT_EQ(QBGetRetryDeadline(), -1);
  EXPECT_EQ(QBGetRemainingTime(), 0u);
}

TEST_F(FakeClock, DeadlineBelongsToItsThread) {
  QBSetRetryDeadline(50);
  int64_t seen = 0;
  // Another thread sees no deadline, showing the setting is per thread.
  std::thread([&] { seen = QBGetRetryDeadline(); }).join();
  EXPECT_EQ(seen, -1);
  EXPECT_EQ(QBGetRetryDeadline(), 1050);
}

TEST_F(FakeClock, LockRequestsNeedFiveMillisecondsLeft) {
  EXPECT_EQ(QBLockRequestTimeout(), 0u);  // no deadline: no limit
  const struct {
    int32_t timeout;
    int32_t code;
  } cases[] = {{5, -1}, {60, -1}, {4, qbeOperationTimeout}, {1, qbeOperationTimeout}};
  for (const auto& c : cases) {
    QBSetRetryDeadline(c.timeout);
    EXPECT_EQ(ErrorCodeOf([] { QBLockRequestTimeout(); }), c.code) << c.timeout;
  }
  QBSetRetryDeadline(10);
  // The deadline of 1010 is long past at 2000, which also raises.
  FakeNow = 2000;  // passed
  EXPECT_EQ(ErrorCodeOf([] { QBLockRequestTimeout(); }), qbeOperationTimeout);
}

TEST_F(FakeClock, ThreeMillisecondsLeftRaises190BeforeAnyLockIsTouched) {
  // The transaction is declared before the manager so it is destroyed after it, because the
  // manager's destructor still reaches into listed transactions' books.
  TqbSrTransaction trans;  // outlives the manager, as transactions must
  TqbLockManager manager;
  TqbTransInfo info{&manager, &trans};
  TbtdFileInfo file;
  file.Name = "/data/T.QB2";
  TqbLockContainer content;
  // 3 ms is under the 5 ms minimum, so each wrapper below raises before anything is allocated. The
  // four checks after them confirm there is no record hash, no table lock, no content grant and no
  // transaction books.
  QBSetRetryDeadline(3);

  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireRecordLock(&file, &info, TqbInt64{4096, 0}, false, 1, X); }),
            qbeOperationTimeout);
  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireTableLock(&manager, 7, "T", file.Name, S, 1, false); }), qbeOperationTimeout);
  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireContentLock(&info, &content, nullptr, "T", file.Name, X, false); }),
            qbeOperationTimeout);

  EXPECT_EQ(file.RecordLocks, nullptr);
  EXPECT_EQ(manager.TableLockCount(), 0u);
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(trans.TransContainer, nullptr);
}

TEST_F(FakeClock, RecordLockWrapperTakesOnlyExclusiveLocksAndNoneForTheExclusiveOwner) {
  TqbSrTransaction trans;
  TqbLockManager manager;
  TqbTransInfo info{&manager, &trans};
  TbtdFileInfo file;
  const TqbInt64 ref{4096, 0};

  // With the deadline long gone: other types return before even checking it.
  QBSetRetryDeadline(1);
  // The deadline (1001) is long past, yet each non-Exclusive type returns -1 and creates no record
  // hash. The wrapper leaves before it checks the time.
  FakeNow = 9999;
  for (TqbSrLockType type : {None, IS, IX, S, SIX, U}) {
    EXPECT_EQ(ErrorCodeOf([&] { QBAcquireRecordLock(&file, &info, ref, false, 1, type); }), -1) << int(type);
  }
  EXPECT_EQ(file.RecordLocks, nullptr);

  QBSetRetryDeadline(0);
  // Owner 5 holds the file exclusively, so its Exclusive request takes no record lock at all.
  file.ExclusiveOwner = 5;
  QBAcquireRecordLock(&file, &info, ref, false, 5, X);
  EXPECT_FALSE(manager.RecordLockExists(ref, &file));

  // A different owner does get a lock, and it is entered in the transaction's books.
  QBAcquireRecordLock(&file, &info, ref, false, 6, X);
  EXPECT_TRUE(manager.RecordLockExists(ref, &file));
  EXPECT_EQ(manager.TransRecordLockCount(&trans), 1);
  QBRelRecordLock(&file, &info, ref, 5);  // the exclusive owner releases nothing
  EXPECT_TRUE(manager.RecordLockExists(ref, &file));
  QBRelRecordLock(&file, &info, ref, 6);
  EXPECT_FALSE(manager.RecordLockExists(ref, &file));
  EXPECT_EQ(manager.TransRecordLockCount(&trans), 0);
  // The hash still exists after release but holds no containers.
  EXPECT_EQ(QBRecordLockHash(&file)->Count(), 0u);  // the empty container went back
}

TEST(RecordLockWrapper, RejectionNamesTypeRecordAndFile) {
  TqbSrTransaction t1, t2;
  TqbLockManager manager;
  TqbTransInfo i1{&manager, &t1}, i2{&manager, &t2};
  TbtdFileInfo file;
  file.Name = "/data/T.QB2";
  // The first field prints as the low word: 0x80000010 is 2147483664, and 1 is the high word.
  const TqbInt64 ref{0x80000010u, 1};
  QBAcquireRecordLock(&file, &i1, ref, false, 1, X);
  std::string message;
  // A conditional Exclusive request beside t1's Exclusive lock is rejected, and nothing is added
  // to t2's books.
  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireRecordLock(&file, &i2, ref, true, 2, X); }, &message), qbeLockRejected);
  EXPECT_EQ(message,
            "A lock request (type Exclusive, record 1:2147483664 (high:low), file /data/T.QB2) was rejected.");
  EXPECT_EQ(manager.TransRecordLockCount(&t2), 0);
  manager.ReleaseTransactionLocks(&t1, false);
}

TEST(TableLockMessages, RejectedTableLockNamesTheTable) {
  TqbLockManager manager;
  // Owner 1 holds Exclusive on table 7, so owner 2's conditional Share request below is refused.
  ASSERT_EQ(manager.AcquireTableLock(7, X, 1, 0, false), qblsGranted);
  std::string message;
  EXPECT_EQ(ErrorCodeOf([&] { QBAcquireTableLock(&manager, 7, "Orders", "/data/Orders.QB2", S, 2, true); },
                        &message),
            qbeLockRejected);
  // Every placeholder of the message is filled: no literal "file %s".
  EXPECT_EQ(message, "A lock request (type Share, table Orders, file /data/Orders.QB2) was rejected.");
  manager.ReleaseTableLockAll(7, 1);
}

TEST(TableLocks, ReferencesTypeAndContainerLifetime) {
  TqbLockManager manager;
  // The pool is shared by every manager, so its spare count is snapshotted to check that the
  // table's container is returned to it.
  const size_t spares = QBLockContainerPool().SpareCount();
  ASSERT_EQ(manager.AcquireTableLock(7, S, 1, 0, false), qblsGranted);
  ASSERT_EQ(manager.AcquireTableLock(7, S, 1, 0, false), qblsGranted);
  ASSERT_EQ(manager.AcquireTableLock(7, IS, 2, 0, false), qblsGranted);
  EXPECT_EQ(manager.TableLockType(7), S);
  EXPECT_TRUE(manager.TableLockGranted(7, 1, S));
  // TableLockGranted needs the exact type: owner 1 holds S, so asking about IS is false. Owner 3
  // holds nothing, so even None is false.
  EXPECT_FALSE(manager.TableLockGranted(7, 1, IS));  // exactly the type
  EXPECT_FALSE(manager.TableLockGranted(7, 3, None));
  EXPECT_EQ(manager.TableLockType(8), None);

  // Owner 1 has two references; the first release keeps S, and the second drops it, leaving IS
  // from owner 2 as the table's type.
  manager.ReleaseTableLock(7, 1);
  EXPECT_TRUE(manager.TableLockGranted(7, 1, S));
  manager.ReleaseTableLock(7, 1);
  EXPECT_FALSE(manager.TableLockGranted(7, 1, S));
  EXPECT_EQ(manager.TableLockType(7), IS);
  manager.ReleaseTableLockAll(7, 2);
  EXPECT_EQ(manager.TableLockCount(), 0u);
  EXPECT_EQ(QBLockContainerPool().SpareCount(), spares);
}

TEST(TransactionBooks, RecordsOnlyKeepsContentLocksAndTheFullReleaseFreesTheBooks) {
  TqbSrTransaction trans;
  TqbLockManager manager;
  TbtdFileInfo f1, f2;
  TqbLockContainer content;
  const TqbLockOwner cursor = 42;
  for (uint32_t ref : {100u, 200u})
    ASSERT_EQ(manager.AcquireRecordLock({ref, 0}, &f1, cursor, &trans, 0, false, X), qblsGranted);
  ASSERT_EQ(manager.AcquireRecordLock({100, 0}, &f2, cursor, &trans, 0, false, X), qblsGranted);
  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, S, 0, false, &trans), qblsGranted);
  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, X, 0, false, &trans), qblsGranted);
  ASSERT_NE(trans.TransContainer, nullptr);
  EXPECT_EQ(manager.TransRecordLockCount(&trans), 3);
  ASSERT_EQ(manager.TransContentLocks(&trans).size(), 1u);
  EXPECT_EQ(manager.TransContentLocks(&trans)[0].LockType, X);  // the books follow the conversion

  // With true only the record locks go; the content lock and the books (one transaction container)
  // remain.
  manager.ReleaseTransactionLocks(&trans, true);
  EXPECT_FALSE(manager.RecordLockExists({100, 0}, &f1));
  EXPECT_FALSE(manager.RecordLockExists({200, 0}, &f1));
  EXPECT_FALSE(manager.RecordLockExists({100, 0}, &f2));
  EXPECT_EQ(manager.TransRecordLockCount(&trans), 0);
  EXPECT_EQ(content.OwnerLockType(QBLockOwnerOf(&trans)), X);
  EXPECT_EQ(manager.TransContainerCount(), 1);

  // With false everything is released, the books are freed and TransContainer is cleared.
  manager.ReleaseTransactionLocks(&trans, false);
  EXPECT_TRUE(content.IsEmpty());
  EXPECT_EQ(trans.TransContainer, nullptr);
  EXPECT_EQ(manager.TransContainerCount(), 0);
}

TEST(TransactionBooks, ReleasesForgetOnlyWhenTheLastReferenceGoes) {
  TqbSrTransaction trans;
  TqbLockManager manager;
  TbtdFileInfo file;
  TqbLockContainer content;
  ASSERT_EQ(manager.AcquireRecordLock({1, 0}, &file, 9, &trans, 0, false, X), qblsGranted);
  // Two references to one record lock. The book entry survives the first release and disappears
  // with the second.
  ASSERT_EQ(manager.AcquireRecordLock({1, 0}, &file, 9, &trans, 0, false, X), qblsGranted);
  manager.ReleaseRecordLock({1, 0}, &file, 9, &trans);
  EXPECT_EQ(manager.TransRecordLockCount(&trans), 1);
  manager.ReleaseRecordLock({1, 0}, &file, 9, &trans);
  EXPECT_EQ(manager.TransRecordLockCount(&trans), 0);

  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, S, 0, false, &trans), qblsGranted);
  ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, S, 0, false, &trans), qblsGranted);
  manager.ReleaseContentLock(&content, &trans);
  EXPECT_EQ(manager.TransContentLocks(&trans).size(), 1u);
  // Drops every reference the transaction's owner holds on this content, together with its book
  // entry.
  manager.ReleaseContentLockAll(&content, QBLockOwnerOf(&trans));
  EXPECT_TRUE(manager.TransContentLocks(&trans).empty());
  EXPECT_TRUE(content.IsEmpty());
  manager.ReleaseTransactionLocks(&trans, false);
}

TEST(TransactionBooks, ManagerEndingFreesBooksOfTransactionsStillListed) {
  TqbSrTransaction trans;
  TqbLockContainer content;
  {
    // The manager ends while the transaction is still listed; its destructor must clear
    // trans.TransContainer, which outlives it.
    TqbLockManager manager;
    ASSERT_EQ(manager.AcquireContentLock(&content, nullptr, S, 0, false, &trans), qblsGranted);
    ASSERT_NE(trans.TransContainer, nullptr);
  }
  EXPECT_EQ(trans.TransContainer, nullptr);
}

TEST(ContentReadLocks, CountReferencesWithoutBooks) {
  TqbLockManager manager;
  TqbLockContainer content;
  // Read locks for owner 5 carry no transaction. Two references need two releases, and
  // TransContainerCount staying 0 shows no books are made.
  ASSERT_EQ(manager.AcquireContentReadLock(&content, 5, IS, 0), qblsGranted);
  ASSERT_EQ(manager.AcquireContentReadLock(&content, 5, IS, 0), qblsGranted);
  EXPECT_TRUE(manager.HasContentLock(&content, 5));
  manager.ReleaseContentReadLock(&content, 5);
  EXPECT_TRUE(manager.HasContentLock(&content, 5));
  manager.ReleaseContentReadLockAll(&content, 5);
  EXPECT_FALSE(manager.HasContentLock(&content, 5));
  EXPECT_EQ(manager.TransContainerCount(), 0);
}

TEST(ContainerPool, RecyclesEmptiedContainersAndFlushesBeyondTheRetainCount) {
  // Two spares made up front, retain count 1. The third Get finds the pool empty and makes a new
  // container.
  TqbLockContainerPool pool(2, 1);
  EXPECT_EQ(pool.SpareCount(), 2u);
  TqbLockContainer* a = pool.Get();
  TqbLockContainer* b = pool.Get();
  TqbLockContainer* c = pool.Get();  // made: the pool ran dry
  EXPECT_EQ(pool.SpareCount(), 0u);
  ASSERT_EQ(Ask(*a, 1, X), qblisGranted);
  pool.Put(a);
  // The last container returned is handed out first, already emptied, so a new owner can take
  // Exclusive on it.
  EXPECT_EQ(pool.Get(), a);  // most recently returned first, and emptied
  EXPECT_TRUE(a->IsEmpty());
  EXPECT_EQ(Ask(*a, 2, X), qblisGranted);
  for (TqbLockContainer* each : {a, b, c}) pool.Put(each);
  // Put keeps no more than the retain count; the constructor and Flush differ: large starts with
  // five spares and Flush trims it to two.
  EXPECT_EQ(pool.SpareCount(), 1u);  // the others were freed on the way back
  pool.Flush();
  EXPECT_EQ(pool.SpareCount(), 1u);
  TqbLockContainerPool large(5, 2);  // made with more than it keeps
  EXPECT_EQ(large.SpareCount(), 5u);
  large.Flush();
  EXPECT_EQ(large.SpareCount(), 2u);
}

// Memory follows the locks held: a record lock's container starts with
// room for a grant or two (not 64 slots), the pool keeps no more spares than
// its retain count however many locks were released, the record lock hash
// gives its buckets back as it empties, and the garbage collection's lock
// part leaves only the retained spares.
TEST(LockMemory, ContainersStartSmall) {
  TqbLockContainer container;
  ASSERT_EQ(Ask(container, 1, X), qblisGranted);
  // One grant fits in a small initial slot array. The 98 rejected conditional requests must not
  // leave slots behind.
  EXPECT_LE(container.SlotCapacity(), 4);
  for (TqbLockOwner owner = 2; owner < 100; ++owner) ASSERT_EQ(Ask(container, owner, IS), qblisRejected);
  TqbLockContainer shared;
  // 99 Share owners are all granted, so the container grows well beyond its starting capacity.
  for (TqbLockOwner owner = 1; owner < 100; ++owner) ASSERT_EQ(Ask(shared, owner, S), qblisGranted);
  EXPECT_EQ(shared.GrantedCount(), 99);
}

TEST(LockMemory, PoolKeepsNoMoreThanItsRetainCount) {
  // The pool starts empty and makes all ten containers, but keeps only two when they come back.
  TqbLockContainerPool pool(0, 2);
  std::vector<TqbLockContainer*> taken;
  for (int i = 0; i < 10; ++i) taken.push_back(pool.Get());
  for (TqbLockContainer* each : taken) pool.Put(each);
  EXPECT_EQ(pool.SpareCount(), 2u);
}

TEST(LockMemory, ReleasedRecordLocksLeaveNothingBehindAfterCollection) {
  constexpr uint32_t Locks = 20000;
  TqbSrTransaction trans;
  TqbLockManager manager;
  TbtdFileInfo file;
  for (uint32_t i = 0; i < Locks; ++i)
    ASSERT_EQ(manager.AcquireRecordLock({4096 + 64 * i, 0}, &file, 1, &trans, 0, false, X), qblsGranted);
  EXPECT_EQ(manager.TransRecordLockCount(&trans), static_cast<int32_t>(Locks));
  manager.ReleaseTransactionLocks(&trans, false);
  TqbLockHash* hash = QBRecordLockHash(&file);
  ASSERT_NE(hash, nullptr);
  EXPECT_EQ(hash->Count(), 0u);
  // After the full release the hash should have shrunk, holding at most 64 buckets, and the shared
  // pool holds at most RetainCount spares both before and after collection.
  EXPECT_LE(hash->BucketCount(), 64u);
  EXPECT_LE(QBLockContainerPool().SpareCount(), TqbLockContainerPool::RetainCount);
  QBCollectLockGarbage();
  EXPECT_LE(QBLockContainerPool().SpareCount(), TqbLockContainerPool::RetainCount);
}

