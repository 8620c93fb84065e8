#pragma once
// Free BLOB segments: the chain in the file and its best-fit list in memory.
//
// On disk the free segments form a doubly linked chain from the header's
// FirstFreeBLOBSegment to LastFreeBLOBSegment; released segments join at
// the tail. Segments are never merged and BLOB blocks never freed.
//
// In memory TqbBLOBSegmentMgr lists every free segment by size: exactly
// the segments on the file's chain as the running transaction sees it. A
// segment the transaction frees is listed at once and may serve it again
// (its blocks are the transaction's own copies until the commit). Pending
// records each change with the nesting level that made it, oldest first,
// so its levels never decrease: rolling back level L undoes the changes of
// level L and above, newest first, which restores the list that level
// started from; committing level L > 0 hands its changes to level L - 1;
// the outermost commit keeps the list and forgets the changes.
//
// Invariant kept in every BLOB block: UsedSegments = the segments of the
// block not marked "D".
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

struct TqbBLOBSegListItem {
  TqbInt64 Ref;
  int32_t SegmentLength = 0;
};

class TqbBLOBSegmentMgr {
 public:
  // Lists every segment of the file's free chain; a chain that is not
  // marked free, does not link back or returns to itself raises 51.
  TqbBLOBSegmentMgr(TbtdFileInfo* fi, const TqbTransInfo* trans);

  static constexpr uint8_t PendingFreed = 1;
  static constexpr uint8_t PendingTaken = 2;

  bool Transactional() const { return Transactional_; }
  // The smallest listed segment of at least `size` bytes (the one with the
  // lowest reference among equals), removed from the list; false when none.
  // `level` is the nesting level of the transaction that takes it.
  bool TakeBestFit(int32_t size, int32_t level, TqbBLOBSegListItem& item);
  int32_t Largest() const;
  // A segment that has just become free at nesting level `level`.
  void AddFreed(const TqbBLOBSegListItem& item, int32_t level);

  // The outcome of nesting level `level` of the transaction.
  void Commit(int32_t level);
  void Rollback(int32_t level);

  // For tests and the checker.
  std::vector<TqbBLOBSegListItem> FreeSegments() const;
  size_t PendingCount() const { return Pending_.size(); }

 private:
  struct PendingItem {
    TqbBLOBSegListItem Item;
    uint8_t State;
    int32_t Level;
  };
  void Insert(const TqbBLOBSegListItem& item);

  bool Transactional_;
  std::set<std::pair<int32_t, uint64_t>> FreeSegments_;  // (length, reference), smallest first
  std::vector<PendingItem> Pending_;
};

// Where a read last found its place in a BLOB's lookup chain: the lookup
// segment that holds entries Start .. of the chain, as transaction Trans
// saw the file while Generation was current.
struct TqbBLOBLookupMark {
  uint64_t BLOBNr = 0;
  const void* Trans = nullptr;
  uint64_t Generation = 0;
  TqbInt64 Segment;
  int32_t Start = 0;
};

// One per open BLOB file, owned by its TbtdFileInfo and freed when the file
// is closed. Every operation runs under its lock.
class TqbBLOBResourceMgr {
 public:
  // The last lookup position, so that reads in a row do not walk the lookup
  // chain from its start each time. Every segment taken or released and
  // every commit or rollback starts a new generation, which forgets it: a
  // chain only changes through segments, and only inside a transaction.
  bool FindLookupMark(TqbInt64 blobNr, const void* trans, TqbBLOBLookupMark& mark);
  void SetLookupMark(TqbInt64 blobNr, const void* trans, TqbInt64 segment, int32_t start);

  // A segment of `size` bytes rounded up to 64: best fit from the list, or
  // the start of a new BLOB block. Only its length is written; the caller
  // writes its mark and the rest. Block 0 is changed.
  void GetNewSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64& ref, int32_t size);
  // Marks the segment free and puts it at the tail of the file's chain.
  void ReleaseSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 ref);
  // After the outcome of nesting level `level` of the transaction that
  // used this file (0 = the outermost).
  void Commit(int32_t level);
  void Rollback(int32_t level);

  // The segment manager, created from the file's chain on first use.
  TqbBLOBSegmentMgr& SegmentMgr(TbtdFileInfo* fi, const TqbTransInfo* trans);
  bool Created() const { return Created_; }

 private:
  std::mutex Lock_;
  std::unique_ptr<TqbBLOBSegmentMgr> SegmentMgr_;
  bool Created_ = false;
  uint64_t Generation_ = 1;  // guarded by Lock_, as is LookupMark_
  TqbBLOBLookupMark LookupMark_;
};

// The file's resource manager, made on first use.
TqbBLOBResourceMgr& QBBLOBResourceMgrOf(TbtdFileInfo* fi);
// Commit or Rollback of nesting level `level` on the file's manager, when it
// has one; called after the buffer manager has settled that level.
void QBTblCommitBLOBSegments(TbtdFileInfo* fi, int32_t level = 0);
void QBTblRollbackBLOBSegments(TbtdFileInfo* fi, int32_t level = 0);
