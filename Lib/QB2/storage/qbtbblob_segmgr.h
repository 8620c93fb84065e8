#pragma once
// Free BLOB segments: the chain in the file and its best-fit list in memory.
//
// On disk the free segments form a doubly linked chain from the header's
// FirstFreeBLOBSegment to LastFreeBLOBSegment; released segments join at
// the tail. Segments are never merged and BLOB blocks never freed.
//
// In memory TqbBLOBSegmentMgr lists every free segment by size. While a
// transaction runs, the segments it frees and the segments it takes wait in
// Pending: a freed one is not handed out again before the commit (a
// rollback would bring its old contents back), and a taken one returns to
// the list if the transaction is rolled back. Invariant outside a
// transaction: the list holds exactly the segments on the file's chain.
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
  bool TakeBestFit(int32_t size, TqbBLOBSegListItem& item);
  int32_t Largest() const;
  // A segment that has just become free.
  void AddFreed(const TqbBLOBSegListItem& item);

  void Commit();
  void Rollback();

  // For tests and the checker.
  std::vector<TqbBLOBSegListItem> FreeSegments() const;
  size_t PendingCount() const { return Pending_.size(); }

 private:
  struct PendingItem {
    TqbBLOBSegListItem Item;
    uint8_t State;
  };
  void Insert(const TqbBLOBSegListItem& item);

  bool Transactional_;
  std::set<std::pair<int32_t, uint64_t>> FreeSegments_;  // (length, reference), smallest first
  std::vector<PendingItem> Pending_;
};

// One per open BLOB file, owned by its TbtdFileInfo and freed when the file
// is closed. Every operation runs under its lock.
class TqbBLOBResourceMgr {
 public:
  // A segment of `size` bytes rounded up to 64: best fit from the list, or
  // the start of a new BLOB block. Only its length is written; the caller
  // writes its mark and the rest. Block 0 is changed.
  void GetNewSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64& ref, int32_t size);
  // Marks the segment free and puts it at the tail of the file's chain.
  void ReleaseSegment(TbtdFileInfo* fi, const TqbTransInfo* trans, TqbInt64 ref);
  // After the outcome of the transaction that used this file.
  void Commit();
  void Rollback();

  // The segment manager, created from the file's chain on first use.
  TqbBLOBSegmentMgr& SegmentMgr(TbtdFileInfo* fi, const TqbTransInfo* trans);
  bool Created() const { return Created_; }

 private:
  std::mutex Lock_;
  std::unique_ptr<TqbBLOBSegmentMgr> SegmentMgr_;
  bool Created_ = false;
};

// The file's resource manager, made on first use.
TqbBLOBResourceMgr& QBBLOBResourceMgrOf(TbtdFileInfo* fi);
// Commit or Rollback on the file's manager, when it has one.
void QBTblCommitBLOBSegments(TbtdFileInfo* fi);
void QBTblRollbackBLOBSegments(TbtdFileInfo* fi);
