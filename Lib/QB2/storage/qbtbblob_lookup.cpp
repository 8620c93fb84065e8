/*
 * Walks and extends the lookup chain of one BLOB. The cursor follows Next links from a first
 * lookup segment and keeps the references it has visited, so a chain that loops raises 51 instead
 * of spinning. It holds only the lookup segment of its position open, and the entry accessors move
 * it to the following segment once the position passes the current one's capacity.
 * QBBLOBLookupTail finds where a chain's entries end, and QBBLOBGrowLookup uses it to enlarge the
 * last segment or append new ones through the file's BLOB resource manager.
 */
#include "storage/qbtbblob_lookup.h"

#include <algorithm>
#include <cstring>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "storage/qbtbblob_segmgr.h"

void TqbBLOBLookupCursor::Enter(TqbInt64 ref) {
  if (QBIsNoSegment(ref))
    QBRaiseBLOBLinkError(Fi_, BLOBNr_, "The lookup chain ends before the BLOB's last segment.");
  // Seen_ lasts across Ensure calls, so a loop is caught anywhere along the walk, not only within
  // one Seek.
  if (!Seen_.insert(ref.AsU64()).second)
    QBRaiseBLOBLinkError(Fi_, ref, "The lookup chain returns to a segment it has passed.");
  Seg_.Open(Fi_, Trans_, ref, ForUpdate_);
  Seg_.Expect(QB_MARK_LOOKUP, BLOBNr_);
  Cap_ = QBLookupCapacity(Seg_.Length());
}

void TqbBLOBLookupCursor::Seek(TqbInt64 first, int32_t k) { SeekFrom(first, 0, k); }

// Example with capacities 10, 10, 10 and start 0, k 23: k becomes 13 with Start_ 10, then 3 with
// Start_ 20, and the third segment holds it, so Pos_ is 3.
void TqbBLOBLookupCursor::SeekFrom(TqbInt64 first, int32_t start, int32_t k) {
  Seen_.clear();
  Start_ = start;
  k -= start;
  TqbInt64 ref = first;
  for (;;) {
    // Declared inside the loop, so each skipped segment is released before the next is opened.
    TqbBLOBSegment seg;
    if (QBIsNoSegment(ref))
      QBRaiseBLOBLinkError(Fi_, BLOBNr_, "The lookup chain ends before the BLOB's last segment.");
    if (!Seen_.insert(ref.AsU64()).second)
      QBRaiseBLOBLinkError(Fi_, ref, "The lookup chain returns to a segment it has passed.");
    seg.Open(Fi_, Trans_, ref, false);
    seg.Expect(QB_MARK_LOOKUP, BLOBNr_);
    const int32_t cap = QBLookupCapacity(seg.Length());
    if (k < cap) break;
    k -= cap;
    Start_ += cap;
    ref = seg.I64(QB_SEG_Next);
  }
  // The target was already recorded during the walk; without removing it, Enter's own check would
  // take it for a loop.
  Seen_.erase(ref.AsU64());
  // Reopened through Enter so that it is held with ForUpdate_, whereas the walk read it without
  // update.
  Enter(ref);
  Pos_ = k;
}

void TqbBLOBLookupCursor::Ensure() {
  QBAssert(Seg_.IsOpen(), "qbtbblob", "Lookup cursor not positioned");
  if (Pos_ < Cap_) return;
  // The Next link is read before Close, while P still points into the held block.
  const TqbInt64 next = Seg_.I64(QB_SEG_Next);
  Seg_.Close();
  Start_ += Cap_;
  Enter(next);
  Pos_ = 0;
}

TqbInt64 TqbBLOBLookupCursor::Ref() { return QBGetInt64(EntryPtr(), 0); }
int32_t TqbBLOBLookupCursor::Used() { return QBGetInt32(EntryPtr(), QB_LOOKUP_Used); }
void TqbBLOBLookupCursor::Set(TqbInt64 ref, int32_t used) {
  uint8_t* e = EntryPtr();
  QBSetInt64(e, 0, ref);
  QBSetInt32(e, QB_LOOKUP_Used, used);
}
void TqbBLOBLookupCursor::SetUsed(int32_t used) { QBSetInt32(EntryPtr(), QB_LOOKUP_Used, used); }

// Example with capacities 5 and 5 and count 7: the first segment gives 7 - 0 > 5, so Before
// becomes 5 and Prev the first; the second gives 2 <= 5, so Last is the second.
TqbLookupTail QBBLOBLookupTail(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                               TqbInt64 first, int32_t count) {
  TqbLookupTail tail;
  std::unordered_set<uint64_t> seen;
  TqbInt64 ref = first;
  for (;;) {
    if (QBIsNoSegment(ref))
      QBRaiseBLOBLinkError(fi, blobNr, "The lookup chain ends before the BLOB's last segment.");
    if (!seen.insert(ref.AsU64()).second)
      QBRaiseBLOBLinkError(fi, ref, "The lookup chain returns to a segment it has passed.");
    TqbBLOBSegment seg(fi, trans, ref, false);
    seg.Expect(QB_MARK_LOOKUP, blobNr);
    const int32_t cap = QBLookupCapacity(seg.Length());
    if (count - tail.Before <= cap) {
      tail.Last = ref;
      return tail;
    }
    tail.Before += cap;
    tail.Prev = ref;
    ref = seg.I64(QB_SEG_Next);
  }
}

namespace {

// A new lookup segment with room for `entries`, entries reading '0'.
TqbInt64 NewLookupSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                          int32_t entries) {
  TqbInt64 ref;
  // The size is rounded up to a multiple of 64, so the segment may hold more than `entries`;
  // callers read the real capacity from its length.
  QBBLOBResourceMgrOf(fi).GetNewSegment(fi, trans, ref, entries * QB_LOOKUP_ENTRY + QB_SEG_Header);
  TqbBLOBSegment seg(fi, trans, ref, true);
  // The rounded length taken from the segment itself is written back so that the header agrees
  // with the space that was handed out.
  seg.SetHeader(QB_MARK_LOOKUP, seg.Length());
  seg.SetI64(QB_SEG_Owner, blobNr);
  seg.SetI64(QB_SEG_Next, QB_NO_SEGMENT);
  std::memset(seg.P + QB_SEG_Header, QB_FREE_FILL, static_cast<size_t>(seg.Capacity()));
  return ref;
}

void LinkAfter(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbBLOBSegment& header, TqbInt64 prev,
               TqbInt64 ref) {
  if (QBIsNoSegment(prev)) {
    header.SetI64(QB_SEG_FirstLookup, ref);
  } else {
    TqbBLOBSegment p(fi, trans, prev, true);
    p.SetI64(QB_SEG_Next, ref);
  }
}

}  // namespace

// Example with MaxBLOBSegSize 1024, so full is 83: growing from 0 to 200 entries adds segments of
// 83, 83 and 34 entries, the last rounded to 448 bytes and so holding 35, which leaves room at
// 201.
void QBBLOBGrowLookup(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbBLOBSegment& header,
                      int32_t oldCount, int32_t newCount) {
  const TqbInt64 blobNr = header.Ref;
  const int32_t full = QBBLOBEntriesPerSegment(fi);
  TqbInt64 prev = QB_NO_SEGMENT;
  int32_t room = 0;  // entries the chain holds after `prev`
  if (oldCount > 0) {
    const TqbLookupTail tail =
        QBBLOBLookupTail(fi, trans, blobNr, header.I64(QB_SEG_FirstLookup), oldCount);
    TqbBLOBSegment last(fi, trans, tail.Last, true);
    const int32_t cap = QBLookupCapacity(last.Length());
    const int32_t used = oldCount - tail.Before;
    room = tail.Before + cap;
    // A rounded-up last segment may already have room for the new count, and then nothing changes.
    if (room >= newCount) return;
    prev = tail.Last;
    if (cap < full) {
      // Too small: a larger copy takes its place in the chain.
      const int32_t entries = std::min(full, newCount - tail.Before);
      const TqbInt64 bigger = NewLookupSegment(fi, trans, blobNr, entries);
      {
        TqbBLOBSegment b(fi, trans, bigger, true);
        std::memcpy(b.P + QB_SEG_Header, last.P + QB_SEG_Header,
                    static_cast<size_t>(used) * QB_LOOKUP_ENTRY);
        // The copy keeps whatever link the old last segment had, so the chain behind it stays
        // reachable.
        b.SetI64(QB_SEG_Next, last.I64(QB_SEG_Next));
        room = tail.Before + QBLookupCapacity(b.Length());
      }
      last.Close();
      LinkAfter(fi, trans, header, tail.Prev, bigger);
      QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, tail.Last);
      prev = bigger;
    }
  }
  while (room < newCount) {
    const int32_t entries = std::min(full, newCount - room);
    const TqbInt64 ref = NewLookupSegment(fi, trans, blobNr, entries);
    LinkAfter(fi, trans, header, prev, ref);
    TqbBLOBSegment s(fi, trans, ref, false);
    room += QBLookupCapacity(s.Length());
    prev = ref;
  }
}
