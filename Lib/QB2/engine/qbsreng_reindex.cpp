// Reindex through the engine interface: a thread of its own on a private
// database builds one index of a table again from the records, with
// progress, exactly-once status and RebuildCancel like a pack.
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

// The whole reindex is one transaction: the old tree is freed and the new
// one built in the same change, which the commit journal makes durable as
// one piece. Readers see the old index until the commit, a kill or power
// cut before the journal is complete leaves the old index, and a cancel, a
// repeated key of a unique index or a failure (temporary storage, disk)
// rolls back to the old index exactly as it was. Memory stays bounded:
// the buffer manager spills the transaction's changed pages to temporary
// storage when they outgrow the cache, and the blocks of the new tree that
// lie past the file's end go to the file directly instead of into the
// journal.
void TqbServerEngine::RunReindex(TRebuildJob& job, const std::atomic<bool>& stopping) {
  QBSetRetryDeadline(0);
  TqbResultCode rc = 0;
  TqbSrDatabase& db = *job.Database;
  {
    TqbPadlockGuard hold(db.Lock());
    db.Timeout.store(0);
    job.Source->Timeout.store(0);
    TqbIndexBuildControl control;
    auto keepCounts = [&] {
      job.Read = control.Read;
      job.Written = control.Written;
    };
    try {
      control.Progress = [&] {
        keepCounts();
        rebuildStatus_.Progress(job.ID, job.Read, job.Written, 0);
        return !(stopping.load() || rebuildStatus_.CancelRequested(job.ID));
      };
      StartTransactionPrim(db, false, false);
      try {
        rc = job.Source->BuildOwnIndex(bufferManager_.get(), db.TransInfo(), control);
        keepCounts();
        if (rc == 0) CommitTransactionPrim(db);
        else RollbackTransactionPrim(db);
      } catch (...) {
        keepCounts();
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
