// Server cursors: position model, navigation along an index, reading and
// inserting records.
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_content.h"

#include <cstring>

#include "base/qbassert.h"
#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "base/qbsrbde.h"
#include "engine/qbsrfilt.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrhash.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qblldict_key.h"
#include "storage/qbsrbase_views.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbsrlock_wrappers.h"
#include "storage/qbtbdata.h"

namespace {

// A copy of the cursor's key for one step: on the stack for the usual key
// lengths, so that a step along the index allocates nothing.
class TStepKey {
 public:
  explicit TStepKey(const std::vector<uint8_t>& from) {
    if (from.size() > sizeof local_) {
      heap_ = from;
      data_ = heap_.data();
    } else if (!from.empty()) {
      std::memcpy(local_, from.data(), from.size());
    }
  }
  TStepKey(const TStepKey&) = delete;
  TStepKey& operator=(const TStepKey&) = delete;
  uint8_t* data() { return data_; }

 private:
  uint8_t local_[512];
  std::vector<uint8_t> heap_;
  uint8_t* data_ = local_;
};

}  // namespace

TqbSrCursor::TqbSrCursor(std::shared_ptr<TqbClientLock> lock, int32_t timeout, TqbSrDatabase* database,
                         TqbSrTable* table, int32_t indexNo, bool readOnly, bool exclusive)
    : TqbSrBaseCursor(std::move(lock), timeout, database),
      table_(table),
      indexNo_(indexNo),
      keyLength_(indexNo == 0 ? 8 : table->Dictionary().IndexKeyLength(indexNo)),
      readOnly_(readOnly),
      exclusive_(exclusive),
      lockManager_(database->Folder->LockManager()),
      indexes_(static_cast<size_t>(table->Dictionary().IndexCount())),
      curKey_(static_cast<size_t>(keyLength_)),
      record_(static_cast<size_t>(table->Dictionary().RecordLength())) {
  QBTblKeyPathSetBOF(keyPath_);
  table_->AddCursor(this);
}

TqbSrCursor::~TqbSrCursor() { Release(); }

void TqbSrCursor::Release() {
  if (released_) return;
  released_ = true;
  table_->RemoveCursor(this);
  ReleaseOutsideLock();
  if (lockManager_ != nullptr) {
    lockManager_->ReleaseContentReadLockAll(table_->ReadContentLocks(), Owner());
    lockManager_->ReleaseTableLockAll(table_->LockID(), Owner());
  }
}

const TqbTransInfo* TqbSrCursor::ReadTrans() const {
  if (Database->Transaction() != nullptr) return Database->TransInfo();
  QBAssert(reading_ != nullptr, "qbsrcur", "Read outside a read.");
  return reading_->Info();
}

TqbIndexData& TqbSrCursor::Index(int32_t indexNo) {
  TqbIndexData& data = indexes_.at(static_cast<size_t>(indexNo));
  if (data.FileInfo == nullptr) {
    const TqbServerDataDict& dict = table_->Dictionary();
    data.FileInfo = table_->File(dict.IndexFileNumber(indexNo));
    data.IndexNo = indexNo;
    data.CompareRoutine = indexNo == 0 ? QBKeyCompareRefs : QBKeyCompareComposite;
    data.CompareData.KeyLength = indexNo == 0 ? 8 : dict.IndexKeyLength(indexNo);
    data.CompareData.Dictionary = &dict;
    data.CompareData.IndexNo = indexNo;
    data.CompareData.Ascend = dict.IndexAscend(indexNo);
    data.CompareData.CaseInsensitive = dict.IndexCaseInsensitive(indexNo);
    // The table's dictionary stays as it is while cursors are open on it.
    if (indexNo != 0) data.CompareData.Plan = QBMakeKeyComparePlan(dict, indexNo, data.CompareData.KeyLength);
  }
  return data;
}

void TqbSrCursor::BuildKey(int32_t indexNo, const void* record, TqbInt64 refNr, uint8_t* key) const {
  if (indexNo == 0)
    std::memcpy(key, &refNr, sizeof refNr);
  else
    QBBuildCompositeKey(table_->Dictionary(), indexNo, record, key);
}

// The cursor's position stands; only the path to it is found again: on the
// current record when it is still at its key, else on the crack before the
// first key at or after the current one.
void TqbSrCursor::Reposition(const TqbTransInfo* trans) {
  pathForgotten_.store(false, std::memory_order_relaxed);
  if (state_ == qbcsBOF || state_ == qbcsUnpositioned) {
    QBTblKeyPathSetBOF(keyPath_);
    return;
  }
  if (state_ == qbcsEOF || !keyValid_) {
    QBTblKeyPathSetEOF(keyPath_);
    return;
  }
  // A record no longer at its key was deleted or moved by another writer:
  // the cursor keeps its place as a crack, flagged deleted.
  auto lost = [&] {
    if (state_ != qbcsOnRecord) return;
    state_ = qbcsOnCrack;
    deleted_ = true;
  };
  // A place outside the cursor's range (a bookmark or a record another
  // writer moved) is the range's end on that side: a step from it must not
  // return keys outside the range.
  auto outsideRange = [&](const uint8_t* at) {
    if (!range_.Active) return false;
    if (BelowRange(at)) ToBOF();
    else if (AboveRange(at)) ToEOF();
    else return false;
    return true;
  };
  std::vector<uint8_t> key(curKey_);
  TqbInt64 ref = curRef_;
  if (!QBTblFindKey(Index(indexNo_), ref, trans, qbsaGreaterEqual, keyPath_, key.data()) ||
      keyPath_.Status != qbkpOnKey) {  // every key is below
    if (outsideRange(curKey_.data())) return;
    QBTblKeyPathSetEOF(keyPath_);
    lost();
    return;
  }
  if (outsideRange(key.data())) return;
  // The record found must still be at the cursor's key: one that moved to
  // a later key counts as gone from here.
  if (state_ == qbcsOnRecord && !deleted_ && ref == curRef_) {
    TqbIndexData& index = Index(indexNo_);
    if (index.CompareRoutine(key.data(), curKey_.data(), index.CompareData) == 0) return;
  }
  keyPath_.Status = qbkpOnCrackBefore;
  lost();
}

bool TqbSrCursor::CrackPathStale() {
  if (state_ != qbcsOnCrack) return false;
  const TqbIndexData& index = Index(indexNo_);
  return keyPath_.Version != QBIndexVersion(index.FileInfo, index.IndexNo);
}

void TqbSrCursor::TakeEntry(const TqbTransInfo* trans, TqbInt64 refNr, const uint8_t* key) {
  QBTblReadRecord(table_->File(0), trans, refNr, record_.data());
  curRef_ = refNr;
  std::memcpy(curKey_.data(), key, curKey_.size());
  keyValid_ = true;
  deleted_ = false;
  state_ = qbcsOnRecord;
}

TqbResultCode TqbSrCursor::SetToBegin() {
  TReadContent content(*this);
  state_ = qbcsBOF;
  QBTblKeyPathSetBOF(keyPath_);
  pathForgotten_.store(false, std::memory_order_relaxed);
  curRef_ = TqbInt64{};
  keyValid_ = false;
  deleted_ = false;
  return 0;
}

TqbResultCode TqbSrCursor::SetToEnd() {
  TReadContent content(*this);
  state_ = qbcsEOF;
  QBTblKeyPathSetEOF(keyPath_);
  pathForgotten_.store(false, std::memory_order_relaxed);
  curRef_ = TqbInt64{};
  keyValid_ = false;
  deleted_ = false;
  return 0;
}

TqbResultCode TqbSrCursor::GetNext(void* record) {
  if (state_ == qbcsEOF) return qbrcEndOfTable;
  TReadContent content(*this);
  const TqbTransInfo* trans = ReadTrans();
  if ((state_ == qbcsBOF || state_ == qbcsUnpositioned) && range_.Active && range_.Start.Present) {
    if (!SeekBound(trans, range_.Start, range_.Start.Inclusive ? qbsaGreaterEqual : qbsaGreater)) {
      ToEOF();
      return qbrcEndOfTable;
    }
  } else if (state_ == qbcsBOF || state_ == qbcsUnpositioned) {
    if (pathForgotten_.load(std::memory_order_acquire) || keyPath_.Status != qbkpBOF) Reposition(trans);
  } else if (pathForgotten_.load(std::memory_order_acquire) || keyPath_.Status == qbkpUnknown || CrackPathStale()) {
    Reposition(trans);
  }
  TStepKey key(curKey_);
  TqbInt64 ref = curRef_;
  TqbIndexData& index = Index(indexNo_);
  const bool filtered = HasFilter();
  const auto started = filtered ? TqbSrFilter::Now() : std::chrono::steady_clock::time_point{};
  for (;;) {
    if (!QBTblNextKey(index, ref, trans, keyPath_, key.data()) || AboveRange(key.data())) {
      ToEOF();
      return qbrcEndOfTable;
    }
    TakeEntry(trans, ref, key.data());
    if (!filtered || Passes(record_.data(), true)) break;
    if (FilterTimedOut(started)) {
      // Between the refused record and the next: the walk goes on from here.
      state_ = qbcsOnCrack;
      return qbrcFilterTimeout;
    }
  }
  if (record != nullptr) std::memcpy(record, record_.data(), record_.size());
  return 0;
}

TqbResultCode TqbSrCursor::GetPrior(void* record) {
  if (state_ == qbcsBOF) return qbrcBeginOfTable;
  TReadContent content(*this);
  const TqbTransInfo* trans = ReadTrans();
  if ((state_ == qbcsEOF || state_ == qbcsUnpositioned) && range_.Active && range_.End.Present) {
    // Past the last key inside the range; a search that finds none leaves
    // the path at the end, which a backward step leaves too.
    SeekBound(trans, range_.End, range_.End.Inclusive ? qbsaGreater : qbsaGreaterEqual);
    if (keyPath_.Status == qbkpOnCrackBefore) keyPath_.Status = qbkpOnKey;
    state_ = qbcsEOF;
  } else if (state_ == qbcsEOF || state_ == qbcsUnpositioned) {
    if (state_ == qbcsUnpositioned) state_ = qbcsEOF;
    if (pathForgotten_.load(std::memory_order_acquire) || keyPath_.Status != qbkpEOF) Reposition(trans);
  } else if (pathForgotten_.load(std::memory_order_acquire) || keyPath_.Status == qbkpUnknown || CrackPathStale()) {
    Reposition(trans);
  }
  TStepKey key(curKey_);
  TqbInt64 ref = curRef_;
  TqbIndexData& index = Index(indexNo_);
  // Backwards only the filter in force counts, not one set aside.
  const bool filtered = filter_ != nullptr;
  const auto started = filtered ? TqbSrFilter::Now() : std::chrono::steady_clock::time_point{};
  for (;;) {
    if (!QBTblPrevKey(index, ref, trans, keyPath_, key.data()) || BelowRange(key.data())) {
      ToBOF();
      return qbrcBeginOfTable;
    }
    TakeEntry(trans, ref, key.data());
    if (!filtered || Passes(record_.data(), false)) break;
    if (FilterTimedOut(started)) {
      state_ = qbcsOnCrack;
      return qbrcFilterTimeout;
    }
  }
  if (record != nullptr) std::memcpy(record, record_.data(), record_.size());
  return 0;
}

TqbResultCode TqbSrCursor::Get(void* record) {
  TReadContent content(*this);
  // A writer of another database may have deleted the record meanwhile
  // (its slot may even hold another record now).
  if (state_ == qbcsOnRecord && pathForgotten_.load(std::memory_order_acquire)) Reposition(ReadTrans());
  if (state_ != qbcsOnRecord) {
    if (state_ == qbcsEOF) return qbrcEndOfTable;
    return deleted_ ? qbrcRecordKeyDeleted : qbrcNoCurrentRecord;
  }
  QBTblReadRecord(table_->File(0), ReadTrans(), curRef_, record_.data());
  if (!Passes(record_.data(), true)) return qbrcNoCurrentRecord;
  if (record != nullptr) std::memcpy(record, record_.data(), record_.size());
  return 0;
}

TqbResultCode TqbSrCursor::RecordCount(int32_t& count) {
  TReadContent content(*this);
  if (!range_.Active && !HasFilter()) {
    TqbRecordInfo info;
    QBTblGetRecordInfo(table_->File(0), ReadTrans(), info);
    count = info.RecordCount;
    return 0;
  }
  // Counted by walking the range; the position is put back afterwards.
  const TqbKeyPath path = keyPath_;
  const bool forgotten = pathForgotten_.load(std::memory_order_acquire);
  const TqbCursorState state = state_;
  const TqbInt64 ref = curRef_;
  const bool deleted = deleted_, keyValid = keyValid_;
  const std::vector<uint8_t> key = curKey_, record = record_;
  auto restore = [&] {
    keyPath_ = path;
    if (forgotten) ForgetKeyPath();
    state_ = state;
    curRef_ = ref;
    deleted_ = deleted;
    keyValid_ = keyValid;
    curKey_ = key;
    record_ = record;
  };
  ToBOF();
  TqbResultCode rc = 0;
  int32_t n = 0;
  try {
    // A long range must not hold the request past its deadline.
    while ((rc = GetNext(nullptr)) == 0) {
      ++n;
      if (QBGetRemainingTime() == 1) RaiseEngineErrorNoArgs(QBServerStrings(), qbeOperationTimeout);
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
  count = n;
  return rc == qbrcEndOfTable ? 0 : rc;
}

TqbResultCode TqbSrCursor::SetToKey(TqbSearchKeyAction action, bool directKey, int32_t fieldCount,
                                    int32_t partialLength, const void* keyData) {
  if (indexNo_ == 0) return qbrcNoAssociatedIndex;
  if (keyData == nullptr || action > qbsaGreaterEqual) return qbrcInvalidParameter;
  const TqbServerDataDict& dict = table_->Dictionary();
  const int32_t fields = dict.IndexFieldCount(indexNo_);
  if (fieldCount < 0 || fieldCount > fields || partialLength < 0) return qbrcInvalidParameter;
  std::vector<uint8_t> key(static_cast<size_t>(keyLength_));
  if (directKey)
    std::memcpy(key.data(), keyData, key.size());
  else
    QBBuildCompositeKey(dict, indexNo_, keyData, key.data(), fieldCount, partialLength);

  TReadContent content(*this);
  const TqbTransInfo* trans = ReadTrans();
  QBTblKeyPathInit(keyPath_);
  pathForgotten_.store(false, std::memory_order_relaxed);
  curRef_ = TqbInt64{};
  keyValid_ = false;
  deleted_ = false;

  TqbIndexData& index = Index(indexNo_);
  // The search compares only the fields asked for; the cursor's own
  // comparisons use whole keys again afterwards.
  struct TPartial {
    TqbKeyCompareData& data;
    ~TPartial() { data.PartialFieldCount = data.PartialLength = 0; }
  } partial{index.CompareData};
  index.CompareData.PartialFieldCount = fieldCount;
  index.CompareData.PartialLength = partialLength;
  std::vector<uint8_t> found(key);
  TqbInt64 ref;
  const bool ok = QBTblFindKey(index, ref, trans, action, keyPath_, found.data());
  if (!ok) {
    if (action == qbsaEqual) {
      state_ = qbcsBOF;
      QBTblKeyPathSetBOF(keyPath_);
      return qbrcRecordNotFound;
    }
    state_ = qbcsEOF;
    QBTblKeyPathSetEOF(keyPath_);
    return 0;
  }
  const TqbResultCode outside = action == qbsaEqual ? qbrcRecordNotFound : 0;
  switch (keyPath_.Status) {
    case qbkpOnKey:
      if (BelowRange(found.data())) {
        ToBOF();
        return outside;
      }
      if (AboveRange(found.data())) {
        ToEOF();
        return outside;
      }
      // On the crack before the key found, which a forward step returns.
      keyPath_.Status = qbkpOnCrackBefore;
      std::memcpy(curKey_.data(), found.data(), curKey_.size());
      curRef_ = ref;
      keyValid_ = true;
      state_ = qbcsOnCrack;
      if (HasFilter()) {
        QBTblReadRecord(table_->File(0), trans, ref, record_.data());
        if (!Passes(record_.data(), true)) {
          if (action == qbsaEqual) {
            ToEOF();
            return qbrcRecordNotFound;
          }
          return MoveOnToAccepted();
        }
      }
      return 0;
    case qbkpOnCrackBefore:
    case qbkpOnCrackAfter:
      // Between two keys: the searched key marks the place.
      if (BelowRange(key.data())) {
        ToBOF();
        return 0;
      }
      if (AboveRange(key.data())) {
        ToEOF();
        return 0;
      }
      std::memcpy(curKey_.data(), key.data(), curKey_.size());
      keyValid_ = true;
      state_ = qbcsOnCrack;
      if (HasFilter()) return MoveOnToAccepted();
      return 0;
    case qbkpBOF:
      state_ = qbcsBOF;
      return 0;
    default:
      state_ = qbcsEOF;
      QBTblKeyPathSetEOF(keyPath_);
      return 0;
  }
}

TqbResultCode TqbSrCursor::GetBatch(int32_t countWanted, int32_t recordLength, int32_t& countReturned,
                                    void* buffer, TqbResultCode& result) {
  countReturned = 0;
  result = 0;
  if (countWanted < 0 || (countWanted > 0 && buffer == nullptr) ||
      recordLength < static_cast<int32_t>(record_.size()))
    return qbrcInvalidParameter;
  // One read for the whole batch, so that it sees one state of the table.
  TReadContent content(*this);
  auto* slot = static_cast<uint8_t*>(buffer);
  while (countReturned < countWanted) {
    result = GetNext(slot);
    if (result != 0) break;
    ++countReturned;
    slot += recordLength;
  }
  if (countReturned == 0 && result == qbrcFilterTimeout) return result;
  return 0;
}

void TqbSrCursor::CopyPosition(const TqbSrCursor& source) {
  keyPath_ = source.keyPath_;
  if (source.pathForgotten_.load(std::memory_order_acquire)) ForgetKeyPath();
  state_ = source.state_;
  curRef_ = source.curRef_;
  deleted_ = source.deleted_;
  curKey_ = source.curKey_;
  keyValid_ = source.keyValid_;
  record_ = source.record_;
}

TqbResultCode TqbSrCursor::SetToCursor(TqbSrCursor& source) {
  if (source.table_ != table_) return qbrcDifferentTables;
  if (&source == this) return 0;
  if (source.indexNo_ == indexNo_) {
    CopyPosition(source);
    // A place outside this cursor's own range is only a crack for it.
    if (state_ == qbcsOnRecord && keyValid_ && (BelowRange(curKey_.data()) || AboveRange(curKey_.data())))
      state_ = qbcsOnCrack;
    return 0;
  }
  if (source.state_ != qbcsOnRecord) return qbrcNoCurrentRecord;
  TReadContent content(*this);
  QBTblReadRecord(table_->File(0), ReadTrans(), source.curRef_, record_.data());
  curRef_ = source.curRef_;
  BuildKey(indexNo_, record_.data(), curRef_, curKey_.data());
  keyValid_ = true;
  deleted_ = false;
  state_ = qbcsOnRecord;
  QBTblKeyPathInit(keyPath_);
  return 0;
}

TqbResultCode TqbSrCursor::SwitchToIndex(const std::string& indexName, int32_t indexNumber, bool keepPosition) {
  const TqbServerDataDict& dict = table_->Dictionary();
  int32_t indexNo = -1;
  if (!indexName.empty())
    indexNo = dict.IndexByName(indexName);
  else if (indexNumber >= 0 && indexNumber < dict.IndexCount())
    indexNo = indexNumber;
  if (indexNo < 0 || indexNo >= dict.IndexCount()) return qbrcNoSuchIndex;
  if (indexNo == indexNo_) return 0;
  if (keepPosition && state_ != qbcsOnRecord) return qbrcNoCurrentRecord;
  TReadContent content(*this);
  if (keepPosition) QBTblReadRecord(table_->File(0), ReadTrans(), curRef_, record_.data());
  indexNo_ = indexNo;
  keyLength_ = indexNo == 0 ? 8 : dict.IndexKeyLength(indexNo);
  range_ = TRange{};
  curKey_.assign(static_cast<size_t>(keyLength_), 0);
  QBTblKeyPathInit(keyPath_);
  if (keepPosition) {
    // The same record, found along the new index on the next move.
    BuildKey(indexNo_, record_.data(), curRef_, curKey_.data());
    keyValid_ = true;
    return 0;
  }
  state_ = qbcsBOF;
  QBTblKeyPathSetBOF(keyPath_);
  curRef_ = TqbInt64{};
  keyValid_ = false;
  deleted_ = false;
  return 0;
}

TqbResultCode TqbSrCursor::ExtractKey(const void* record, void* key) {
  if (key == nullptr) return qbrcInvalidParameter;
  std::vector<uint8_t> data;
  if (record == nullptr) {
    if (state_ != qbcsOnRecord) return qbrcNoCurrentRecord;
    TReadContent content(*this);
    data.resize(record_.size());
    QBTblReadRecord(table_->File(0), ReadTrans(), curRef_, data.data());
    // A record the filter refuses is none of this cursor's, as for a read.
    if (!Passes(data.data(), true)) return qbrcNoCurrentRecord;
    record = data.data();
  } else if (indexNo_ == 0) {
    // The sequential index's key is the record's reference, which a record
    // buffer does not carry.
    return qbrcInvalidIndexType;
  }
  BuildKey(indexNo_, record, curRef_, static_cast<uint8_t*>(key));
  return 0;
}

namespace {

constexpr size_t kBookmarkHead = sizeof(TqbBookmarkHeader);

uint32_t BookmarkCheckValue(const uint8_t* bookmark, size_t size) {
  return QBElfHash(std::string_view(reinterpret_cast<const char*>(bookmark) + sizeof(uint32_t),
                                    size - sizeof(uint32_t)));
}

}  // namespace

int32_t TqbSrCursor::BookmarkSize() const { return static_cast<int32_t>(kBookmarkHead) + keyLength_; }

TqbResultCode TqbSrCursor::GetBookmark(void* bookmark) {
  if (bookmark == nullptr) return qbrcInvalidParameter;
  TReadContent content(*this);
  std::vector<uint8_t> bytes(static_cast<size_t>(BookmarkSize()), 0);
  TqbBookmarkHeader head{};
  head.IndexNumber = indexNo_;
  head.PositionState = state_;
  head.KeyValid = keyValid_ ? 1 : 0;
  head.Reference = curRef_.AsU64();
  head.KeyLength = keyLength_;
  std::memcpy(bytes.data(), &head, kBookmarkHead);
  if (keyValid_) std::memcpy(bytes.data() + kBookmarkHead, curKey_.data(), curKey_.size());
  head.CheckValue = BookmarkCheckValue(bytes.data(), bytes.size());
  std::memcpy(bytes.data(), &head, kBookmarkHead);
  std::memcpy(bookmark, bytes.data(), bytes.size());
  return 0;
}

bool TqbSrCursor::BookmarkValid(const void* bookmark) const {
  if (bookmark == nullptr) return false;
  TqbBookmarkHeader head;
  std::memcpy(&head, bookmark, kBookmarkHead);
  // The header is read before the key length is trusted: a bookmark of
  // another index may be shorter than this cursor's.
  if (head.IndexNumber != indexNo_ || head.KeyLength != keyLength_) return false;
  if (head.PositionState > qbcsOnRecord || head.KeyValid > 1) return false;
  return head.CheckValue ==
         BookmarkCheckValue(static_cast<const uint8_t*>(bookmark), static_cast<size_t>(BookmarkSize()));
}

TqbResultCode TqbSrCursor::SetToBookmark(const void* bookmark) {
  auto toBegin = [&] {
    state_ = qbcsBOF;
    QBTblKeyPathSetBOF(keyPath_);
    curRef_ = TqbInt64{};
    keyValid_ = false;
    deleted_ = false;
  };
  if (!BookmarkValid(bookmark)) {
    toBegin();
    return qbrcBookmarkMismatch;
  }
  TqbBookmarkHeader head;
  std::memcpy(&head, bookmark, kBookmarkHead);
  try {
    TReadContent content(*this);
    const TqbTransInfo* trans = ReadTrans();
    const auto state = static_cast<TqbCursorState>(head.PositionState);
    if (state == qbcsEOF) {
      state_ = qbcsEOF;
      QBTblKeyPathSetEOF(keyPath_);
      curRef_ = TqbInt64{};
      keyValid_ = false;
      deleted_ = false;
      return 0;
    }
    if (state == qbcsBOF || state == qbcsUnpositioned || head.KeyValid == 0) {
      toBegin();
      return 0;
    }
    const TqbInt64 ref = TqbInt64::FromU64(head.Reference);
    std::memcpy(curKey_.data(), static_cast<const uint8_t*>(bookmark) + kBookmarkHead, curKey_.size());
    keyValid_ = true;
    curRef_ = ref;
    deleted_ = false;
    state_ = state;
    Reposition(trans);
    // Outside the range the cursor stands at the range's end.
    if (state_ == qbcsBOF || state_ == qbcsEOF) return 0;
    if (state == qbcsOnRecord) {
      if (state_ == qbcsOnRecord) {
        QBTblReadRecord(table_->File(0), trans, curRef_, record_.data());
      } else {
        // Gone from its place: the cursor stays on the crack it left.
        curRef_ = ref;
        deleted_ = true;
      }
    }
    return 0;
  } catch (...) {
    toBegin();
    return qbrcBookmarkMismatch;
  }
}

TqbResultCode TqbSrCursor::CompareBookmarks(const void* bookmark1, const void* bookmark2, int32_t& result) {
  result = 0;
  if (!BookmarkValid(bookmark1) || !BookmarkValid(bookmark2)) return qbrcBookmarkMismatch;
  TqbBookmarkHeader a, b;
  std::memcpy(&a, bookmark1, kBookmarkHead);
  std::memcpy(&b, bookmark2, kBookmarkHead);
  switch (a.PositionState) {
    case qbcsUnpositioned:
      result = -1;
      return 0;
    case qbcsBOF:
      result = b.PositionState == qbcsBOF ? 0 : -1;
      return 0;
    case qbcsEOF:
      result = b.PositionState == qbcsEOF ? 0 : 1;
      return 0;
    default:
      break;
  }
  if (b.PositionState == qbcsUnpositioned || b.PositionState == qbcsBOF) {
    result = 1;
    return 0;
  }
  if (b.PositionState == qbcsEOF) {
    result = -1;
    return 0;
  }
  if (a.Reference == b.Reference) return 0;
  TqbIndexData& index = Index(indexNo_);
  const auto* key1 = static_cast<const uint8_t*>(bookmark1) + kBookmarkHead;
  const auto* key2 = static_cast<const uint8_t*>(bookmark2) + kBookmarkHead;
  const int c = index.CompareRoutine(key1, key2, index.CompareData);
  if (c != 0)
    result = c < 0 ? -1 : 1;
  else
    result = a.Reference < b.Reference ? -1 : 1;
  return 0;
}

TqbResultCode TqbSrCursor::PrepareWrite() const {
  if (readOnly_) return qbrcReadOnlyTable;
  // A table lock stops every writer but the holder of a write lock.
  TqbLockContainer* tableLocks = table_->ReadContentLocks();
  if (!tableLocks->IsEmpty() && tableLocks->OwnerLockType(Owner()) != qbsltExclusive) return qbrcFileLocked;
  return 0;
}

TqbResultCode TqbSrCursor::InsertWithoutKeys(const TqbTransInfo* trans, const void* record) {
  bool changed = false;
  return InsertPrim(trans, record, false, changed);
}

TqbResultCode TqbSrCursor::Insert(const TqbTransInfo* trans, const void* record, bool& changed) {
  return InsertPrim(trans, record, true, changed);
}

TqbResultCode TqbSrCursor::InsertPrim(const TqbTransInfo* trans, const void* record, bool withKeys,
                                      bool& changed) {
  changed = false;
  if (TqbResultCode rc = PrepareWrite()) return rc;
  TqbSrTable& table = *table_;
  const TqbServerDataDict& dict = table.Dictionary();
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  if (!dict.CheckRequiredFields(record)) return qbrcFieldRequired;
  TWriteChange change(*this);

  std::vector<uint8_t> data(static_cast<const uint8_t*>(record),
                            static_cast<const uint8_t*>(record) + dict.RecordLength());
  if (dict.DefaultFieldCount() > 0) dict.SetDefaultFieldValues(data.data());
  TbtdFileInfo* file0 = table.File(0);
  int32_t autoField = -1;
  int32_t oldSeed = 0;
  bool tookSeed = false;
  if (dict.HasAutoIncField(autoField)) {
    bool isNull = false;
    int32_t value = 0;
    dict.GetRecordField(autoField, data.data(), isNull, &value);
    if (isNull || value == 0) {
      oldSeed = QBTblReadAutoIncValue(file0, trans);
      tookSeed = true;
      changed = true;
      value = QBTblNextAutoIncValue(file0, trans);
      dict.SetRecordField(autoField, data.data(), &value);
    }
  }

  TqbInt64 ref;
  changed = true;
  QBTblAddRecord(file0, trans, ref, data.data());
  if (!withKeys) return 0;
  // Keys go in index order; a refused key takes back what this insert
  // added, so that a caller's explicit transaction stays as it was.
  std::vector<uint8_t> key;
  int32_t added = 0;
  auto undo = [&] {
    for (int32_t i = added - 1; i >= 0; --i) {
      std::vector<uint8_t> k(static_cast<size_t>(i == 0 ? 8 : dict.IndexKeyLength(i)));
      BuildKey(i, data.data(), ref, k.data());
      bool changed = false;
      QBTblDeleteKey(trans, k.data(), ref, changed, Index(i));
    }
    QBTblDeleteRecord(file0, trans, ref);
    // A refused record does not use up a value: writers of the table are
    // serialised by the exclusive content lock, so nobody took one since.
    if (tookSeed) QBTblSetAutoIncValue(file0, trans, oldSeed);
  };
  // A raise leaves the rest to the transaction: `changed` stays set, so
  // that the caller rolls it back or marks it corrupt.
  for (int32_t i = 0; i < dict.IndexCount(); ++i) {
    key.assign(static_cast<size_t>(i == 0 ? 8 : dict.IndexKeyLength(i)), 0);
    BuildKey(i, data.data(), ref, key.data());
    if (!QBTblInsertKey(Index(i), ref, trans, key.data())) {
      undo();
      // Everything this insert did is taken back: the transaction is as it
      // was (a raise from the undo keeps `changed`).
      changed = false;
      ReportKeyViolation(i, false);
      return qbrcKeyViolation;
    }
    ++added;
  }

  // The cursor stands on the new record; its path is found by key on the
  // next move.
  std::memcpy(record_.data(), data.data(), record_.size());
  curRef_ = ref;
  BuildKey(indexNo_, data.data(), ref, curKey_.data());
  keyValid_ = true;
  deleted_ = false;
  state_ = qbcsOnRecord;
  QBTblKeyPathInit(keyPath_);
  return 0;
}

// ---- BLOBs of the table ----

TqbResultCode TqbSrCursor::ChangeBLOBs(const TqbTransInfo* trans,
                                       const std::function<TqbResultCode(TbtdFileInfo*)>& work) {
  if (TqbResultCode rc = PrepareWrite()) return rc;
  TqbSrTable& table = *table_;
  const TqbServerDataDict& dict = table.Dictionary();
  if (!dict.HasBLOBFields()) return qbrcNotApplicable;
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  TWriteChange change(*this);
  return work(table.File(dict.BLOBFileNumber()));
}

TqbResultCode TqbSrCursor::ReadBLOBs(
    const std::function<TqbResultCode(TbtdFileInfo*, const TqbTransInfo*)>& work) {
  const TqbServerDataDict& dict = table_->Dictionary();
  if (!dict.HasBLOBFields()) return qbrcNotApplicable;
  TReadContent content(*this);
  return work(table_->File(dict.BLOBFileNumber()), ReadTrans());
}
