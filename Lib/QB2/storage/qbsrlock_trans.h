#pragma once
// TqbTransContainer: what one transaction holds, so that everything can be
// released when it ends. It is made at the transaction's first granted
// lock, kept in the lock manager's TransContainers list (keyed by the
// transaction) and in the transaction's TransContainer field.
//
// It only keeps the books; the locks themselves live in their containers.
// Its lists have their own padlock, taken after any hash or container lock.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/qbllbase_listitem.h"
#include "base/qbllbase_padlock.h"
#include "storage/qbsrlock_types.h"

class TqbLockContainer;
class TqbLockManager;
class TqbSrBaseTable;
class TqbSrTransaction;
struct TbtdFileInfo;

struct TqbContentLockEntry {
  TqbLockContainer* Container = nullptr;
  TqbSrBaseTable* Table = nullptr;
  TqbSrLockType LockType = qbsltNone;
};

// A record lock: the record reference and the owner (cursor) that took it.
struct TqbRecordLockEntry {
  uint64_t RefNr = 0;
  TqbLockOwner Owner = 0;
  friend bool operator==(const TqbRecordLockEntry&, const TqbRecordLockEntry&) = default;
};

struct TqbRecordLockEntryHash {
  size_t operator()(const TqbRecordLockEntry& e) const noexcept {
    return std::hash<uint64_t>()(e.RefNr) ^ (std::hash<intptr_t>()(e.Owner) * 0x9E3779B97F4A7C15ull);
  }
};

using TqbRecordLockSet = std::unordered_set<TqbRecordLockEntry, TqbRecordLockEntryHash>;

class TqbTransContainer : public TqbIntListItem {
 public:
  TqbTransContainer(TqbLockManager* lockManager, TqbSrTransaction* transaction);
  // Clears the transaction's TransContainer field when it names this one.
  ~TqbTransContainer() override;

  TqbLockManager* LockManager() const { return lockManager_; }
  TqbSrTransaction* Transaction() const { return transaction_; }

  // Content locks, one entry per container: added or updated to the type
  // the transaction now holds.
  void NoteContentLock(TqbLockContainer* container, TqbSrBaseTable* table, TqbSrLockType lockType);
  void ForgetContentLock(TqbLockContainer* container);
  std::vector<TqbContentLockEntry> ContentLocks() const;
  // Empties the content lock list and returns what it held.
  std::vector<TqbContentLockEntry> TakeContentLocks();

  void NoteRecordLock(TbtdFileInfo* fileInfo, uint64_t refNr, TqbLockOwner owner);
  void ForgetRecordLock(TbtdFileInfo* fileInfo, uint64_t refNr, TqbLockOwner owner);
  int32_t RecordLockCount() const;
  // Empties the record lock lists and returns what they held, per file.
  std::vector<std::pair<TbtdFileInfo*, TqbRecordLockSet>> TakeRecordLocks();

 private:
  TqbLockManager* const lockManager_;
  TqbSrTransaction* const transaction_;
  mutable TqbPadlock padlock_;
  // Under padlock_.
  std::vector<TqbContentLockEntry> contentLocks_;
  std::unordered_map<TbtdFileInfo*, TqbRecordLockSet> recordLocks_;
};
