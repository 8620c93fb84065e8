#pragma once
// TqbLockManager: grants, queues, converts and releases the locks of one
// folder's tables, table contents and records, and keeps per transaction
// what it holds so that it can all be released when the transaction ends.
//
// Lock order: a resource hash (table locks, or a file's record locks), then
// a container, then the transaction books; a thread never waits for a lock
// while it holds one of these.
//
// Timeouts are milliseconds, 0 for no limit; callers derive them from the
// thread's deadline (QBLockRequestTimeout).
#include <cstdint>
#include <vector>

#include "base/qbllbase_threadlist.h"
#include "storage/qbsrlock_container.h"
#include "storage/qbsrlock_hash.h"
#include "storage/qbsrlock_trans.h"
#include "storage/qbsrlock_types.h"
#include "storage/qbtbbase_int64.h"

class TqbSrBaseTable;
class TqbSrTransaction;
struct TbtdFileInfo;

class TqbLockManager {
 public:
  TqbLockManager() = default;
  // Frees the books of transactions still listed (clearing their
  // TransContainer fields, so those transactions must still exist) and
  // gives the table containers back.
  ~TqbLockManager();
  TqbLockManager(const TqbLockManager&) = delete;
  TqbLockManager& operator=(const TqbLockManager&) = delete;

  // ---- Table locks (one container per table ID, dropped when empty) ----
  TqbLockStatus AcquireTableLock(uint64_t tableID, TqbSrLockType lockType, TqbLockOwner owner,
                                 uint32_t timeout, bool conditional);
  void ReleaseTableLock(uint64_t tableID, TqbLockOwner owner);
  void ReleaseTableLockAll(uint64_t tableID, TqbLockOwner owner);
  TqbSrLockType TableLockType(uint64_t tableID);
  // True when the owner's grant has exactly this type.
  bool TableLockGranted(uint64_t tableID, TqbLockOwner owner, TqbSrLockType lockType);

  // ---- Content locks (containers owned by the table) ----
  // The owner is the transaction; a grant is noted in its books. A Share
  // holder asking for Exclusive beside other holders gets qblsDeadlock,
  // without queueing, when that would complete the conversion deadlock.
  TqbLockStatus AcquireContentLock(TqbLockContainer* container, TqbSrBaseTable* table,
                                   TqbSrLockType lockType, uint32_t timeout, bool conditional,
                                   TqbSrTransaction* trans);
  // One reference; the books forget the container when none remains.
  void ReleaseContentLock(TqbLockContainer* container, TqbSrTransaction* trans);
  void ReleaseContentLockAll(TqbLockContainer* container, TqbLockOwner owner);
  // Without transaction books: read-content locks of cursors.
  TqbLockStatus AcquireContentReadLock(TqbLockContainer* container, TqbLockOwner owner,
                                       TqbSrLockType lockType, uint32_t timeout);
  void ReleaseContentReadLock(TqbLockContainer* container, TqbLockOwner owner);
  void ReleaseContentReadLockAll(TqbLockContainer* container, TqbLockOwner owner);
  bool HasContentLock(TqbLockContainer* container, TqbLockOwner owner);

  // ---- Record locks (the file's RecordLocks hash, made on first use) ----
  // A grant with a transaction is noted in its books.
  TqbLockStatus AcquireRecordLock(TqbInt64 refNr, TbtdFileInfo* fileInfo, TqbLockOwner owner,
                                  TqbSrTransaction* trans, uint32_t timeout, bool conditional,
                                  TqbSrLockType lockType);
  // One reference; when none remains the books forget it and an empty
  // container is dropped.
  void ReleaseRecordLock(TqbInt64 refNr, TbtdFileInfo* fileInfo, TqbLockOwner owner,
                         TqbSrTransaction* trans);
  // Some lock is granted on the record.
  bool RecordLockExists(TqbInt64 refNr, TbtdFileInfo* fileInfo);

  // ---- Transactions ----
  // Releases completely every record lock noted for the transaction, and
  // unless recordsOnly every content lock too; then its books are freed.
  void ReleaseTransactionLocks(TqbSrTransaction* trans, bool recordsOnly);
  // The content locks the transaction holds (for finding the tables it
  // writes to).
  std::vector<TqbContentLockEntry> TransContentLocks(TqbSrTransaction* trans);
  int32_t TransRecordLockCount(TqbSrTransaction* trans);
  int32_t TransContainerCount();

  // The conversion deadlock check (see TqbLockContainer::IsDeadlocked).
  bool IsDeadlocked(TqbLockContainer* container);

  // Number of tables with a lock container, and the state of one table's
  // container (all zero when it has none), for diagnostics.
  size_t TableLockCount();
  TqbLockContainer::TState TableLockState(uint64_t tableID);

 private:
  // The transaction's books, made when `create` is set; nullptr otherwise
  // when it has none.
  TqbTransContainer* TransContainerOf(TqbSrTransaction* trans, bool create);
  void FreeTransContainer(TqbSrTransaction* trans);

  TqbLockHash tableLocks_;
  TqbThreadList transContainers_;  // of TqbTransContainer, keyed by transaction
};

// The record lock hash of a file, nullptr when no record has been locked in
// it yet.
TqbLockHash* QBRecordLockHash(TbtdFileInfo* fileInfo);
