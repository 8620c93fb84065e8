// Reindex through the engine interface: a thread of its own on a private
// database empties one index of a table and builds it again from the
// records, with progress, exactly-once status and RebuildCancel like a
// pack.
#include <algorithm>
#include <vector>

#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsreng_rebuildjob.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbtbdata.h"

namespace {

// Records per intermediate commit come from this many bytes of records.
constexpr int32_t kReindexCommitRecordBytes = 1048576;
constexpr int32_t kReindexProgressEvery = 10;

}  // namespace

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

// A reindex that fails or is cancelled keeps the keys it committed: the
// index is then incomplete, and a new reindex is the remedy. A storage
// failure in the middle of an insert rolls back to the last intermediate
// commit, so that a half-changed tree is never committed.
void TqbServerEngine::RunReindex(TRebuildJob& job, const std::atomic<bool>& stopping) {
  QBSetRetryDeadline(0);
  TqbResultCode rc = 0;
  TqbSrDatabase& db = *job.Database;
  {
    TqbPadlockGuard hold(db.Lock());
    db.Timeout.store(0);
    job.Source->Timeout.store(0);
    try {
      TqbSrCursor& cursor = *job.Source;
      TqbSrTable& table = *cursor.Table();
      const int32_t recordLength = job.Dictionary.RecordLength();
      const int32_t perCommit = std::max(1, kReindexCommitRecordBytes / recordLength);
      const int32_t ramThreshold = bufferManager_->GetMaxRAM() + bufferManager_->GetMaxRAM() / 10;
      const int32_t ramMinimum = std::max(1, perCommit / 16);
      std::vector<uint8_t> record(static_cast<size_t>(recordLength));
      auto commitSoFar = [&] {
        if (CommitTransactionKeepOpen(db) != 0) RaiseEngineError(QBServerStrings(), qbeCommitFailed, {});
      };

      StartTransactionPrim(db, false, false);
      try {
        const TqbTransInfo* trans = db.TransInfo();
        cursor.EmptyOwnIndex(trans);
        commitSoFar();
        int32_t sinceCommit = 0;
        TqbInt64 ref;
        for (;;) {
          TqbInt64 next;
          QBTblNextRecord(table.File(0), trans, ref, next, record.data());
          if (next.AsU64() == 0) break;
          ref = next;
          ++job.Read;
          if ((rc = cursor.AddOwnIndexKey(trans, ref, record.data())) != 0) break;
          ++job.Written;
          ++sinceCommit;
          if (sinceCommit >= perCommit || (sinceCommit >= ramMinimum && bufferManager_->GetRAMUsed() >= ramThreshold)) {
            sinceCommit = 0;
            commitSoFar();
          }
          if (job.Read % kReindexProgressEvery == 0) {
            rebuildStatus_.Progress(job.ID, job.Read, job.Written, 0);
            if (stopping.load() || rebuildStatus_.CancelRequested(job.ID)) {
              rc = qbrcRebuildCancelled;
              break;
            }
          }
        }
        CommitTransactionPrim(db);
      } catch (...) {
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
