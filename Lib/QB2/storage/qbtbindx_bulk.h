#pragma once
// Building a whole B-tree bottom-up from entries that arrive in the index's
// order, instead of one top-down insert per entry.
//
// The entry count is known in advance, so the shape is planned first: the
// fewest leaves that hold the entries, the fewest interior pages above them,
// and at every level the entries (or children) spread evenly over the
// level's pages. Every page other than the root then holds between h and
// 2h + 1 entries, as an insert-built tree does, and leaves are as full as
// the layout lets them be. Entries stream through one page per level kept
// in memory; a page is allocated and written once, when it is complete, so
// pages go out in the order they are finished (leaves with the occasional
// interior page between them).
//
// Between two calls nothing is held, so the caller may commit its
// transaction's changes at any point (Committed() then notes which pages
// are durable). The index's slot gets its root and key count only in
// Finish: until then the index reads as empty.
//
// Not thread-safe: one caller builds one index at a time, under the
// table's exclusive content lock.
#include <cstdint>
#include <vector>

#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"

class TqbIndexBulkLoader {
 public:
  // indexData's index must be empty (an internal error otherwise); count is the exact
  // number of entries that Add will receive.
  TqbIndexBulkLoader(TqbIndexData& indexData, const TqbTransInfo* trans, int64_t count);
  TqbIndexBulkLoader(const TqbIndexBulkLoader&) = delete;
  TqbIndexBulkLoader& operator=(const TqbIndexBulkLoader&) = delete;

  // The next entry, in the index's order (key, then reference where
  // duplicates are allowed). False, with nothing changed, when the index
  // allows no duplicates and the key equals the previous one. key holds
  // KeyLength bytes and is ignored by the sequential index.
  bool Add(const TqbTransInfo* trans, const void* key, TqbInt64 ref);
  // After the last entry: writes the pages still open and makes the tree
  // the index's.
  void Finish(const TqbTransInfo* trans);
  // The caller committed: every page written so far survives a rollback.
  void Committed() { committedPages_ = pages_.size(); }
  // Frees the pages written for the unfinished tree (never call it after
  // Finish) and leaves the index empty. After a rollback to the last commit only the committed pages
  // still exist: pass afterRollback.
  void Abandon(const TqbTransInfo* trans, bool afterRollback);

  int64_t Added() const { return added_; }
  int32_t Levels() const { return static_cast<int32_t>(levels_.size()); }
  // Pages a commit would leave behind should the build stop now.
  bool HasCommittedPages() const { return committedPages_ > 0; }

 private:
  struct TLevel {
    int32_t Pages = 0;       // pages of the level in the plan
    int64_t Entries = 0;     // entries of the level in the plan
    int32_t Next = 0;        // the next page of the level to open
    int32_t Target = 0;      // entries of the open page
    bool Open = false;
    std::vector<uint8_t> Block;  // the open page
    TqbIndexPage Page;
  };

  void Plan(int64_t count);
  void OpenPage(int32_t level);
  // Places the entry in the level's open page, or, when that page has its
  // planned entries, closes it and sends the entry up as a separator.
  void Push(const TqbTransInfo* trans, int32_t level, const void* key, TqbInt64 ref);
  void ClosePage(const TqbTransInfo* trans, int32_t level);

  TqbIndexData& data_;
  int32_t blockSize_ = 0;
  int32_t keyLength_ = 0;  // 8 for the sequential index
  bool refsOnly_ = false;
  bool allowDups_ = false;
  int64_t count_ = 0;
  int64_t added_ = 0;
  std::vector<TLevel> levels_;  // [0] the leaves, the last one the root
  std::vector<uint8_t> previous_;  // the last key added, for the duplicate check
  std::vector<int32_t> pages_;     // every page written, in order
  size_t committedPages_ = 0;
  int32_t root_ = -1;
};
