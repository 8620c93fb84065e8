/*
 * Keeps the lock state of one resource: granted items sit in the sorted base list keyed by owner,
 * with a count per lock type, and waiting requests sit in two FIFO queues. Request either grants
 * at once, rejects, or queues an item with a pooled event; the caller must then call Wait with the
 * same waiter, which blocks on that event outside the padlock. Release and Withdraw change the
 * lists and call ProcessQueues, which grants queue heads in order through GrantQueued and wakes
 * their waiters. Every public method takes padlock_, and the private helpers assume it is held.
 */
#include "storage/qbsrlock_container.h"

#include <chrono>
#include <optional>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbllthrd_pools.h"

namespace {

constexpr const char* Unit = "qbsrlock";

// All three lists hold only TqbLockListItem objects, so the downcast is exact.
TqbLockListItem* AsLockItem(TqbListItem* item) { return static_cast<TqbLockListItem*>(item); }

// Wakes the thread waiting for `item`; the item may be freed right after.
void Wake(TqbLockListItem* item) {
  TqbEventObject* event = item->Event;
  // The event is read into a local and the field cleared before Set: the waiter may return and
  // GrantQueued may delete the item at once, and a granted item must carry no event.
  item->Event = nullptr;
  if (event != nullptr) event->Set();
}

}  // namespace

TqbLockWaiter::~TqbLockWaiter() {
  // Only a queued request took an event, so a waiter whose request was granted or rejected at once
  // gives nothing back.
  if (event_) QBEventPool().Return(std::move(event_));
}

// Most containers guard one record for one owner: their lists start with
// room for two items, not 64, and grow as needed.
TqbLockContainer::TqbLockContainer() : TqbList(/*sorted=*/true, 2) {}

TqbLockContainer::~TqbLockContainer() = default;

TqbLockListItem* TqbLockContainer::Granted(TqbLockOwner owner) const {
  return AsLockItem(Find(TqbListKey(owner)));
}

void TqbLockContainer::AddGranted(TqbLockListItem* item) {
  // Items arriving from a queue still carry a waiting status and possibly IsConversion; both are
  // reset so the granted-item invariant holds.
  item->Status = qblisGranted;
  item->IsConversion = false;
  const bool inserted = Insert(item);
  QBAssert(inserted, Unit, "an owner holds two grants on one resource");
  ++grantedOfType_[item->LockType];
}

// One count moves between type slots, so grantedOfType_ still matches the granted items; a Share
// raised to Exclusive lowers the Share count by one and raises the Exclusive count by one.
void TqbLockContainer::SetGrantedType(TqbLockListItem* item, TqbSrLockType lockType) {
  --grantedOfType_[item->LockType];
  item->LockType = lockType;
  ++grantedOfType_[lockType];
}

void TqbLockContainer::DeleteGranted(TqbLockListItem* item) {
  // The count is lowered first, from the item's own type, because DeleteAt removes the item.
  --grantedOfType_[item->LockType];
  DeleteAt(IndexOf(TqbListKey(item->Owner())));
}

// Scans from the highest type value down, treating a higher value as stronger, and returns the
// first type with a positive count. `except` subtracts its own grant: if A and B both hold Share
// and A is excepted, Share still counts 1; if A holds it alone, the result is qbsltNone.
TqbSrLockType TqbLockContainer::Strongest(const TqbLockListItem* except) const {
  for (int t = QB_LOCK_TYPE_COUNT - 1; t > qbsltNone; --t) {
    int32_t count = grantedOfType_[t];
    if (except != nullptr && except->LockType == t) --count;
    if (count > 0) return static_cast<TqbSrLockType>(t);
  }
  return qbsltNone;
}

bool TqbLockContainer::EmptyLocked() const {
  return Count() == 0 && waitQueue_.Count() == 0 && conversionQueue_.Count() == 0;
}

// A held type that is already strong enough only adds a reference. Otherwise the request is
// granted when it is alone, or when nothing waits in the wait queue and it is compatible with the
// strongest grant. A conditional request is then rejected, and any other is queued with a fresh
// event.
TqbLockItemStatus TqbLockContainer::Request(TqbSrLockType lockType, bool conditional, TqbLockOwner owner,
                                            TqbSrTransaction* transaction, TqbLockWaiter& waiter,
                                            bool checkDeadlock) {
  QBAssert(QBLockTypeValue(lockType) < QB_LOCK_TYPE_COUNT, Unit, "unknown lock type");
  // The asserted value is the one stored, so it stays a valid index into grantedOfType_.
  lockType = static_cast<TqbSrLockType>(QBLockTypeValue(lockType));
  Guard hold(padlock_);

  TqbLockListItem* held = Granted(owner);
  TqbSrLockType wanted = lockType;
  // sole means no other owner holds anything. For a holder it becomes Count() == 1, so a lone
  // Share holder asking for Exclusive is granted at once.
  bool sole = Count() == 0;
  if (held != nullptr) {
    // A repeated request of a strong enough holder only counts.
    if (held->LockType >= lockType) {
      ++held->RefCount;
      return qblisGranted;
    }
    // The deadlock check runs only for a Share-to-Exclusive conversion beside other holders, and
    // under this same hold, before anything is queued.
    if (checkDeadlock && held->LockType == qbsltShare && lockType == qbsltExclusive && Count() > 1 &&
        DeadlockedLocked())
      return qblisDeadlock;
    // The type granted or queued is the one QBLockConversion derives from the held and asked
    // types, not the asked type alone.
    wanted = QBLockConversion(held->LockType, lockType);
    sole = Count() == 1;
  }

  // A nonempty wait queue blocks a new grant even when the type is compatible, so waiting requests
  // are not overtaken.
  const bool grant = sole || (waitQueue_.Count() == 0 && QBLockCompatible(wanted, Strongest()));
  if (grant) {
    if (held != nullptr) {
      SetGrantedType(held, wanted);
      // The reference count grows on every grant, so each successful Request needs its own
      // Release.
      ++held->RefCount;
    } else {
      AddGranted(new TqbLockListItem(owner, wanted, transaction));
    }
    return qblisGranted;
  }
  // A rejected conditional request leaves no item and takes no event.
  if (conditional) return qblisRejected;

  auto* item = new TqbLockListItem(owner, wanted, transaction);
  item->IsConversion = held != nullptr;
  item->Status = item->IsConversion ? qblisWaitingConversion : qblisWaiting;
  // The waiter owns the event and the item keeps only a raw pointer to it, so the waiter must live
  // until Wait returns.
  waiter.event_ = QBEventPool().Take();
  waiter.event_->Reset();  // a returned event may still carry a late signal
  item->Event = waiter.event_.get();
  (item->IsConversion ? conversionQueue_ : waitQueue_).Insert(item);
  // Returning the waiting status tells the caller that Wait must follow.
  return item->Status;
}

TqbLockStatus TqbLockContainer::Wait(TqbLockWaiter& waiter, uint32_t timeout) {
  TqbEventObject* event = waiter.event_.get();
  QBAssert(event != nullptr, Unit, "wait without a queued request");
  const std::optional<std::chrono::milliseconds> limit =
      timeout == 0 ? std::nullopt : std::optional(std::chrono::milliseconds(timeout));
  TqbWaitResult result;
  try {
    result = event->Wait(limit);
  } catch (const EqbException&) {
    result = TqbWaitResult::Failed;
  } catch (...) {
    // Any other exception withdraws the request before rethrowing, so no queued item is left
    // pointing at an event its waiter is about to give back.
    Withdraw(event);
    throw;
  }
  // Wake signals only after the item has been granted, so a signal is a grant.
  if (result == TqbWaitResult::Signaled) return qblsGranted;
  // The grant may have come between the end of the wait and the lock.
  if (!Withdraw(event)) return qblsGranted;
  // A wait that failed, rather than timed out, reports qblsRejected.
  return result == TqbWaitResult::TimedOut ? qblsTimedOut : qblsRejected;
}

bool TqbLockContainer::Withdraw(TqbEventObject* event) {
  Guard hold(padlock_);
  // Each queued request has its own event, so the event pointer identifies the item; both queues
  // are searched linearly.
  for (TqbList* queue : {&waitQueue_, &conversionQueue_}) {
    for (int i = 0; i < queue->Count(); ++i) {
      if (AsLockItem(queue->Items(i))->Event != event) continue;
      // DeleteAt frees the item, so the waiter's event is no longer referenced.
      queue->DeleteAt(i);
      // A request that gave up may have been the one holding up the rest.
      ProcessQueues();
      return true;
    }
  }
  return false;
}

void TqbLockContainer::GrantQueued(TqbLockListItem* item) {
  // The caller has already taken the item out of its queue. If the owner holds a grant, for a
  // conversion or a second request that queued, the item is merged into that grant and freed.
  TqbLockListItem* held = Granted(item->Owner());
  if (held != nullptr) {
    // Never weaken what the owner holds now: its grant may have changed
    // since the request was made.
    SetGrantedType(held, QBLockConversion(held->LockType, item->LockType));
    ++held->RefCount;
    // Wake runs before delete because it reads the item.
    Wake(item);
    delete item;
  } else {
    AddGranted(item);
    // The item now lives on as the owner's grant.
    Wake(item);
  }
}

void TqbLockContainer::ProcessQueues() {
  // Conversions first: their owners already hold the resource, and a
  // conversion that cannot go yet holds back every later request.
  while (conversionQueue_.Count() > 0) {
    auto* head = AsLockItem(conversionQueue_.Items(0));
    // The head is checked against the grants of the other owners, so its owner's own grant does
    // not block it; with that owner as the only holder, the check is against qbsltNone.
    if (!QBLockCompatible(head->LockType, Strongest(Granted(head->Owner())))) return;
    conversionQueue_.RemoveAt(0);
    GrantQueued(head);
  }
  // The wait queue is reached only once no conversion is left waiting, because the loop above
  // returns at a blocked head.
  while (waitQueue_.Count() > 0) {
    auto* head = AsLockItem(waitQueue_.Items(0));
    if (!QBLockCompatible(head->LockType, Strongest())) return;
    waitQueue_.RemoveAt(0);
    GrantQueued(head);
  }
}

bool TqbLockContainer::Release(TqbLockOwner owner, bool all, bool* nowEmpty) {
  Guard hold(padlock_);
  bool gone = false;
  if (TqbLockListItem* held = Granted(owner)) {
    // With all set the decrement is skipped and the grant goes at once; otherwise a RefCount of 2
    // survives one Release and goes on the second.
    if (all || --held->RefCount <= 0) {
      DeleteGranted(held);
      // The queues are processed only when a grant left, since a surviving reference changes no
      // granted type.
      ProcessQueues();
      gone = true;
    }
  }
  // Emptiness is read under the same hold as the release, so the caller's decision to drop the
  // container matches this moment.
  if (nowEmpty != nullptr) *nowEmpty = EmptyLocked();
  return gone;
}

// Each query holds the padlock only for its own read, so two queries in a row can see different
// states.
TqbSrLockType TqbLockContainer::LockType() {
  Guard hold(padlock_);
  return Strongest();
}

TqbSrLockType TqbLockContainer::OwnerLockType(TqbLockOwner owner) {
  Guard hold(padlock_);
  const TqbLockListItem* held = Granted(owner);
  return held != nullptr ? held->LockType : qbsltNone;
}

bool TqbLockContainer::HasLock(TqbLockOwner owner) {
  Guard hold(padlock_);
  return Granted(owner) != nullptr;
}

int32_t TqbLockContainer::GrantedCount() {
  Guard hold(padlock_);
  return Count();
}

bool TqbLockContainer::IsEmpty() {
  Guard hold(padlock_);
  return EmptyLocked();
}

bool TqbLockContainer::IsDeadlocked() {
  Guard hold(padlock_);
  return DeadlockedLocked();
}

// Reports a deadlock when any queued Exclusive request belongs to a transaction that also has an
// item in the granted list; requests without a transaction are skipped. Each check runs through
// waiting × granted items.
bool TqbLockContainer::DeadlockedLocked() const {
  for (const TqbList* queue : {&waitQueue_, &conversionQueue_}) {
    for (int i = 0; i < queue->Count(); ++i) {
      const TqbLockListItem* waiting = AsLockItem(queue->Items(i));
      if (waiting->LockType != qbsltExclusive || waiting->Transaction == nullptr) continue;
      for (int g = 0; g < Count(); ++g)
        if (AsLockItem(Items(g))->Transaction == waiting->Transaction) return true;
    }
  }
  return false;
}

int32_t TqbLockContainer::SlotCapacity() {
  Guard hold(padlock_);
  return Capacity() + waitQueue_.Capacity() + conversionQueue_.Capacity();
}

TqbLockContainer::TState TqbLockContainer::State() {
  Guard hold(padlock_);
  // All four values are read under one hold, so they agree with one another.
  return TState{Count(), waitQueue_.Count(), conversionQueue_.Count(), Strongest()};
}

void TqbLockContainer::Reset() {
  Guard hold(padlock_);
  QBAssert(waitQueue_.Count() == 0 && conversionQueue_.Count() == 0, Unit,
           "a lock container was recycled while requests waited on it");
  Clear();
  // The type counts are zeroed along with the list, so a pooled container starts out like a new
  // one.
  for (int32_t& count : grantedOfType_) count = 0;
}
