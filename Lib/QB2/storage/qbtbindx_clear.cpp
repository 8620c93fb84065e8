// Emptying a tree: every page is freed, children before their parent.
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_tree.h"

namespace {

// Levels fall by one at every step down, so a damaged tree with a cycle
// ends in code 80 instead of looping; a page reached twice is no longer an
// index page the second time and raises code 80 too.
void FreeSubtree(TqbIndexTree& tree, int32_t block, int32_t level) {
  TqbIndexPageHold page = tree.Read(block, level);
  if (!page.P.IsLeaf()) {
    const int32_t n = page.P.KeyCount();
    for (int32_t i = 0; i <= n; ++i) FreeSubtree(tree, page.P.Child(i), page.P.Level() - 1);
  }
  tree.FreePage(page);
}

}  // namespace

void QBTblDeleteAllKeys(const TqbTransInfo* trans, TqbIndexData& indexData) {
  TqbIndexTree tree(indexData, trans, true);
  const int32_t root = tree.Root();
  if (root != -1) FreeSubtree(tree, root, 0);
  tree.SetRoot(-1);
  tree.AddPageCount(-QBIxPageCount(indexData.IndexHeader, indexData.IndexNo));
  tree.AddKeyCount(-QBIxKeyCount(indexData.IndexHeader, indexData.IndexNo));
}
