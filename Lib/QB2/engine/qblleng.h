/*
 * Declares the abstract engine interface, grouped by the kind of server object each operation acts
 * on, together with the monitor bookkeeping the base class implements itself. Server objects are
 * named by the 32-bit handles of the types header, and operations hand data back only through
 * reference or pointer parameters. The engine is a state component: SetState drives its hooks and,
 * through the NotifyMonitorsOfState override, tells registered monitors of each step. Monitors
 * with a declared interest in an object class can supply extenders, which CollectExtenders gathers
 * for a given class and handle.
 */
#pragma once
// TqbBaseServerEngine: the abstract engine every client object codes against.
// Its operations take plain values, handles and caller-owned buffers and
// answer a result code; none lets an exception out. The order of the
// virtual operations is fixed; new ones go after the last.
//
// Every operation that takes a handle validates it (the engine must be
// Started, the handle must name a live object of the right class), enters
// the object (taking the lock of the object's client), sets the thread's
// deadline from the object's timeout, works, and leaves the object again,
// also when the work raised.
//
// Thread-safe: the monitor list has its own lock; the rest is up to each
// implementation.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/qbllbase_strlist.h"
#include "base/qbresult.h"
#include "engine/qblleng_monitor.h"
#include "engine/qblleng_state.h"
#include "engine/qblleng_types.h"
#include "storage/qblldict.h"
#include "storage/qbtbbase_int64.h"
#include "storage/qbtbstrm_memory.h"

// Inheriting TqbStateComponent gives every engine the state walk, and IsStarted() from that base
// is the Started test handle-taking operations must pass.
class TqbBaseServerEngine : public TqbStateComponent {
 public:
  // Adds this engine to the process list under its lock; the destructor removes it, so Engines()
  // called after a destructor finishes never contains that engine.
  TqbBaseServerEngine();
  ~TqbBaseServerEngine() override;
  std::string ClassName() const override { return "TqbBaseServerEngine"; }

  // ---- Properties (stored in the engine's configuration) ----
  virtual bool GetNoAutoSaveCfg() const = 0;
  virtual bool GetIsReadOnly() const = 0;
  virtual void SetNoAutoSaveCfg(bool value) = 0;
  virtual void SetIsReadOnly(bool value) = 0;

  // ---- Monitors ----
  virtual void AddInterest(TqbBaseEngineMonitor* monitor, TqbServerObjectClass objectClass);
  // Registration and interest live in separate lists: a registered monitor hears
  // EngineStateChanged, while an interest makes it a candidate in CollectExtenders. AddInterest
  // does not require RegisterMonitor first.
  virtual void RegisterMonitor(TqbBaseEngineMonitor* monitor);
  virtual void RemoveAllInterest(TqbBaseEngineMonitor* monitor);
  virtual void RemoveInterest(TqbBaseEngineMonitor* monitor, TqbServerObjectClass objectClass);
  // Removes the monitor's interests and its registration in one locked step, so no other locked
  // call sees one removal without the other.
  virtual void UnregisterMonitor(TqbBaseEngineMonitor* monitor);

  // ---- Server and clients ----
  virtual TqbResultCode GetServerNames(TqbStringList& list, int32_t timeout) = 0;
  virtual TqbResultCode TransactionCommit(TqbDatabaseID database) = 0;
  virtual TqbResultCode TransactionRollback(TqbDatabaseID database) = 0;
  virtual TqbResultCode TransactionStart(TqbDatabaseID database, bool failSafe) = 0;
  // ClientAdd answers the new handle through client; passwordHash is a non-const reference, so the
  // implementation may both read and write it. A handle of 0 names nothing.
  virtual TqbResultCode ClientAdd(TqbClientID& client, const std::string& clientName, const std::string& userID,
                                  int32_t timeout, uint32_t& passwordHash) = 0;
  virtual TqbResultCode ClientRemove(TqbClientID client) = 0;
  virtual TqbResultCode ClientSetTimeout(TqbClientID client, int32_t timeout) = 0;

  // ---- Sessions ----
  virtual TqbResultCode SessionAdd(TqbClientID client, int32_t timeout, TqbSessionID& session) = 0;
  virtual TqbResultCode SessionCount(TqbClientID client, int32_t& count) = 0;
  virtual TqbResultCode SessionGetCurrent(TqbClientID client, TqbSessionID& session) = 0;
  virtual TqbResultCode SessionRemove(TqbClientID client, TqbSessionID session) = 0;
  virtual TqbResultCode SessionSetCurrent(TqbClientID client, TqbSessionID session) = 0;
  virtual TqbResultCode SessionSetTimeout(TqbClientID client, TqbSessionID session, int32_t timeout) = 0;

  // ---- Aliases and databases ----
  virtual TqbResultCode DatabaseAddAlias(const std::string& alias, const std::string& path, TqbClientID client) = 0;
  // Each TqbAliasDescriptor carries an alias of at most QB_MAX_NAME_LENGTH (31) characters and a
  // path of at most QB_MAX_PATH_LENGTH (219); a 220-character path is beyond the stated limit.
  virtual TqbResultCode DatabaseAliasList(std::vector<TqbAliasDescriptor>& list, TqbClientID client) = 0;
  virtual TqbResultCode RecoveryAliasList(std::vector<TqbAliasDescriptor>& list, TqbClientID client) = 0;
  virtual TqbResultCode DatabaseChgAliasPath(const std::string& alias, const std::string& path,
                                             TqbClientID client) = 0;
  virtual TqbResultCode DatabaseClose(TqbDatabaseID database) = 0;
  virtual TqbResultCode DatabaseDeleteAlias(const std::string& alias, TqbClientID client) = 0;
  virtual TqbResultCode DatabaseGetAliasPath(const std::string& alias, std::string& path, TqbClientID client) = 0;
  // Kilobytes free, -1 when the disk cannot be queried.
  virtual TqbResultCode DatabaseGetFreeSpace(TqbDatabaseID database, int64_t& freeSpaceKB) = 0;
  virtual TqbResultCode DatabaseModifyAlias(TqbClientID client, const std::string& alias, const std::string& newName,
                                            const std::string& newPath) = 0;
  // The two opens differ in how the database is named, an alias or a path; both answer the
  // database handle through the last parameter.
  virtual TqbResultCode DatabaseOpen(TqbClientID client, const std::string& alias, TqbOpenMode openMode,
                                     TqbShareMode shareMode, int32_t timeout, TqbDatabaseID& database) = 0;
  virtual TqbResultCode DatabaseOpenNoAlias(TqbClientID client, const std::string& path, TqbOpenMode openMode,
                                            TqbShareMode shareMode, int32_t timeout, TqbDatabaseID& database) = 0;
  virtual TqbResultCode DatabaseSetTimeout(TqbDatabaseID database, int32_t timeout) = 0;
  virtual TqbResultCode DatabaseTableExists(TqbDatabaseID database, const std::string& tableName, bool& exists) = 0;
  // mask selects the tables listed; each TqbTableDescriptor holds Time in DOS packed form, the
  // date in the high 16 bits and the time in the low 16.
  virtual TqbResultCode DatabaseTableList(TqbDatabaseID database, const std::string& mask,
                                          std::vector<TqbTableDescriptor>& list) = 0;
  virtual TqbResultCode DatabaseTableLockedExclusive(TqbDatabaseID database, const std::string& tableName,
                                                     bool& locked) = 0;

  // ---- Tables ----
  virtual TqbResultCode RebuildGetStatus(TqbRebuildID rebuild, TqbClientID client, bool& present,
                                         TqbRebuildStatus& status) = 0;
  // Index calls take a database handle, a cursor handle and the table name; an index is given by
  // both indexName and indexNumber here and in the other index calls.
  virtual TqbResultCode TableAddIndex(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName,
                                      const TqbIndexDescriptor& index) = 0;
  // The dictionary is a non-const reference, so the build may change it.
  virtual TqbResultCode TableBuild(TqbDatabaseID database, bool overwrite, const std::string& tableName,
                                   bool forServer, TqbDataDictionary& dictionary) = 0;
  virtual TqbResultCode TableDelete(TqbDatabaseID database, const std::string& tableName) = 0;
  virtual TqbResultCode TableDropIndex(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName,
                                       const std::string& indexName, int32_t indexNumber) = 0;
  virtual TqbResultCode TableEmpty(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName) = 0;
  virtual TqbResultCode TableGetAutoInc(TqbCursorID cursor, uint32_t& value) = 0;
  virtual TqbResultCode TableGetDictionary(TqbDatabaseID database, const std::string& tableName, bool forServer,
                                           TqbMemoryStream& stream) = 0;
  virtual TqbResultCode TableGetRecCount(TqbCursorID cursor, int32_t& count) = 0;
  virtual TqbResultCode TableOpen(TqbDatabaseID database, const std::string& tableName, bool forServer,
                                  const std::string& indexName, int32_t indexNumber, TqbOpenMode openMode,
                                  TqbShareMode shareMode, int32_t timeout, TqbCursorID& cursor,
                                  TqbMemoryStream* stream) = 0;
  virtual TqbResultCode TablePack(TqbDatabaseID database, const std::string& tableName, TqbRebuildID& rebuild) = 0;
  virtual TqbResultCode TableRebuildIndex(TqbDatabaseID database, const std::string& tableName,
                                          const std::string& indexName, int32_t indexNumber,
                                          TqbRebuildID& rebuild) = 0;
  virtual TqbResultCode TableRename(TqbDatabaseID database, const std::string& oldName,
                                    const std::string& newName) = 0;
  virtual TqbResultCode TableRestructure(TqbDatabaseID database, const std::string& tableName,
                                         TqbDataDictionary& dictionary, const TqbStringList* fieldMap,
                                         TqbRebuildID& rebuild) = 0;
  virtual TqbResultCode TableSetAutoInc(TqbCursorID cursor, uint32_t value) = 0;
  virtual TqbResultCode TableIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) = 0;
  virtual TqbResultCode TableLockAcquire(TqbCursorID cursor, TqbLockType lockType) = 0;
  virtual TqbResultCode TableLockRelease(TqbCursorID cursor, bool allLocks) = 0;

  // ---- Cursors ----
  virtual TqbResultCode CursorClone(TqbCursorID cursor, TqbOpenMode openMode, TqbCursorID& newCursor) = 0;
  virtual TqbResultCode CursorClose(TqbCursorID cursor) = 0;
  // Bookmarks are caller-owned raw buffers: a bookmark starts with the packed 22-byte
  // TqbBookmarkHeader and the index key follows, so its size depends on the key, which
  // CursorGetBookmarkSize reports.
  virtual TqbResultCode CursorCompareBookmarks(TqbCursorID cursor, const void* bookmark1, const void* bookmark2,
                                               int32_t& result) = 0;
  virtual TqbResultCode CursorCopyRecords(TqbCursorID source, TqbCursorID destination, bool copyBLOBs) = 0;
  virtual TqbResultCode CursorGetBookmark(TqbCursorID cursor, void* bookmark) = 0;
  virtual TqbResultCode CursorGetBookmarkSize(TqbCursorID cursor, int32_t& size) = 0;
  // Filter calls take a uint32_t timeout, whereas every other timeout in this interface is
  // int32_t.
  virtual TqbResultCode CursorOverrideFilter(TqbCursorID cursor, const void* filter, uint32_t timeout) = 0;
  virtual TqbResultCode CursorResetRange(TqbCursorID cursor) = 0;
  virtual TqbResultCode CursorRestoreFilter(TqbCursorID cursor) = 0;
  // A range is two key descriptions, each with field count, partial length, key bytes and
  // inclusive flag; one directKey flag covers both.
  virtual TqbResultCode CursorSetRange(TqbCursorID cursor, bool directKey, int32_t fieldCount1,
                                       int32_t partialLength1, const void* keyData1, bool inclusive1,
                                       int32_t fieldCount2, int32_t partialLength2, const void* keyData2,
                                       bool inclusive2) = 0;
  virtual TqbResultCode CursorSetTimeout(TqbCursorID cursor, int32_t timeout) = 0;
  virtual TqbResultCode CursorSetToBegin(TqbCursorID cursor) = 0;
  virtual TqbResultCode CursorSetToBookmark(TqbCursorID cursor, const void* bookmark) = 0;
  virtual TqbResultCode CursorSetToCursor(TqbCursorID destination, TqbCursorID source) = 0;
  virtual TqbResultCode CursorSetToEnd(TqbCursorID cursor) = 0;
  virtual TqbResultCode CursorSetToKey(TqbCursorID cursor, TqbSearchKeyAction action, bool directKey,
                                       int32_t fieldCount, int32_t partialLength, const void* keyData) = 0;
  virtual TqbResultCode CursorSwitchToIndex(TqbCursorID cursor, const std::string& indexName, int32_t indexNumber,
                                            bool keepPosition) = 0;
  virtual TqbResultCode CursorSetFilter(TqbCursorID cursor, const void* filter, uint32_t timeout) = 0;

  // ---- Records ----
  virtual TqbResultCode RecordDelete(TqbCursorID cursor, void* record) = 0;
  virtual TqbResultCode RecordDeleteBatch(TqbCursorID cursor, int32_t count, int32_t bookmarkLength,
                                          const void* bookmarks, TqbResultCode* results) = 0;
  virtual TqbResultCode RecordExtractKey(TqbCursorID cursor, const void* record, void* key) = 0;
  virtual TqbResultCode RecordGet(TqbCursorID cursor, TqbLockType lockType, void* record) = 0;
  // Besides its return value, RecordGetBatch reports how many records it filled through
  // countReturned and a further result code through result.
  virtual TqbResultCode RecordGetBatch(TqbCursorID cursor, int32_t countWanted, int32_t recordLength,
                                       int32_t& countReturned, void* buffer, TqbResultCode& result) = 0;
  virtual TqbResultCode RecordGetForKey(TqbCursorID cursor, bool directKey, int32_t fieldCount,
                                        int32_t partialLength, const void* keyData, void* record,
                                        bool firstCall) = 0;
  virtual TqbResultCode RecordGetNext(TqbCursorID cursor, TqbLockType lockType, void* record) = 0;
  virtual TqbResultCode RecordGetPrior(TqbCursorID cursor, TqbLockType lockType, void* record) = 0;
  virtual TqbResultCode RecordInsert(TqbCursorID cursor, TqbLockType lockType, const void* record) = 0;
  virtual TqbResultCode RecordInsertBatch(TqbCursorID cursor, int32_t count, int32_t recordLength,
                                          const void* records, TqbResultCode* results) = 0;
  virtual TqbResultCode RecordIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) = 0;
  virtual TqbResultCode RecordModify(TqbCursorID cursor, const void* record, bool releaseLock) = 0;
  virtual TqbResultCode RecordRelLock(TqbCursorID cursor, bool allLocks) = 0;

  // ---- BLOBs ----
  virtual TqbResultCode BLOBCreate(TqbCursorID cursor, TqbInt64& blobNumber) = 0;
  virtual TqbResultCode BLOBDelete(TqbCursorID cursor, TqbInt64 blobNumber) = 0;
  virtual TqbResultCode BLOBRead(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t offset, uint32_t length,
                                 void* buffer, uint32_t& bytesRead) = 0;
  virtual TqbResultCode BLOBFree(TqbCursorID cursor, TqbInt64 blobNumber, bool readOnly) = 0;
  virtual TqbResultCode BLOBGetLength(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t& length) = 0;
  virtual TqbResultCode BLOBTruncate(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t newLength) = 0;
  virtual TqbResultCode BLOBWrite(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t offset, uint32_t length,
                                  const void* buffer) = 0;
  virtual TqbResultCode FileBLOBAdd(TqbCursorID cursor, const std::string& fileName, TqbInt64& blobNumber) = 0;

  // ---- SQL statements and time ----
  virtual TqbResultCode SQLAlloc(TqbClientID client, TqbDatabaseID database, int32_t timeout,
                                 TqbSqlStatementID& statement) = 0;
  virtual TqbResultCode SQLExec(TqbSqlStatementID statement, TqbOpenMode openMode, TqbCursorID& cursor,
                                TqbMemoryStream* stream) = 0;
  virtual TqbResultCode SQLExecDirect(TqbClientID client, TqbDatabaseID database, const std::string& query,
                                      int32_t timeout, TqbOpenMode openMode, TqbCursorID& cursor,
                                      TqbMemoryStream* stream) = 0;
  virtual TqbResultCode SQLFree(TqbSqlStatementID statement) = 0;
  virtual TqbResultCode SQLPrepare(TqbSqlStatementID statement, const std::string& query,
                                   TqbMemoryStream* stream) = 0;
  virtual TqbResultCode SQLSetParams(TqbSqlStatementID statement, int32_t parameterCount,
                                     const void* parameterDescriptions, const void* data, int32_t dataLength,
                                     TqbMemoryStream* stream) = 0;
  // The local date and time as days since 30 December 1899 (fraction: time).
  virtual TqbResultCode GetServerDateTime(double& dateTime) = 0;

  // Every engine alive in the process.
  static std::vector<TqbBaseServerEngine*> Engines();

 protected:
  // The base version copies the monitor list under monitorLock_ and calls EngineStateChanged on
  // the copy after releasing it. SetState calls this before storing each step, so monitors hear a
  // state before State() returns it.
  void NotifyMonitorsOfState(TqbEngineState state) override;
  // Extenders for a new object from every monitor interested in its class.
  // A monitor that raises is reported through `onFailure` (its class name and
  // the message) and skipped.
  void CollectExtenders(TqbServerObjectClass objectClass, uint32_t handle, TqbExtenderList& extenders,
                        const std::function<void(const std::string&, const std::string&)>& onFailure);

 private:
  // One entry per monitor and class: a monitor interested in Cursor and Database holds two
  // entries, and AddInterest keeps pairs unique.
  struct TInterest {
    TqbBaseEngineMonitor* Monitor;
    TqbServerObjectClass Class;
  };
  // Guards both lists; the base methods release it before calling any monitor, so a monitor may
  // call back into them from EngineStateChanged or Interested without blocking on this
  // non-recursive mutex.
  mutable std::mutex monitorLock_;
  std::vector<TqbBaseEngineMonitor*> monitors_;  // under monitorLock_
  // CollectExtenders walks this in insertion order, so extenders join the list in the order
  // interests were declared.
  std::vector<TInterest> interests_;             // under monitorLock_ (the interest structure)
};
