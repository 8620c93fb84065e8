/*
 * Turns lock requests into lock manager calls and any outcome other than a grant into an engine
 * error. Each request takes its timeout from QBLockRequestTimeout and passes it, with the
 * conditional flag, to the manager. Only qblsGranted returns normally. Time-outs, rejections and,
 * for content locks, deadlocks each choose their own error code and message arguments. Record
 * requests are skipped for types other than Exclusive and for the owner that holds the file
 * exclusively.
 */
#include "storage/qbsrlock_wrappers.h"

#include <string>

#include "base/qbconst.h"
#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock_container.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbsrlock_manager.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase_fileinfo.h"

namespace {

constexpr const char* Unit = "qbsrlock";

// The owner that opened the file exclusively needs no record locks: nobody
// else can reach the file.
bool OwnsFileExclusively(const TbtdFileInfo* fileInfo, TqbLockOwner owner) {
  // While ExclusiveOwner is -1 the check fails for every owner, even one whose value is -1.
  return fileInfo->ExclusiveOwner != -1 && static_cast<TqbLockOwner>(fileInfo->ExclusiveOwner) == owner;
}

void CheckTransInfo(const TqbTransInfo* transInfo) {
  QBAssert(transInfo != nullptr && transInfo->LockManager != nullptr, Unit, "lock request without a lock manager");
}

}  // namespace

void QBAcquireRecordLock(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo, TqbInt64 refNr,
                         bool conditional, TqbLockOwner owner, TqbSrLockType lockType) {
  QBAssert(fileInfo != nullptr, Unit, "record lock without a file");
  // The flag bit is masked off first, so a flagged Exclusive request still takes a lock; every
  // other type returns without one.
  if (QBLockTypeValue(lockType) != qbsltExclusive || OwnsFileExclusively(fileInfo, owner)) return;
  CheckTransInfo(transInfo);
  const uint32_t timeout = QBLockRequestTimeout();
  const TqbLockStatus status = transInfo->LockManager->AcquireRecordLock(
      refNr, fileInfo, owner, transInfo->Transaction, timeout, conditional, qbsltExclusive);
  if (status == qblsGranted) return;
  // The 64-bit reference is shown as its two halves; Hi 0 and Lo 42 give "record 0:42 (high:low)".
  const std::string object = QBFormat("record %d:%d (high:low)", {refNr.Hi, refNr.Lo});
  RaiseEngineError(QBServerStrings(), status == qblsTimedOut ? qbeLockTimeout : qbeLockRejected,
                   {QBMapLockTypeToName(lockType), object, fileInfo->Name});
}

void QBRelRecordLock(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo, TqbInt64 refNr,
                     TqbLockOwner owner) {
  QBAssert(fileInfo != nullptr, Unit, "record lock without a file");
  if (OwnsFileExclusively(fileInfo, owner)) return;
  CheckTransInfo(transInfo);
  transInfo->LockManager->ReleaseRecordLock(refNr, fileInfo, owner, transInfo->Transaction);
}

void QBAcquireTableLock(TqbLockManager* lockManager, uint64_t tableID, std::string_view tableName,
                        std::string_view fileName, TqbSrLockType lockType, TqbLockOwner owner,
                        bool conditional) {
  QBAssert(lockManager != nullptr, Unit, "table lock without a lock manager");
  const uint32_t timeout = QBLockRequestTimeout();
  const TqbLockStatus status = lockManager->AcquireTableLock(tableID, lockType, owner, timeout, conditional);
  if (status == qblsGranted) return;
  const std::string object = QBFormat("table %s", {tableName});
  // The time-out message has no place for a file, so the file name only goes into the rejection
  // message.
  if (status == qblsTimedOut)
    RaiseEngineError(QBServerStrings(), qbeLockTimeoutNoFile, {QBMapLockTypeToName(lockType), object});
  RaiseEngineError(QBServerStrings(), qbeLockRejected, {QBMapLockTypeToName(lockType), object, fileName});
}

void QBAcquireContentLock(const TqbTransInfo* transInfo, TqbLockContainer* container, TqbSrBaseTable* table,
                          std::string_view tableName, std::string_view fileName, TqbSrLockType lockType,
                          bool conditional) {
  CheckTransInfo(transInfo);
  TqbSrTransaction* trans = transInfo->Transaction;
  QBAssert(container != nullptr && trans != nullptr, Unit, "content lock without a container or transaction");
  const TqbLockOwner owner = QBLockOwnerOf(trans);
  const TqbSrLockType held = container->OwnerLockType(owner);
  // The comparison is by numeric value. Holding Update (5) and asking for Share (3) returns
  // without a request, while holding Share and asking for Exclusive (6) goes on to the manager.
  if (held != qbsltNone && held >= QBLockTypeValue(lockType)) return;

  const std::string name = QBMapLockTypeToName(lockType);
  const std::string object = QBFormat("table %s content", {tableName});
  // The deadlock check runs inside the request, under the container's lock.
  const uint32_t timeout = QBLockRequestTimeout();
  const TqbLockStatus status =
      transInfo->LockManager->AcquireContentLock(container, table, lockType, timeout, conditional, trans);
  if (status == qblsGranted) return;
  // Statuses are tried in order: deadlock, then time-out, and any other status is reported as a
  // rejection.
  if (status == qblsDeadlock) RaiseEngineError(QBServerStrings(), qbeLockDeadlock, {name, object, fileName});
  if (status == qblsTimedOut) RaiseEngineError(QBServerStrings(), qbeLockTimeoutNoFile, {name, object});
  RaiseEngineError(QBServerStrings(), qbeLockRejected, {name, object, fileName});
}
