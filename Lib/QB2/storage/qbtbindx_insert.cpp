// Insertion, top-down: the descent never enters a full page. A full child is
// first relieved by rotating entries into a sibling with room, else split;
// a full root grows the tree by one level.
#include <algorithm>
#include <string>

#include "base/qbllexcp.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_moves.h"
#include "storage/qbtbindx_tree.h"

namespace {

// Whether the entry is already in the subtree below `block` (read only).
bool SubtreeHolds(TqbIndexTree& tree, int32_t block, int32_t level, const void* key,
                  TqbInt64 ref) {
  while (true) {
    TqbIndexPageHold page = tree.Read(block, level);
    const TqbPageSearch s = tree.Search(page.P, key, ref);
    if (s.Found) return true;
    if (page.P.IsLeaf()) return false;
    block = page.P.Child(s.Pos);
    --level;
  }
}

// Relieves the full child c of parent: rotation into a sibling that has room
// for more than one entry, else a split.
void MakeRoom(TqbIndexTree& tree, TqbIndexPageHold& parent, int32_t c, TqbIndexPageHold& child) {
  TqbIndexPage& p = parent.P;
  const int32_t level = child.P.Level();
  const int32_t maxKeys = child.P.MaxKeys();
  parent.MakeDirty();
  child.MakeDirty();
  if (c < p.KeyCount()) {
    TqbIndexPageHold right = tree.Read(p.Child(c + 1), level);
    if (right.P.KeyCount() < maxKeys - 1) {
      right.MakeDirty();
      const int32_t d = std::max(1, (child.P.KeyCount() - right.P.KeyCount()) / 2);
      QBIxRotateRight(p, c, child.P, right.P, d);
      return;
    }
  }
  if (c >= 1) {
    TqbIndexPageHold left = tree.Read(p.Child(c - 1), level);
    if (left.P.KeyCount() < maxKeys - 1) {
      left.MakeDirty();
      const int32_t d = std::max(1, (child.P.KeyCount() - left.P.KeyCount()) / 2);
      QBIxRotateLeft(p, c - 1, left.P, child.P, d);
      return;
    }
  }
  QBIxSplitChild(tree, p, c, child.P);
}

[[noreturn]] void RaiseTooDeep(TqbIndexTree& tree) {
  throw EqbServerException(
      QBFormat("The index cannot grow deeper than %d levels [%s, index %d]",
               {QB_MAX_KEY_PATH, tree.FileInfo()->Name, tree.IndexNo()}),
      184);
}

}  // namespace

bool QBTblInsertKey(TqbIndexData& indexData, TqbInt64 refNr, const TqbTransInfo* trans,
                    const void* key) {
  TqbIndexTree tree(indexData, trans, true);
  key = tree.SearchKey(key, refNr);
  int32_t root = tree.Root();
  if (root == -1) {
    TqbIndexPageHold leaf = QBTblAddIndexPage(tree, true, 1);
    leaf.P.SetEntry(0, key, refNr);
    leaf.P.SetKeyCount(1);
    tree.SetRoot(leaf.Number());
    tree.AddKeyCount(1);
    return true;
  }
  // Restructuring happens only once the entry is known to be new, so that a
  // refused insert leaves the tree as it was.
  bool probed = false;
  TqbIndexPageHold page = tree.Read(root, 0);
  if (page.P.IsFull()) {
    if (page.P.Level() >= QB_MAX_KEY_PATH) RaiseTooDeep(tree);
    if (SubtreeHolds(tree, root, page.P.Level(), key, refNr)) return false;
    probed = true;
    TqbIndexPageHold top = QBTblAddIndexPage(tree, false, page.P.Level() + 1);
    top.P.SetChild(0, root);
    tree.SetRoot(top.Number());
    page.MakeDirty();
    QBIxSplitChild(tree, top.P, 0, page.P);
    page = std::move(top);
  }
  while (true) {
    const TqbPageSearch s = tree.Search(page.P, key, refNr);
    if (s.Found) return false;
    if (page.P.IsLeaf()) {
      page.MakeDirty();
      TqbIndexPage& p = page.P;
      p.CopyEntries(s.Pos + 1, p, s.Pos, p.KeyCount() - s.Pos);
      p.SetEntry(s.Pos, key, refNr);
      p.SetKeyCount(p.KeyCount() + 1);
      tree.AddKeyCount(1);
      return true;
    }
    const int32_t childLevel = page.P.Level() - 1;
    // A leaf is about to change: take the transaction's copy in the read.
    TqbIndexPageHold child = tree.Read(page.P.Child(s.Pos), childLevel, childLevel == 1);
    if (child.P.IsFull()) {
      if (!probed) {
        if (SubtreeHolds(tree, child.Number(), childLevel, key, refNr)) return false;
        probed = true;
      }
      MakeRoom(tree, page, s.Pos, child);
      continue;  // the entry's child may have changed: search this page again
    }
    page = std::move(child);
  }
}
