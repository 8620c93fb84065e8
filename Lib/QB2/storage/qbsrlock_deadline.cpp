/*
 * Keeps each thread's operation deadline as an absolute tick count in a thread_local, with -1
 * meaning none. Callers set it with QBSetRetryDeadline, QBGetRemainingTime turns it into
 * milliseconds left, and QBLockRequestTimeout raises qbeOperationTimeout when too little is left
 * to wait.
 */
#include "storage/qbsrlock_deadline.h"

#include <algorithm>
#include <limits>

#include "base/qbconst.h"
#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

thread_local int64_t Deadline = -1;

int64_t Now() { return static_cast<int64_t>(QBTickCountPrim()); }

}  // namespace

void QBSetRetryDeadline(int32_t timeout) { Deadline = timeout > 0 ? Now() + timeout : -1; }

int64_t QBGetRetryDeadline() { return Deadline; }

uint32_t QBGetRemainingTime() {
  if (Deadline < 0) return 0;
  const int64_t left = Deadline - Now();
  // 0 means "no deadline", so a deadline reached this very millisecond
  // reports 1 like one that has passed.
  if (left <= 1) return 1;
  return static_cast<uint32_t>(std::min<int64_t>(left, std::numeric_limits<uint32_t>::max()));
}

uint32_t QBLockRequestTimeout() {
  const uint32_t left = QBGetRemainingTime();
  // With a deadline at tick 1300 and now at 1297, 3 ms remain, which is under QB_LOCK_MIN_WAIT_MS,
  // so it raises. A passed deadline reports 1 and raises too.
  if (left != 0 && left < QB_LOCK_MIN_WAIT_MS) RaiseEngineErrorNoArgs(QBServerStrings(), qbeOperationTimeout);
  return left;
}
