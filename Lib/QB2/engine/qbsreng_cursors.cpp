// Tables and cursors through the engine interface: opening, building and
// describing tables, closing cursors, navigation, reading and inserting.
#include <cstring>
#include <filesystem>

#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbsrlock_wrappers.h"
#include "storage/qbtbbase.h"

namespace {

bool DataFileExists(const TqbSrFolder& folder, const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(QBTableDataFile(folder.Path(), name), ec);
}

// Something of the data file's name is there: a table to open, or (a FIFO,
// a folder) a file that the open refuses with a message naming it, which
// says more than "no such table".
bool DataFileNamed(const TqbSrFolder& folder, const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists(QBTableDataFile(folder.Path(), name), ec);
}

// A transaction of the folder that belongs to no database, for work whose
// outcome must not depend on a transaction the client runs (building a
// table's files): committed when the body returns, rolled back when it
// raises.
template <class Body>
void InOwnTransaction(TqbSrFolder& folder, const void* key, Body&& body) {
  TqbSrTransactionMgr& manager = *folder.TransactionMgr();
  bool nested = false;
  TqbSrEngineTransaction* trans = manager.Start(key, false, true, nested);
  TqbTransInfo info;
  info.LockManager = folder.LockManager();
  info.Transaction = trans;
  try {
    body(&info);
  } catch (...) {
    manager.Rollback(trans);
    throw;
  }
  manager.Commit(trans);
}

}  // namespace

void TqbServerEngine::CloseUnusedTables() {
  if (tables_) tables_->CloseUnused();
}

uint8_t TqbServerEngine::OpenTableLockType(const TqbSrFolder* folder, const std::string& tableName) {
  if (!tables_) return 0;
  TqbPadlockGuard hold(tables_->Lock());
  TqbSrTable* table = tables_->Find(folder, tableName);
  if (table == nullptr || folder->LockManager() == nullptr) return 0;
  return static_cast<uint8_t>(folder->LockManager()->TableLockType(table->LockID()));
}

TqbResultCode TqbServerEngine::ReadTableDictionary(TqbSrDatabase& database, const std::string& name,
                                                   bool forServer, TqbServerDataDict& dictionary) {
  {
    TqbPadlockGuard hold(tables_->Lock());
    if (TqbSrTable* open = tables_->Find(database.Folder, name)) {
      dictionary.Assign(open->Dictionary());
      return 0;
    }
  }
  if (!QBIsValidTableName(name)) return qbrcInvalidTableName;
  if (!DataFileNamed(*database.Folder, name)) return qbrcNoSuchTable;
  TqbSrTable table(database.Folder, name, bufferManager_.get(), forServer);
  TqbSrReadingTransaction reading(bufferManager_.get(), database.Folder->LockManager());
  table.OpenFiles(false, reading.Info());
  dictionary.Assign(table.Dictionary());
  return 0;
}

std::shared_ptr<TqbSrCursor> TqbServerEngine::OpenCursorPrim(TqbSrDatabase& database, const std::string& name,
                                                             bool forServer, const std::string& indexName,
                                                             int32_t indexNumber, bool readOnly, bool exclusive,
                                                             int32_t timeout) {
  TqbSrTableList& list = *tables_;
  // The index asked for, in the table's dictionary as it is now.
  auto resolveIndex = [&](const TqbServerDataDict& dict) {
    int32_t indexNo = -1;
    if (!indexName.empty())
      indexNo = dict.IndexByName(indexName);
    else if (indexNumber >= 0 && indexNumber < dict.IndexCount())
      indexNo = indexNumber;
    if (indexNo < 0 || indexNo >= dict.IndexCount())
      RaiseEngineError(QBServerStrings(), qbeNoSuchIndex, {name, indexName, int64_t{indexNumber}});
    return indexNo;
  };
  TqbSrTable* table = nullptr;
  std::shared_ptr<TqbSrCursor> cursor;
  uint64_t generation = 0;
  {
    // The dictionary and files of an open table change only under the
    // list's lock (an index change or an empty by the table's exclusive
    // owner), so everything read from them here is read under it too.
    TqbPadlockGuard hold(list.Lock());
    table = list.Find(database.Folder, name);
    if (table == nullptr) {
      if (!QBIsValidTableName(name)) RaiseEngineError(QBServerStrings(), qbeInvalidTableName, {name});
      if (!DataFileNamed(*database.Folder, name))
        RaiseEngineError(QBServerStrings(), qbeNoSuchTable, {name, database.Folder->Path()});
      auto made = std::make_unique<TqbSrTable>(database.Folder, name, bufferManager_.get(), forServer);
      {
        // The files open for writing whenever the engine may write and the
        // file allows it: the table is shared by every later opener, and a
        // read-only first opener must not make it read-only for them.
        TqbSrReadingTransaction reading(bufferManager_.get(), database.Folder->LockManager());
        made->OpenFiles(!GetIsReadOnly(), reading.Info());
      }
      // No user-defined key routines are configured in this engine.
      for (int32_t i = 1; i < made->Dictionary().IndexCount(); ++i)
        if (made->Dictionary().IndexIsUserDefined(i)) RaiseEngineErrorNoArgs(QBServerStrings(), qbeMissingUserRoutines);
      table = made.get();
      list.Add(std::move(made));
    }
    try {
      const int32_t indexNo = resolveIndex(table->Dictionary());
      if (!readOnly && !table->Writable()) RaiseEngineError(QBServerStrings(), qbeCursorReadOnly, {name});
      cursor = std::make_shared<TqbSrCursor>(database.SharedLock(), timeout, &database, table, indexNo, readOnly,
                                             exclusive);
      generation = table->DictionaryGeneration();
    } catch (...) {
      list.CloseIfUnused(table);
      throw;
    }
  }
  // The cursor now keeps the table; a refused lock frees the cursor, and
  // the table with it when nobody else uses it.
  try {
    const TqbSrLockType mode = exclusive ? qbsltExclusive : (readOnly ? qbsltShare : qbsltIntentS);
    QBAcquireTableLock(database.Folder->LockManager(), table->LockID(), name, table->DataFileName(), mode,
                       cursor->Owner(), false);
    // While this open waited for its lock, the table's exclusive owner may
    // have changed its indexes: the cursor is fitted to the dictionary it
    // will work with.
    TqbPadlockGuard hold(list.Lock());
    if (table->DictionaryGeneration() != generation) cursor->IndexesChanged(resolveIndex(table->Dictionary()));
  } catch (...) {
    cursor.reset();
    TqbPadlockGuard hold(list.Lock());
    list.CloseIfUnused(table);
    throw;
  }
  return cursor;
}

TqbResultCode TqbServerEngine::TableOpen(TqbDatabaseID database, const std::string& tableName, bool forServer,
                                         const std::string& indexName, int32_t indexNumber, TqbOpenMode openMode,
                                         TqbShareMode shareMode, int32_t timeout, TqbCursorID& cursorID,
                                         TqbMemoryStream* stream) {
  cursorID = 0;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    const bool readOnly = openMode == TqbOpenMode::ReadOnly || GetIsReadOnly();
    if (!readOnly && d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    const bool exclusive = shareMode == TqbShareMode::Exclusive || d.ShareMode == TqbShareMode::Exclusive;
    std::shared_ptr<TqbSrCursor> cursor =
        OpenCursorPrim(d, tableName, forServer, indexName, indexNumber, readOnly, exclusive, timeout);
    registry_.Add(cursor);
    d.Cursors.push_back(cursor);
    cursorID = cursor->Handle;
    if (stream != nullptr) {
      const int32_t handle = static_cast<int32_t>(cursor->Handle);
      stream->Write(&handle, sizeof handle);
      TqbServerDataDict copy;
      copy.Assign(cursor->Table()->Dictionary());
      copy.WriteToStream(*stream);
      const int32_t index = cursor->IndexNo();
      stream->Write(&index, sizeof index);
    }
    return 0;
  });
}

TqbResultCode TqbServerEngine::TableBuild(TqbDatabaseID database, bool overwrite, const std::string& tableName,
                                          bool forServer, TqbDataDictionary& dictionary) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (GetIsReadOnly() || d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaTableBuild, qbeaTableBuildUndo)) return rc;
    TqbPadlockGuard hold(tables_->Lock());
    if (TqbSrTable* open = tables_->Find(d.Folder, tableName))
      if (!tables_->CloseIfUnused(open)) return qbrcTableOpen;
    if (!QBIsValidTableName(tableName)) return qbrcInvalidTableName;
    if (DataFileExists(*d.Folder, tableName)) {
      if (!overwrite) return qbrcTableExists;
      DeleteTableFiles(d, tableName);
    }
    TqbServerDataDict own;
    own.Assign(dictionary);
    TqbSrTable table(d.Folder, tableName, bufferManager_.get(), forServer);
    const bool encrypt = config_.GeneralInfo().UseEncrypt;
    // The new files are complete and on disk whatever becomes of a
    // transaction the client runs: their creation cannot be rolled back.
    InOwnTransaction(*d.Folder, &table, [&](const TqbTransInfo* trans) { table.BuildFiles(own, encrypt, trans); });
    table.ForceFiles();
    return 0;
  });
}

TqbResultCode TqbServerEngine::DeleteTableFiles(TqbSrDatabase& database, const std::string& name) {
  TqbServerDataDict dictionary;
  try {
    if (TqbResultCode rc = ReadTableDictionary(database, name, false, dictionary)) return rc;
  } catch (...) {
    // A damaged table still goes: its data file at least.
    QBTblHlpDelete(database.Folder->Path(), name, std::vector<std::string>{"QB2"});
    return 0;
  }
  QBTblHlpDelete(database.Folder->Path(), name, dictionary);
  return 0;
}

TqbResultCode TqbServerEngine::TableDelete(TqbDatabaseID database, const std::string& tableName) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (GetIsReadOnly()) return qbrcReadOnlyTable;
    // A database opened for reading changes no files either.
    if (d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (tableName.empty()) return qbrcInvalidTableName;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaTableDelete, qbeaTableDeleteUndo)) return rc;
    TqbPadlockGuard hold(tables_->Lock());
    if (TqbSrTable* open = tables_->Find(d.Folder, tableName))
      if (!tables_->CloseIfUnused(open)) return qbrcTableOpen;
    return DeleteTableFiles(d, tableName);
  });
}

TqbResultCode TqbServerEngine::TableRename(TqbDatabaseID database, const std::string& oldName,
                                           const std::string& newName) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (GetIsReadOnly()) return qbrcReadOnlyTable;
    if (d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (!QBIsValidTableName(newName)) return qbrcInvalidTableName;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaTableRename, qbeaTableRenameUndo)) return rc;
    TqbPadlockGuard hold(tables_->Lock());
    if (TqbSrTable* open = tables_->Find(d.Folder, oldName))
      if (!tables_->CloseIfUnused(open)) return qbrcTableOpen;
    TqbServerDataDict dictionary;
    if (TqbResultCode rc = ReadTableDictionary(d, oldName, false, dictionary)) return rc;
    // Renaming onto another table would lose it; a change of case alone
    // is a rename of the same table.
    const bool sameTable = QBTableDataFile(d.Folder->Path(), newName) == QBTableDataFile(d.Folder->Path(), oldName);
    if (!sameTable && DataFileExists(*d.Folder, newName)) return qbrcTableExists;
    QBTblHlpRename(d.Folder->Path(), oldName, newName, dictionary);
    return 0;
  });
}

TqbResultCode TqbServerEngine::TableGetDictionary(TqbDatabaseID database, const std::string& tableName,
                                                  bool forServer, TqbMemoryStream& stream) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    TqbServerDataDict dictionary;
    if (TqbResultCode rc = ReadTableDictionary(d, tableName, forServer, dictionary)) return rc;
    dictionary.WriteToStream(stream);
    return 0;
  });
}

TqbResultCode TqbServerEngine::CursorClose(TqbCursorID cursorID) {
  if (!IsStarted()) return qbrcServerNotStarted;
  auto cursor = registry_.Find(cursorID, TqbServerObjectClass::Cursor);
  if (!cursor || cursor->State() >= qbosCloseRequested) return qbrcUnknownCursor;
  try {
    if (CloseOrRequest(cursor)) CloseUnusedTables();
  } catch (...) {
    return ConvertEngineException(std::current_exception());
  }
  return 0;
}

TqbResultCode TqbServerEngine::CursorSetTimeout(TqbCursorID cursor, int32_t timeout) {
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    c.Timeout = timeout;
    return 0;
  });
}

TqbResultCode TqbServerEngine::CursorSetToBegin(TqbCursorID cursor) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.SetToBegin(); });
}

TqbResultCode TqbServerEngine::CursorSetToEnd(TqbCursorID cursor) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.SetToEnd(); });
}

TqbResultCode TqbServerEngine::CursorSetToKey(TqbCursorID cursor, TqbSearchKeyAction action, bool directKey,
                                              int32_t fieldCount, int32_t partialLength, const void* keyData) {
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return c.SetToKey(action, directKey, fieldCount, partialLength, keyData);
  });
}

TqbResultCode TqbServerEngine::CursorGetBookmarkSize(TqbCursorID cursor, int32_t& size) {
  size = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    size = c.BookmarkSize();
    return 0;
  });
}

TqbResultCode TqbServerEngine::CursorGetBookmark(TqbCursorID cursor, void* bookmark) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.GetBookmark(bookmark); });
}

TqbResultCode TqbServerEngine::CursorSetToBookmark(TqbCursorID cursor, const void* bookmark) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.SetToBookmark(bookmark); });
}

TqbResultCode TqbServerEngine::CursorCompareBookmarks(TqbCursorID cursor, const void* bookmark1,
                                                      const void* bookmark2, int32_t& result) {
  result = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.CompareBookmarks(bookmark1, bookmark2, result); });
}

TqbResultCode TqbServerEngine::CursorSwitchToIndex(TqbCursorID cursor, const std::string& indexName,
                                                   int32_t indexNumber, bool keepPosition) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.SwitchToIndex(indexName, indexNumber, keepPosition); });
}

TqbResultCode TqbServerEngine::RecordExtractKey(TqbCursorID cursor, const void* record, void* key) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.ExtractKey(record, key); });
}

TqbResultCode TqbServerEngine::RecordGetBatch(TqbCursorID cursor, int32_t countWanted, int32_t recordLength,
                                              int32_t& countReturned, void* buffer, TqbResultCode& result) {
  countReturned = 0;
  result = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return c.GetBatch(countWanted, recordLength, countReturned, buffer, result);
  });
}

TqbResultCode TqbServerEngine::CursorClone(TqbCursorID cursor, TqbOpenMode openMode, TqbCursorID& newCursor) {
  newCursor = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    TqbSrDatabase& d = *c.Database;
    const bool readOnly = c.ReadOnly() || openMode == TqbOpenMode::ReadOnly;
    std::shared_ptr<TqbSrCursor> clone = OpenCursorPrim(d, c.Table()->Name(), c.Table()->ForServer(), "",
                                                        c.IndexNo(), readOnly, false, c.Timeout.load());
    clone->CopyPosition(c);
    clone->CopyRangeAndFilter(c);
    registry_.Add(clone);
    d.Cursors.push_back(clone);
    newCursor = clone->Handle;
    return 0;
  });
}

TqbResultCode TqbServerEngine::CursorSetToCursor(TqbCursorID destination, TqbCursorID source) {
  return WithCursor(destination, [&](TqbSrCursor& d) -> TqbResultCode {
    // Only a cursor of the same client: entering another client's cursor
    // while holding this client's lock could deadlock against that client
    // doing the same the other way round.
    if (auto found = registry_.Find(source, TqbServerObjectClass::Cursor);
        found && found->SharedLock() != d.SharedLock())
      return qbrcInvalidHandle;
    std::shared_ptr<TqbServerObject> object;
    if (TqbResultCode rc = EnterObject(source, TqbServerObjectClass::Cursor, qbrcUnknownCursor, object)) return rc;
    TqbResultCode rc = 0;
    try {
      rc = d.SetToCursor(static_cast<TqbSrCursor&>(*object));
    } catch (...) {
      LeaveObject(object);
      throw;
    }
    LeaveObject(object);
    return rc;
  });
}

TqbResultCode TqbServerEngine::TableIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) {
  locked = false;
  if (lockType == TqbLockType::NoLock) return 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Database->Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    TqbLockManager* manager = c.Database->Folder->LockManager();
    const TqbSrLockType mode = lockType == TqbLockType::ReadLock ? qbsltIntentS : qbsltExclusive;
    locked = manager != nullptr && manager->TableLockGranted(c.Table()->LockID(), c.Owner(), mode);
    return 0;
  });
}

// A locked read locks the record it stands on and reads it again, so that
// the record returned is the one locked.
TqbResultCode TqbServerEngine::RecordGetNext(TqbCursorID cursor, TqbLockType lockType, void* record) {
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    TqbResultCode rc = c.GetNext(record);
    if (rc != 0 || lockType != TqbLockType::WriteLock) return rc;
    c.LockCurrent(lockType);
    return c.Get(record);
  });
}

TqbResultCode TqbServerEngine::RecordGetPrior(TqbCursorID cursor, TqbLockType lockType, void* record) {
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    TqbResultCode rc = c.GetPrior(record);
    if (rc != 0 || lockType != TqbLockType::WriteLock) return rc;
    c.LockCurrent(lockType);
    return c.Get(record);
  });
}

TqbResultCode TqbServerEngine::RecordGet(TqbCursorID cursor, TqbLockType lockType, void* record) {
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    if (lockType != TqbLockType::WriteLock) return c.Get(record);
    if (TqbResultCode rc = c.Get(nullptr)) return rc;
    c.LockCurrent(lockType);
    return c.Get(record);
  });
}

TqbResultCode TqbServerEngine::TableGetRecCount(TqbCursorID cursor, int32_t& count) {
  count = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.RecordCount(count); });
}

TqbResultCode TqbServerEngine::RecordInsert(TqbCursorID cursor, TqbLockType lockType, const void* record) {
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    if (TqbResultCode rc = c.PrepareWrite()) return rc;
    TqbSrDatabase& d = *c.Database;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaInsert, qbeaInsertUndo)) return rc;
    // A lock asked for lasts until the client's transaction ends; in an
    // insert of its own it would end at once.
    const bool inClientTransaction = d.Transaction() != nullptr;
    const TqbResultCode rc = RunChange(d, [&](const TqbTransInfo* trans, bool& changed) -> TqbResultCode {
      const TqbResultCode inserted = c.Insert(trans, record, changed);
      if (inserted == 0 && inClientTransaction) c.LockCurrent(lockType);
      return inserted;
    });
    if (rc == 0) d.Extenders.Notify(qbeaInsertDone, qbeaNoUndo);
    return rc;
  });
}
