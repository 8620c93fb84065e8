// Adding and dropping an index of a table through the engine interface.
// Both work through a cursor that owns the table exclusively (the caller's,
// or one opened for the purpose), in a transaction of their own: the
// dictionary in the data file, the index slots in the files and the keys
// change together or not at all.
#include <memory>
#include <vector>

#include "base/qbconst.h"
#include "engine/qblleng_monitor.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_indexbuild.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrlock_wrappers.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"

namespace {

// The index count in the data file's header follows the dictionary.
void SetHeaderIndexCount(TbtdFileInfo* file0, const TqbTransInfo* trans, int32_t count) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(file0, trans, 0, true, release);
  QBSetInt32(header, QB_FH_IndexCount, count);
  release.Release(header);
}

bool HasIndexHeader(TbtdFileInfo* file, const TqbTransInfo* trans) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(file, trans, 0, false, release);
  const int32_t block = QBGetInt32(header, QB_FH_IndexHeaderBlock);
  release.Release(header);
  return block > 0;
}

// An index change needs the table to itself, and writable.
TqbResultCode OwnsTableForWriting(const TqbSrCursor& c) {
  if (!c.Exclusive()) return qbrcNeedExclusive;
  return c.PrepareWrite();
}

}  // namespace

TqbResultCode TqbServerEngine::WithIndexChangeCursor(TqbDatabaseID database, TqbCursorID cursor,
                                                     const std::string& tableName, TqbEngineAction action,
                                                     TqbEngineAction undo,
                                                     const std::function<TqbResultCode(TqbSrCursor&)>& work) {
  auto checked = [&](TqbSrCursor& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Database->Extenders.Notify(action, undo)) return rc;
    // The table's dictionary changes in memory as it commits; a transaction
    // of the client that rolled it back later would leave the two apart.
    if (c.Database->Transaction() != nullptr) return qbrcInTransaction;
    return work(c);
  };
  if (cursor != 0) return WithCursor(cursor, checked);
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (GetIsReadOnly() || d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyTable;
    std::shared_ptr<TqbSrCursor> own =
        OpenCursorPrim(d, tableName, false, "", 0, false, true, d.Timeout.load());
    TqbResultCode rc = 0;
    try {
      rc = checked(*own);
    } catch (...) {
      CloseIndexChangeCursor(own);
      throw;
    }
    CloseIndexChangeCursor(own);
    return rc;
  });
}

void TqbServerEngine::CloseIndexChangeCursor(std::shared_ptr<TqbSrCursor>& cursor) noexcept {
  TqbPadlockGuard hold(tables_->Lock());
  TqbSrTable* table = cursor->Table();
  cursor.reset();
  tables_->CloseIfUnused(table);
}

TqbResultCode TqbServerEngine::ChangeTableIndexes(TqbSrCursor& c, const TqbServerDataDict& changed,
                                                  int32_t cursorIndex,
                                                  const std::function<void(const TqbTransInfo*)>& before,
                                                  const std::function<TqbResultCode(const TqbTransInfo*)>& after) {
  TqbSrDatabase& d = *c.Database;
  TqbSrTable& table = *c.Table();
  const int32_t oldCursorIndex = c.IndexNo();
  std::unique_ptr<TqbServerDataDict> replaced;
  TqbResultCode rc = 0;
  // The client has no transaction here (WithIndexChangeCursor refuses one):
  // the change runs in its own, and a failure rolls it back.
  try {
    rc = RunChange(d, [&](const TqbTransInfo* trans, bool& changedPages) -> TqbResultCode {
      QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(),
                           qbsltExclusive, false);
      changedPages = true;
      before(trans);
      TqbServerDataDict own;
      own.Assign(changed);
      own.WriteToFile(table.File(0), trans);
      SetHeaderIndexCount(table.File(0), trans, own.IndexCount());
      // The table takes the dictionary as an open would read it.
      auto stored = std::make_unique<TqbServerDataDict>();
      stored->ReadFromFile(table.File(0), trans);
      stored->BindIndexHelpers();
      {
        // Other clients read the dictionary under the list's lock (opening a
        // cursor, describing the table).
        TqbPadlockGuard hold(tables_->Lock());
        replaced = table.ReplaceDictionary(std::move(stored));
      }
      c.IndexesChanged(cursorIndex);
      return after(trans);
    });
  } catch (...) {
    rc = ConvertEngineException(std::current_exception());
  }
  if (rc != 0) {
    // A rollback that raised in RunChange left the transaction running.
    try {
      if (d.Transaction() != nullptr) RollbackTransactionPrim(d);
    } catch (...) {
    }
    if (replaced) {
      {
        TqbPadlockGuard hold(tables_->Lock());
        replaced = table.ReplaceDictionary(std::move(replaced));
      }
      c.IndexesChanged(oldCursorIndex);
    }
  }
  return rc;
}

TqbResultCode TqbServerEngine::TableAddIndex(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName,
                                             const TqbIndexDescriptor& index) {
  return WithIndexChangeCursor(database, cursor, tableName, qbeaAddIndex, qbeaAddIndexUndo,
                               [&](TqbSrCursor& c) -> TqbResultCode {
    TqbSrTable& table = *c.Table();
    const TqbServerDataDict& dict = table.Dictionary();
    if (TqbResultCode rc = OwnsTableForWriting(c)) return rc;
    if (index.IsUserDefined()) return qbrcInvalidIndexType;
    if (!QBIsValidIndexDescriptor(dict, index)) return qbrcInvalidIndexDescriptor;
    if (dict.IndexByName(index.Name) >= 0) return qbrcIndexExists;
    if (dict.IndexCount() >= qbMaxIndexCount) return qbrcTooManyTableIndexes;
    TqbServerDataDict changed;
    changed.Assign(dict);
    changed.ClearLocked();
    const int32_t added =
        changed.AddIndex(index.Name, index.Description, index.FileNumber, index.FieldCount,
                         index.FieldNumbers.data(), index.HelperNames.data(), index.AllowDups, index.Ascend,
                         index.CaseInsensitive);
    changed.CheckValid();
    changed.BindIndexHelpers();
    return ChangeTableIndexes(
        c, changed, c.IndexNo(),
        [&](const TqbTransInfo* trans) {
          QBTblAddIndex(table.File(changed.IndexFileNumber(added)), trans, added, false,
                        changed.IndexAllowDups(added), changed.IndexKeyLength(added));
        },
        [&](const TqbTransInfo* trans) -> TqbResultCode {
          // An index that lacked the keys of the records already there
          // would give wrong answers from the first search on.
          TqbSrCursor builder(c.Database->SharedLock(), 0, c.Database, &table, added, false, true);
          // The keys and the dictionary change commit together, so the build
          // commits nothing on its way; the buffer manager spills what the
          // cache cannot hold. A unique index that meets a key twice answers
          // 9729 and the whole change rolls back.
          TqbIndexBuildControl control;
          control.Progress = [] { return true; };
          return builder.BuildOwnIndex(bufferManager_.get(), trans, control);
        });
  });
}

TqbResultCode TqbServerEngine::TableDropIndex(TqbDatabaseID database, TqbCursorID cursor,
                                              const std::string& tableName, const std::string& indexName,
                                              int32_t indexNumber) {
  return WithIndexChangeCursor(database, cursor, tableName, qbeaTableDelete, qbeaTableDeleteUndo,
                               [&](TqbSrCursor& c) -> TqbResultCode {
    TqbSrTable& table = *c.Table();
    const TqbServerDataDict& dict = table.Dictionary();
    const int32_t dropped = indexName.empty() ? indexNumber : dict.IndexByName(indexName);
    if (dropped <= 0 || dropped >= dict.IndexCount()) return qbrcNoSuchIndex;
    if (dropped == c.IndexNo()) return qbrcIndexInUse;
    if (TqbResultCode rc = OwnsTableForWriting(c)) return rc;
    TqbServerDataDict changed;
    changed.Assign(dict);
    changed.ClearLocked();
    changed.RemoveIndex(dropped);
    changed.CheckValid();
    changed.BindIndexHelpers();
    const int32_t cursorIndex = c.IndexNo() > dropped ? c.IndexNo() - 1 : c.IndexNo();
    return ChangeTableIndexes(
        c, changed, cursorIndex,
        [&](const TqbTransInfo* trans) {
          {
            TqbSrCursor emptier(c.Database->SharedLock(), 0, c.Database, &table, dropped, false, true);
            emptier.EmptyOwnIndex(trans);
          }
          // Every file keeps a slot per index number; the slots above move
          // down in all of them.
          for (int32_t f = 0; f < table.FileCount(); ++f)
            if (HasIndexHeader(table.File(f), trans)) QBTblDeleteIndex(table.File(f), trans, dropped);
        },
        [](const TqbTransInfo*) -> TqbResultCode { return 0; });
  });
}
