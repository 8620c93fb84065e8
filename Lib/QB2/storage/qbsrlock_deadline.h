#pragma once
// The per-thread operation deadline. The engine sets it at the start of
// each client request; every lock wait of that request is bounded by it, so
// a request that meets several busy resources still ends in time.
#include <cstdint>

// The deadline becomes now + timeout milliseconds; 0 (or less) removes it.
void QBSetRetryDeadline(int32_t timeout);
// The deadline as a tick count of the monotonic clock (QBTickCountPrim),
// or -1 when the thread has none.
int64_t QBGetRetryDeadline();
// 0 without a deadline, 1 once it has passed, else the milliseconds left.
uint32_t QBGetRemainingTime();

// Requests left with less than this cannot usefully wait.
constexpr uint32_t QB_LOCK_MIN_WAIT_MS = 5;

// The timeout to give a lock request now: the milliseconds left (0 = no
// limit). Raises code 190 when the deadline has passed or fewer than
// QB_LOCK_MIN_WAIT_MS remain.
uint32_t QBLockRequestTimeout();
