#pragma once
// TqbLockContainer: the lock state of one resource (a table, a table's
// contents or a record). It holds the granted items, at most one per owner
// and found by owner, and two first-in-first-out queues: new requests that
// must wait, and conversions of granted items that must wait.
//
// Every operation takes the container's own padlock; waits happen outside
// it. Requests and releases change the lists and the queries are a lookup,
// so a reader/writer lock would only cost more.
//
// Invariants (under the lock): grantedOfType_[t] counts the granted items of
// type t; every queued item has an Event and a waiting status, every granted
// item none and status granted; a waiting conversion's owner usually has a
// granted item, but may have lost it to a release-all meanwhile.
#include <cstdint>
#include <memory>

#include "base/qbllbase_list.h"
#include "base/qbllbase_padlock.h"
#include "base/qbllthrd_sync.h"
#include "storage/qbsrlock_item.h"
#include "storage/qbsrlock_types.h"

class TqbLockContainer;

// A request between Request and Wait: it owns the event the request waits
// on, taken from the event pool and given back when the waiter ends.
class TqbLockWaiter {
 public:
  TqbLockWaiter() = default;
  ~TqbLockWaiter();
  TqbLockWaiter(const TqbLockWaiter&) = delete;
  TqbLockWaiter& operator=(const TqbLockWaiter&) = delete;

 private:
  friend class TqbLockContainer;
  std::unique_ptr<TqbEventObject> event_;
};

class TqbLockContainer : private TqbList {
 public:
  TqbLockContainer();
  // Frees every item. Nobody may be waiting.
  ~TqbLockContainer() override;

  // The request algorithm. Granted, rejected and deadlock are final; a
  // waiting status means the item has been queued and the caller must call
  // Wait with the same waiter. A conditional request that cannot be granted
  // at once is rejected.
  //
  // With checkDeadlock, a Share holder asking for Exclusive beside other
  // holders is first checked for the conversion deadlock (IsDeadlocked) and
  // refused with qblisDeadlock. The check and the queueing happen under one
  // hold of the lock: two holders converting at once cannot both pass the
  // check and then both queue.
  TqbLockItemStatus Request(TqbSrLockType lockType, bool conditional, TqbLockOwner owner,
                            TqbSrTransaction* transaction, TqbLockWaiter& waiter,
                            bool checkDeadlock = false);
  // Waits for a queued request, at most `timeout` milliseconds (0: no
  // limit). A request that is not granted in time leaves its queue.
  TqbLockStatus Wait(TqbLockWaiter& waiter, uint32_t timeout);

  // Drops one reference of the owner's grant, or all of them. Returns true
  // when the owner's item went away (and the queues were processed);
  // `nowEmpty` tells whether the container is empty afterwards. Releasing
  // what is not held does nothing.
  bool Release(TqbLockOwner owner, bool all, bool* nowEmpty = nullptr);

  // The strongest granted type (None when nothing is granted).
  TqbSrLockType LockType();
  // The owner's granted type, None when it holds nothing.
  TqbSrLockType OwnerLockType(TqbLockOwner owner);
  bool HasLock(TqbLockOwner owner);
  int32_t GrantedCount();
  // No granted item and both queues empty.
  bool IsEmpty();
  // True when a request for Exclusive waits in either queue on behalf of a
  // transaction that holds one of the granted items: that transaction and
  // whoever it waits for can never both proceed.
  bool IsDeadlocked();

  struct TState {
    int32_t Granted = 0;
    int32_t Waiting = 0;
    int32_t Converting = 0;
    TqbSrLockType LockType = qbsltNone;
  };
  // A consistent snapshot, for diagnostics and tests.
  TState State();
  // Item slots the lists have room for (memory held), for diagnostics.
  int32_t SlotCapacity();

  // Frees every item so that the container can serve another resource.
  // Nobody may be waiting.
  void Reset();

 private:
  using Guard = TqbPadlockGuard;

  // All below run under the lock.
  TqbLockListItem* Granted(TqbLockOwner owner) const;
  void AddGranted(TqbLockListItem* item);
  void SetGrantedType(TqbLockListItem* item, TqbSrLockType lockType);
  void DeleteGranted(TqbLockListItem* item);
  // The strongest type granted, leaving out `except` when given.
  TqbSrLockType Strongest(const TqbLockListItem* except = nullptr) const;
  bool EmptyLocked() const;
  bool DeadlockedLocked() const;
  // Joins a granted or waiting item of the same owner into its grant, or
  // makes it the owner's grant; then wakes its waiter.
  void GrantQueued(TqbLockListItem* item);
  void ProcessQueues();
  // Takes the request waiting on `event` out of its queue; false when it
  // is no longer queued (it has been granted).
  bool Withdraw(TqbEventObject* event);

  mutable TqbPadlock padlock_;
  TqbList waitQueue_{/*sorted=*/false, 2};
  TqbList conversionQueue_{/*sorted=*/false, 2};
  int32_t grantedOfType_[QB_LOCK_TYPE_COUNT] = {};
};
