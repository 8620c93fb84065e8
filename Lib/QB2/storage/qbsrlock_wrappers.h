#pragma once
// Lock requests as storage and engine code make them: the thread's deadline
// gives the timeout, and a request that is not granted raises the engine
// error that names the lock, the resource and the file.
#include <string_view>

#include "storage/qbsrlock_types.h"
#include "storage/qbtbbase_int64.h"

class TqbLockContainer;
class TqbLockManager;
class TqbSrBaseTable;
struct TbtdFileInfo;
struct TqbTransInfo;

// Takes an Exclusive record lock for `owner` within the transaction of
// `transInfo`. Other types, and an owner that holds the file exclusively,
// need no record lock and return at once. Raises 190 when the deadline
// leaves no time, 187 on a time-out and 188 on a rejection.
void QBAcquireRecordLock(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo, TqbInt64 refNr,
                         bool conditional, TqbLockOwner owner, TqbSrLockType lockType);
// Releases one reference, unless the owner holds the file exclusively.
void QBRelRecordLock(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo, TqbInt64 refNr,
                     TqbLockOwner owner);

// A table lock for `owner`. Raises 190 when the deadline leaves no time,
// 189 on a time-out naming "table <name>", and 188 on a rejection naming
// "table <name>" and the table's data file (the message has a place for it).
void QBAcquireTableLock(TqbLockManager* lockManager, uint64_t tableID, std::string_view tableName,
                        std::string_view fileName, TqbSrLockType lockType, TqbLockOwner owner,
                        bool conditional);

// A content lock for the transaction of `transInfo`. Nothing is done when
// it already holds at least that type. A Share holder asking for Exclusive
// beside other holders is first checked for the conversion deadlock and
// raises 186 as its victim; then as QBAcquireTableLock, naming
// "table <name> content" and the table's data file.
void QBAcquireContentLock(const TqbTransInfo* transInfo, TqbLockContainer* container, TqbSrBaseTable* table,
                          std::string_view tableName, std::string_view fileName, TqbSrLockType lockType,
                          bool conditional);
