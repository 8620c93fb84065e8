// Server cursors: modifying and deleting records with every index kept in
// step, record and table locks, the auto-increment seed, key look-ups and
// BLOB copies between tables.
#include <cstring>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "base/qbsrcvex.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_content.h"
#include "storage/qblldict_key.h"
#include "storage/qbsrbase_views.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbdata.h"

namespace {

// A BLOB field that names no BLOB holds -1 (or nothing at all).
bool NamesBLOB(const TqbInt64& blobNr) {
  return !(blobNr == TqbInt64{}) && !(blobNr == TqbInt64::FromU64(~uint64_t{0}));
}

}  // namespace

void TqbSrCursor::ReportKeyViolation(int32_t indexNo, bool missing) const noexcept {
  try {
    const TqbServerDataDict& dict = table_->Dictionary();
    std::string fields;
    for (int32_t f = 0; indexNo > 0 && f < dict.IndexFieldCount(indexNo); ++f) {
      if (!fields.empty()) fields += ", ";
      fields += dict.FieldName(dict.Index(indexNo).FieldNumbers[static_cast<size_t>(f)]);
    }
    std::string index = QBFormat("Index \"%s\"", {dict.IndexName(indexNo)});
    if (!fields.empty()) index += " (" + fields + ")";
    QBSetEngineErrorText(qbrcKeyViolation,
                         QBFormat(missing ? "%s of table %s lacks the key of the record." :
                                            "%s of table %s already holds this key.",
                                  {index, table_->Name()}));
  } catch (...) {
    // The code alone still tells what happened.
  }
}

TqbResultCode TqbSrCursor::CheckCurrent(const TqbTransInfo* trans) {
  if (state_ == qbcsOnRecord && pathForgotten_.load(std::memory_order_acquire)) Reposition(trans);
  if (state_ == qbcsOnRecord) return 0;
  return deleted_ ? qbrcRecordKeyDeleted : qbrcNoCurrentRecord;
}

void TqbSrCursor::AcquireRecordLock(const TqbTransInfo* trans, TqbInt64 refNr, bool conditional) {
  // Nobody else reaches a table this cursor holds exclusively.
  if (exclusive_) return;
  QBAcquireRecordLock(table_->File(0), trans, refNr, conditional, Owner(), qbsltExclusive);
}

void TqbSrCursor::TellOthersDeleted(TqbInt64 refNr, int32_t indexNo) {
  // The cursors of this database run under this request's client lock, so
  // their positions may be changed here.
  for (TqbSrCursor* other : table_->Cursors()) {
    if (other == this || other->Database != Database) continue;
    if (indexNo >= 0 && other->indexNo_ != indexNo) continue;
    if (other->state_ != qbcsOnRecord || !(other->curRef_ == refNr)) continue;
    other->state_ = qbcsOnCrack;
    other->deleted_ = true;
    other->ForgetKeyPath();
  }
}

void TqbSrCursor::ReleaseOutsideLock() noexcept {
  if (!outsideLocked_) return;
  outsideLocked_ = false;
  if (lockManager_ == nullptr) return;
  try {
    lockManager_->ReleaseRecordLock(outsideLockRef_, table_->File(0), Owner(), nullptr);
  } catch (...) {
    // The lock goes with the file's lock table at the latest.
  }
}

TqbResultCode TqbSrCursor::Modify(const TqbTransInfo* trans, const void* record, bool& changed) {
  changed = false;
  if (record == nullptr) return qbrcInvalidParameter;
  TqbSrTable& table = *table_;
  const TqbServerDataDict& dict = table.Dictionary();
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  if (TqbResultCode rc = CheckCurrent(trans)) return rc;
  if (!dict.CheckRequiredFields(record)) return qbrcFieldRequired;
  const TqbInt64 ref = curRef_;
  AcquireRecordLock(trans, ref, false);
  // A lock of a locked read now ends with the transaction.
  if (outsideLocked_ && outsideLockRef_ == ref) outsideLocked_ = false;
  TWriteChange change(*this);

  TbtdFileInfo* file0 = table.File(0);
  const size_t length = static_cast<size_t>(dict.RecordLength());
  std::vector<uint8_t> old(length);
  QBTblReadRecord(file0, trans, ref, old.data());
  // The record as it is now, locked, must still be one the cursor's filter
  // lets it see; another writer may have changed it since it was read.
  if (!Passes(old.data(), true)) return qbrcNoCurrentRecord;
  const auto* data = static_cast<const uint8_t*>(record);

  // Index by index: the old key out, the new key in. A refusal puts every
  // index changed so far back, so that an explicit transaction stays as it
  // was.
  struct TMoved {
    int32_t IndexNo;
    std::vector<uint8_t> OldKey, NewKey;
  };
  std::vector<TMoved> moved;
  auto undo = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      bool restructured = false;
      QBTblDeleteKey(trans, it->NewKey.data(), ref, restructured, Index(it->IndexNo));
      QBTblInsertKey(Index(it->IndexNo), ref, trans, it->OldKey.data());
    }
  };
  for (int32_t i = 1; i < dict.IndexCount(); ++i) {
    TMoved m{i, std::vector<uint8_t>(static_cast<size_t>(dict.IndexKeyLength(i))),
             std::vector<uint8_t>(static_cast<size_t>(dict.IndexKeyLength(i)))};
    BuildKey(i, old.data(), ref, m.OldKey.data());
    BuildKey(i, data, ref, m.NewKey.data());
    if (m.OldKey == m.NewKey) continue;
    bool restructured = false;
    if (!QBTblDeleteKey(trans, m.OldKey.data(), ref, restructured, Index(i))) {
      undo();
      changed = false;
      ReportKeyViolation(i, true);
      return qbrcKeyViolation;
    }
    changed = true;
    if (!QBTblInsertKey(Index(i), ref, trans, m.NewKey.data())) {
      QBTblInsertKey(Index(i), ref, trans, m.OldKey.data());
      undo();
      changed = false;
      ReportKeyViolation(i, false);
      return qbrcKeyViolation;
    }
    moved.push_back(std::move(m));
  }
  changed = true;
  QBTblUpdateRecord(file0, trans, ref, data);

  bool ownKeyMoved = false;
  for (const TMoved& m : moved) {
    TellOthersDeleted(ref, m.IndexNo);
    if (m.IndexNo == indexNo_) ownKeyMoved = true;
  }
  // On the same record, found again at its (new) place on the next move.
  // A record that left the cursor's range keeps its old place in the walk:
  // the next move goes on from the old key instead of jumping to the
  // range's end (or back to its start).
  std::memcpy(record_.data(), data, length);
  if (ownKeyMoved) {
    std::vector<uint8_t> newKey(curKey_.size());
    BuildKey(indexNo_, data, ref, newKey.data());
    if (!BelowRange(newKey.data()) && !AboveRange(newKey.data())) curKey_ = std::move(newKey);
  }
  keyValid_ = true;
  deleted_ = false;
  state_ = qbcsOnRecord;
  QBTblKeyPathInit(keyPath_);
  return 0;
}

TqbResultCode TqbSrCursor::Delete(const TqbTransInfo* trans, void* record, bool& changed) {
  changed = false;
  TqbSrTable& table = *table_;
  const TqbServerDataDict& dict = table.Dictionary();
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  if (TqbResultCode rc = CheckCurrent(trans)) return rc;
  const TqbInt64 ref = curRef_;
  TbtdFileInfo* file0 = table.File(0);
  // Another owner's lock refuses the delete at once. A lock this cursor
  // held before stays when the delete fails; one it took goes again.
  const bool heldBefore = lockManager_ != nullptr && lockManager_->RecordLockExists(ref, file0);
  AcquireRecordLock(trans, ref, true);
  if (outsideLocked_ && outsideLockRef_ == ref) outsideLocked_ = false;
  bool done = false;
  struct TUnlock {
    TqbSrCursor& cursor;
    const TqbTransInfo* trans;
    TqbInt64 ref;
    bool active;
    bool& done;
    ~TUnlock() {
      if (!active || done || cursor.exclusive_) return;
      try {
        QBRelRecordLock(cursor.table_->File(0), trans, ref, cursor.Owner());
      } catch (...) {
        // It ends with the transaction at the latest.
      }
    }
  } unlock{*this, trans, ref, !heldBefore, done};

  std::vector<uint8_t> old(static_cast<size_t>(dict.RecordLength()));
  QBTblReadRecord(file0, trans, ref, old.data());
  if (!Passes(old.data(), true)) return qbrcNoCurrentRecord;
  if (record != nullptr) std::memcpy(record, old.data(), old.size());
  TWriteChange change(*this);

  std::vector<uint8_t> key;
  // Where the record's key left the cursor's own index: the next step goes
  // on from there instead of searching the key again from the root.
  TqbKeyPath crack;
  for (int32_t i = 0; i < dict.IndexCount(); ++i) {
    key.assign(static_cast<size_t>(i == 0 ? 8 : dict.IndexKeyLength(i)), 0);
    BuildKey(i, old.data(), ref, key.data());
    bool restructured = false;
    TqbIndexData& index = Index(i);
    if (!QBTblDeleteKey(trans, key.data(), ref, restructured, index, i == indexNo_ ? &crack : nullptr)) {
      ReportKeyViolation(i, true);
      return qbrcKeyViolation;
    }
    if (i == indexNo_) {
      crack.LSN = keyPath_.LSN;
      crack.Version = QBIndexVersion(index.FileInfo, index.IndexNo);
    }
    changed = true;
  }
  if (dict.HasBLOBFields()) {
    TbtdFileInfo* blobFile = table.File(dict.BLOBFileNumber());
    for (int32_t f = 0; f < dict.FieldCount(); ++f) {
      if (!QBIsBLOBFieldType(dict.FieldType(f))) continue;
      bool isNull = true;
      TqbInt64 blobNr;
      dict.GetRecordField(f, old.data(), isNull, &blobNr);
      if (!isNull && NamesBLOB(blobNr)) QBTblDeleteBLOB(blobFile, trans, blobNr);
    }
  }
  changed = true;
  QBTblDeleteRecord(file0, trans, ref);
  done = true;
  TellOthersDeleted(ref, -1);
  state_ = qbcsOnCrack;
  deleted_ = true;
  const TqbIndexData& own = Index(indexNo_);
  if (crack.Status != qbkpUnknown && crack.Version == QBIndexVersion(own.FileInfo, own.IndexNo))
    keyPath_ = crack;
  else
    QBTblKeyPathInit(keyPath_);
  return 0;
}

void TqbSrCursor::LockCurrent(TqbLockType lockType) {
  if (lockType != TqbLockType::WriteLock || state_ != qbcsOnRecord || exclusive_ || lockManager_ == nullptr) return;
  const TqbTransInfo* trans = Database->Transaction() != nullptr ? Database->TransInfo() : nullptr;
  if (trans != nullptr) {
    AcquireRecordLock(trans, curRef_, false);
    return;
  }
  // Outside a transaction the lock has no books to end with: the cursor
  // keeps one such lock, and a new one replaces it.
  if (outsideLocked_ && outsideLockRef_ == curRef_) return;
  TqbTransInfo none;
  none.LockManager = lockManager_;
  QBAcquireRecordLock(table_->File(0), &none, curRef_, false, Owner(), qbsltExclusive);
  ReleaseOutsideLock();
  outsideLocked_ = true;
  outsideLockRef_ = curRef_;
}

TqbResultCode TqbSrCursor::IsLocked(TqbLockType lockType, bool& locked) {
  locked = false;
  if (lockType == TqbLockType::NoLock || state_ != qbcsOnRecord || lockManager_ == nullptr) return 0;
  locked = lockManager_->RecordLockExists(curRef_, table_->File(0));
  return 0;
}

TqbResultCode TqbSrCursor::RelLock(bool all) {
  // Releasing every lock of the cursor is not offered.
  if (all) return qbrcUnexpectedException;
  if (state_ != qbcsOnRecord) return 0;
  if (outsideLocked_ && outsideLockRef_ == curRef_) {
    ReleaseOutsideLock();
    return 0;
  }
  if (exclusive_ || lockManager_ == nullptr) return 0;
  TqbSrTransaction* trans = Database->Transaction();
  lockManager_->ReleaseRecordLock(curRef_, table_->File(0), Owner(), trans);
  return 0;
}

TqbResultCode TqbSrCursor::TableLock(TqbLockType lockType) {
  if (lockType == TqbLockType::NoLock) return 0;
  if (lockManager_ == nullptr) return 0;
  const TqbSrLockType mode = lockType == TqbLockType::ReadLock ? qbsltIntentS : qbsltExclusive;
  const uint32_t timeout = QBLockRequestTimeout();
  const TqbLockStatus status = lockManager_->AcquireContentReadLock(table_->ReadContentLocks(), Owner(), mode, timeout);
  if (status == qblsGranted) return 0;
  const std::string object = QBFormat("table %s", {table_->Name()});
  if (status == qblsTimedOut)
    RaiseEngineError(QBServerStrings(), qbeLockTimeoutNoFile, {QBMapLockTypeToName(mode), object});
  RaiseEngineError(QBServerStrings(), qbeLockRejected, {QBMapLockTypeToName(mode), object, table_->DataFileName()});
}

TqbResultCode TqbSrCursor::TableUnlock(bool all) {
  if (lockManager_ == nullptr) return 0;
  if (all)
    lockManager_->ReleaseContentReadLockAll(table_->ReadContentLocks(), Owner());
  else
    lockManager_->ReleaseContentReadLock(table_->ReadContentLocks(), Owner());
  return 0;
}

TqbResultCode TqbSrCursor::GetAutoInc(uint32_t& value) {
  TReadContent content(*this);
  value = static_cast<uint32_t>(QBTblReadAutoIncValue(table_->File(0), ReadTrans()));
  return 0;
}

TqbResultCode TqbSrCursor::SetAutoInc(const TqbTransInfo* trans, uint32_t value) {
  TqbSrTable& table = *table_;
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  TWriteChange change(*this);
  QBTblSetAutoIncValue(table.File(0), trans, static_cast<int32_t>(value));
  return 0;
}

TqbResultCode TqbSrCursor::GetForKey(bool directKey, int32_t fieldCount, int32_t partialLength,
                                     const void* keyData, void* record, bool firstCall) {
  if (indexNo_ == 0) return directKey ? qbrcNoAssociatedIndex : qbrcInvalidIndexType;
  if (keyData == nullptr) return qbrcInvalidParameter;
  const TqbServerDataDict& dict = table_->Dictionary();
  if (fieldCount < 0 || fieldCount > dict.IndexFieldCount(indexNo_) || partialLength < 0)
    return qbrcInvalidParameter;
  std::vector<uint8_t> key(static_cast<size_t>(keyLength_));
  if (directKey)
    std::memcpy(key.data(), keyData, key.size());
  else
    QBBuildCompositeKey(dict, indexNo_, keyData, key.data(), fieldCount, partialLength);

  TReadContent content(*this);
  auto notFound = [&] {
    SetToEnd();
    return qbrcRecordNotFound;
  };
  if (firstCall) {
    const TqbResultCode rc = SetToKey(qbsaEqual, true, fieldCount, partialLength, key.data());
    if (rc == qbrcRecordNotFound) return notFound();
    if (rc != 0) return rc;
  }
  TqbResultCode rc = GetNext(nullptr);
  if (rc == qbrcEndOfTable) return notFound();
  if (rc != 0) return rc;
  // The key found must still match in the fields asked for.
  TqbIndexData& index = Index(indexNo_);
  struct TPartial {
    TqbKeyCompareData& data;
    ~TPartial() { data.PartialFieldCount = data.PartialLength = 0; }
  } partial{index.CompareData};
  index.CompareData.PartialFieldCount = fieldCount;
  index.CompareData.PartialLength = partialLength;
  if (index.CompareRoutine(curKey_.data(), key.data(), index.CompareData) != 0) return notFound();
  if (record != nullptr) std::memcpy(record, record_.data(), record_.size());
  return 0;
}

TqbInt64 TqbSrCursor::CopyBLOB(TqbInt64 blobNr, TqbSrCursor& destination, const TqbTransInfo* destTrans) {
  TReadContent content(*this);
  const TqbTransInfo* trans = ReadTrans();
  TbtdFileInfo* from = table_->File(table_->Dictionary().BLOBFileNumber());
  TbtdFileInfo* to = destination.table_->File(destination.table_->Dictionary().BLOBFileNumber());
  TqbInt64 copy;
  std::string fileName;
  if (QBTblIsFileBLOB(from, trans, blobNr, fileName)) {
    QBTblAddFileBLOB(to, destTrans, fileName, copy);
    return copy;
  }
  TqbResultCode error = 0;
  const int32_t length = QBTblGetBLOBLength(from, trans, blobNr, error);
  QBTblAddBLOB(to, destTrans, copy);
  std::vector<uint8_t> chunk(64 * 1024);
  for (int32_t offset = 0; offset < length;) {
    int32_t got = 0;
    QBTblReadBLOB(from, trans, blobNr, offset, static_cast<int32_t>(chunk.size()), nullptr, nullptr, got,
                  chunk.data(), error);
    if (got <= 0) break;
    QBTblUpdateBLOB(to, destTrans, copy, offset, got, chunk.data());
    offset += got;
  }
  return copy;
}
