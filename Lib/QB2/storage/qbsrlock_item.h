#pragma once
// TqbLockListItem: one owner's grant on a resource, or one request waiting
// for it. Items are untracked list items: each sits in exactly one list of
// its container (granted, wait queue or conversion queue) and is freed by
// whoever deletes it from there.
#include <cstdint>

#include "base/qbllbase_listitem.h"
#include "storage/qbsrlock_types.h"

class TqbEventObject;
class TqbSrTransaction;

class TqbLockListItem : public TqbIntListItem {
 public:
  TqbLockListItem(TqbLockOwner owner, TqbSrLockType lockType, TqbSrTransaction* transaction)
      : TqbIntListItem(owner, /*tracked=*/false), LockType(lockType), Transaction(transaction) {}

  TqbLockOwner Owner() const { return Value(); }

  TqbSrLockType LockType;
  // Grants of this owner still held; the item leaves at 0.
  int32_t RefCount = 1;
  TqbLockItemStatus Status = qblisGranted;
  bool IsConversion = false;
  // Set while the request waits; the waiting thread owns the event, and
  // the grant clears this before signalling it.
  TqbEventObject* Event = nullptr;
  // On whose behalf the lock was asked; nil outside transactions.
  TqbSrTransaction* Transaction;
};

// The owner key of a cursor or transaction.
inline TqbLockOwner QBLockOwnerOf(const void* holder) { return reinterpret_cast<TqbLockOwner>(holder); }
