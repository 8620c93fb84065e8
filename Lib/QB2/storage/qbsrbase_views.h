#pragma once
// Versions of what transactions see of a file's index trees, kept in memory
// beside the file's descriptor. A key path or a cursor's snapshot of an
// index slot records the version it was made under; when the version has
// moved, the tree may have changed under it (in the path's own transaction,
// in a commit of another one, or by a rollback), and it is made again.
//
// The LSN stamped in blocks cannot serve: it does not move while one
// transaction changes a tree, and it falls back after a rollback or an LSN
// reset.
//
// Versions are atomic counters: readers take them without a lock. A commit
// or rollback moves them after its pages have changed, so a reader that
// sees the new version also sees the new pages.
#include <cstdint>
#include <vector>

#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"

// The version of index slot `indexNo` of the file: never 0, so that a path
// that was never stamped is always out of date.
uint64_t QBIndexVersion(const TbtdFileInfo* fileInfo, int32_t indexNo);
// The tree of the slot changed (in any transaction's view).
void QBIndexChanged(TbtdFileInfo* fileInfo, int32_t indexNo);
// Every view of every file may have changed (the LSN counter wrapped).
void QBAllViewsChanged();

// Taken by the buffer manager at the start of a commit or rollback (under
// its lock): notes the files the transaction changed and moves their view
// versions when it goes out of scope, after the pages have changed (also
// when the commit fails: the caller then rolls back).
class TqbViewChange {
 public:
  explicit TqbViewChange(const TqbSrTransaction* trans);
  explicit TqbViewChange(TbtdFileInfo* fileInfo) : Files_{fileInfo} {}
  ~TqbViewChange();
  TqbViewChange(const TqbViewChange&) = delete;
  TqbViewChange& operator=(const TqbViewChange&) = delete;

 private:
  std::vector<TbtdFileInfo*> Files_;
};
