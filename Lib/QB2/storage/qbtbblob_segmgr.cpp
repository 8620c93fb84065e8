/*
 * Hands out and takes back BLOB segments while keeping the file's free chain and an in-memory
 * index in step. TqbBLOBSegmentMgr builds the index from the free chain on disk, ordered by length
 * then reference, and logs each take and free by transaction level when the file is transactional,
 * so Commit can pass entries to the enclosing level and Rollback can restore the index.
 * TqbBLOBResourceMgr, one per file and created on first use under a process-wide lock, serializes
 * GetNewSegment, ReleaseSegment, Commit and Rollback under its own lock. Each of these bumps
 * Generation_, which invalidates the one cached lookup mark that reads use to resume a walk.
 */
#include "storage/qbtbblob_segmgr.h"

#include <cstring>
#include <unordered_set>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbblob_layout.h"

// ---- TqbBLOBSegmentMgr --------------------------------------------------

TqbBLOBSegmentMgr::TqbBLOBSegmentMgr(TbtdFileInfo* fi, const TqbTransInfo* trans)
    : Transactional_((fi->Flags & QB_FILE_BLOB_NOT_TRANSACTIONAL) == 0) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fi, trans, 0, false, release);
  TqbInt64 ref = QBGetInt64(header, QB_FH_FirstFreeBLOBSegment);
  release.Release(header);
  std::unordered_set<uint64_t> seen;
  TqbInt64 prev = QB_NO_SEGMENT;
  while (!QBIsNoSegment(ref)) {
    if (!seen.insert(ref.AsU64()).second)
      QBRaiseBLOBLinkError(fi, ref, "The free segment chain returns to a segment it has passed.");
    TqbBLOBSegment seg(fi, trans, ref, false);
    seg.Expect(QB_MARK_FREE);
    const TqbInt64 back = seg.I64(QB_SEG_PrevFree);
    // The first free segment must have no back link, and every later one must point back at the
    // segment read before it.
    if (QBIsNoSegment(back) != QBIsNoSegment(prev) || (!QBIsNoSegment(prev) && !(back == prev)))
      QBRaiseBLOBLinkError(fi, ref, "The free segment does not link back to its predecessor.");
    Insert({ref, seg.Length()});
    prev = ref;
    ref = seg.I64(QB_SEG_NextFree);
  }
}

void TqbBLOBSegmentMgr::Insert(const TqbBLOBSegListItem& item) {
  FreeSegments_.emplace(item.SegmentLength, item.Ref.AsU64());
}

bool TqbBLOBSegmentMgr::TakeBestFit(int32_t size, int32_t level, TqbBLOBSegListItem& item) {
  // The smallest free segment at least `size` long, and among equal lengths the lowest reference,
  // so small requests do not break up large segments.
  auto it = FreeSegments_.lower_bound({size, 0});
  if (it == FreeSegments_.end()) return false;
  item = TqbBLOBSegListItem{TqbInt64::FromU64(it->second), it->first};
  FreeSegments_.erase(it);
  if (Transactional_) Pending_.push_back({item, PendingTaken, level});
  return true;
}

int32_t TqbBLOBSegmentMgr::Largest() const {
  return FreeSegments_.empty() ? 0 : FreeSegments_.rbegin()->first;
}

void TqbBLOBSegmentMgr::AddFreed(const TqbBLOBSegListItem& item, int32_t level) {
  Insert(item);
  if (Transactional_) Pending_.push_back({item, PendingFreed, level});
}

void TqbBLOBSegmentMgr::Commit(int32_t level) {
  // A level of 0 or less is the outermost commit, after which nothing is left to undo.
  if (level <= 0) {
    Pending_.clear();
    return;
  }
  // Entries are appended with rising levels, so walking back from the newest stops at the first
  // one below `level`. Example: levels 1, 2, 2 after Commit(2) read 1, 1, 1, and a later
  // Rollback(1) undoes all three.
  for (auto it = Pending_.rbegin(); it != Pending_.rend() && it->Level >= level; ++it)
    it->Level = level - 1;
}

void TqbBLOBSegmentMgr::Rollback(int32_t level) {
  // Undone newest first: a freed segment leaves the index again and a taken one returns to it.
  // Only the in-memory index changes here.
  while (!Pending_.empty() && Pending_.back().Level >= level) {
    const PendingItem& p = Pending_.back();
    if (p.State == PendingFreed)
      FreeSegments_.erase({p.Item.SegmentLength, p.Item.Ref.AsU64()});
    else
      Insert(p.Item);
    Pending_.pop_back();
  }
}

std::vector<TqbBLOBSegListItem> TqbBLOBSegmentMgr::FreeSegments() const {
  std::vector<TqbBLOBSegListItem> items;
  // Walked backwards, so the list runs from the largest segment down.
  for (auto it = FreeSegments_.rbegin(); it != FreeSegments_.rend(); ++it)
    items.push_back({TqbInt64::FromU64(it->second), it->first});
  return items;
}

// ---- Chain changes ------------------------------------------------------

namespace {

// Marks the segment at seg.P free and appends it to the file's chain.
// UsedSegments is the caller's business.
void LinkFree(TbtdFileInfo* fi, const TqbTransInfo* trans, uint8_t* header, TqbBLOBSegment& seg,
              int32_t length) {
  seg.SetHeader(QB_MARK_FREE, length);
  std::memset(seg.P + QB_SEG_Header, QB_FREE_FILL, static_cast<size_t>(length - QB_SEG_Header));
  const TqbInt64 tail = QBGetInt64(header, QB_FH_LastFreeBLOBSegment);
  seg.SetI64(QB_SEG_NextFree, QB_NO_SEGMENT);
  seg.SetI64(QB_SEG_PrevFree, QBIsNoSegment(tail) ? QB_NO_SEGMENT : tail);
  // With no tail or no head, the segment becomes the only member, and both ends of the chain point
  // at it.
  if (QBIsNoSegment(tail) || QBIsNoSegment(QBGetInt64(header, QB_FH_FirstFreeBLOBSegment))) {
    QBSetInt64(header, QB_FH_FirstFreeBLOBSegment, seg.Ref);
    seg.SetI64(QB_SEG_PrevFree, QB_NO_SEGMENT);
  } else {
    TqbBLOBSegment last(fi, trans, tail, true);
    last.Expect(QB_MARK_FREE);
    last.SetI64(QB_SEG_NextFree, seg.Ref);
  }
  QBSetInt64(header, QB_FH_LastFreeBLOBSegment, seg.Ref);
}

// Takes a free segment off the file's chain.
void UnlinkFree(TbtdFileInfo* fi, const TqbTransInfo* trans, uint8_t* header, TqbBLOBSegment& seg) {
  const TqbInt64 prev = seg.I64(QB_SEG_PrevFree);
  const TqbInt64 next = seg.I64(QB_SEG_NextFree);
  // At either end of the chain, the file header's first or last reference takes the neighbour's
  // place.
  if (QBIsNoSegment(prev)) {
    QBSetInt64(header, QB_FH_FirstFreeBLOBSegment, next);
  } else {
    TqbBLOBSegment p(fi, trans, prev, true);
    p.Expect(QB_MARK_FREE);
    p.SetI64(QB_SEG_NextFree, next);
  }
  if (QBIsNoSegment(next)) {
    QBSetInt64(header, QB_FH_LastFreeBLOBSegment, prev);
  } else {
    TqbBLOBSegment n(fi, trans, next, true);
    n.Expect(QB_MARK_FREE);
    n.SetI64(QB_SEG_PrevFree, prev);
  }
}

}  // namespace

// ---- TqbBLOBResourceMgr -------------------------------------------------

TqbBLOBSegmentMgr& TqbBLOBResourceMgr::SegmentMgr(TbtdFileInfo* fi, const TqbTransInfo* trans) {
  // Built from the chain on disk at first use; callers already hold Lock_.
  if (!SegmentMgr_) {
    SegmentMgr_ = std::make_unique<TqbBLOBSegmentMgr>(fi, trans);
    Created_ = true;
  }
  return *SegmentMgr_;
}

bool TqbBLOBResourceMgr::FindLookupMark(TqbInt64 blobNr, const void* trans, TqbBLOBLookupMark& mark) {
  std::lock_guard<std::mutex> hold(Lock_);
  // The mark is valid only for the same BLOB and transaction, and only if no segment was taken,
  // freed, committed or rolled back since it was set.
  if (LookupMark_.Generation != Generation_ || LookupMark_.BLOBNr != blobNr.AsU64() ||
      LookupMark_.Trans != trans)
    return false;
  mark = LookupMark_;
  return true;
}

void TqbBLOBResourceMgr::SetLookupMark(TqbInt64 blobNr, const void* trans, TqbInt64 segment,
                                       int32_t start) {
  std::lock_guard<std::mutex> hold(Lock_);
  LookupMark_ = TqbBLOBLookupMark{blobNr.AsU64(), trans, Generation_, segment, start};
}

void TqbBLOBResourceMgr::GetNewSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64& ref,
                                       int32_t size) {
  std::lock_guard<std::mutex> hold(Lock_);
  ++Generation_;
  // Example: a request of 428 bytes becomes 448.
  const int32_t length = QBRoundSegmentSize(size);
  QBAssert(length >= QB_BLOB_SEG_UNIT && length <= fi->MaxBLOBSegSize, "qbtbblob",
           "Segment size out of range");
  TqbBLOBSegmentMgr& mgr = SegmentMgr(fi, trans);
  TqbReleaseMethod headerRelease;
  uint8_t* header = QBBMGetBlock(fi, trans, 0, true, headerRelease);

  TqbBLOBSegListItem item;
  const int32_t level = trans->Transaction->TransLevel;
  // When no free segment is large enough, a new block is added and its whole segment area becomes
  // one segment to cut from.
  if (mgr.Largest() < length || !mgr.TakeBestFit(length, level, item)) {
    TqbReleaseMethod blockRelease;
    uint8_t* block = QBTblHlpGetNewBlock(fi, trans, blockRelease);
    const int32_t number = QBGetInt32(block, QB_BH_ThisBlock);
    QBSetUInt32(block, QB_BH_Signature, QB_SIG_BLOB);
    QBSetInt32(block, QB_BH_NextBlock, -1);
    QBSetUInt32(block, QB_BH_LSN, 0);
    QBSetInt32(block, QB_BB_UsedSegments, 0);
    // The segment area starts as one free segment that the split below cuts.
    const uint64_t at = (static_cast<uint64_t>(number) << fi->Log2BlockSize) + QB_BB_Segments;
    item = TqbBLOBSegListItem{TqbInt64::FromU64(at), fi->MaxBLOBSegSize};
    // Clearing the mark, unused byte and length, then writing the length, lets the area be opened
    // as a segment below.
    QBSetInt32(block, QB_BB_Segments, 0);
    block[QB_BB_Segments + QB_SEG_Length] = static_cast<uint8_t>(item.SegmentLength & 0xFF);
    block[QB_BB_Segments + QB_SEG_Length + 1] = static_cast<uint8_t>(item.SegmentLength >> 8);
    blockRelease.Release(block);
  } else {
    TqbBLOBSegment seg(fi, trans, item.Ref, true);
    seg.Expect(QB_MARK_FREE);
    // The index and the disk must agree on the length before the segment is unlinked from the
    // chain.
    if (seg.Length() != item.SegmentLength)
      QBRaiseBLOBLinkError(fi, item.Ref, "The free segment's length differs from the listed one.");
    UnlinkFree(fi, trans, header, seg);
  }

  TqbBLOBSegment seg(fi, trans, item.Ref, true);
  seg.SetUsedSegments(seg.UsedSegments() + 1);
  // Example: taking 448 bytes of a free 1024-byte segment leaves a free segment of 576 bytes at
  // ref + 448.
  if (item.SegmentLength > length) {
    // The rest becomes a free segment of its own: give it its length first,
    // so that it can be reached as a segment.
    const int32_t restLength = item.SegmentLength - length;
    seg.P[length + QB_SEG_Length] = static_cast<uint8_t>(restLength & 0xFF);
    seg.P[length + QB_SEG_Length + 1] = static_cast<uint8_t>(restLength >> 8);
    TqbBLOBSegment rest(fi, trans, TqbInt64::FromU64(item.Ref.AsU64() + length), true);
    LinkFree(fi, trans, header, rest, restLength);
    // Logged as freed at this level, so a rollback removes the rest from the index again.
    mgr.AddFreed({rest.Ref, restLength}, level);
  }
  // The segment gets mark 0 until the caller writes its own mark.
  seg.SetHeader(0, length);
  ref = item.Ref;
  headerRelease.Release(header);
}

void TqbBLOBResourceMgr::ReleaseSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 ref) {
  std::lock_guard<std::mutex> hold(Lock_);
  ++Generation_;
  TqbBLOBSegmentMgr& mgr = SegmentMgr(fi, trans);
  TqbBLOBSegment seg(fi, trans, ref, true);
  // Freeing an already free segment would link it into the chain twice, so it raises 51 instead.
  if (seg.Mark() == QB_MARK_FREE) QBRaiseBLOBMarkError(fi, ref, "used", seg.Mark());
  TqbReleaseMethod headerRelease;
  uint8_t* header = QBBMGetBlock(fi, trans, 0, true, headerRelease);
  const int32_t length = seg.Length();
  LinkFree(fi, trans, header, seg, length);
  seg.SetUsedSegments(seg.UsedSegments() - 1);
  mgr.AddFreed({ref, length}, trans->Transaction->TransLevel);
  headerRelease.Release(header);
}

void TqbBLOBResourceMgr::Commit(int32_t level) {
  std::lock_guard<std::mutex> hold(Lock_);
  ++Generation_;
  // Without a segment manager, no segment was taken or freed since the manager was created, so
  // there is nothing to pass on.
  if (SegmentMgr_) SegmentMgr_->Commit(level);
}

void TqbBLOBResourceMgr::Rollback(int32_t level) {
  std::lock_guard<std::mutex> hold(Lock_);
  ++Generation_;
  if (SegmentMgr_) SegmentMgr_->Rollback(level);
}

namespace {
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

TqbBLOBResourceMgr& QBBLOBResourceMgrOf(TbtdFileInfo* fi) {
  QBVerifyFileInfo(fi, true);
  std::lock_guard<std::mutex> hold(CreationLock());
  if (!fi->BLOBResourceMgr) fi->BLOBResourceMgr = std::make_shared<TqbBLOBResourceMgr>();
  return *fi->BLOBResourceMgr;
}

void QBTblCommitBLOBSegments(TbtdFileInfo* fi, int32_t level) {
  // The pointer is copied under the creation lock and used after it is released, so the manager's
  // own lock is never taken inside the global one, and a file that has no manager does not get
  // one.
  std::shared_ptr<TqbBLOBResourceMgr> mgr;
  {
    std::lock_guard<std::mutex> hold(CreationLock());
    mgr = fi->BLOBResourceMgr;
  }
  if (mgr) mgr->Commit(level);
}

void QBTblRollbackBLOBSegments(TbtdFileInfo* fi, int32_t level) {
  std::shared_ptr<TqbBLOBResourceMgr> mgr;
  {
    std::lock_guard<std::mutex> hold(CreationLock());
    mgr = fi->BLOBResourceMgr;
  }
  if (mgr) mgr->Rollback(level);
}
