#pragma once
// The lookup chain of a BLOB: lookup segments whose 12-byte entries name the
// content segments in order. Walks check every segment's mark and owner and
// refuse a chain that returns to a segment it has passed (51), so damage
// never makes them loop or leave a block.
#include <cstdint>
#include <unordered_set>

#include "storage/qbtbblob_layout.h"

class TqbBLOBLookupCursor {
 public:
  TqbBLOBLookupCursor(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr, bool forUpdate)
      : Fi_(fi), Trans_(trans), BLOBNr_(blobNr), ForUpdate_(forUpdate) {}

  // Positions at entry k (0-based) of the chain that starts at `first`.
  // The segments before it are read and let go at once.
  void Seek(TqbInt64 first, int32_t k);
  // The same from lookup segment `segment`, which holds entries `start` ..
  // of the chain (start <= k).
  void SeekFrom(TqbInt64 segment, int32_t start, int32_t k);
  // The lookup segment of the position and the chain's entry index of its
  // first entry.
  TqbInt64 SegmentRef() const { return Seg_.Ref; }
  int32_t SegmentStart() const { return Start_; }
  // The entry at the position; past the last entry of a segment the chain
  // is followed (51 when it ends).
  TqbInt64 Ref();
  int32_t Used();
  void Set(TqbInt64 ref, int32_t used);
  void SetUsed(int32_t used);
  void Next() { ++Pos_; }
  // The lookup segment of the current entry.
  TqbBLOBSegment& Segment() { Ensure(); return Seg_; }
  int32_t Position() { Ensure(); return Pos_; }
  void Close() { Seg_.Close(); }

 private:
  void Ensure();
  void Enter(TqbInt64 ref);
  uint8_t* EntryPtr() { Ensure(); return Seg_.P + QB_SEG_Header + Pos_ * QB_LOOKUP_ENTRY; }

  TbtdFileInfo* Fi_;
  const TqbTransInfo* Trans_;
  TqbInt64 BLOBNr_;
  bool ForUpdate_;
  TqbBLOBSegment Seg_;
  int32_t Pos_ = 0;
  int32_t Cap_ = 0;
  int32_t Start_ = 0;  // chain index of the current segment's first entry
  std::unordered_set<uint64_t> Seen_;
};

// Entries a lookup segment of `length` bytes holds.
inline int32_t QBLookupCapacity(int32_t length) { return (length - QB_SEG_Header) / QB_LOOKUP_ENTRY; }

// Where the entries of a chain end: the lookup segment that holds entry
// count - 1, the one before it (none for the first) and the entries in the
// segments before it.
struct TqbLookupTail {
  TqbInt64 Prev = QB_NO_SEGMENT;
  TqbInt64 Last = QB_NO_SEGMENT;
  int32_t Before = 0;
};
TqbLookupTail QBBLOBLookupTail(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 blobNr,
                               TqbInt64 first, int32_t count);

// Makes room in the chain for `newCount` entries (newCount > oldCount).
// Full lookup segments stay where they are; the last one is replaced by a
// larger one when it is too small, and new segments are added after it,
// each holding as many entries as fit, the last the rest. New entries read
// as '0' until they are set. The header's FirstLookupSegment follows.
void QBBLOBGrowLookup(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbBLOBSegment& header,
                      int32_t oldCount, int32_t newCount);
