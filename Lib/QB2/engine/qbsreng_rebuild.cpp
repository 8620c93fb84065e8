// Rebuilds through the engine interface: a pack runs in a thread of its own
// on a private database, copies the live records into a new table, swaps
// it in under the table's name, and reports its progress to the client
// that polls RebuildGetStatus; RebuildCancel stops it. A restructure runs
// the same procedure with a record conversion (qbsreng_restructure.cpp).
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_indexbuild.h"
#include "engine/qbsreng_rebuildjob.h"
#include "engine/qbsreng_restructure.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbswap.h"

namespace {

// Records per intermediate commit come from this many bytes of records.
constexpr int32_t kCommitRecordBytes = 1048576;
constexpr int64_t kCommitBLOBBytes = 10485760;
constexpr int32_t kBLOBCopyBuffer = 1048576;
constexpr int32_t kProgressEvery = 10;

// Copies one BLOB of the source into a new BLOB of the destination (a file
// BLOB becomes a new file BLOB of the same file) and answers the bytes
// copied. A BLOB that cannot be read leaves its code in `error` and stops
// the copy.
int64_t CopyOneBLOB(TbtdFileInfo* from, TbtdFileInfo* to, const TqbTransInfo* trans, TqbInt64 blob, TqbInt64& copy,
                    std::vector<uint8_t>& buffer, TqbResultCode& error) {
  std::string fileName;
  if (QBTblIsFileBLOB(from, trans, blob, fileName)) {
    QBTblAddFileBLOB(to, trans, fileName, copy);
    return 0;
  }
  const int32_t length = QBTblGetBLOBLength(from, trans, blob, error);
  if (error != 0) return 0;
  QBTblAddBLOB(to, trans, copy);
  if (buffer.empty() && length > 0) buffer.resize(kBLOBCopyBuffer);
  for (int32_t offset = 0; offset < length;) {
    int32_t got = 0;
    QBTblReadBLOB(from, trans, blob, offset, std::min(kBLOBCopyBuffer, length - offset), nullptr, nullptr, got,
                  buffer.data(), error);
    if (error != 0) return offset;
    if (got <= 0)
      RaiseEngineError(QBServerStrings(), qbeBlobLinkCorrupt,
                       {from->Name, int64_t{blob.Hi}, int64_t{blob.Lo}, "BLOB shorter than its length"});
    QBTblUpdateBLOB(to, trans, copy, offset, got, buffer.data());
    offset += got;
  }
  return length;
}

// Copies the BLOBs of a record's BLOB fields into new BLOBs of the
// destination and stores their numbers in the record; answers the bytes
// copied. Null BLOB fields stay null.
int64_t CopyRecordBLOBs(const TqbServerDataDict& dict, TbtdFileInfo* from, TbtdFileInfo* to,
                        const TqbTransInfo* trans, uint8_t* record, std::vector<uint8_t>& buffer,
                        TqbResultCode& error) {
  int64_t bytes = 0;
  for (int32_t f = 0; f < dict.FieldCount(); ++f) {
    if (!QBIsBLOBFieldType(dict.FieldType(f)) || dict.IsRecordFieldNull(f, record)) continue;
    TqbInt64 blob;
    std::memcpy(&blob, record + dict.FieldOffset(f), sizeof blob);
    TqbInt64 copy;
    bytes += CopyOneBLOB(from, to, trans, blob, copy, buffer, error);
    if (error != 0) return bytes;
    std::memcpy(record + dict.FieldOffset(f), &copy, sizeof copy);
  }
  return bytes;
}

}  // namespace

TqbResultCode TqbServerEngine::TablePack(TqbDatabaseID database, const std::string& tableName,
                                         TqbRebuildID& rebuild) {
  rebuild = qbNoRebuildID;
  if (GetIsReadOnly()) return qbrcReadOnlyTable;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaPack, qbeaPackUndo)) return rc;
    TRebuildStart start;
    start.Run = &TqbServerEngine::RunPack;
    start.Prepare = [this](TRebuildJob& job) { PrepareNewTable(job, qbTempPackPrefix, job.Dictionary); };
    rebuild = StartRebuildJob(d, tableName, start);
    return 0;
  });
}

// Every index of the new table, from the records copied into it. Runs in
// the rebuild's transaction; its commits bound the memory as the copy's do.
TqbResultCode TqbServerEngine::BuildRebuiltIndexes(TRebuildJob& job, const std::atomic<bool>& stopping) {
  TqbSrDatabase& db = *job.Database;
  TqbSrTable& destination = *job.Destination->Table();
  for (int32_t i = 0; i < destination.Dictionary().IndexCount(); ++i) {
    TqbSrCursor builder(db.SharedLock(), 0, &db, &destination, i, false, true);
    TqbIndexBuildControl control;
    control.CommitSoFar = [&] {
      if (CommitTransactionKeepOpen(db) != 0) RaiseEngineError(QBServerStrings(), qbeCommitFailed, {});
    };
    control.Progress = [&] { return !(stopping.load() || rebuildStatus_.CancelRequested(job.ID)); };
    if (TqbResultCode rc = builder.BuildOwnIndex(bufferManager_.get(), db.TransInfo(), control)) return rc;
  }
  return 0;
}

void TqbServerEngine::RunPack(TRebuildJob& job, const std::atomic<bool>& stopping) {
  QBSetRetryDeadline(0);
  TqbResultCode rc = 0;
  TqbSrDatabase& db = *job.Database;
  {
    TqbPadlockGuard hold(db.Lock());
    db.Timeout.store(0);
    job.Source->Timeout.store(0);
    job.Destination->Timeout.store(0);
    try {
      const TqbServerDataDict& dict = job.Dictionary;
      TqbSrTable& source = *job.Source->Table();
      TqbSrTable& destination = *job.Destination->Table();
      // The records as they go in: the source's, or converted into the new
      // dictionary by a restructure.
      const TqbDataDictionary& out = destination.Dictionary();
      TqbRecordConverter* converter = job.Converter.get();
      int32_t autoField = -1;
      const bool hasAutoInc = out.HasAutoIncField(autoField);
      int32_t highest = 0;
      const int32_t recordLength = dict.RecordLength();
      const int32_t perCommit = std::max(1, kCommitRecordBytes / recordLength);
      const int32_t ramThreshold = bufferManager_->GetMaxRAM() + bufferManager_->GetMaxRAM() / 10;
      const int32_t ramMinimum = std::max(1, perCommit / 16);
      const bool hasBLOBs = dict.HasBLOBFields();
      TbtdFileInfo* blobFrom = source.File(dict.BLOBFileNumber());
      TbtdFileInfo* blobTo = destination.File(out.BLOBFileNumber());
      std::vector<uint8_t> record(static_cast<size_t>(recordLength));
      std::vector<uint8_t> converted(converter ? static_cast<size_t>(out.RecordLength()) : 0);
      std::vector<uint8_t> blobBuffer;

      StartTransactionPrim(db, false, false);
      try {
        const TqbTransInfo* trans = db.TransInfo();
        int32_t sinceCommit = 0;
        int64_t blobBytes = 0;
        TqbInt64 ref;
        for (;;) {
          TqbInt64 next;
          QBTblNextRecord(source.File(0), trans, ref, next, record.data());
          if (next.AsU64() == 0) break;
          ref = next;
          ++job.Read;
          uint8_t* inserted = record.data();
          if (converter != nullptr) {
            converter->Convert(
                record.data(), converted.data(),
                [&](TqbInt64 blob) {
                  TqbInt64 copy;
                  if (rc == 0) blobBytes += CopyOneBLOB(blobFrom, blobTo, trans, blob, copy, blobBuffer, rc);
                  return copy;
                },
                [&] {
                  TqbInt64 blob;
                  QBTblAddBLOB(blobTo, trans, blob);
                  return blob;
                });
            if (rc != 0) break;
            inserted = converted.data();
          } else if (hasBLOBs) {
            blobBytes += CopyRecordBLOBs(dict, blobFrom, blobTo, trans, record.data(), blobBuffer, rc);
            if (rc != 0) break;
          }
          if (hasAutoInc && !out.IsRecordFieldNull(autoField, inserted)) {
            int32_t value = 0;
            bool isNull = false;
            out.GetRecordField(autoField, inserted, isNull, &value);
            highest = std::max(highest, value);
          }
          // The new table's indexes are built from sorted keys once every
          // record is in: far cheaper than one insert per key and index.
          if ((rc = job.Destination->InsertWithoutKeys(trans, inserted)) != 0) break;
          ++job.Written;
          // The RAM rule needs some records since the last commit: the cache
          // may stay above the threshold after one, and a commit per record
          // would follow.
          ++sinceCommit;
          if (sinceCommit >= perCommit || blobBytes >= kCommitBLOBBytes ||
              (sinceCommit >= ramMinimum && bufferManager_->GetRAMUsed() >= ramThreshold)) {
            sinceCommit = 0;
            blobBytes = 0;
            if (CommitTransactionKeepOpen(db) != 0) RaiseEngineError(QBServerStrings(), qbeCommitFailed, {});
          }
          if (job.Read % kProgressEvery == 0) {
            rebuildStatus_.Progress(job.ID, job.Read, job.Written, 0);
            if (stopping.load() || rebuildStatus_.CancelRequested(job.ID)) {
              rc = qbrcRebuildCancelled;
              break;
            }
          }
        }
        if (rc == 0) rc = BuildRebuiltIndexes(job, stopping);
        if (rc == 0 && hasAutoInc) {
          // The seed the remaining records allow; never below a value the
          // copy itself handed out.
          TbtdFileInfo* file0 = destination.File(0);
          QBTblSetAutoIncValue(file0, trans, std::max(highest, QBTblReadAutoIncValue(file0, trans)));
        }
        if (rc == 0) CommitTransactionPrim(db);
        else RollbackTransactionPrim(db);
      } catch (...) {
        RollbackTransactionPrim(db);
        throw;
      }
    } catch (...) {
      rc = ConvertEngineException(std::current_exception());
    }
  }

  // Both tables close and the swap runs under the table list's lock, so
  // that nobody opens either table in between.
  {
    TqbPadlockGuard hold(tables_->Lock());
    TqbSrTable* source = job.Source->Table();
    TqbSrTable* destination = job.Destination->Table();
    // The name as the files have it: the one asked for may differ in case,
    // and the new files would take that spelling.
    const std::string tableName = std::filesystem::path(source->DataFileName()).stem().string();
    job.Destination.reset();
    job.Source.reset();
    tables_->CloseIfUnused(destination);
    // An opener that waited for the exclusive lock got the table now: the
    // old files stay where they are.
    if (!tables_->CloseIfUnused(source) && rc == 0) rc = qbrcTableOpen;
    if (rc == 0 && (stopping.load() || rebuildStatus_.CancelRequested(job.ID))) rc = qbrcRebuildCancelled;
    if (rc == 0) {
      try {
        const std::string saved = QBRebuildTemporaryName(job.Folder->Path(), qbTempSavedPrefix);
        QBTblSwapTables(job.Folder->Path(), tableName, QBRebuildFileExtensions(job.Dictionary), job.NewName,
                        job.NewExtensions, saved);
        job.NewName.clear();
      } catch (...) {
        rc = ConvertEngineException(std::current_exception());
      }
    }
  }
  rebuildStatus_.Progress(job.ID, job.Read, job.Written, rc);
  EndRebuildJob(job);
  rebuildStatus_.MarkFinished(job.ID);
}

void TqbServerEngine::EndRebuildJob(TRebuildJob& job) noexcept {
  try {
    TqbPadlockGuard hold(tables_->Lock());
    for (std::shared_ptr<TqbSrCursor>* cursor : {&job.Destination, &job.Source}) {
      if (!*cursor) continue;
      TqbSrTable* table = (*cursor)->Table();
      cursor->reset();
      tables_->CloseIfUnused(table);
    }
    // A new table that did not take the name goes.
    if (!job.NewName.empty()) QBTblHlpDelete(job.Folder->Path(), job.NewName, job.NewExtensions);
  } catch (...) {
    // Left for the next use of the folder to remove.
  }
  job.TempHold.reset();
  if (job.Database) {
    TqbPadlockGuard hold(job.Database->Lock());
    while (job.Database->Transaction() != nullptr) {
      try {
        RollbackTransactionPrim(*job.Database);
      } catch (...) {
        break;
      }
    }
  }
  job.Database.reset();
  folders_->Release(job.Folder);
  job.Folder = nullptr;
}

TqbResultCode TqbServerEngine::RebuildCancel(TqbRebuildID rebuild, TqbClientID client, bool& present) {
  present = false;
  if (!registry_.Find(client, TqbServerObjectClass::Client)) return qbrcUnknownClient;
  present = rebuildStatus_.RequestCancel(rebuild, client);
  return 0;
}
