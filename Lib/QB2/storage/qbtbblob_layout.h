#pragma once
// BLOB blocks and segments.
//
// BLOB block ("QBBH") body after the common 16-byte header:
//   16  UsedSegments  segments of the block not marked "D"
//   20  (8 bytes not used)
//   28  segments, tiling exactly MaxBLOBSegSize bytes from here
// Every segment starts at 28 + 64k, is a multiple of 64 bytes long and
// begins with a 20-byte header:
//    0  Mark           'H' header, 'L' lookup, 'C' content, 'D' free
//    1  (not used)
//    2  SegmentLength  16-bit, bytes of the whole segment
//    4  'H': BLOBLength (32), SegmentCount (32; -1 file BLOB, -2 link),
//            FirstLookupSegment (64) at 12
//       'L', 'C': owner BLOB number (64), Next segment (64) at 12
//       'D': NextFreeSegment (64), PrevFreeSegment (64) at 12
//   20  'L': entries of 12 bytes (content reference, bytes used);
//       'C': data; 'D': filled with '0'; 'H': file or table name.
// A link of -1 has its low half -1 (the only half files are sure to carry);
// 0 is never a segment either, so both read as "none".
//
// A BLOB of length L >= 1 has ceil(L / D) content segments with
// D = MaxBLOBSegSize - 20; every one but the last holds exactly D bytes.
// Every lookup segment but the last has all its entries in use.
#include <cstdint>
#include <string>

#include "storage/qbsrbase_release.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

constexpr int QB_BB_UsedSegments = 16;
constexpr int QB_BB_Segments = 28;
constexpr int32_t QB_BLOB_SEG_UNIT = 64;

constexpr int QB_SEG_Mark = 0;
constexpr int QB_SEG_Length = 2;
constexpr int QB_SEG_Header = 20;  // bytes of every segment's header
// 'H'
constexpr int QB_SEG_BLOBLength = 4;
constexpr int QB_SEG_SegmentCount = 8;
constexpr int QB_SEG_FirstLookup = 12;
// 'L', 'C'
constexpr int QB_SEG_Owner = 4;
constexpr int QB_SEG_Next = 12;
// 'D'
constexpr int QB_SEG_NextFree = 4;
constexpr int QB_SEG_PrevFree = 12;

constexpr int QB_LOOKUP_ENTRY = 12;   // reference (8) and bytes used (4)
constexpr int QB_LOOKUP_Used = 8;

constexpr uint8_t QB_MARK_HEADER = 'H';
constexpr uint8_t QB_MARK_LOOKUP = 'L';
constexpr uint8_t QB_MARK_CONTENT = 'C';
constexpr uint8_t QB_MARK_FREE = 'D';
constexpr uint8_t QB_FREE_FILL = '0';

constexpr int32_t QB_SEGCOUNT_FILE = -1;
constexpr int32_t QB_SEGCOUNT_LINK = -2;

// Flags of a file whose BLOB segment changes bypass transactions.
constexpr uint8_t QB_FILE_BLOB_NOT_TRANSACTIONAL = 4;

constexpr TqbInt64 QB_NO_SEGMENT{0xFFFFFFFFu, 0xFFFFFFFFu};

inline bool QBIsNoSegment(TqbInt64 ref) { return ref.Lo == 0xFFFFFFFFu || ref.AsU64() == 0; }
inline int32_t QBRoundSegmentSize(int64_t bytes) {
  return static_cast<int32_t>((bytes + QB_BLOB_SEG_UNIT - 1) / QB_BLOB_SEG_UNIT * QB_BLOB_SEG_UNIT);
}
// Data bytes of a full content segment.
inline int32_t QBBLOBDataPerSegment(const TbtdFileInfo* fi) { return fi->MaxBLOBSegSize - QB_SEG_Header; }
// Lookup entries of a full lookup segment.
inline int32_t QBBLOBEntriesPerSegment(const TbtdFileInfo* fi) {
  return (fi->MaxBLOBSegSize - QB_SEG_Header) / QB_LOOKUP_ENTRY;
}
inline int32_t QBBLOBSegmentsFor(const TbtdFileInfo* fi, int64_t length) {
  const int64_t d = QBBLOBDataPerSegment(fi);
  return static_cast<int32_t>((length + d - 1) / d);
}

// Where a segment reference points, once checked.
struct TqbSegmentPlace {
  int32_t Block = 0;
  int32_t Offset = 0;  // within the block
};

// Checks a reference without reading: 49 for 0 or an offset that is not a
// segment start, 33 for a block outside the file.
TqbSegmentPlace QBBLOBPlaceOf(const TbtdFileInfo* fi, TqbInt64 ref);

// Raise the BLOB codes with the halves in the order each message shows.
[[noreturn]] void QBRaiseBLOBError(const TbtdFileInfo* fi, int32_t code, TqbInt64 ref);
[[noreturn]] void QBRaiseBLOBOffsetError(const TbtdFileInfo* fi, int32_t code, TqbInt64 ref,
                                         int64_t offset, int64_t length);
// 51 with " Expected <expected> segment but segment marked with '<mark>'."
[[noreturn]] void QBRaiseBLOBMarkError(const TbtdFileInfo* fi, TqbInt64 ref, const char* expected,
                                       uint8_t mark);
// 51 with a detail of its own.
[[noreturn]] void QBRaiseBLOBLinkError(const TbtdFileInfo* fi, TqbInt64 ref, const std::string& detail);
// 338 of the general table.
[[noreturn]] void QBRaiseBLOBParameter(const char* routine, int32_t parameter);

// One segment held through the buffer manager for as long as the object
// lives. The block is checked (33/49/50) and so is the segment's length
// (51), so that P[0 .. Length) always lies inside the block.
class TqbBLOBSegment {
 public:
  TqbBLOBSegment() = default;
  TqbBLOBSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 ref, bool forUpdate) {
    Open(fi, trans, ref, forUpdate);
  }
  ~TqbBLOBSegment() { Close(); }
  TqbBLOBSegment(const TqbBLOBSegment&) = delete;
  TqbBLOBSegment& operator=(const TqbBLOBSegment&) = delete;

  void Open(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 ref, bool forUpdate);
  void Close();
  bool IsOpen() const { return Block_ != nullptr; }

  // 49 unless the segments of the block, followed by their lengths from the
  // first, reach this one: bytes inside another segment may look like a
  // segment header. 51 when a length on the way is impossible.
  void ExpectSegmentStart() const;
  // 48 for a free segment where a BLOB header is expected, 51 for any other
  // mark than `mark`; for 'L' and 'C' the owner must be `owner` (51).
  void Expect(uint8_t mark, TqbInt64 owner = {}) const;

  uint8_t Mark() const { return P[QB_SEG_Mark]; }
  int32_t Length() const { return static_cast<int32_t>(P[QB_SEG_Length]) | (P[QB_SEG_Length + 1] << 8); }
  int32_t Capacity() const { return Length() - QB_SEG_Header; }  // bytes after the header
  int32_t I32(int offset) const { return QBGetInt32(P, offset); }
  TqbInt64 I64(int offset) const { return QBGetInt64(P, offset); }
  void SetI32(int offset, int32_t v) { QBSetInt32(P, offset, v); }
  void SetI64(int offset, TqbInt64 v) { QBSetInt64(P, offset, v); }
  void SetHeader(uint8_t mark, int32_t length);
  // The block's UsedSegments.
  int32_t UsedSegments() const { return QBGetInt32(Block_, QB_BB_UsedSegments); }
  void SetUsedSegments(int32_t n) { QBSetInt32(Block_, QB_BB_UsedSegments, n); }

  TqbInt64 Ref;
  TqbSegmentPlace Place;
  uint8_t* P = nullptr;  // the segment's first byte

 private:
  TbtdFileInfo* Fi_ = nullptr;
  uint8_t* Block_ = nullptr;
  TqbReleaseMethod Release_;
};
