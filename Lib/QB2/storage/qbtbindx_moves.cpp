/*
 * Rotations, splits and merges all work in place through TqbIndexPage's entry and child copies.
 * Each move first frees the slots it is about to fill, or copies a value out before its source
 * slot is overwritten. Key counts are set last, because the copies read the counts taken at the
 * start.
 */
#include "storage/qbtbindx_moves.h"

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

// Example with n 5, m 1 and d 2: right's one entry moves to position 2, the separator goes to
// position 1, and left's entry 4 goes to position 0. Left's entry 3 then becomes the separator,
// which leaves 3 entries on each side.
void QBIxRotateRight(TqbIndexPage& parent, int32_t s, TqbIndexPage& left, TqbIndexPage& right,
                     int32_t d) {
  const int32_t n = left.KeyCount(), m = right.KeyCount();
  // Right's contents shift first, so the front slots are empty before left's entries land there.
  right.CopyEntries(d, right, 0, m);
  right.CopyEntry(d - 1, parent, s);
  right.CopyEntries(0, left, n - d + 1, d - 1);
  if (!right.IsLeaf()) {
    right.CopyChildren(d, right, 0, m + 1);
    right.CopyChildren(0, left, n - d + 1, d);
  }
  parent.CopyEntry(s, left, n - d);
  left.SetKeyCount(n - d);
  right.SetKeyCount(m + d);
}

// Left appends the separator at n, then right's first d - 1 entries. Right's entry d - 1 goes up
// to the parent before right's remaining m - d entries shift down over it.
void QBIxRotateLeft(TqbIndexPage& parent, int32_t s, TqbIndexPage& left, TqbIndexPage& right,
                    int32_t d) {
  const int32_t n = left.KeyCount(), m = right.KeyCount();
  left.CopyEntry(n, parent, s);
  left.CopyEntries(n + 1, right, 0, d - 1);
  if (!left.IsLeaf()) left.CopyChildren(n + 1, right, 0, d);
  parent.CopyEntry(s, right, d - 1);
  right.CopyEntries(0, right, d, m - d);
  if (!right.IsLeaf()) right.CopyChildren(0, right, d, m - d + 1);
  left.SetKeyCount(n + d);
  right.SetKeyCount(m - d);
}

// A full child holds 2h + 1 entries. With MaxKeys 7 and h 3, entries 4..6 go to the new page and
// entry 3 goes up. The parent's entries from c and its children from c + 1 first shift right by
// one to make room.
void QBIxSplitChild(TqbIndexTree& tree, TqbIndexPage& parent, int32_t c, TqbIndexPage& child) {
  const int32_t h = child.Half();
  TqbIndexPageHold fresh = QBTblAddIndexPage(tree, child.IsLeaf(), child.Level());
  TqbIndexPage& n = fresh.P;
  n.CopyEntries(0, child, h + 1, h);
  if (!child.IsLeaf()) n.CopyChildren(0, child, h + 1, h + 1);
  n.SetKeyCount(h);
  const int32_t pc = parent.KeyCount();
  parent.CopyEntries(c + 1, parent, c, pc - c);
  parent.CopyChildren(c + 2, parent, c + 1, pc - c);
  parent.CopyEntry(c, child, h);
  parent.SetChild(c + 1, fresh.Number());
  parent.SetKeyCount(pc + 1);
  child.SetKeyCount(h);
}

// Both pages must hold exactly h entries and have the same Half; the merged left page then holds
// 2h + 1 entries and is full. The parent closes the gap, and right is freed only after its
// contents have been copied.
void QBIxMergeChildren(TqbIndexTree& tree, TqbIndexPage& parent, int32_t s, TqbIndexPageHold& left,
                       TqbIndexPageHold& right) {
  TqbIndexPage& l = left.P;
  TqbIndexPage& r = right.P;
  const int32_t h = l.Half();
  if (l.KeyCount() != h || r.KeyCount() != h || r.Half() != h)
    RaiseEngineError(QBServerStrings(), qbeMergeChildren,
                     {tree.FileInfo()->Name, static_cast<int64_t>(left.Number()),
                      static_cast<int64_t>(right.Number())});
  l.CopyEntry(h, parent, s);
  l.CopyEntries(h + 1, r, 0, h);
  if (!l.IsLeaf()) l.CopyChildren(h + 1, r, 0, h + 1);
  l.SetKeyCount(2 * h + 1);
  const int32_t pc = parent.KeyCount();
  parent.CopyEntries(s, parent, s + 1, pc - s - 1);
  parent.CopyChildren(s + 1, parent, s + 2, pc - s - 1);
  parent.SetKeyCount(pc - 1);
  tree.FreePage(right);
}
