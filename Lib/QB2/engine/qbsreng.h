#pragma once
// TqbServerEngine: the in-process engine. It keeps the server objects named
// by handles (clients, sessions, databases, cursors), the configuration, the
// folders with their lock and transaction managers, the buffer manager, the
// rebuild status list and the optional garbage-collection timer.
//
// Ownership: the engine owns everything it hands out; its destruction rolls
// back what runs and frees it all. Thread-safe: any operation may come from
// any thread; requests of one client are serialised by that client's lock;
// the handle registry, the folder list, the alias and user lists and the
// known-client set each have their own lock, taken only briefly inside a
// request (never the other way round).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/qbllexcp.h"
#include "base/qbllthrd_event.h"
#include "base/qbllthrd_timer.h"
#include "engine/qbsrcfg.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrhndl.h"
#include "engine/qbsrintm.h"
#include "engine/qbsrobj.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrstat.h"
#include "engine/qbsrtabl.h"
#include "storage/qbtbbase_block.h"  // QB_ENGINE_VERSION

class TqbBufferManager;
class TqbSrEngineTransaction;
class TqbSrCursor;

// Result codes the engine answers itself.
constexpr TqbResultCode qbrcNameNotUnique = 0x2719;     // 10009 "Name not unique in this context."
constexpr TqbResultCode qbrcNoTransaction = 0x2811;     // 10257 "No user transaction is currently in progress."

// The per-user folder of the engine's configuration tables, scripts and
// temporary storage: $XDG_CONFIG_HOME/Rowlens/engine, else
// ~/.config/Rowlens/engine. Not created here.
std::string QBDefaultEngineFolder();

constexpr const char* QB_ENGINE_BUILD_LABEL = "Rowlens";

// A component that depends on the engine (the client layer's objects): it
// hears when the engine shuts down and when it is destroyed.
class TqbEngineDependent {
 public:
  virtual ~TqbEngineDependent() = default;
  virtual void EngineShuttingDown() {}
  virtual void EngineDestroying() {}
};

class TqbServerEngine : public TqbIntermediateServerEngine {
 public:
  TqbServerEngine();
  // Stops the engine (rolling back what runs, closing every client) and frees
  // everything, in the order: timer, state, objects, folders, configuration,
  // buffer manager.
  ~TqbServerEngine() override;
  std::string ClassName() const override { return "TqbServerEngine"; }

  // ---- Properties ----
  bool GetNoAutoSaveCfg() const override;
  bool GetIsReadOnly() const override;
  void SetNoAutoSaveCfg(bool value) override;
  void SetIsReadOnly(bool value) override;
  bool GetCollectGarbage() const;
  void SetCollectGarbage(bool value);
  int32_t GetCollectFrequency() const;
  void SetCollectFrequency(int32_t milliseconds);
  int32_t GetMaxRAM() const;
  void SetMaxRAM(int32_t megabytes);
  // Empty: the per-user engine folder. Set before the engine starts.
  std::string ConfigDir;
  std::string ScriptFile;
  // The salted hash (QBPasswordHash) of the default administrator's
  // password, used while no user is configured. A setting of its owner, so
  // that the password can change without a new build; never the clear text.
  uint32_t DefaultAdminPasswordHash = QB_DEFAULT_ADMIN_PASSWORD_HASH;
  std::function<void(TqbServerEngine&)> OnRecoveryCheck;
  // The folder in effect for configuration and temporary storage.
  std::string ConfigFolder() const;
  // Makes ConfigFolder() when missing (at start); raises general error 261
  // with the folder and the system's reason when it cannot be made or used.
  void MakeConfigFolder() const;

  // ---- The abstract operations ----
  TqbResultCode GetServerNames(TqbStringList& list, int32_t timeout) override;
  TqbResultCode TransactionCommit(TqbDatabaseID database) override;
  TqbResultCode TransactionRollback(TqbDatabaseID database) override;
  TqbResultCode TransactionStart(TqbDatabaseID database, bool failSafe) override;
  TqbResultCode ClientAdd(TqbClientID& client, const std::string& clientName, const std::string& userID,
                          int32_t timeout, uint32_t& passwordHash) override;
  TqbResultCode ClientRemove(TqbClientID client) override;
  TqbResultCode ClientSetTimeout(TqbClientID client, int32_t timeout) override;
  TqbResultCode SessionAdd(TqbClientID client, int32_t timeout, TqbSessionID& session) override;
  TqbResultCode SessionCount(TqbClientID client, int32_t& count) override;
  TqbResultCode SessionGetCurrent(TqbClientID client, TqbSessionID& session) override;
  TqbResultCode SessionRemove(TqbClientID client, TqbSessionID session) override;
  TqbResultCode SessionSetCurrent(TqbClientID client, TqbSessionID session) override;
  TqbResultCode SessionSetTimeout(TqbClientID client, TqbSessionID session, int32_t timeout) override;
  TqbResultCode DatabaseAddAlias(const std::string& alias, const std::string& path, TqbClientID client) override;
  TqbResultCode DatabaseAliasList(std::vector<TqbAliasDescriptor>& list, TqbClientID client) override;
  TqbResultCode RecoveryAliasList(std::vector<TqbAliasDescriptor>& list, TqbClientID client) override;
  TqbResultCode DatabaseChgAliasPath(const std::string& alias, const std::string& path, TqbClientID client) override;
  TqbResultCode DatabaseClose(TqbDatabaseID database) override;
  TqbResultCode DatabaseDeleteAlias(const std::string& alias, TqbClientID client) override;
  TqbResultCode DatabaseGetAliasPath(const std::string& alias, std::string& path, TqbClientID client) override;
  TqbResultCode DatabaseGetFreeSpace(TqbDatabaseID database, int64_t& freeSpaceKB) override;
  TqbResultCode DatabaseModifyAlias(TqbClientID client, const std::string& alias, const std::string& newName,
                                    const std::string& newPath) override;
  TqbResultCode DatabaseOpen(TqbClientID client, const std::string& alias, TqbOpenMode openMode,
                             TqbShareMode shareMode, int32_t timeout, TqbDatabaseID& database) override;
  TqbResultCode DatabaseOpenNoAlias(TqbClientID client, const std::string& path, TqbOpenMode openMode,
                                    TqbShareMode shareMode, int32_t timeout, TqbDatabaseID& database) override;
  TqbResultCode DatabaseSetTimeout(TqbDatabaseID database, int32_t timeout) override;
  TqbResultCode DatabaseTableExists(TqbDatabaseID database, const std::string& tableName, bool& exists) override;
  TqbResultCode DatabaseTableList(TqbDatabaseID database, const std::string& mask,
                                  std::vector<TqbTableDescriptor>& list) override;
  TqbResultCode DatabaseTableLockedExclusive(TqbDatabaseID database, const std::string& tableName,
                                             bool& locked) override;
  TqbResultCode RebuildGetStatus(TqbRebuildID rebuild, TqbClientID client, bool& present,
                                 TqbRebuildStatus& status) override;
  TqbResultCode TableAddIndex(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName,
                              const TqbIndexDescriptor& index) override;
  TqbResultCode TableBuild(TqbDatabaseID database, bool overwrite, const std::string& tableName, bool forServer,
                           TqbDataDictionary& dictionary) override;
  TqbResultCode TableDelete(TqbDatabaseID database, const std::string& tableName) override;
  TqbResultCode TableDropIndex(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName,
                               const std::string& indexName, int32_t indexNumber) override;
  TqbResultCode TableEmpty(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName) override;
  TqbResultCode TableGetAutoInc(TqbCursorID cursor, uint32_t& value) override;
  TqbResultCode TableGetDictionary(TqbDatabaseID database, const std::string& tableName, bool forServer,
                                   TqbMemoryStream& stream) override;
  TqbResultCode TableGetRecCount(TqbCursorID cursor, int32_t& count) override;
  TqbResultCode TableOpen(TqbDatabaseID database, const std::string& tableName, bool forServer,
                          const std::string& indexName, int32_t indexNumber, TqbOpenMode openMode,
                          TqbShareMode shareMode, int32_t timeout, TqbCursorID& cursor,
                          TqbMemoryStream* stream) override;
  TqbResultCode TablePack(TqbDatabaseID database, const std::string& tableName, TqbRebuildID& rebuild) override;
  TqbResultCode TableRebuildIndex(TqbDatabaseID database, const std::string& tableName,
                                  const std::string& indexName, int32_t indexNumber, TqbRebuildID& rebuild) override;
  TqbResultCode TableRename(TqbDatabaseID database, const std::string& oldName, const std::string& newName) override;
  TqbResultCode TableRestructure(TqbDatabaseID database, const std::string& tableName, TqbDataDictionary& dictionary,
                                 const TqbStringList* fieldMap, TqbRebuildID& rebuild) override;
  TqbResultCode TableSetAutoInc(TqbCursorID cursor, uint32_t value) override;
  TqbResultCode TableIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) override;
  TqbResultCode TableLockAcquire(TqbCursorID cursor, TqbLockType lockType) override;
  TqbResultCode TableLockRelease(TqbCursorID cursor, bool allLocks) override;
  TqbResultCode CursorClone(TqbCursorID cursor, TqbOpenMode openMode, TqbCursorID& newCursor) override;
  TqbResultCode CursorClose(TqbCursorID cursor) override;
  TqbResultCode CursorCompareBookmarks(TqbCursorID cursor, const void* bookmark1, const void* bookmark2,
                                       int32_t& result) override;
  TqbResultCode CursorCopyRecords(TqbCursorID source, TqbCursorID destination, bool copyBLOBs) override;
  TqbResultCode CursorGetBookmark(TqbCursorID cursor, void* bookmark) override;
  TqbResultCode CursorGetBookmarkSize(TqbCursorID cursor, int32_t& size) override;
  TqbResultCode CursorOverrideFilter(TqbCursorID cursor, const void* filter, uint32_t timeout) override;
  TqbResultCode CursorResetRange(TqbCursorID cursor) override;
  TqbResultCode CursorRestoreFilter(TqbCursorID cursor) override;
  TqbResultCode CursorSetRange(TqbCursorID cursor, bool directKey, int32_t fieldCount1, int32_t partialLength1,
                               const void* keyData1, bool inclusive1, int32_t fieldCount2, int32_t partialLength2,
                               const void* keyData2, bool inclusive2) override;
  TqbResultCode CursorSetTimeout(TqbCursorID cursor, int32_t timeout) override;
  TqbResultCode CursorSetToBegin(TqbCursorID cursor) override;
  TqbResultCode CursorSetToBookmark(TqbCursorID cursor, const void* bookmark) override;
  TqbResultCode CursorSetToCursor(TqbCursorID destination, TqbCursorID source) override;
  TqbResultCode CursorSetToEnd(TqbCursorID cursor) override;
  TqbResultCode CursorSetToKey(TqbCursorID cursor, TqbSearchKeyAction action, bool directKey, int32_t fieldCount,
                               int32_t partialLength, const void* keyData) override;
  TqbResultCode CursorSwitchToIndex(TqbCursorID cursor, const std::string& indexName, int32_t indexNumber,
                                    bool keepPosition) override;
  TqbResultCode CursorSetFilter(TqbCursorID cursor, const void* filter, uint32_t timeout) override;
  TqbResultCode RecordDelete(TqbCursorID cursor, void* record) override;
  TqbResultCode RecordDeleteBatch(TqbCursorID cursor, int32_t count, int32_t bookmarkLength, const void* bookmarks,
                                  TqbResultCode* results) override;
  TqbResultCode RecordExtractKey(TqbCursorID cursor, const void* record, void* key) override;
  TqbResultCode RecordGet(TqbCursorID cursor, TqbLockType lockType, void* record) override;
  TqbResultCode RecordGetBatch(TqbCursorID cursor, int32_t countWanted, int32_t recordLength,
                               int32_t& countReturned, void* buffer, TqbResultCode& result) override;
  TqbResultCode RecordGetForKey(TqbCursorID cursor, bool directKey, int32_t fieldCount, int32_t partialLength,
                                const void* keyData, void* record, bool firstCall) override;
  TqbResultCode RecordGetNext(TqbCursorID cursor, TqbLockType lockType, void* record) override;
  TqbResultCode RecordGetPrior(TqbCursorID cursor, TqbLockType lockType, void* record) override;
  TqbResultCode RecordInsert(TqbCursorID cursor, TqbLockType lockType, const void* record) override;
  TqbResultCode RecordInsertBatch(TqbCursorID cursor, int32_t count, int32_t recordLength, const void* records,
                                  TqbResultCode* results) override;
  TqbResultCode RecordIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) override;
  TqbResultCode RecordModify(TqbCursorID cursor, const void* record, bool releaseLock) override;
  TqbResultCode RecordRelLock(TqbCursorID cursor, bool allLocks) override;
  TqbResultCode BLOBCreate(TqbCursorID cursor, TqbInt64& blobNumber) override;
  TqbResultCode BLOBDelete(TqbCursorID cursor, TqbInt64 blobNumber) override;
  TqbResultCode BLOBRead(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t offset, uint32_t length, void* buffer,
                         uint32_t& bytesRead) override;
  TqbResultCode BLOBFree(TqbCursorID cursor, TqbInt64 blobNumber, bool readOnly) override;
  TqbResultCode BLOBGetLength(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t& length) override;
  TqbResultCode BLOBTruncate(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t newLength) override;
  TqbResultCode BLOBWrite(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t offset, uint32_t length,
                          const void* buffer) override;
  TqbResultCode FileBLOBAdd(TqbCursorID cursor, const std::string& fileName, TqbInt64& blobNumber) override;
  TqbResultCode SQLAlloc(TqbClientID client, TqbDatabaseID database, int32_t timeout,
                         TqbSqlStatementID& statement) override;
  TqbResultCode SQLExec(TqbSqlStatementID statement, TqbOpenMode openMode, TqbCursorID& cursor,
                        TqbMemoryStream* stream) override;
  TqbResultCode SQLExecDirect(TqbClientID client, TqbDatabaseID database, const std::string& query, int32_t timeout,
                              TqbOpenMode openMode, TqbCursorID& cursor, TqbMemoryStream* stream) override;
  TqbResultCode SQLFree(TqbSqlStatementID statement) override;
  TqbResultCode SQLPrepare(TqbSqlStatementID statement, const std::string& query, TqbMemoryStream* stream) override;
  TqbResultCode SQLSetParams(TqbSqlStatementID statement, int32_t parameterCount, const void* parameterDescriptions,
                             const void* data, int32_t dataLength, TqbMemoryStream* stream) override;
  TqbResultCode GetServerDateTime(double& dateTime) override;

  // ---- Appended operations ----
  virtual void RebuildStatusRemoveForClient(TqbClientID client);
  // Frees closed objects and unused folders; now and then trims the caches.
  // Never raises.
  virtual void CollectGarbage();
  virtual void LogString(const std::string& text);
  virtual void LogStrings(const std::vector<std::string>& list, int32_t count);
  virtual void LogFormat(const std::string& format, std::initializer_list<TqbFormatArg> args);
  virtual void LogFormatAlways(const std::string& format, std::initializer_list<TqbFormatArg> args);
  // Asks a running rebuild of the client to stop: a pack ends leaving the
  // old table as it was; its status then reports qbrcRebuildCancelled.
  // `present` is false for an unknown or finished rebuild.
  virtual TqbResultCode RebuildCancel(TqbRebuildID rebuild, TqbClientID client, bool& present);

  // ---- Dependents (not owned; each removes itself before it goes) ----
  void AddDependent(TqbEngineDependent* dependent);
  void RemoveDependent(TqbEngineDependent* dependent);

  // ---- User-defined key routines ----
  // No routine library is ever loaded, so an index that needs user-defined
  // key routines cannot be used: raises code 171 (the entry is looked up so
  // that a missing one and a present one fail alike, without loading code a
  // data file names).
  void RequireKeyRoutines(const std::string& folder, const std::string& tableName, const std::string& extension,
                          int32_t indexNumber) const;

  // ---- Engine-internal transaction work (used by tables and rebuilds) ----
  // The caller holds the database's client lock (it entered the database).
  TqbSrEngineTransaction* StartTransactionPrim(TqbSrDatabase& database, bool failSafe, bool implicit);
  // Commits the database's transaction; raises what the buffer manager
  // raised, the transaction then still running with its changes and locks.
  void CommitTransactionPrim(TqbSrDatabase& database);
  void RollbackTransactionPrim(TqbSrDatabase& database);
  // For rebuilds: commit what was done so far and go on in the same
  // transaction (a corrupt one is rolled back and answers 15443).
  TqbResultCode CommitTransactionKeepOpen(TqbSrDatabase& database);
  // Runs change(trans, changed) as one change of the database: in the
  // client's transaction when one runs, else in an implicit one of its own.
  // The change answers 0 or a result code, may raise, and sets `changed`
  // as soon as it may have changed a page. A failure (a code, a raise):
  // - in a transaction of its own is undone: the transaction rolls back
  //   (as it does when its commit raises), and nothing of the change stays;
  // - in the client's transaction cannot be undone alone, since the same
  //   pages hold the client's earlier work: once `changed` is set, the
  //   transaction is marked corrupt, so that its commit rolls it all back
  //   and answers qbrcTransactionCorrupt. A failure before any page changed
  //   leaves the transaction as it was.
  // The code or the raise is passed on. Defined in qbsreng_with.h.
  template <class Change>
  TqbResultCode RunChange(TqbSrDatabase& database, Change&& change);

  // ---- Inspection (tests, diagnostics) ----
  TqbServerConfiguration& Configuration() { return config_; }
  TqbBufferManager* BufferManager() const { return bufferManager_.get(); }
  TqbSrFolderList* Folders() const { return folders_.get(); }
  TqbSrRebuildStatusList& RebuildStatus() { return rebuildStatus_; }
  size_t OpenTableCount() const { return tables_ ? tables_->Count() : 0; }
  TqbSrTableList* Tables() const { return tables_.get(); }
  size_t ObjectCount(TqbServerObjectClass objectClass) const { return registry_.Count(objectClass); }
  TqbHandleRegistry& Registry() { return registry_; }
  bool ConfigurationLoaded() const { return configLoaded_.load(); }
  bool TimerRunning() const;

  // Validates and enters the object a handle names: the engine must be
  // Started, the handle must name a live object of the class, and the object
  // must not be closing; then the thread's deadline comes from its timeout.
  // On success the caller must LeaveObject.
  TqbResultCode EnterObject(uint32_t handle, TqbServerObjectClass objectClass, TqbResultCode badHandle,
                            std::shared_ptr<TqbServerObject>& object);
  void LeaveObject(const std::shared_ptr<TqbServerObject>& object) noexcept;

 protected:
  void scInitialize() override;
  void scPrepareForShutdown() override;
  void scShutdown() override;
  void scStartup() override;
  bool LoggingOn() const override;

  // Closes the tables no cursor uses any more (tables come with cursors).
  virtual void CloseUnusedTables();
  // The table-lock type of the open table of that folder, 0 when it is not
  // open.
  virtual uint8_t OpenTableLockType(const TqbSrFolder* folder, const std::string& tableName);

 private:
  template <class T, class Work>
  TqbResultCode WithObject(uint32_t handle, TqbServerObjectClass objectClass, TqbResultCode badHandle, Work&& work);
  template <class Work>
  TqbResultCode WithClient(TqbClientID client, Work&& work);
  template <class Work>
  TqbResultCode WithDatabase(TqbDatabaseID database, Work&& work);
  template <class Work>
  TqbResultCode WithCursor(TqbCursorID cursor, Work&& work);

  // Tables (qbsreng_cursors.cpp).
  // A new cursor on the table (opened and added to the table list when it
  // is not open yet) holding its table lock; not registered yet.
  std::shared_ptr<TqbSrCursor> OpenCursorPrim(TqbSrDatabase& database, const std::string& name, bool forServer,
                                              const std::string& indexName, int32_t indexNumber, bool readOnly,
                                              bool exclusive, int32_t timeout);
  // The dictionary of the table, open or not: 10039 for a bad name, 10024
  // when it does not exist; storage errors raise.
  TqbResultCode ReadTableDictionary(TqbSrDatabase& database, const std::string& name, bool forServer,
                                    TqbServerDataDict& dictionary);
  // Deletes every file of the table (the data file alone when its
  // dictionary cannot be read); 10039 or 10024 as for the dictionary.
  TqbResultCode DeleteTableFiles(TqbSrDatabase& database, const std::string& name);

  // Configuration (qbsreng_config.cpp).
  void LoadConfiguration();
  void EnsureBufferManager();
  void ApplyBufferSettings();
  void SaveAliases();
  void SaveUsers();
  void SaveGeneralInfo();
  bool SaveAllowed() const;
  void StartTimer();
  void StopTimer();

  // Server objects (qbsreng_objects.cpp); all under the client's lock.
  void FinishClose(const std::shared_ptr<TqbServerObject>& object);
  void FreeClient(TqbSrClient& client);
  void FreeSession(TqbSrSession& session, bool detach);
  void FreeDatabase(TqbSrDatabase& database, bool detach);
  void FreeCursor(TqbSrBaseCursor& cursor, bool detach);
  // Frees the object when nothing of its client is busy, else asks for its
  // close; answers whether it was freed.
  bool CloseOrRequest(const std::shared_ptr<TqbServerObject>& object);
  void FreeObject(TqbServerObject& object);
  void RemoveClientPrim(const std::shared_ptr<TqbSrClient>& client);
  TqbResultCode OpenDatabasePrim(TqbSrClient& client, const std::string& aliasName, const std::string& path,
                                 bool byAlias, TqbOpenMode openMode, TqbShareMode shareMode, int32_t timeout,
                                 TqbDatabaseID& database);
  void ShutdownClients();

  // Rebuilds (qbsreng_rebuild.cpp).
  struct TRebuildJob;
  struct TRebuildStart;
  // The start every threaded rebuild shares (qbsreng_rebuildjob.cpp): a
  // private database on the folder of `d`, the table opened exclusively on
  // it as the source, a status with the record count as total, the start's
  // own preparation, then the thread. A failure raises and leaves no
  // status, no thread and nothing the start made.
  TqbRebuildID StartRebuildJob(TqbSrDatabase& d, const std::string& tableName, const TRebuildStart& start);
  // The preparation of a rebuild that copies into a new table (pack,
  // restructure): the new table's files with `dictionary` under a
  // temporary name made of `prefix`, private to the job, and the job's
  // destination cursor on it.
  void PrepareNewTable(TRebuildJob& job, const char* prefix, const TqbServerDataDict& dictionary);
  TqbResultCode BuildRebuiltIndexes(TRebuildJob& job, const std::atomic<bool>& stopping);
  void RunPack(TRebuildJob& job, const std::atomic<bool>& stopping);
  void RunReindex(TRebuildJob& job, const std::atomic<bool>& stopping);  // qbsreng_reindex.cpp
  void EndRebuildJob(TRebuildJob& job) noexcept;

  // Emptying (qbsreng_empty.cpp). Builds an empty table from the dictionary
  // of `c`'s table under a temporary name and swaps it in under the
  // table's name with the crash-safe swap, so that a crash at any moment
  // leaves the whole old table or the empty one. `c` must own the table
  // exclusively; the table then stands on the new files, and every cursor
  // on it starts again at BOF. Raises; on a failure the table keeps its
  // files and nothing of the new table is left.
  void SwapInEmptyTable(TqbSrCursor& c);

  // Index changes (qbsreng_indexes.cpp). The work runs on the caller's
  // cursor, or on one opened for it (exclusive, read/write, index 0) and
  // closed after it, once the checks every index change shares passed.
  TqbResultCode WithIndexChangeCursor(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName,
                                      TqbEngineAction action, TqbEngineAction undo,
                                      const std::function<TqbResultCode(TqbSrCursor&)>& work);
  void CloseIndexChangeCursor(std::shared_ptr<TqbSrCursor>& cursor) noexcept;
  // In a transaction of its own under the write-content lock: `before`
  // changes the files, the table then takes `changed` as its dictionary
  // (stored in the data file) with the cursor along `cursorIndex`, and
  // `after` works with it; anything but 0 puts files, dictionary and cursor
  // back as they were.
  TqbResultCode ChangeTableIndexes(TqbSrCursor& c, const TqbServerDataDict& changed, int32_t cursorIndex,
                                   const std::function<void(const TqbTransInfo*)>& before,
                                   const std::function<TqbResultCode(const TqbTransInfo*)>& after);

  TqbServerConfiguration config_;
  std::atomic<bool> configLoaded_{false};
  std::mutex configLoadLock_;  // one loader at a time

  TqbHandleRegistry registry_;
  std::mutex knownClientsLock_;
  std::unordered_set<TqbClientID> knownClients_;  // knownClientsLock_
  std::mutex databaseOpenLock_;  // makes the exclusive check and the add one step

  std::unique_ptr<TqbBufferManager> bufferManager_;
  std::unique_ptr<TqbSrFolderList> folders_;
  // After the folders: freed before them (the destructor resets it first).
  std::unique_ptr<TqbSrTableList> tables_ = std::make_unique<TqbSrTableList>();
  TqbSrRebuildStatusList rebuildStatus_;
  // Stopped and joined first thing in the destructor: they use the tables,
  // folders and buffer manager.
  TqbSrRebuildThreads rebuildThreads_;

  mutable std::mutex timerLock_;
  std::unique_ptr<TqbTimerThread> timer_;  // timerLock_
  std::atomic<uint64_t> lastDeepCollect_{0};
  std::mutex collectLock_;  // one collection at a time

  std::mutex dependentsLock_;
  std::vector<TqbEngineDependent*> dependents_;  // dependentsLock_
  void NotifyDependents(bool destroying);

  std::mutex shutdownLock_;
  std::unique_ptr<TqbEvent> shutdownEvent_;  // shutdownLock_; only while a shutdown waits
};
