// Adding BLOBs: empty BLOBs, file BLOBs and BLOB links.
#include <cstring>

#include "storage/qbtbbase.h"
#include "storage/qbtbblob.h"

namespace {

// The name's length goes in the single byte at QB_SEG_Header, so 255 is the most it can record.
constexpr size_t kMaxShortString = 255;

// Holds block 0 for update, adds delta to BLOBCount and releases the hold; a delta of -1 removes a
// BLOB from the count.
void AddToBLOBCount(TbtdFileInfo* fi, const TqbTransInfo* trans, int32_t delta) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fi, trans, 0, true, release);
  QBSetInt32(header, QB_FH_BLOBCount, QBGetInt32(header, QB_FH_BLOBCount) + delta);
  release.Release(header);
}

// A header segment of at least `size` bytes with the fields every header has.
TqbInt64 NewHeader(TbtdFileInfo* fi, const TqbTransInfo* trans, int32_t size, int32_t segmentCount,
                   TqbInt64 firstLookup, const std::string& name) {
  TqbInt64 ref;
  // The resource manager may grant more than size bytes, so the header below records seg.Length(),
  // not size.
  QBBLOBResourceMgrOf(fi).GetNewSegment(fi, trans, ref, size);
  TqbBLOBSegment seg(fi, trans, ref, true);
  seg.SetHeader(QB_MARK_HEADER, seg.Length());
  seg.SetI32(QB_SEG_BLOBLength, 0);
  seg.SetI32(QB_SEG_SegmentCount, segmentCount);
  seg.SetI64(QB_SEG_FirstLookup, firstLookup);
  // A negative segment count marks a file BLOB or a link. Its name is stored as a length byte
  // followed by the name's bytes, with no terminating NUL.
  if (segmentCount < 0) {
    seg.P[QB_SEG_Header] = static_cast<uint8_t>(name.size());
    std::memcpy(seg.P + QB_SEG_Header + 1, name.data(), name.size());
  }
  // Releases the segment's block before block 0 is taken for the count.
  seg.Close();
  AddToBLOBCount(fi, trans, 1);
  return ref;
}

}  // namespace

// The form of AddToBLOBCount the other BLOB units call.
void QBBLOBAddToCount(TbtdFileInfo* fi, const TqbTransInfo* trans, int32_t delta) {
  AddToBLOBCount(fi, trans, delta);
}

void QBTblAddBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64& blobNr) {
  // Length, count and first lookup all 0: a BLOB never written.
  blobNr = NewHeader(fi, trans, QB_BLOB_SEG_UNIT, 0, TqbInt64{}, {});
}

void QBTblAddFileBLOB(TbtdFileInfo* fi, const TqbTransInfo* trans, const std::string& fileName,
                      TqbInt64& blobNr) {
  // Unlike a link's table name, a file name may not be empty.
  if (fileName.empty() || fileName.size() > kMaxShortString ||
      fileName.find('\0') != std::string::npos)
    QBRaiseBLOBParameter("QBTblAddFileBLOB", 2);
  // A fixed 21 bytes plus the name; a 10-byte name asks for 31 bytes.
  blobNr = NewHeader(fi, trans, static_cast<int32_t>(fileName.size()) + 21, QB_SEGCOUNT_FILE,
                     QB_NO_SEGMENT, fileName);
}

void QBTblAddBLOBLink(TbtdFileInfo* fi, const TqbTransInfo* trans, const std::string& tableName,
                      TqbInt64 linkedBLOBNr, TqbInt64& blobNr) {
  if (tableName.size() > kMaxShortString) QBRaiseBLOBParameter("QBTblAddBLOBLink", 2);
  // Eight bytes more than a file BLOB (29 against 21) hold the linked BLOB number right after the
  // name.
  blobNr = NewHeader(fi, trans, static_cast<int32_t>(tableName.size()) + 29, QB_SEGCOUNT_LINK,
                     QB_NO_SEGMENT, tableName);
  // Reopens the new header for update, because NewHeader has already closed its own hold.
  TqbBLOBSegment seg(fi, trans, blobNr, true);
  seg.SetI64(QB_SEG_Header + 1 + static_cast<int>(tableName.size()), linkedBLOBNr);
}
