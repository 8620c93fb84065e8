// Reindex through the engine interface: a thread of its own on a private
// database empties one index of a table and builds it again from the
// records, with progress, exactly-once status and RebuildCancel like a
// pack.
#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_indexbuild.h"
#include "engine/qbsreng_rebuildjob.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbtbdata.h"

TqbResultCode TqbServerEngine::TableRebuildIndex(TqbDatabaseID database, const std::string& tableName,
                                                 const std::string& indexName, int32_t indexNumber,
                                                 TqbRebuildID& rebuild) {
  rebuild = qbNoRebuildID;
  if (GetIsReadOnly()) return qbrcReadOnlyTable;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaReindex, qbeaReindexUndo)) return rc;
    TRebuildStart start;
    // Along the index to rebuild (9997 for an unknown one).
    start.IndexName = indexName;
    start.IndexNumber = indexNumber;
    start.Run = &TqbServerEngine::RunReindex;
    start.Prepare = [](TRebuildJob& job) { job.Source->TableLock(TqbLockType::WriteLock); };
    rebuild = StartRebuildJob(d, tableName, start);
    return 0;
  });
}

// A reindex that fails or is cancelled leaves a valid tree that may be
// incomplete (empty when the bottom-up build was stopped); a new reindex is
// the remedy. A storage failure rolls back to the last intermediate commit,
// so that a half-changed tree is never committed.
void TqbServerEngine::RunReindex(TRebuildJob& job, const std::atomic<bool>& stopping) {
  QBSetRetryDeadline(0);
  TqbResultCode rc = 0;
  TqbSrDatabase& db = *job.Database;
  {
    TqbPadlockGuard hold(db.Lock());
    db.Timeout.store(0);
    job.Source->Timeout.store(0);
    try {
      TqbIndexBuildControl control;
      control.CommitSoFar = [&] {
        if (CommitTransactionKeepOpen(db) != 0) RaiseEngineError(QBServerStrings(), qbeCommitFailed, {});
      };
      control.Progress = [&] {
        job.Read = control.Read;
        job.Written = control.Written;
        rebuildStatus_.Progress(job.ID, job.Read, job.Written, 0);
        return !(stopping.load() || rebuildStatus_.CancelRequested(job.ID));
      };
      StartTransactionPrim(db, false, false);
      try {
        rc = job.Source->BuildOwnIndex(bufferManager_.get(), db.TransInfo(), control);
        job.Read = control.Read;
        job.Written = control.Written;
        CommitTransactionPrim(db);
      } catch (...) {
        job.Read = control.Read;
        job.Written = control.Written;
        RollbackTransactionPrim(db);
        throw;
      }
    } catch (...) {
      rc = ConvertEngineException(std::current_exception());
    }
  }
  rebuildStatus_.Progress(job.ID, job.Read, job.Written, rc);
  EndRebuildJob(job);
  rebuildStatus_.MarkFinished(job.ID);
}
