/*
 * Serves the three kinds of lock. Table and record locks go through a TqbLockHash, via AcquireIn
 * and ReleaseIn, with a key per table ID or record reference. Content locks work directly on a
 * container the caller supplies. When a transaction is given, its grants are recorded in its
 * TqbTransContainer books, created on demand by TransContainerOf, so ReleaseTransactionLocks can
 * release them all at the end. Each file's record hash is created lazily, on the first record
 * lock, under one process-wide mutex.
 */
#include "storage/qbsrlock_manager.h"

#include <memory>
#include <mutex>

#include "storage/qbfile.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock_container.h"
#include "storage/qbtbbase_fileinfo.h"

namespace {

constexpr const char* Unit = "qbsrlock";

// Guards the lazy creation of a file's record lock hash; the pointer in the
// descriptor is read and written only under it.
std::mutex& RecordHashCreation() {
  // The mutex is heap-allocated and never destroyed, so callers during static destruction still
  // find it.
  static std::mutex* const lock = new std::mutex();
  return *lock;
}

// Without create, returns nullptr for a file that has never had a record lock. The mutex covers
// only the pointer; work on the hash itself happens after it is released, under the hash's portal.
TqbLockHash* RecordLockHash(TbtdFileInfo* fileInfo, bool create) {
  QBAssert(fileInfo != nullptr, Unit, "record lock without a file");
  std::lock_guard hold(RecordHashCreation());
  if (!fileInfo->RecordLocks && create) fileInfo->RecordLocks = std::make_shared<TqbLockHash>();
  return static_cast<TqbLockHash*>(fileInfo->RecordLocks.get());
}

// Drops the key when its container has been left empty.
void DropIfEmpty(TqbLockHash& hash, uint64_t key) {
  // This helper takes the write side itself, for callers that hold no side of the hash.
  TqbWriteGuard hold(hash);
  hash.DropIfEmpty(key);
}

// How a hash is used. Table containers live as long as their tables are
// open, so requests find them under the read side and holders of different
// tables (or of shared locks on one) do not queue on the hash. Record
// containers mostly come and go with each lock, so requests go straight
// for the write side rather than pay for both.
enum class TqbHashUse { FindFirst, WriteAlways };
constexpr TqbHashUse TableUse = TqbHashUse::FindFirst;
constexpr TqbHashUse RecordUse = TqbHashUse::WriteAlways;

// Requests on the key's container, made when the key is new.
TqbLockStatus AcquireIn(TqbLockHash& hash, TqbHashUse use, uint64_t key, TqbSrLockType lockType,
                        TqbLockOwner owner, TqbSrTransaction* trans, uint32_t timeout, bool conditional) {
  TqbLockWaiter waiter;
  TqbLockContainer* container = nullptr;
  TqbLockItemStatus status = qblisRejected;
  if (use == TqbHashUse::FindFirst) {
    TqbReadGuard hold(hash);
    container = hash.Find(key);
    if (container != nullptr) status = container->Request(lockType, conditional, owner, trans, waiter);
  }
  if (container == nullptr) {
    TqbWriteGuard hold(hash);
    container = hash.FindOrAdd(key);
    try {
      status = container->Request(lockType, conditional, owner, trans, waiter);
    } catch (...) {
      // A request that threw on a container it may have just created would otherwise leave an
      // empty container in the hash.
      hash.DropIfEmpty(key);
      throw;
    }
  }
  if (status == qblisGranted) return qblsGranted;
  // AcquireIn never asks for the deadlock check, so only the waiting statuses remain here.
  if (status == qblisRejected) return qblsRejected;

  // The queued request keeps the container in the hash while we wait.
  TqbLockStatus result;
  try {
    result = container->Wait(waiter, timeout);
  } catch (...) {
    DropIfEmpty(hash, key);
    throw;
  }
  // A timed-out or rejected request has been withdrawn from the queue, which may leave the
  // container empty.
  if (result != qblsGranted) DropIfEmpty(hash, key);
  return result;
}

// Returns true when the owner's grant went away.
bool ReleaseIn(TqbLockHash& hash, TqbHashUse use, uint64_t key, TqbLockOwner owner, bool all) {
  // For records, the release and the drop happen under one write hold, so Drop needs no second
  // emptiness check.
  if (use == TqbHashUse::WriteAlways) {
    TqbWriteGuard hold(hash);
    TqbLockContainer* container = hash.Find(key);
    if (container == nullptr) return false;
    bool empty = false;
    const bool gone = container->Release(owner, all, &empty);
    // Nobody can have found the container since: we hold the write side.
    if (empty) hash.Drop(key);
    return gone;
  }
  bool gone = false, empty = false;
  {
    TqbReadGuard hold(hash);
    TqbLockContainer* container = hash.Find(key);
    if (container == nullptr) return false;
    gone = container->Release(owner, all, &empty);
  }
  // For tables, the release runs under the read side. DropIfEmpty then rechecks under the write
  // side, because another request may have found the container in between.
  if (empty) DropIfEmpty(hash, key);
  return gone;
}

TqbLockStatus WaitIfQueued(TqbLockContainer* container, TqbLockItemStatus status, TqbLockWaiter& waiter,
                           uint32_t timeout) {
  // The same status mapping as AcquireIn, for content containers that live outside any hash.
  if (status == qblisGranted) return qblsGranted;
  if (status == qblisRejected) return qblsRejected;
  return container->Wait(waiter, timeout);
}

}  // namespace

// This lookup never creates a hash, so a file without record locks yields nullptr.
TqbLockHash* QBRecordLockHash(TbtdFileInfo* fileInfo) { return RecordLockHash(fileInfo, false); }

TqbLockManager::~TqbLockManager() {
  // The books are cleared under the write side so no concurrent lookup sees them half freed.
  TqbWriteGuard hold(transContainers_);
  transContainers_.Clear();
}

// ---- Table locks -----------------------------------------------------------

TqbLockStatus TqbLockManager::AcquireTableLock(uint64_t tableID, TqbSrLockType lockType, TqbLockOwner owner,
                                               uint32_t timeout, bool conditional) {
  // Table locks carry no transaction, so they are never deadlock-checked or recorded in books.
  return AcquireIn(tableLocks_, TableUse, tableID, lockType, owner, nullptr, timeout, conditional);
}

void TqbLockManager::ReleaseTableLock(uint64_t tableID, TqbLockOwner owner) {
  ReleaseIn(tableLocks_, TableUse, tableID, owner, false);
}

void TqbLockManager::ReleaseTableLockAll(uint64_t tableID, TqbLockOwner owner) {
  ReleaseIn(tableLocks_, TableUse, tableID, owner, true);
}

TqbSrLockType TqbLockManager::TableLockType(uint64_t tableID) {
  TqbReadGuard hold(tableLocks_);
  TqbLockContainer* container = tableLocks_.Find(tableID);
  return container != nullptr ? container->LockType() : qbsltNone;
}

bool TqbLockManager::TableLockGranted(uint64_t tableID, TqbLockOwner owner, TqbSrLockType lockType) {
  TqbReadGuard hold(tableLocks_);
  TqbLockContainer* container = tableLocks_.Find(tableID);
  // The owner's type must equal lockType exactly; a stronger grant does not count.
  return container != nullptr && container->HasLock(owner) && container->OwnerLockType(owner) == lockType;
}

size_t TqbLockManager::TableLockCount() {
  TqbReadGuard hold(tableLocks_);
  return tableLocks_.Count();
}

TqbLockContainer::TState TqbLockManager::TableLockState(uint64_t tableID) {
  TqbReadGuard hold(tableLocks_);
  TqbLockContainer* container = tableLocks_.Find(tableID);
  return container != nullptr ? container->State() : TqbLockContainer::TState{};
}

// ---- Content locks ---------------------------------------------------------

TqbLockStatus TqbLockManager::AcquireContentLock(TqbLockContainer* container, TqbSrBaseTable* table,
                                                 TqbSrLockType lockType, uint32_t timeout, bool conditional,
                                                 TqbSrTransaction* trans) {
  QBAssert(container != nullptr && trans != nullptr, Unit, "content lock without a container or transaction");
  // The transaction itself is the owner, which is also the key its books are found under.
  const TqbLockOwner owner = QBLockOwnerOf(trans);
  TqbLockWaiter waiter;
  const TqbLockItemStatus status =
      container->Request(lockType, conditional, owner, trans, waiter, /*checkDeadlock=*/true);
  // A refused conversion returns without queueing or waiting.
  if (status == qblisDeadlock) return qblsDeadlock;
  const TqbLockStatus result = WaitIfQueued(container, status, waiter, timeout);
  if (result == qblsGranted) {
    try {
      // The owner's type is recorded as it stands after the grant, which can be stronger than the
      // type asked for.
      TransContainerOf(trans, true)->NoteContentLock(container, table, container->OwnerLockType(owner));
    } catch (...) {
      // Unrecorded, the grant could never be released with the transaction.
      container->Release(owner, false);
      throw;
    }
  }
  return result;
}

void TqbLockManager::ReleaseContentLock(TqbLockContainer* container, TqbSrTransaction* trans) {
  if (container == nullptr || trans == nullptr) return;
  if (!container->Release(QBLockOwnerOf(trans), false)) return;
  // The books forget the container only once the grant is gone, not on each dropped reference.
  if (TqbTransContainer* books = TransContainerOf(trans, false)) books->ForgetContentLock(container);
}

void TqbLockManager::ReleaseContentLockAll(TqbLockContainer* container, TqbLockOwner owner) {
  if (container == nullptr || !container->Release(owner, true)) return;
  // When the owner is a transaction, its books forget the container too.
  TqbReadGuard hold(transContainers_);
  // The books are looked up by owner key, so an owner that is not a transaction finds none and
  // only the grant is dropped.
  if (auto* books = static_cast<TqbTransContainer*>(transContainers_.Find(TqbListKey(owner))))
    books->ForgetContentLock(container);
}

TqbLockStatus TqbLockManager::AcquireContentReadLock(TqbLockContainer* container, TqbLockOwner owner,
                                                     TqbSrLockType lockType, uint32_t timeout) {
  QBAssert(container != nullptr, Unit, "read-content lock without a container");
  TqbLockWaiter waiter;
  // Read-content locks are unconditional and tied to no transaction, so nothing records them; the
  // caller must release each one.
  const TqbLockItemStatus status = container->Request(lockType, false, owner, nullptr, waiter);
  return WaitIfQueued(container, status, waiter, timeout);
}

void TqbLockManager::ReleaseContentReadLock(TqbLockContainer* container, TqbLockOwner owner) {
  if (container != nullptr) container->Release(owner, false);
}

void TqbLockManager::ReleaseContentReadLockAll(TqbLockContainer* container, TqbLockOwner owner) {
  if (container != nullptr) container->Release(owner, true);
}

bool TqbLockManager::HasContentLock(TqbLockContainer* container, TqbLockOwner owner) {
  return container != nullptr && container->HasLock(owner);
}

// ---- Record locks ----------------------------------------------------------

TqbLockStatus TqbLockManager::AcquireRecordLock(TqbInt64 refNr, TbtdFileInfo* fileInfo, TqbLockOwner owner,
                                                TqbSrTransaction* trans, uint32_t timeout, bool conditional,
                                                TqbSrLockType lockType) {
  // The file's record hash is created by its first record lock.
  TqbLockHash& hash = *RecordLockHash(fileInfo, true);
  const TqbLockStatus result =
      AcquireIn(hash, RecordUse, refNr.AsU64(), lockType, owner, trans, timeout, conditional);
  // Only grants made for a transaction are recorded, with the file, record key and owner that
  // ReleaseTransactionLocks needs.
  if (result == qblsGranted && trans != nullptr) {
    try {
      TransContainerOf(trans, true)->NoteRecordLock(fileInfo, refNr.AsU64(), owner);
    } catch (...) {
      // One reference is released, matching the single grant just made.
      ReleaseIn(hash, RecordUse, refNr.AsU64(), owner, false);
      throw;
    }
  }
  return result;
}

void TqbLockManager::ReleaseRecordLock(TqbInt64 refNr, TbtdFileInfo* fileInfo, TqbLockOwner owner,
                                       TqbSrTransaction* trans) {
  TqbLockHash* hash = RecordLockHash(fileInfo, false);
  // The books change only when the owner's grant went away and a transaction was given.
  if (hash == nullptr || !ReleaseIn(*hash, RecordUse, refNr.AsU64(), owner, false) || trans == nullptr) return;
  if (TqbTransContainer* books = TransContainerOf(trans, false))
    books->ForgetRecordLock(fileInfo, refNr.AsU64(), owner);
}

bool TqbLockManager::RecordLockExists(TqbInt64 refNr, TbtdFileInfo* fileInfo) {
  TqbLockHash* hash = RecordLockHash(fileInfo, false);
  if (hash == nullptr) return false;
  TqbReadGuard hold(*hash);
  TqbLockContainer* container = hash->Find(refNr.AsU64());
  // Waiting requests alone do not count; a record is reported locked only while something is
  // granted.
  return container != nullptr && container->GrantedCount() > 0;
}

// ---- Transactions ----------------------------------------------------------

TqbTransContainer* TqbLockManager::TransContainerOf(TqbSrTransaction* trans, bool create) {
  {
    // The read side answers most calls; a missing book with create set moves on to the write side.
    TqbReadGuard hold(transContainers_);
    if (trans->TransContainer != nullptr || !create) return trans->TransContainer;
  }
  TqbWriteGuard hold(transContainers_);
  // The field is checked again because another thread may have created the books between the two
  // sides.
  if (trans->TransContainer == nullptr) {
    // The books stay in a unique_ptr until they are inserted, so an exception before that frees
    // them; after insertion the list owns them.
    auto books = std::make_unique<TqbTransContainer>(this, trans);
    const bool inserted = transContainers_.Insert(books.get());
    QBAssert(inserted, Unit, "a transaction has two lock books");
    trans->TransContainer = books.release();
  }
  return trans->TransContainer;
}

void TqbLockManager::FreeTransContainer(TqbSrTransaction* trans) {
  TqbWriteGuard hold(transContainers_);
  // Deleting the entry frees the books, which clears the field.
  transContainers_.Delete(TqbListKey(QBLockOwnerOf(trans)));
  trans->TransContainer = nullptr;
}

void TqbLockManager::ReleaseTransactionLocks(TqbSrTransaction* trans, bool recordsOnly) {
  if (trans == nullptr) return;
  TqbTransContainer* books = TransContainerOf(trans, false);
  if (books == nullptr) return;

  // Record grants are released in full, each with its recorded owner; a file whose hash no longer
  // exists is skipped.
  for (auto& [fileInfo, entries] : books->TakeRecordLocks()) {
    TqbLockHash* hash = RecordLockHash(fileInfo, false);
    if (hash == nullptr) continue;
    for (const TqbRecordLockEntry& entry : entries) ReleaseIn(*hash, RecordUse, entry.RefNr, entry.Owner, true);
  }
  // With recordsOnly, content locks and the books themselves stay for later.
  if (recordsOnly) return;

  const TqbLockOwner owner = QBLockOwnerOf(trans);
  // Content grants are released in full under the transaction's owner key, and then the books are
  // freed.
  for (const TqbContentLockEntry& entry : books->TakeContentLocks()) entry.Container->Release(owner, true);
  FreeTransContainer(trans);
}

std::vector<TqbContentLockEntry> TqbLockManager::TransContentLocks(TqbSrTransaction* trans) {
  TqbTransContainer* books = trans != nullptr ? TransContainerOf(trans, false) : nullptr;
  // A transaction without books yields an empty list.
  return books != nullptr ? books->ContentLocks() : std::vector<TqbContentLockEntry>{};
}

int32_t TqbLockManager::TransRecordLockCount(TqbSrTransaction* trans) {
  TqbTransContainer* books = trans != nullptr ? TransContainerOf(trans, false) : nullptr;
  return books != nullptr ? books->RecordLockCount() : 0;
}

int32_t TqbLockManager::TransContainerCount() {
  TqbReadGuard hold(transContainers_);
  return transContainers_.Count();
}

bool TqbLockManager::IsDeadlocked(TqbLockContainer* container) {
  return container != nullptr && container->IsDeadlocked();
}
