// The start every threaded rebuild (pack, reindex, restructure) shares, and
// the helpers for the new tables they build beside the old one.
#include "engine/qbsreng_rebuildjob.h"

#include "base/qbconst.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"

std::vector<std::string> QBRebuildFileExtensions(const TqbDataDictionary& dictionary) {
  std::vector<std::string> extensions{"QB2"};
  for (int32_t f = 1; f < dictionary.FileCount(); ++f) extensions.push_back(dictionary.FileExtension(f));
  return extensions;
}

// Each file of the table gets the private flag ORed in, so its other flags stay as they were; a
// table with three files has all three marked.
void QBRebuildMarkFilesPrivate(TqbSrTable& table) {
  for (int32_t f = 0; f < table.FileCount(); ++f) table.File(f)->Flags |= QB_FILE_PRIVATE;
}

void QBRebuildBuildTableFiles(TqbSrFolder& folder, TqbBufferManager* bufferManager, const std::string& name,
                              bool forServer, const TqbServerDataDict& dictionary, bool encrypt) {
  // The table object is local to this call, and its transaction is started on the folder's own
  // transaction manager with no database and no client in it.
  TqbSrTable table(&folder, name, bufferManager, forServer);
  TqbSrTransactionMgr& manager = *folder.TransactionMgr();
  bool nested = false;
  TqbSrEngineTransaction* trans = manager.Start(&table, false, true, nested);
  TqbTransInfo info;
  info.LockManager = folder.LockManager();
  info.Transaction = trans;
  // A rollback that fails is swallowed so that the half-built files are still closed and deleted,
  // and the first exception is the one rethrown.
  try {
    table.BuildFiles(dictionary, encrypt, &info);
    QBRebuildMarkFilesPrivate(table);
    manager.Commit(trans);
  } catch (...) {
    try {
      manager.Rollback(trans);
    } catch (...) {
    }
    table.CloseFiles();
    QBTblHlpDelete(folder.Path(), name, QBRebuildFileExtensions(dictionary));
    throw;
  }
}

// Opens an exclusive source cursor on a private database, creates the client's status and runs
// Prepare, then gives the job to a thread. A failure before the thread starts releases everything
// through EndRebuildJob, removes the status and rethrows.
TqbRebuildID TqbServerEngine::StartRebuildJob(TqbSrDatabase& d, const std::string& tableName,
                                              const TRebuildStart& start) {
  auto job = std::make_unique<TRebuildJob>();
  job->TableName = tableName;
  job->Folder = folders_->Get(d.Folder->Path(), false);
  // The private database copies the client's session, alias, open and share modes and timeout, but
  // gets a new client lock of its own.
  job->Database = std::make_shared<TqbSrDatabase>(std::make_shared<TqbClientLock>(), d.Timeout.load(), d.Session,
                                                  job->Folder, d.AliasName, d.OpenMode, d.ShareMode);
  const TqbClientID client = d.Session->Client->Handle;
  // A start that fails leaves no status behind.
  auto dropStatus = [&](TqbRebuildID id) {
    // An ID of 0 means the status was never added, so there is nothing to remove; otherwise it is
    // marked finished and then taken out under the client's ID.
    if (id == 0) return;
    TqbRebuildStatus dropped;
    rebuildStatus_.MarkFinished(id);
    rebuildStatus_.Take(id, client, dropped);
  };
  try {
    TqbPadlockGuard hold(job->Database->Lock());
    // Exclusive: fails while anyone else has the table open (and with 9997
    // for an index the table does not have).
    job->Source = OpenCursorPrim(*job->Database, tableName, false, start.IndexName, start.IndexNumber, false, true,
                                 d.Timeout.load());
    TqbSrTable& source = *job->Source->Table();
    TqbRecordInfo info;
    {
      TqbSrReadingTransaction reading(bufferManager_.get(), job->Folder->LockManager());
      QBTblGetRecordInfo(source.File(0), reading.Info(), info);
    }
    // The record count read here becomes the status's total.
    job->ID = rebuildStatus_.Add(client, info.RecordCount);
    // Copied before Prepare runs, because a pack's Prepare builds the new table from
    // job.Dictionary.
    job->Dictionary.Assign(source.Dictionary());
    // Made before Prepare chooses the new table's temporary name.
    job->TempHold = std::make_unique<TqbTempTableHold>(job->Folder->Path());
    if (start.Prepare) start.Prepare(*job);
  } catch (...) {
    EndRebuildJob(*job);
    dropStatus(job->ID);
    throw;
  }
  const TqbRebuildID id = job->ID;
  TRebuildJob* raw = job.get();
  const auto run = start.Run;
  try {
    // The thread gets a raw pointer and wraps it in its own unique_ptr; until Start returns, this
    // frame's job still owns it, so a throwing Start frees it here.
    rebuildThreads_.Start([this, raw, run](const std::atomic<bool>& stopping) {
      std::unique_ptr<TRebuildJob> own(raw);
      (this->*run)(*own, stopping);
    });
  } catch (...) {
    EndRebuildJob(*job);
    dropStatus(id);
    throw;
  }
  job.release();  // the thread owns it now
  return id;
}

// NewName and NewExtensions are set only after the files exist, so that EndRebuildJob deletes them
// whenever the swap does not clear NewName.
void TqbServerEngine::PrepareNewTable(TRebuildJob& job, const char* prefix, const TqbServerDataDict& dictionary) {
  TqbSrTable& source = *job.Source->Table();
  const std::string newName = QBRebuildTemporaryName(job.Folder->Path(), prefix);
  QBRebuildBuildTableFiles(*job.Folder, bufferManager_.get(), newName, source.ForServer(), dictionary,
                           config_.GeneralInfo().UseEncrypt);
  job.NewName = newName;
  job.NewExtensions = QBRebuildFileExtensions(dictionary);
  // Opened exclusively through the private database with a timeout of 0.
  job.Destination = OpenCursorPrim(*job.Database, newName, source.ForServer(), "", 0, false, true, 0);
  // The flags are set again on the files as the destination cursor's table holds them.
  QBRebuildMarkFilesPrivate(*job.Destination->Table());
}
