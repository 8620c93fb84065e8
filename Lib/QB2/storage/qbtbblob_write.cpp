// Writing into a BLOB: the lookup chain grows first, then the bytes go into
// the content segments from the one that holds the offset, a too small last
// segment is replaced by a larger one, and new segments follow.
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/qbllexcp.h"
#include "base/qbconst.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbblob_lookup.h"

namespace {

// A content segment of `size` bytes owned by blobNr, its Next as given.
TqbInt64 NewContent(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, int32_t size,
                    TqbInt64 next, TqbBLOBSegment& seg) {
  TqbInt64 ref;
  QBBLOBResourceMgrOf(fi).GetNewSegment(fi, trans, ref, size);
  seg.Open(fi, trans, ref, true);
  seg.SetHeader(QB_MARK_CONTENT, seg.Length());
  seg.SetI64(QB_SEG_Owner, blobNr);
  seg.SetI64(QB_SEG_Next, next);
  return ref;
}

void SetNextContent(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, TqbInt64 prev,
                    TqbInt64 next) {
  TqbBLOBSegment p(fi, trans, prev, true);
  p.Expect(QB_MARK_CONTENT, blobNr);
  p.SetI64(QB_SEG_Next, next);
}

}  // namespace

void QBTblUpdateBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, int32_t offset,
                     int32_t len, const void* buffer) {
  if (offset < 0) QBRaiseBLOBParameter("QBTblUpdateBLOB", 3);
  if (len < 0) QBRaiseBLOBParameter("QBTblUpdateBLOB", 4);
  const int64_t end = static_cast<int64_t>(offset) + len;
  if (end > std::numeric_limits<int32_t>::max())
    RaiseEngineError(QBServerStrings(), qbeBlobTooLarge, {static_cast<int32_t>(static_cast<uint32_t>(end))});

  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, true, header);
  const int32_t count = header.I32(QB_SEG_SegmentCount);
  // A link reads another table's BLOB: it cannot be written here either.
  if (count == QB_SEGCOUNT_FILE || count == QB_SEGCOUNT_LINK) QBRaiseBLOBError(fi, qbeFileBlobWrite, blobNr);
  const int32_t length = header.I32(QB_SEG_BLOBLength);
  if (offset > length) QBRaiseBLOBOffsetError(fi, qbeBlobOffset, blobNr, offset, length);
  if (len == 0) return;

  const int32_t d = QBBLOBDataPerSegment(fi);
  const int32_t newCount = std::max(count, QBBLOBSegmentsFor(fi, end));
  if (newCount > count) QBBLOBGrowLookup(fi, trans, header, count, newCount);

  int32_t k = offset / d;
  int32_t pos = offset % d;
  TqbBLOBLookupCursor lookup(fi, trans, blobNr, true);
  TqbInt64 prev = QB_NO_SEGMENT;  // the content segment before segment k
  if (k > 0) {
    lookup.Seek(header.I64(QB_SEG_FirstLookup), k - 1);
    prev = lookup.Ref();
    lookup.Next();
  } else {
    lookup.Seek(header.I64(QB_SEG_FirstLookup), 0);
  }

  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < len) {
    const int32_t w = std::min(len - done, d - pos);
    TqbBLOBSegment content;
    TqbInt64 ref;
    if (k < count) {
      ref = lookup.Ref();
      const int32_t used = lookup.Used();
      content.Open(fi, trans, ref, true);
      content.Expect(QB_MARK_CONTENT, blobNr);
      if (used < 0 || used > content.Capacity())
        QBRaiseBLOBLinkError(fi, ref, "The lookup entry counts more bytes than its segment holds.");
      if (pos + w > content.Capacity()) {
        // The segment is too small for what goes into it: a larger copy
        // takes its place in the lookup entry and in the content chain.
        const int32_t need = std::min(d, std::max(used, pos + w));
        const TqbInt64 old = ref;
        TqbBLOBSegment bigger;
        ref = NewContent(fi, trans, blobNr, need + QB_SEG_Header, content.I64(QB_SEG_Next), bigger);
        std::memcpy(bigger.P + QB_SEG_Header, content.P + QB_SEG_Header, static_cast<size_t>(used));
        content.Close();
        if (!QBIsNoSegment(prev)) SetNextContent(fi, trans, blobNr, prev, ref);
        lookup.Set(ref, used);
        QBBLOBResourceMgrOf(fi).ReleaseSegment(fi, trans, old);
        content.Open(fi, trans, ref, true);
      }
      std::memcpy(content.P + QB_SEG_Header + pos, in + done, static_cast<size_t>(w));
      lookup.SetUsed(std::max(used, pos + w));
    } else {
      ref = NewContent(fi, trans, blobNr, w + QB_SEG_Header, QB_NO_SEGMENT, content);
      std::memcpy(content.P + QB_SEG_Header, in + done, static_cast<size_t>(w));
      if (!QBIsNoSegment(prev)) SetNextContent(fi, trans, blobNr, prev, ref);
      lookup.Set(ref, w);
      header.SetI32(QB_SEG_SegmentCount, k + 1);
    }
    prev = ref;
    done += w;
    pos = 0;
    ++k;
    lookup.Next();
  }
  header.SetI32(QB_SEG_BLOBLength, std::max<int32_t>(length, static_cast<int32_t>(end)));
}
