// Shortening and deleting BLOBs.
#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbblob_lookup.h"

namespace {

// The segment is checked against the content mark and blobNr in its own scope, so it is closed
// again before ReleaseSegment marks it free and links it to the tail of the free chain.
void ReleaseContent(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, TqbInt64 ref) {
  {
    TqbBLOBSegment seg(fi, trans, ref, true);
    seg.Expect(QB_MARK_CONTENT, blobNr);
  }
  QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, ref);
}

// Releases every content segment that the first `count` entries name and
// every lookup segment of the chain.
void ReleaseAll(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbBLOBSegment& header) {
  // The header segment's reference is the BLOB number, the owner every segment of the chain must
  // name.
  const TqbInt64 blobNr = header.Ref;
  int32_t remaining = header.I32(QB_SEG_SegmentCount);
  // A BLOB never written has no chain whatever its first link says.
  if (remaining <= 0) return;
  // Visited references: a lookup chain that loops back raises a link error instead of releasing a
  // segment twice.
  std::unordered_set<uint64_t> seen;
  TqbInt64 ref = header.I64(QB_SEG_FirstLookup);
  while (!QBIsNoSegment(ref)) {
    if (!seen.insert(ref.AsU64()).second)
      QBRaiseBLOBLinkError(fi, ref, "The lookup chain returns to a segment it has passed.");
    TqbInt64 next;
    {
      TqbBLOBSegment lookup(fi, trans, ref, true);
      lookup.Expect(QB_MARK_LOOKUP, blobNr);
      // Only entries still counted are read, so a partly filled last lookup segment stops at its
      // used entries: 5 remaining with room for 30 releases 5.
      const int32_t n = std::min(remaining, QBLookupCapacity(lookup.Length()));
      for (int32_t i = 0; i < n; ++i)
        ReleaseContent(fi, trans, blobNr, QBGetInt64(lookup.P, QB_SEG_Header + i * QB_LOOKUP_ENTRY));
      remaining -= n;
      next = lookup.I64(QB_SEG_Next);
    }
    QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, ref);
    ref = next;
  }
  if (remaining > 0)
    QBRaiseBLOBLinkError(fi, blobNr, "The lookup chain ends before the BLOB's last segment.");
}

}  // namespace

void QBTblTruncateBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                       int32_t newLength) {
  if (newLength < 0) QBRaiseBLOBParameter("QBTblTruncateBLOB", 3);
  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, true, header);
  const int32_t count = header.I32(QB_SEG_SegmentCount);
  // A count marking a file or link BLOB raises qbeFileBlobWrite here.
  if (count == QB_SEGCOUNT_FILE || count == QB_SEGCOUNT_LINK) QBRaiseBLOBError(fi, qbeFileBlobWrite, blobNr);
  const int32_t length = header.I32(QB_SEG_BLOBLength);
  if (length == 0 && newLength == 0) return;
  // Truncation only shortens; a newLength above the current length raises qbeBlobTruncateLength.
  if (newLength > length) QBRaiseBLOBOffsetError(fi, qbeBlobTruncateLength, blobNr, newLength, length);

  // Length 0 drops the whole chain and leaves the header in the never-written state that
  // ReleaseAll skips.
  if (newLength == 0) {
    ReleaseAll(fi, trans, header);
    header.SetI64(QB_SEG_FirstLookup, QB_NO_SEGMENT);
    header.SetI32(QB_SEG_SegmentCount, 0);
    header.SetI32(QB_SEG_BLOBLength, 0);
    return;
  }

  const int32_t d = QBBLOBDataPerSegment(fi);
  const int32_t keep = QBBLOBSegmentsFor(fi, newLength);
  // Bytes kept in the last segment: if QBBLOBSegmentsFor gives 3 for 2500 bytes with 1000 per
  // segment, rest is 2500 - 2 * 1000 = 500.
  const int32_t rest = newLength - (keep - 1) * d;
  TqbBLOBLookupCursor lookup(fi, trans, blobNr, true);
  TqbInt64 prev = QB_NO_SEGMENT;
  // The cursor ends on entry keep - 1, the last kept segment; prev is the content segment before
  // it, whose Next must name any replacement.
  if (keep >= 2) {
    lookup.Seek(header.I64(QB_SEG_FirstLookup), keep - 2);
    prev = lookup.Ref();
    lookup.Next();
  } else {
    lookup.Seek(header.I64(QB_SEG_FirstLookup), 0);
  }

  // The last segment that stays gets exactly its bytes.
  {
    const TqbInt64 old = lookup.Ref();
    TqbBLOBSegment content(fi, trans, old, true);
    content.Expect(QB_MARK_CONTENT, blobNr);
    if (content.Capacity() < rest)
      QBRaiseBLOBLinkError(fi, old, "The content segment is smaller than its bytes.");
    // A segment whose length is not the rounded size of rest plus its header is copied into one of
    // exactly that size, and the old one is released.
    if (content.Length() != QBRoundSegmentSize(rest + QB_SEG_Header)) {
      TqbInt64 ref;
      QBBLOBResourceMgrOf(fi).GetNewSegment(fi, trans, ref, rest + QB_SEG_Header);
      {
        TqbBLOBSegment exact(fi, trans, ref, true);
        exact.SetHeader(QB_MARK_CONTENT, exact.Length());
        exact.SetI64(QB_SEG_Owner, blobNr);
        exact.SetI64(QB_SEG_Next, QB_NO_SEGMENT);
        std::memcpy(exact.P + QB_SEG_Header, content.P + QB_SEG_Header, static_cast<size_t>(rest));
      }
      content.Close();
      if (!QBIsNoSegment(prev)) {
        TqbBLOBSegment p(fi, trans, prev, true);
        p.Expect(QB_MARK_CONTENT, blobNr);
        p.SetI64(QB_SEG_Next, ref);
      }
      lookup.Set(ref, rest);
      QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, old);
    } else {
      // A segment already of that size stays; only its Next is cut and its entry's byte count
      // lowered.
      content.SetI64(QB_SEG_Next, QB_NO_SEGMENT);
      lookup.SetUsed(rest);
    }
  }

  // Every later content segment goes; lookup segments left empty go too.
  const TqbInt64 lastLookup = lookup.Segment().Ref;
  std::vector<TqbInt64> emptied;
  for (int32_t i = keep; i < count; ++i) {
    lookup.Next();
    const TqbInt64 ref = lookup.Ref();
    // Entries of one lookup segment come in a row, so comparing with the last listed reference
    // lists each once; the segment holding the last kept entry is never listed.
    if (!(lookup.Segment().Ref == lastLookup) &&
        (emptied.empty() || !(emptied.back() == lookup.Segment().Ref)))
      emptied.push_back(lookup.Segment().Ref);
    ReleaseContent(fi, trans, blobNr, ref);
    std::memset(lookup.Segment().P + QB_SEG_Header + lookup.Position() * QB_LOOKUP_ENTRY,
                QB_FREE_FILL, QB_LOOKUP_ENTRY);
  }
  // The cursor is closed before its last segment is opened again to cut its Next, and before the
  // emptied ones are released.
  lookup.Close();
  {
    TqbBLOBSegment last(fi, trans, lastLookup, true);
    last.SetI64(QB_SEG_Next, QB_NO_SEGMENT);
  }
  for (const TqbInt64& ref : emptied) QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, ref);
  header.SetI32(QB_SEG_SegmentCount, keep);
  header.SetI32(QB_SEG_BLOBLength, newLength);
}

void QBTblDeleteBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr) {
  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, true, header);
  ReleaseAll(fi, trans, header);
  header.Close();
  // The header segment goes last, after its chain, and the file's BLOB count drops by one.
  QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, blobNr);
  QBBLOBAddToCount(fi, trans, -1);
}

bool QBTblFreeEmptyBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr) {
  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, true, header);
  // Only a BLOB with no bytes is freed, by releasing its header segment alone.
  if (header.I32(QB_SEG_BLOBLength) > 0) return false;
  header.Close();
  QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, blobNr);
  QBBLOBAddToCount(fi, trans, -1);
  return true;
}
