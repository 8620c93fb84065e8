#pragma once
// Lock types, their display names, and the two matrices that decide whether
// a request fits beside the locks already granted and what a holder ends up
// with when it asks for another type.
#include <cstdint>
#include <string>

// Ordered by strength. Only the low 7 bits are significant; callers may
// carry a flag in the top bit.
enum TqbSrLockType : uint8_t {
  qbsltNone = 0,
  qbsltIntentS = 1,
  qbsltIntentX = 2,
  qbsltShare = 3,
  qbsltSIX = 4,
  qbsltUpdate = 5,
  qbsltExclusive = 6,
};
constexpr int QB_LOCK_TYPE_COUNT = 7;

// The outcome of a request.
enum TqbLockStatus : uint8_t {
  qblsGranted = 0,
  qblsTimedOut = 1,
  qblsRejected = 2,
  // A content lock conversion that would complete the conversion deadlock
  // (see TqbLockContainer::IsDeadlocked): nothing was queued.
  qblsDeadlock = 3,
};

// The state of one request or grant in a container.
enum TqbLockItemStatus : uint8_t {
  qblisRejected = 0,
  qblisGranted = 1,
  qblisWaiting = 2,
  qblisWaitingConversion = 3,
  qblisDeadlock = 4,  // refused by the deadlock check; nothing was queued
};

// Who holds a lock: a cursor or a transaction, named by its address (or by
// any other value unique among the holders of one resource).
using TqbLockOwner = intptr_t;

// The significant bits of a stored lock type.
constexpr uint8_t QBLockTypeValue(uint8_t type) { return type & 0x7F; }

// "None", "Intent Shared", ... "Exclusive"; the empty string for values
// above 6.
std::string QBMapLockTypeToName(uint8_t type);

// True when a request of type `requested` can be granted while the
// strongest lock granted on the resource is `granted`. Not symmetric: an
// Update request fits beside Share locks, a Share request not beside an
// Update lock. Values above 6 are compatible with nothing but None.
bool QBLockCompatible(TqbSrLockType requested, TqbSrLockType granted);

// The type an owner holding `held` ends up with when it asks for `asked`.
TqbSrLockType QBLockConversion(TqbSrLockType held, TqbSrLockType asked);
