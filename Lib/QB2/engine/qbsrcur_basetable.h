#pragma once
// TqbSrBaseTable: what a transaction needs of an open table. A commit takes
// the portal of every table it wrote (the tables where it holds an exclusive
// content lock) for writing, so that readers outside transactions never see
// half a commit; after the outcome the table settles its BLOB segments.
// Tables and their cursors build on this.
#include <cstdint>

#include "base/qbllbase_portal.h"

class TqbSrDatabase;

class TqbSrBaseTable {
 public:
  virtual ~TqbSrBaseTable() = default;
  TqbReadWritePortal& Portal() { return portal_; }
  // The BLOB segments freed at nesting level `level` (0: the outermost)
  // pass to the level around it; at level 0 they become free for good.
  virtual void CommitBLOBSegments(int32_t level) {}
  // The BLOB segment allocations and frees of the rolled-back level (and
  // of the levels inside it) are undone.
  virtual void RollbackBLOBSegments(int32_t level) {}
  // The commit of `committer` released the write portal: cursors of other
  // databases forget their key paths, which may point at changed pages.
  virtual void ClearForeignKeyPaths(const TqbSrDatabase* committer) {}

 private:
  TqbReadWritePortal portal_;
};
