/*
 * Raises the BLOB errors with their message arguments, turns a BLOB reference (a file offset) into
 * a block number and in-block offset, and opens segments at that place. TqbBLOBSegment::Open
 * checks the reference with QBBLOBPlaceOf, fetches the block checked as a BLOB block, and checks
 * the segment's stored length against the segment area before any field is used. On failure it
 * releases the hold before raising. Once a segment is open, callers run ExpectSegmentStart and
 * Expect to confirm that it starts on a segment boundary and carries the mark and owner they
 * expect.
 */
#include "storage/qbtbblob_layout.h"

#include <cstring>

#include "base/qbconst.h"
#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"

namespace {

// The unsigned halves are widened to int64_t for the message argument lists.
int64_t Lo(TqbInt64 ref) { return ref.Lo; }
int64_t Hi(TqbInt64 ref) { return ref.Hi; }

}  // namespace

void QBRaiseBLOBError(const TbtdFileInfo* fi, int32_t code, TqbInt64 ref) {
  // A deleted BLOB's text shows the high half first, every other text the low half.
  if (code == qbeBlobDeleted) RaiseEngineError(QBServerStrings(), code, {fi->Name, Hi(ref), Lo(ref)});
  RaiseEngineError(QBServerStrings(), code, {fi->Name, Lo(ref), Hi(ref)});
}

void QBRaiseBLOBOffsetError(const TbtdFileInfo* fi, int32_t code, TqbInt64 ref, int64_t offset,
                            int64_t length) {
  RaiseEngineError(QBServerStrings(), code, {fi->Name, Lo(ref), Hi(ref), offset, length});
}

void QBRaiseBLOBMarkError(const TbtdFileInfo* fi, TqbInt64 ref, const char* expected, uint8_t mark) {
  const std::string detail = QBFormat(" Expected %s segment but segment marked with '%s'.",
                                      {expected, static_cast<char>(mark)});
  RaiseEngineError(QBServerStrings(), qbeBlobLinkCorrupt, {fi->Name, Lo(ref), Hi(ref), detail});
}

void QBRaiseBLOBLinkError(const TbtdFileInfo* fi, TqbInt64 ref, const std::string& detail) {
  RaiseEngineError(QBServerStrings(), qbeBlobLinkCorrupt, {fi->Name, Lo(ref), Hi(ref), " " + detail});
}

void QBRaiseBLOBParameter(const char* routine, int32_t parameter) {
  RaiseEngineError(QBGeneralStrings(), qbgBadParameter, {routine, parameter});
}

// Block 0 is the file header, so block 0 and blocks at or past UsedBlocks are refused. With
// 4096-byte blocks (Log2 12), offset 8256 gives block 2 and inBlock 64. It is accepted only when
// 64 - QB_BB_Segments is a non-negative multiple of QB_BLOB_SEG_UNIT and one whole unit fits
// within MaxBLOBSegSize.
TqbSegmentPlace QBBLOBPlaceOf(const TbtdFileInfo* fi, TqbInt64 ref) {
  QBAssert(fi->MaxBLOBSegSize > 0 && fi->Log2BlockSize > 0, "qbtbblob", "File is not registered");
  const uint64_t offset = ref.AsU64();
  if (offset == 0) QBRaiseBLOBError(fi, qbeBadBlobNumber, ref);
  const uint64_t block = offset >> fi->Log2BlockSize;
  if (block == 0 || block >= static_cast<uint64_t>(fi->UsedBlocks))
    RaiseEngineError(QBServerStrings(), qbeBadBlockNumber, {fi->Name, static_cast<int64_t>(block)});
  // The block size is a power of two, so masking with BlockSize - 1 gives the offset within the
  // block.
  const int32_t inBlock = static_cast<int32_t>(offset & (static_cast<uint64_t>(fi->BlockSize) - 1));
  const int32_t rel = inBlock - QB_BB_Segments;
  if (rel < 0 || rel % QB_BLOB_SEG_UNIT != 0 || rel + QB_BLOB_SEG_UNIT > fi->MaxBLOBSegSize)
    QBRaiseBLOBError(fi, qbeBadBlobNumber, ref);
  return TqbSegmentPlace{static_cast<int32_t>(block), inBlock};
}

void TqbBLOBSegment::Open(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 ref, bool forUpdate) {
  Close();
  Place = QBBLOBPlaceOf(fi, ref);
  Block_ = QBTblHlpGetBlockOfKind(fi, trans, Place.Block, forUpdate, QB_SIG_BLOB, qbeNotBlobBlock, Release_);
  Ref = ref;
  P = Block_ + Place.Offset;
  // The length is read from the block itself and checked before use, so a bad stored length cannot
  // carry later field access past the segment area.
  const int32_t length = Length();
  if (length < QB_BLOB_SEG_UNIT || length % QB_BLOB_SEG_UNIT != 0 ||
      Place.Offset - QB_BB_Segments + length > fi->MaxBLOBSegSize) {
    // Closing first keeps the block hold from outliving the raised error.
    Close();
    QBRaiseBLOBLinkError(fi, ref, QBFormat("Segment length %d does not fit its block.", {length}));
  }
  // Fi_ is set only once the segment is valid; the Expect checks use it in their messages.
  Fi_ = fi;
}

void TqbBLOBSegment::Close() {
  if (Block_ != nullptr) Release_.Release(Block_);
  Block_ = nullptr;
  P = nullptr;
}

// Walks the segments from the start of the area by their stored lengths; the reference is a real
// segment start only when the walk lands exactly on it. With U = QB_BLOB_SEG_UNIT and lengths 2U
// and 3U, segments start at 0 and 2U; a reference at 3U is overshot and raises bad BLOB number.
void TqbBLOBSegment::ExpectSegmentStart() const {
  int32_t off = QB_BB_Segments;
  while (off < Place.Offset) {
    const uint8_t* seg = Block_ + off;
    // The 16-bit little-endian length, in the byte order SetHeader writes it.
    const int32_t length = seg[QB_SEG_Length] | (seg[QB_SEG_Length + 1] << 8);
    // A length below one unit would keep the walk from advancing, so it is raised as corruption.
    if (length < QB_BLOB_SEG_UNIT || length % QB_BLOB_SEG_UNIT != 0)
      QBRaiseBLOBLinkError(Fi_, Ref, QBFormat("The segment at offset %d of its block has length %d.",
                                              {off, length}));
    off += length;
  }
  if (off != Place.Offset) QBRaiseBLOBError(Fi_, qbeBadBlobNumber, Ref);
}

// For a header, a free mark means the BLOB was deleted and is reported apart from other wrong
// marks. Lookup and content segments must also name owner as their BLOB; free segments have no
// owner check.
void TqbBLOBSegment::Expect(uint8_t mark, TqbInt64 owner) const {
  const uint8_t found = Mark();
  if (mark == QB_MARK_HEADER) {
    if (found == QB_MARK_FREE) QBRaiseBLOBError(Fi_, qbeBlobDeleted, Ref);
    if (found != QB_MARK_HEADER) QBRaiseBLOBMarkError(Fi_, Ref, "header", found);
    return;
  }
  if (found != mark)
    QBRaiseBLOBMarkError(Fi_, Ref,
                         mark == QB_MARK_LOOKUP ? "lookup" : mark == QB_MARK_CONTENT ? "content" : "free",
                         found);
  if ((mark == QB_MARK_LOOKUP || mark == QB_MARK_CONTENT) && !(I64(QB_SEG_Owner) == owner))
    QBRaiseBLOBLinkError(Fi_, Ref,
                         QBFormat("Segment belongs to BLOB (%d, %d), not to (%d, %d).",
                                  {I64(QB_SEG_Owner).Lo, I64(QB_SEG_Owner).Hi, owner.Lo, owner.Hi}));
}

// The mark byte is followed by a zero byte, then the length as two little-endian bytes; only its
// low 16 bits are kept.
void TqbBLOBSegment::SetHeader(uint8_t mark, int32_t length) {
  P[QB_SEG_Mark] = mark;
  P[QB_SEG_Mark + 1] = 0;
  P[QB_SEG_Length] = static_cast<uint8_t>(length & 0xFF);
  P[QB_SEG_Length + 1] = static_cast<uint8_t>((length >> 8) & 0xFF);
}
