// Deletion, top-down: the descent never enters a page below the root that
// holds only the minimum h entries. Such a child first borrows from a
// sibling with more, else merges with one. An entry found in an interior
// page is replaced by its in-order successor or predecessor, which is then
// deleted from the leaf below; a root left empty collapses.
#include <algorithm>
#include <array>
#include <cstring>

#include "storage/qbtbindx.h"
#include "storage/qbtbindx_moves.h"
#include "storage/qbtbindx_tree.h"

namespace {

struct Entry {
  std::array<uint8_t, QB_IX_MAX_KEY_LENGTH> Key;
  TqbInt64 Ref;
};

// The first entry of the subtree at `block` (leftmost leaf), or its last.
void EdgeEntry(TqbIndexTree& tree, int32_t block, int32_t level, bool first, Entry& out) {
  while (true) {
    TqbIndexPageHold page = tree.Read(block, level);
    const TqbIndexPage& p = page.P;
    if (p.KeyCount() == 0) tree.RaiseBadPage(block);
    if (p.IsLeaf()) {
      const int32_t i = first ? 0 : p.KeyCount() - 1;
      std::memcpy(out.Key.data(), p.Key(i), static_cast<size_t>(tree.KeyLength()));
      out.Ref = p.Ref(i);
      return;
    }
    block = p.Child(first ? 0 : p.KeyCount());
    --level;
  }
}

// Brings child c of parent above the minimum fill by borrowing from a
// sibling, else by merging with one. Returns nothing; the parent is searched
// again by the caller.
void Strengthen(TqbIndexTree& tree, TqbIndexPageHold& parent, int32_t c, TqbIndexPageHold& child) {
  TqbIndexPage& p = parent.P;
  const int32_t level = child.P.Level();
  const int32_t h = child.P.Half();
  parent.MakeDirty();
  child.MakeDirty();
  TqbIndexPageHold right, left;
  if (c < p.KeyCount()) {
    right = tree.Read(p.Child(c + 1), level);
    if (right.P.KeyCount() > h) {
      right.MakeDirty();
      const int32_t d = std::max(1, (right.P.KeyCount() - child.P.KeyCount()) / 2);
      QBIxRotateLeft(p, c, child.P, right.P, d);
      return;
    }
  }
  if (c >= 1) {
    left = tree.Read(p.Child(c - 1), level);
    if (left.P.KeyCount() > h) {
      left.MakeDirty();
      const int32_t d = std::max(1, (left.P.KeyCount() - child.P.KeyCount()) / 2);
      QBIxRotateRight(p, c - 1, left.P, child.P, d);
      return;
    }
  }
  if (left.Held()) {
    left.MakeDirty();
    QBIxMergeChildren(tree, p, c - 1, left, child);
  } else if (right.Held()) {
    right.MakeDirty();
    QBIxMergeChildren(tree, p, c, child, right);
  } else {
    tree.RaiseBadPage(parent.Number());  // an interior page without entries
  }
}

// A root left without entries gives way to its only child (or to nothing).
void CollapseRoot(TqbIndexTree& tree) {
  const int32_t root = tree.Root();
  if (root == -1) return;
  TqbIndexPageHold page = tree.Read(root, 0);
  if (page.P.KeyCount() != 0) return;
  tree.SetRoot(page.P.IsLeaf() ? -1 : page.P.Child(0));
  tree.FreePage(page);
}

}  // namespace

bool QBTblDeleteKey(const TqbTransInfo* trans, const void* key, TqbInt64 refNr, bool& changed,
                    TqbIndexData& indexData) {
  return QBTblDeleteKey(trans, key, refNr, changed, indexData, nullptr);
}

bool QBTblDeleteKey(const TqbTransInfo* trans, const void* key, TqbInt64 refNr, bool& changed,
                    TqbIndexData& indexData, TqbKeyPath* crack) {
  changed = false;
  if (crack != nullptr) QBTblKeyPathInit(*crack);
  // The descent so far, for the crack: interior positions p mean "inside
  // child p + 1".
  TqbKeyPath path;
  bool deep = false;  // deeper than a path holds: no crack
  auto push = [&](int32_t block, int32_t position) {
    if (path.Count == QB_MAX_KEY_PATH) deep = true;
    else path.Elements[path.Count++] = {block, position};
  };
  int32_t leafCount = 0;
  TqbIndexTree tree(indexData, trans, true);
  key = tree.SearchKey(key, refNr);
  if (tree.Root() == -1) return false;
  Entry target;  // the entry that replaced the deleted one in an interior page
  const void* searchKey = key;
  TqbInt64 searchRef = refNr;
  bool found = false;
  {
    TqbIndexPageHold page = tree.Read(tree.Root(), 0);
    while (true) {
      const TqbPageSearch s = tree.Search(page.P, searchKey, searchRef);
      TqbIndexPage& p = page.P;
      if (p.IsLeaf()) {
        if (s.Found) {
          page.MakeDirty();
          p.CopyEntries(s.Pos, p, s.Pos + 1, p.KeyCount() - s.Pos - 1);
          p.SetKeyCount(p.KeyCount() - 1);
          found = true;
          push(page.Number(), s.Pos);
          leafCount = p.KeyCount();
        }
        break;
      }
      const int32_t childLevel = p.Level() - 1;
      if (s.Found) {
        const int32_t i = s.Pos;
        TqbIndexPageHold right = tree.Read(p.Child(i + 1), childLevel);
        if (right.P.KeyCount() > right.P.Half()) {
          EdgeEntry(tree, right.Number(), childLevel, true, target);
          page.MakeDirty();
          p.SetEntry(i, target.Key.data(), target.Ref);
          page = std::move(right);
        } else {
          TqbIndexPageHold left = tree.Read(p.Child(i), childLevel);
          if (left.P.KeyCount() > left.P.Half()) {
            right.Release();
            EdgeEntry(tree, left.Number(), childLevel, false, target);
            page.MakeDirty();
            p.SetEntry(i, target.Key.data(), target.Ref);
            page = std::move(left);
          } else {
            page.MakeDirty();
            left.MakeDirty();
            right.MakeDirty();
            QBIxMergeChildren(tree, p, i, left, right);
            page = std::move(left);
            changed = true;
            continue;  // the entry now lies in the middle of the merged page
          }
        }
        // The replacement is now the entry to delete below.
        searchKey = target.Key.data();
        searchRef = target.Ref;
        changed = true;
        continue;
      }
      TqbIndexPageHold child = tree.Read(p.Child(s.Pos), childLevel);
      if (child.P.KeyCount() > child.P.Half()) {
        push(page.Number(), s.Pos - 1);
        page = std::move(child);
        continue;
      }
      Strengthen(tree, page, s.Pos, child);
      changed = true;
    }
  }
  if (found) tree.AddKeyCount(-1);
  CollapseRoot(tree);
  // Only the leaf changed: the path down to it still holds. The crack lies
  // before the entry that took the deleted one's place, or after the
  // leaf's last entry when the deleted one was last.
  if (crack != nullptr && found && !changed && !deep && path.Count > 0 && leafCount > 0) {
    TqbKeyPathElement& leaf = path.Elements[path.Count - 1];
    if (leaf.Position < leafCount) {
      path.Status = qbkpOnCrackBefore;
    } else {
      leaf.Position = leafCount - 1;
      path.Status = qbkpOnCrackAfter;
    }
    *crack = path;
  }
  return found;
}
