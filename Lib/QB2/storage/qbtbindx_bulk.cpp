/*
 * Entries given in order are gathered into one in-memory page per level, planned in advance by
 * Plan. Add feeds each entry to level 0 through Push; a page that reaches its planned count is
 * written out by ClosePage, becomes the next child of the open page above, and the entry that
 * arrived goes up as that page's separator. Finish writes the pages still open and stores the root
 * and key count in the index's slot. Abandon frees the pages written so far.
 */
#include "storage/qbtbindx_bulk.h"

#include <cstring>

#include "base/qbassert.h"
#include "base/qbllexcp.h"
#include "storage/qbtbindx_tree.h"

TqbIndexBulkLoader::TqbIndexBulkLoader(TqbIndexData& indexData, const TqbTransInfo* trans, int64_t count)
    : data_(indexData), count_(count) {
  // The key count is later added as an int32, so larger counts are refused.
  QBAssert(count >= 0 && count <= INT32_MAX, "qbtbindx", "Invalid entry count for a bulk build");
  {
    // The tree lives only in this block, so nothing is held once the constructor returns.
    TqbIndexTree tree(indexData, trans, false);
    QBAssert(tree.Root() == -1, "qbtbindx", "Bulk build into an index that holds entries");
    keyLength_ = tree.KeyLength();
    refsOnly_ = tree.RefsOnly();
    allowDups_ = tree.AllowDups();
  }
  blockSize_ = indexData.FileInfo->BlockSize;
  previous_.assign(static_cast<size_t>(keyLength_), 0);
  Plan(count);
}

// Leaves: the fewest that hold the entries, each full leaf being followed
// by one separator: ceil((N + 1) / (L + 1)); the n - 1 separators leave the
// leaves N - n + 1 entries. Each level above: the fewest pages whose
// children number the pages below, ceil(n / (I + 1)). Spread evenly, every
// page of a level with more than one page gets at least h entries (at
// least h + 1 children) because the count was the least possible.
void TqbIndexBulkLoader::Plan(int64_t count) {
  // With no entries there are no levels: Finish closes nothing and sets the root to -1, so the
  // index stays empty.
  if (count == 0) return;
  const int64_t leafMax = QBIndexMaxKeys(blockSize_, keyLength_, true, refsOnly_);
  const int64_t innerMax = QBIndexMaxKeys(blockSize_, keyLength_, false, refsOnly_);
  // Example: leafMax 4, 10 entries gives (10 + 1 + 4) / 5 = 3 leaves holding 8 entries, with 2
  // separators above them; with innerMax 4 the next level is (3 + 4) / 5 = 1 page holding 2
  // entries, which is the root.
  int64_t pages = count <= leafMax ? 1 : (count + 1 + leafMax) / (leafMax + 1);
  TLevel leaves;
  leaves.Pages = static_cast<int32_t>(pages);
  leaves.Entries = count - (pages - 1);
  levels_.push_back(std::move(leaves));
  while (pages > 1) {
    const int64_t above = (pages + innerMax) / (innerMax + 1);
    TLevel level;
    level.Pages = static_cast<int32_t>(above);
    level.Entries = pages - above;  // children less one per page
    levels_.push_back(std::move(level));
    pages = above;
  }
  // The depth check runs before any block buffer is allocated.
  if (levels_.size() > static_cast<size_t>(QB_MAX_KEY_PATH))
    throw EqbServerException(QBFormat("The index cannot grow deeper than %d levels [%s, index %d]",
                                      {QB_MAX_KEY_PATH, data_.FileInfo->Name, data_.IndexNo}),
                             184);
  for (TLevel& level : levels_) level.Block.assign(static_cast<size_t>(blockSize_), 0);
}

void TqbIndexBulkLoader::OpenPage(int32_t level) {
  TLevel& lv = levels_[static_cast<size_t>(level)];
  QBAssert(lv.Next < lv.Pages, "qbtbindx", "Bulk build beyond its planned pages");
  // The level's entries are spread over its pages, and the first ones take the remainder: 8
  // entries over 3 pages gives targets 3, 3 and 2.
  const int64_t base = lv.Entries / lv.Pages, extra = lv.Entries % lv.Pages;
  lv.Target = static_cast<int32_t>(base + (lv.Next < extra ? 1 : 0));
  ++lv.Next;
  std::memset(lv.Block.data(), 0, lv.Block.size());
  QBInitIndexPage(lv.Block.data(), blockSize_, data_.IndexNo, keyLength_, refsOnly_, level == 0, level + 1);
  lv.Page.Attach(lv.Block.data());
  lv.Open = true;
}

bool TqbIndexBulkLoader::Add(const TqbTransInfo* trans, const void* key, TqbInt64 ref) {
  QBAssert(added_ < count_, "qbtbindx", "Bulk build given more entries than planned");
  const void* entry = refsOnly_ ? static_cast<const void*>(&ref) : key;
  // Entries arrive in order, so a duplicate can only equal the previous one. The check against
  // added_ keeps the zeroed buffer from being compared before any entry has been added.
  if (!allowDups_ && added_ > 0 && data_.CompareRoutine(entry, previous_.data(), data_.CompareData) == 0)
    return false;
  Push(trans, 0, entry, ref);
  std::memcpy(previous_.data(), entry, static_cast<size_t>(keyLength_));
  ++added_;
  return true;
}

void TqbIndexBulkLoader::Push(const TqbTransInfo* trans, int32_t level, const void* key, TqbInt64 ref) {
  TLevel& lv = levels_[static_cast<size_t>(level)];
  if (!lv.Open) OpenPage(level);
  const int32_t n = lv.Page.KeyCount();
  if (n < lv.Target) {
    lv.Page.SetEntry(n, key, ref);
    lv.Page.SetKeyCount(n + 1);
    return;
  }
  // A full page passes the entry up, so there must be a level above it.
  QBAssert(static_cast<size_t>(level) + 1 < levels_.size(), "qbtbindx", "Bulk build beyond its planned root");
  ClosePage(trans, level);
  Push(trans, level + 1, key, ref);
}

void TqbIndexBulkLoader::ClosePage(const TqbTransInfo* trans, int32_t level) {
  TLevel& lv = levels_[static_cast<size_t>(level)];
  QBAssert(lv.Open && lv.Page.KeyCount() == lv.Target, "qbtbindx", "Bulk build page left short");
  int32_t number;
  {
    TqbIndexTree tree(data_, trans, true);
    TqbIndexPageHold page = QBTblAddIndexPage(tree, level == 0, level + 1);
    // The block header (number, chain, LSN) is the new block's own.
    std::memcpy(page.P.B + QB_IP_PageType, lv.Block.data() + QB_IP_PageType,
                static_cast<size_t>(blockSize_ - QB_IP_PageType));
    number = page.Number();
  }
  pages_.push_back(number);
  lv.Open = false;
  // The last level's single page is the root, and it has no parent to register with.
  if (static_cast<size_t>(level) + 1 == levels_.size()) {
    root_ = number;
    return;
  }
  // The page is the newest child of the open page above, to the right of
  // its last separator.
  TLevel& parent = levels_[static_cast<size_t>(level) + 1];
  if (!parent.Open) OpenPage(level + 1);
  parent.Page.SetChild(parent.Page.KeyCount(), number);
}

void TqbIndexBulkLoader::Finish(const TqbTransInfo* trans) {
  QBAssert(added_ == count_, "qbtbindx", "Bulk build given fewer entries than planned");
  // Levels close from the bottom up, so each page is set as the child after its parent's last
  // separator before that parent is itself closed.
  for (size_t level = 0; level < levels_.size(); ++level) {
    QBAssert(levels_[level].Next == levels_[level].Pages, "qbtbindx", "Bulk build ended before its plan");
    ClosePage(trans, static_cast<int32_t>(level));
  }
  TqbIndexTree tree(data_, trans, true);
  tree.SetRoot(root_);
  tree.AddKeyCount(static_cast<int32_t>(count_));
}

void TqbIndexBulkLoader::Abandon(const TqbTransInfo* trans, bool afterRollback) {
  // pages_ is kept in write order, so the committed pages are its first committedPages_ entries;
  // pages written after the commit are gone once the rollback has run.
  const size_t written = afterRollback ? committedPages_ : pages_.size();
  if (written > 0) {
    TqbIndexTree tree(data_, trans, true);
    for (size_t k = 0; k < written; ++k) {
      TqbIndexPageHold page = tree.Read(pages_[k], 0);
      tree.FreePage(page);
    }
  }
  pages_.clear();
  committedPages_ = 0;
  for (TLevel& level : levels_) {
    level.Open = false;
    level.Next = 0;
  }
  added_ = 0;
  root_ = -1;
}
