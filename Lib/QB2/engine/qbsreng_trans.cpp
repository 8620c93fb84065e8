// Transactions of databases: start, commit and rollback with the table
// portals and BLOB segments around them, and the interface operations.
#include <algorithm>

#include "engine/qbsrcur_basetable.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrlock_manager.h"

namespace {

// The tables the transaction wrote to: those where it holds an exclusive
// content lock.
std::vector<TqbSrBaseTable*> WrittenTables(TqbLockManager* lockManager, TqbSrTransaction* trans) {
  std::vector<TqbSrBaseTable*> tables;
  if (lockManager == nullptr) return tables;
  for (const TqbContentLockEntry& entry : lockManager->TransContentLocks(trans))
    if (entry.LockType == qbsltExclusive && entry.Table != nullptr &&
        std::find(tables.begin(), tables.end(), entry.Table) == tables.end())
      tables.push_back(entry.Table);
  return tables;
}

// Holds the write portals of the written tables while a commit runs.
class TTablePortals {
 public:
  explicit TTablePortals(std::vector<TqbSrBaseTable*> tables) : tables_(std::move(tables)) {
    for (TqbSrBaseTable* t : tables_) t->Portal().BeginWrite();
  }
  ~TTablePortals() { Release(nullptr); }
  const std::vector<TqbSrBaseTable*>& Tables() const { return tables_; }
  void Release(const TqbSrDatabase* committer) {
    for (TqbSrBaseTable* t : tables_) {
      t->Portal().EndWrite();
      if (committer != nullptr) t->ClearForeignKeyPaths(committer);
    }
    tables_.clear();
  }

 private:
  std::vector<TqbSrBaseTable*> tables_;
};

}  // namespace

TqbSrEngineTransaction* TqbServerEngine::StartTransactionPrim(TqbSrDatabase& database, bool failSafe,
                                                              bool implicit) {
  bool nested = false;
  TqbSrEngineTransaction* trans = database.Folder->TransactionMgr()->Start(&database, failSafe, implicit, nested);
  database.SetTransaction(trans);
  return trans;
}

void TqbServerEngine::CommitTransactionPrim(TqbSrDatabase& database) {
  TqbSrEngineTransaction* trans = database.Transaction();
  if (trans == nullptr) return;
  const int32_t level = trans->TransLevel;
  const bool nested = level > 0;
  TTablePortals portals(nested ? std::vector<TqbSrBaseTable*>() : WrittenTables(database.Folder->LockManager(), trans));
  // A raise here leaves the transaction running with its changes and locks;
  // the portals go with `portals`.
  const bool ended = database.Folder->TransactionMgr()->Commit(trans);
  if (!ended) {
    // The level's BLOB segment changes now belong to the level around it.
    for (TqbSrBaseTable* t : WrittenTables(database.Folder->LockManager(), trans)) t->CommitBLOBSegments(level);
  } else {
    database.SetTransaction(nullptr);
    for (TqbSrBaseTable* t : portals.Tables()) t->CommitBLOBSegments(0);
    portals.Release(&database);
    // Cursors whose close waited for the transaction go now.
    for (const auto& cursor : std::vector(database.Cursors))
      if (cursor->CloseDeferred) FreeCursor(*cursor, true);
  }
}

void TqbServerEngine::RollbackTransactionPrim(TqbSrDatabase& database) {
  TqbSrEngineTransaction* trans = database.Transaction();
  if (trans == nullptr) return;
  const int32_t level = trans->TransLevel;
  const bool nested = level > 0;
  // A rollback changes what readers outside transactions see, like a
  // commit: they wait on the portals meanwhile.
  TTablePortals portals(nested ? std::vector<TqbSrBaseTable*>()
                               : WrittenTables(database.Folder->LockManager(), trans));
  const bool ended = database.Folder->TransactionMgr()->Rollback(trans);
  // The database's own cursors may stand on records the rollback took away
  // or put back, at any level: they find their places again by key.
  if (!ended) {
    // Segments the level took go back to the free list, and those it freed
    // are in use again, as its pages are.
    for (TqbSrBaseTable* t : WrittenTables(database.Folder->LockManager(), trans)) {
      t->RollbackBLOBSegments(level);
      t->ClearForeignKeyPaths(nullptr);
    }
  } else {
    for (TqbSrBaseTable* t : portals.Tables()) {
      t->RollbackBLOBSegments(0);
      t->ClearForeignKeyPaths(nullptr);
    }
    database.SetTransaction(nullptr);
    portals.Release(&database);
  }
  for (const auto& cursor : std::vector(database.Cursors))
    if (cursor->CloseDeferred && database.Transaction() == nullptr) FreeCursor(*cursor, true);
}

TqbResultCode TqbServerEngine::CommitTransactionKeepOpen(TqbSrDatabase& database) {
  TqbSrEngineTransaction* trans = database.Transaction();
  if (trans == nullptr) return qbrcNoTransaction;
  if (trans->Corrupt) {
    database.Extenders.Notify(qbeaRollback, qbeaNoUndo);
    while (database.Transaction() != nullptr) RollbackTransactionPrim(database);
    database.Extenders.Notify(qbeaRollbackDone, qbeaNoUndo);
    return qbrcTransactionCorrupt;
  }
  const bool nested = trans->TransLevel > 0;
  const std::vector<TqbSrBaseTable*> tables =
      nested ? std::vector<TqbSrBaseTable*>() : WrittenTables(database.Folder->LockManager(), trans);
  if (TqbResultCode rc = database.Extenders.Notify(qbeaCommit, qbeaNone)) return rc;
  database.Folder->TransactionMgr()->CommitKeepOpen(trans);
  for (TqbSrBaseTable* t : tables) t->CommitBLOBSegments(0);
  database.Extenders.Notify(qbeaCommitDone, qbeaNoUndo);
  return 0;
}

// ---- Interface operations ----

TqbResultCode TqbServerEngine::TransactionStart(TqbDatabaseID database, bool failSafe) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    StartTransactionPrim(d, failSafe, false);
    d.Extenders.Notify(qbeaTransStarted, qbeaNoUndo);
    return 0;
  });
}

TqbResultCode TqbServerEngine::TransactionCommit(TqbDatabaseID database) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    TqbSrEngineTransaction* trans = d.Transaction();
    if (trans == nullptr) return qbrcNoTransaction;
    if (trans->Corrupt) {
      // Nothing of a corrupt transaction may reach the files: every level
      // goes.
      d.Extenders.Notify(qbeaRollback, qbeaNoUndo);
      while (d.Transaction() != nullptr) RollbackTransactionPrim(d);
      d.Extenders.Notify(qbeaRollbackDone, qbeaNoUndo);
      return qbrcTransactionCorrupt;
    }
    if (TqbResultCode rc = d.Extenders.Notify(qbeaCommit, qbeaNone)) return rc;
    CommitTransactionPrim(d);
    d.Extenders.Notify(qbeaCommitDone, qbeaNoUndo);
    return 0;
  });
}

TqbResultCode TqbServerEngine::TransactionRollback(TqbDatabaseID database) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (d.Transaction() == nullptr) return qbrcNoTransaction;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRollback, qbeaNone)) return rc;
    RollbackTransactionPrim(d);
    d.Extenders.Notify(qbeaRollbackDone, qbeaNoUndo);
    return 0;
  });
}
