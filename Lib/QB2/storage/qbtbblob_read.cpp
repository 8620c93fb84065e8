// Reading BLOBs: the checked header, length, file BLOB names and bytes.
#include <algorithm>
#include <cstring>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbblob_file.h"
#include "storage/qbtbblob_lookup.h"
#include "storage/qbtbblob_segmgr.h"

// Checks, in this order: the block and segment length on Open, that the number is a real segment
// start, the 'H' mark, then for an ordinary BLOB that the count fits the length. Example with D
// 1004: length 2500 needs count 3, and length 0 needs count 0.
void QBBLOBOpenHeader(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, bool forUpdate,
                      TqbBLOBSegment& header) {
  header.Open(fi, trans, blobNr, forUpdate);
  // A number comes from a record, which may be damaged: it must name the
  // start of a segment, not bytes inside one.
  header.ExpectSegmentStart();
  header.Expect(QB_MARK_HEADER);
  const int32_t count = header.I32(QB_SEG_SegmentCount);
  const int32_t length = header.I32(QB_SEG_BLOBLength);
  // For file and link headers the count is a tag, so length and count are not compared.
  if (count == QB_SEGCOUNT_FILE || count == QB_SEGCOUNT_LINK) return;
  if (count < 0 || length < 0 || count != QBBLOBSegmentsFor(fi, length))
    QBRaiseBLOBLinkError(fi, blobNr,
                         QBFormat("The header's length %d and segment count %d disagree.",
                                  {length, count}));
}

std::string QBBLOBShortString(const TbtdFileInfo* fi, const TqbBLOBSegment& seg, int offset) {
  // One length byte, 0 to 255, comes before the text; it and the text must lie inside the segment.
  const int32_t length = seg.P[offset];
  if (offset + 1 + length > seg.Length())
    QBRaiseBLOBLinkError(fi, seg.Ref, "The name does not fit its header segment.");
  return std::string(reinterpret_cast<const char*>(seg.P + offset + 1), static_cast<size_t>(length));
}

namespace {

struct LinkTarget {
  std::string TableName;
  TqbInt64 BLOBNr;
};

// The BLOB number follows the name directly. Example: the name "T1" puts it at 20 + 1 + 2 = 23, so
// the segment needs at least 31 bytes.
LinkTarget LinkOf(const TbtdFileInfo* fi, const TqbBLOBSegment& header) {
  LinkTarget t;
  t.TableName = QBBLOBShortString(fi, header, QB_SEG_Header);
  const int at = QB_SEG_Header + 1 + static_cast<int>(t.TableName.size());
  if (at + 8 > header.Length()) QBRaiseBLOBLinkError(fi, header.Ref, "The link does not fit its header segment.");
  t.BLOBNr = header.I64(at);
  return t;
}

TqbResultCode AskLink(const TbtdFileInfo* fi, TqbBLOBLinkRoutine linkRoutine, void* cursor, const TqbBLOBSegment& header,
                      TqbBLOBLinkRequest& request) {
  // A reader that cannot follow links (a tool, a copy) may still meet one
  // in a stored file: the BLOB then reads as an error, not a failed check.
  const LinkTarget target = LinkOf(fi, header);
  if (linkRoutine == nullptr) return qbrcBlobError;
  return linkRoutine(cursor, target.TableName, target.BLOBNr, request);
}

}  // namespace

int32_t QBTblGetBLOBLength(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                           TqbResultCode& errorCode, TqbBLOBLinkRoutine linkRoutine, void* cursor) {
  errorCode = qbrcSuccess;
  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, false, header);
  const int32_t count = header.I32(QB_SEG_SegmentCount);
  if (count == QB_SEGCOUNT_LINK) {
    TqbBLOBLinkRequest request;
    errorCode = AskLink(fi, linkRoutine, cursor, header, request);
    // On success the routine's Result is the length; on failure the length reads as 0.
    return errorCode == qbrcSuccess ? request.Result : 0;
  }
  if (count == QB_SEGCOUNT_FILE) {
    const std::string name = QBBLOBShortString(fi, header, QB_SEG_Header);
    // The header block is let go before the file is opened, so the block is not held during file
    // I/O.
    header.Close();
    int32_t length = 0;
    errorCode = QBBLOBFileLength(name, length);
    return length;
  }
  return header.I32(QB_SEG_BLOBLength);
}

bool QBTblIsFileBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                     std::string& fileName) {
  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, false, header);
  // fileName is left unchanged unless the BLOB is a file BLOB.
  if (header.I32(QB_SEG_SegmentCount) != QB_SEGCOUNT_FILE) return false;
  fileName = QBBLOBShortString(fi, header, QB_SEG_Header);
  return true;
}

void QBTblReadBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, int32_t offset,
                   int32_t len, TqbBLOBLinkRoutine linkRoutine, void* cursor, int32_t& bytesRead,
                   void* buffer, TqbResultCode& errorCode) {
  bytesRead = 0;
  errorCode = qbrcSuccess;
  // A zero length returns before the parameter checks, so even a negative offset is accepted then.
  if (len == 0) return;
  if (offset < 0) QBRaiseBLOBParameter("QBTblReadBLOB", 3);
  if (len < 0) QBRaiseBLOBParameter("QBTblReadBLOB", 4);
  TqbBLOBSegment header;
  QBBLOBOpenHeader(fi, trans, blobNr, false, header);
  const int32_t count = header.I32(QB_SEG_SegmentCount);
  if (count == QB_SEGCOUNT_LINK) {
    TqbBLOBLinkRequest request;
    request.Offset = offset;
    request.Len = len;
    request.Buffer = buffer;
    errorCode = AskLink(fi, linkRoutine, cursor, header, request);
    // The routine's Result is clamped to 0 .. len, so bytesRead never claims more than was asked
    // for.
    bytesRead = errorCode == qbrcSuccess ? std::clamp(request.Result, 0, len) : 0;
    return;
  }
  if (count == QB_SEGCOUNT_FILE) {
    const std::string name = QBBLOBShortString(fi, header, QB_SEG_Header);
    header.Close();
    errorCode = QBBLOBFileRead(name, offset, len, buffer, bytesRead);
    return;
  }
  const int32_t length = header.I32(QB_SEG_BLOBLength);
  // Reading at or past the end gives zero bytes and success.
  if (offset >= length) return;
  const int32_t total = std::min(len, length - offset);
  const int32_t d = QBBLOBDataPerSegment(fi);
  // Example with D 1004 and offset 2100: reading starts in content segment 2 at byte 92.
  int32_t k = offset / d;
  int32_t pos = offset % d;
  TqbBLOBLookupCursor lookup(fi, trans, blobNr, false);
  // Reads in a row go on from where the last one found its lookup segment.
  TqbBLOBResourceMgr& resources = QBBLOBResourceMgrOf(fi);
  TqbBLOBLookupMark mark;
  // A mark is used only when it starts at or before k, because SeekFrom walks forward only.
  if (resources.FindLookupMark(blobNr, trans->Transaction, mark) && mark.Start <= k)
    lookup.SeekFrom(mark.Segment, mark.Start, k);
  else
    lookup.Seek(header.I64(QB_SEG_FirstLookup), k);
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < total) {
    // Every segment but the last holds D bytes. Example with length 2500 and D 1004: segment 2
    // holds 2500 - 2008 = 492.
    const int32_t expected = k < count - 1 ? d : length - k * d;
    const TqbInt64 ref = lookup.Ref();
    if (lookup.Used() != expected)
      QBRaiseBLOBLinkError(fi, ref, QBFormat("The lookup entry counts %d bytes where the length gives %d.",
                                             {lookup.Used(), expected}));
    TqbBLOBSegment content(fi, trans, ref, false);
    content.Expect(QB_MARK_CONTENT, blobNr);
    if (content.Capacity() < expected)
      QBRaiseBLOBLinkError(fi, ref, "The content segment is smaller than its bytes.");
    // Only the first segment starts at pos; pos is reset below, so later segments are read from
    // their first byte.
    const int32_t n = std::min(total - done, expected - pos);
    std::memcpy(out + done, content.P + QB_SEG_Header + pos, static_cast<size_t>(n));
    done += n;
    pos = 0;
    ++k;
    lookup.Next();
  }
  // Next does not move to the following segment by itself, so this records the segment that held
  // the last entry read.
  resources.SetLookupMark(blobNr, trans->Transaction, lookup.SegmentRef(), lookup.SegmentStart());
  bytesRead = total;
}
