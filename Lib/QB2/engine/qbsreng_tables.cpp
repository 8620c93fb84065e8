// Operations on tables, cursors, records and BLOBs whose server side is not
// built yet: each validates its handle like every operation and then
// answers qbrcNotAvailable.
#include "engine/qbsreng_with.h"

TqbResultCode TqbServerEngine::CursorOperation(TqbCursorID cursor) {
  std::shared_ptr<TqbServerObject> object;
  if (TqbResultCode rc = EnterObject(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor, object)) return rc;
  LeaveObject(object);
  return qbrcNotAvailable;
}

TqbResultCode TqbServerEngine::DatabaseOperation(TqbDatabaseID database) {
  std::shared_ptr<TqbServerObject> object;
  if (TqbResultCode rc = EnterObject(database, TqbServerObjectClass::Database, qbrcUnknownDatabaseID, object))
    return rc;
  LeaveObject(object);
  return qbrcNotAvailable;
}

// These answer without looking at the cursor at all.
TqbResultCode TqbServerEngine::BLOBWrite(TqbCursorID cursor, TqbInt64, uint32_t, uint32_t length, const void*) {
  if (length == 0) return 0;
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::BLOBFree(TqbCursorID cursor, TqbInt64, bool readOnly) {
  if (readOnly) return 0;
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) {
  locked = false;
  if (lockType == TqbLockType::NoLock) return 0;
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::CursorCopyRecords(TqbCursorID source, TqbCursorID destination, bool) {
  if (TqbResultCode rc = CursorOperation(source); rc != qbrcNotAvailable) return rc;
  return CursorOperation(destination);
}

TqbResultCode TqbServerEngine::TableGetAutoInc(TqbCursorID cursor, uint32_t& value) {
  value = 0;
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::TableSetAutoInc(TqbCursorID cursor, uint32_t) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::TableLockAcquire(TqbCursorID cursor, TqbLockType) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::TableLockRelease(TqbCursorID cursor, bool) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::CursorOverrideFilter(TqbCursorID cursor, const void*, uint32_t) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::CursorResetRange(TqbCursorID cursor) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::CursorRestoreFilter(TqbCursorID cursor) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::CursorSetRange(TqbCursorID cursor, bool, int32_t, int32_t, const void*, bool, int32_t, int32_t, const void*, bool) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::CursorSetFilter(TqbCursorID cursor, const void*, uint32_t) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordDelete(TqbCursorID cursor, void*) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordDeleteBatch(TqbCursorID cursor, int32_t, int32_t, const void*, TqbResultCode*) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordGetForKey(TqbCursorID cursor, bool, int32_t, int32_t, const void*, void*, bool) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordInsertBatch(TqbCursorID cursor, int32_t, int32_t, const void*, TqbResultCode*) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordModify(TqbCursorID cursor, const void*, bool) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::RecordRelLock(TqbCursorID cursor, bool) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::BLOBCreate(TqbCursorID cursor, TqbInt64& blobNumber) {
  blobNumber = TqbInt64{};
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::BLOBDelete(TqbCursorID cursor, TqbInt64) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::BLOBRead(TqbCursorID cursor, TqbInt64, uint32_t, uint32_t, void*, uint32_t& bytesRead) {
  bytesRead = 0;
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::BLOBGetLength(TqbCursorID cursor, TqbInt64, uint32_t& length) {
  length = 0;
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::BLOBTruncate(TqbCursorID cursor, TqbInt64, uint32_t) {
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::FileBLOBAdd(TqbCursorID cursor, const std::string&, TqbInt64& blobNumber) {
  blobNumber = TqbInt64{};
  return CursorOperation(cursor);
}

TqbResultCode TqbServerEngine::TableAddIndex(TqbDatabaseID database, TqbCursorID, const std::string&, const TqbIndexDescriptor&) {
  return DatabaseOperation(database);
}

TqbResultCode TqbServerEngine::TableDropIndex(TqbDatabaseID database, TqbCursorID, const std::string&, const std::string&, int32_t) {
  return DatabaseOperation(database);
}

TqbResultCode TqbServerEngine::TableRebuildIndex(TqbDatabaseID database, const std::string&, const std::string&, int32_t, TqbRebuildID& rebuild) {
  rebuild = 0;
  return DatabaseOperation(database);
}

TqbResultCode TqbServerEngine::TableRestructure(TqbDatabaseID database, const std::string&, TqbDataDictionary&, const TqbStringList*, TqbRebuildID& rebuild) {
  rebuild = 0;
  return DatabaseOperation(database);
}
