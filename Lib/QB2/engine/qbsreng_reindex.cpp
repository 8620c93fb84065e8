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
    auto job = std::make_unique<TRebuildJob>();
    job->TableName = tableName;
    job->Folder = folders_->Get(d.Folder->Path(), false);
    job->Database = std::make_shared<TqbSrDatabase>(std::make_shared<TqbClientLock>(), d.Timeout.load(), d.Session,
                                                    job->Folder, d.AliasName, d.OpenMode, d.ShareMode);
    const TqbClientID client = d.Session->Client->Handle;
    auto dropStatus = [&](TqbRebuildID id) {
      if (id == 0) return;
      TqbRebuildStatus dropped;
      rebuildStatus_.MarkFinished(id);
      rebuildStatus_.Take(id, client, dropped);
    };
    try {
      TqbPadlockGuard hold(job->Database->Lock());
      // Exclusive, along the index to rebuild (9997 for an unknown one).
      job->Source =
          OpenCursorPrim(*job->Database, tableName, false, indexName, indexNumber, false, true, d.Timeout.load());
      TqbSrTable& source = *job->Source->Table();
      TqbRecordInfo info;
      {
        TqbSrReadingTransaction reading(bufferManager_.get(), job->Folder->LockManager());
        QBTblGetRecordInfo(source.File(0), reading.Info(), info);
      }
      job->ID = rebuildStatus_.Add(client, info.RecordCount);
      job->Dictionary.Assign(source.Dictionary());
      job->Source->TableLock(TqbLockType::WriteLock);
    } catch (...) {
      EndRebuildJob(*job);
      dropStatus(job->ID);
      throw;
    }
    const TqbRebuildID id = job->ID;
    TRebuildJob* raw = job.get();
    try {
      rebuildThreads_.Start([this, raw](const std::atomic<bool>& stopping) {
        std::unique_ptr<TRebuildJob> own(raw);
        RunReindex(*own, stopping);
      });
    } catch (...) {
      EndRebuildJob(*job);
      dropStatus(id);
      throw;
    }
    job.release();  // the thread owns it now
    rebuild = id;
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
