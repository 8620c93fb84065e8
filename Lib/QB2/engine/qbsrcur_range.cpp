// Server cursors: key ranges and record filters, and the checks that walks
// make against them.
#include <cstring>

#include "base/qbsrbde.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrfilt.h"
#include "engine/qbsrtabl.h"
#include "storage/qblldict_key.h"

TqbResultCode TqbSrCursor::SetRange(bool directKey, int32_t fieldCount1, int32_t partialLength1,
                                    const void* keyData1, bool inclusive1, int32_t fieldCount2,
                                    int32_t partialLength2, const void* keyData2, bool inclusive2) {
  // The sequential index (number 0) has no key fields, so a range cannot be set on it.
  if (indexNo_ == 0) return qbrcNoAssociatedIndex;
  const TqbServerDataDict& dict = table_->Dictionary();
  const int32_t fields = dict.IndexFieldCount(indexNo_);
  // Builds one bound. A null keyData leaves that side of the range open. A field count outside 0
  // to the index's field count, or a negative partial length, rejects the whole call.
  auto makeBound = [&](TRangeBound& bound, int32_t fieldCount, int32_t partialLength, const void* keyData,
                       bool inclusive) -> bool {
    bound = TRangeBound{};
    if (keyData == nullptr) return true;
    if (fieldCount < 0 || fieldCount > fields || partialLength < 0) return false;
    bound.Present = true;
    // The bound key always has the cursor's key length and is zero-filled. It is then either
    // copied as a raw key or built from field values, using only the first fieldCount fields and
    // partialLength.
    bound.Key.assign(static_cast<size_t>(keyLength_), 0);
    if (directKey)
      std::memcpy(bound.Key.data(), keyData, bound.Key.size());
    else
      QBBuildCompositeKey(dict, indexNo_, keyData, bound.Key.data(), fieldCount, partialLength);
    bound.FieldCount = fieldCount;
    bound.PartialLength = partialLength;
    bound.Inclusive = inclusive;
    return true;
  };
  // Both bounds are built into a local range first, so a rejected second bound leaves the cursor's
  // current range untouched.
  TRange range;
  if (!makeBound(range.Start, fieldCount1, partialLength1, keyData1, inclusive1) ||
      !makeBound(range.End, fieldCount2, partialLength2, keyData2, inclusive2))
    return qbrcInvalidParameter;
  range.Active = true;
  range_ = std::move(range);
  // A new range moves the cursor to the start of that range.
  return SetToBegin();
}

TqbResultCode TqbSrCursor::ResetRange() {
  if (indexNo_ == 0) return qbrcNoAssociatedIndex;
  // Only the range is cleared, and the cursor's position and filters stay as they are.
  range_ = TRange{};
  return 0;
}

void TqbSrCursor::SetFilter(std::shared_ptr<const TqbSrFilter> filter) { filter_ = std::move(filter); }

void TqbSrCursor::OverrideFilter(std::shared_ptr<const TqbSrFilter> filter) {
  // Whatever filter was already set aside is dropped here. RestoreFilter brings back only the one
  // set aside by the latest override.
  setAsideFilter_ = std::move(filter_);
  filter_ = std::move(filter);
}

void TqbSrCursor::RestoreFilter() {
  filter_ = std::move(setAsideFilter_);
  setAsideFilter_.reset();
}

void TqbSrCursor::CopyRangeAndFilter(const TqbSrCursor& source) {
  // Bound keys are laid out in one index's key format, so the range is copied only when both
  // cursors use the same index. The filters are copied in every case.
  if (source.indexNo_ == indexNo_) range_ = source.range_;
  filter_ = source.filter_;
  setAsideFilter_ = source.setAsideFilter_;
}

int TqbSrCursor::CompareWithBound(const uint8_t* key, const TRangeBound& bound) {
  const TqbIndexData& index = Index(indexNo_);
  // The compare data is copied, so the bound's partial field count and length apply to this
  // comparison only.
  TqbKeyCompareData data = index.CompareData;
  data.PartialFieldCount = bound.FieldCount;
  data.PartialLength = bound.PartialLength;
  return index.CompareRoutine(key, bound.Key.data(), data);
}

bool TqbSrCursor::BelowRange(const uint8_t* key) {
  if (!range_.Active || !range_.Start.Present) return false;
  const int c = CompareWithBound(key, range_.Start);
  // At an exclusive start bound, a key equal to the bound counts as below the range.
  return c < 0 || (c == 0 && !range_.Start.Inclusive);
}

bool TqbSrCursor::AboveRange(const uint8_t* key) {
  if (!range_.Active || !range_.End.Present) return false;
  const int c = CompareWithBound(key, range_.End);
  return c > 0 || (c == 0 && !range_.End.Inclusive);
}

bool TqbSrCursor::SeekBound(const TqbTransInfo* trans, const TRangeBound& bound, TqbSearchKeyAction action) {
  TqbIndexData& index = Index(indexNo_);
  // The search compares the bound's fields only; whole keys again after.
  struct TPartial {
    TqbKeyCompareData& data;
    // On every return, the destructor sets the index back to whole-key comparison.
    ~TPartial() { data.PartialFieldCount = data.PartialLength = 0; }
  } partial{index.CompareData};
  index.CompareData.PartialFieldCount = bound.FieldCount;
  index.CompareData.PartialLength = bound.PartialLength;
  std::vector<uint8_t> key(bound.Key);
  TqbInt64 ref;
  QBTblKeyPathInit(keyPath_);
  pathForgotten_.store(false, std::memory_order_relaxed);
  if (!QBTblFindKey(index, ref, trans, action, keyPath_, key.data())) {
    QBTblKeyPathSetEOF(keyPath_);
    return false;
  }
  switch (keyPath_.Status) {
    case qbkpOnKey:
      keyPath_.Status = qbkpOnCrackBefore;  // so that a forward step returns it
      return true;
    case qbkpEOF:
      return false;
    default:
      return true;
  }
}

bool TqbSrCursor::Passes(const void* record, bool withSetAside) const {
  if (filter_ && !filter_->Accepts(record)) return false;
  // The set-aside filter applies only when the caller asks for it. A record must pass every filter
  // that applies.
  if (withSetAside && setAsideFilter_ && !setAsideFilter_->Accepts(record)) return false;
  return true;
}

bool TqbSrCursor::FilterTimedOut(std::chrono::steady_clock::time_point started) const {
  uint32_t timeout = filter_ ? filter_->Timeout() : 0;
  // The shorter non-zero timeout wins, and 0 means no limit. For example, 500 and 200 give 200,
  // while 0 and 300 give 300.
  if (setAsideFilter_ && setAsideFilter_->Timeout() != 0 && (timeout == 0 || setAsideFilter_->Timeout() < timeout))
    timeout = setAsideFilter_->Timeout();
  if (timeout == 0) return false;
  return TqbSrFilter::Now() - started >= std::chrono::milliseconds(timeout);
}

void TqbSrCursor::ToEOF() {
  state_ = qbcsEOF;
  QBTblKeyPathSetEOF(keyPath_);
  curRef_ = TqbInt64{};
  keyValid_ = false;
  deleted_ = false;
}

void TqbSrCursor::ToBOF() {
  state_ = qbcsBOF;
  QBTblKeyPathSetBOF(keyPath_);
  curRef_ = TqbInt64{};
  keyValid_ = false;
  deleted_ = false;
}

TqbResultCode TqbSrCursor::MoveOnToAccepted() {
  // The next record that passes is found by GetNext. The crack before it means the following
  // forward step returns that record. A filter timeout leaves the position where GetNext left it.
  const TqbResultCode rc = GetNext(nullptr);
  if (rc == 0) {
    keyPath_.Status = qbkpOnCrackBefore;
    state_ = qbcsOnCrack;
    return 0;
  }
  if (rc != qbrcFilterTimeout) ToEOF();
  return rc;
}
