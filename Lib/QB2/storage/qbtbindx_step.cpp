// Walking a tree through a key path, and the cursor steps built on it.
#include <algorithm>
#include <cstring>

#include "storage/qbtbindx.h"
#include "storage/qbtbindx_walk.h"

namespace {

// A path deeper than 32 elements is treated as a damaged page and raised against that block.
void Push(TqbIndexTree& tree, TqbKeyPath& path, int32_t block, int32_t position) {
  if (path.Count >= QB_MAX_KEY_PATH) tree.RaiseBadPage(block);
  path.Elements[path.Count++] = {block, position};
}

// Nothing is written without a reference target, and the key is copied only when a key buffer is
// given too.
void Copy(const TqbIndexTree& tree, const TqbIndexPage& p, int32_t i, TqbEntryOut out) {
  if (out.Ref == nullptr) return;
  *out.Ref = p.Ref(i);
  if (out.Key != nullptr) std::memcpy(out.Key, p.Key(i), static_cast<size_t>(tree.KeyLength()));
}

// Descends from child `block` (at `level`) to the leaf at the edge of its
// subtree: leftmost when forward, rightmost otherwise.
void DescendToEdge(TqbIndexTree& tree, TqbKeyPath& path, int32_t block, int32_t level,
                   bool forward, TqbEntryOut out) {
  while (true) {
    TqbIndexPageHold page = tree.Read(block, level);
    const TqbIndexPage& p = page.P;
    const int32_t n = p.KeyCount();
    if (n == 0) tree.RaiseBadPage(block);  // only an empty root may be empty, and it is freed
    if (p.IsLeaf()) {
      Push(tree, path, block, forward ? 0 : n - 1);
      Copy(tree, p, forward ? 0 : n - 1, out);
      return;
    }
    // An interior element records the entry just before the child it descends into. Forward uses
    // -1, so the ascent later returns entry 0; backward uses n - 1, the entry that precedes child
    // n.
    Push(tree, path, block, forward ? -1 : n - 1);
    block = p.Child(forward ? 0 : n);
    --level;
  }
}

}  // namespace

// The path starts as a single root element, positioned before everything (-1) or after everything
// (KeyCount), so the first step descends into child 0 or child n.
void QBIxStartAt(TqbIndexTree& tree, TqbKeyPath& path, bool atEnd) {
  const int32_t root = tree.Root();
  int32_t position = -1;
  if (atEnd) {
    TqbIndexPageHold page = tree.Read(root, 0);
    position = page.P.KeyCount();
  }
  path.Count = 0;
  Push(tree, path, root, position);
}

bool QBIxStepForward(TqbIndexTree& tree, TqbKeyPath& path, TqbEntryOut out) {
  if (path.Count <= 0) return false;
  TqbKeyPathElement& e = path.Elements[path.Count - 1];
  {
    TqbIndexPageHold page = tree.Read(e.BlockNumber, 0);
    const TqbIndexPage& p = page.P;
    // Positions below -1 are treated as -1.
    const int32_t pos = std::max(e.Position, -1);
    if (p.IsLeaf()) {
      if (pos + 1 < p.KeyCount()) {
        e.Position = pos + 1;
        Copy(tree, p, pos + 1, out);
        return true;
      }
    } else if (pos + 1 <= p.KeyCount()) {
      // The position stays at pos, which marks entry pos as lying just before child pos + 1, the
      // child being descended.
      e.Position = pos;
      DescendToEdge(tree, path, p.Child(pos + 1), p.Level() - 1, true, out);
      return true;
    }
  }
  // Each pop drops an exhausted page. The first ancestor that has an entry after its recorded
  // position returns it; when Count reaches 0 the whole tree has been passed and the step fails.
  while (--path.Count > 0) {
    TqbKeyPathElement& up = path.Elements[path.Count - 1];
    TqbIndexPageHold page = tree.Read(up.BlockNumber, 0);
    if (up.Position >= -1 && up.Position + 1 < page.P.KeyCount()) {
      ++up.Position;
      Copy(tree, page.P, up.Position, out);
      return true;
    }
  }
  return false;
}

bool QBIxStepBackward(TqbIndexTree& tree, TqbKeyPath& path, TqbEntryOut out) {
  if (path.Count <= 0) return false;
  TqbKeyPathElement& e = path.Elements[path.Count - 1];
  {
    TqbIndexPageHold page = tree.Read(e.BlockNumber, 0);
    const TqbIndexPage& p = page.P;
    // Positions above KeyCount are treated as KeyCount.
    const int32_t pos = std::min(e.Position, p.KeyCount());
    if (p.IsLeaf()) {
      if (pos - 1 >= 0) {
        e.Position = pos - 1;
        Copy(tree, p, pos - 1, out);
        return true;
      }
    } else if (pos >= 0) {
      // Setting pos - 1 makes the ascent return entry pos - 1, which precedes child pos; when pos
      // is 0 the ascent passes this page by.
      e.Position = pos - 1;
      DescendToEdge(tree, path, p.Child(pos), p.Level() - 1, false, out);
      return true;
    }
  }
  while (--path.Count > 0) {
    TqbKeyPathElement& up = path.Elements[path.Count - 1];
    TqbIndexPageHold page = tree.Read(up.BlockNumber, 0);
    // The recorded position already names the entry before the descended child, so that entry is
    // returned without moving.
    if (up.Position >= 0 && up.Position < page.P.KeyCount()) {
      Copy(tree, page.P, up.Position, out);
      return true;
    }
  }
  return false;
}

void QBIxEntryAt(TqbIndexTree& tree, const TqbKeyPath& path, TqbInt64& refNr, void* key) {
  const TqbKeyPathElement& e = path.Elements[path.Count - 1];
  TqbIndexPageHold page = tree.Read(e.BlockNumber, 0);
  // A position that does not address an entry of the page is raised as a damaged page.
  if (e.Position < 0 || e.Position >= page.P.KeyCount()) tree.RaiseBadPage(e.BlockNumber);
  refNr = page.P.Ref(e.Position);
  if (key != nullptr)
    std::memcpy(key, page.P.Key(e.Position), static_cast<size_t>(tree.KeyLength()));
}

namespace {

// The cursor step in either direction; `forward` picks the mirror image.
bool Step(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
          TqbKeyPath& keyPath, void* key, bool forward) {
  const TqbKeyPathPosition spent = forward ? qbkpEOF : qbkpBOF;
  const TqbKeyPathPosition start = forward ? qbkpBOF : qbkpEOF;
  const TqbKeyPathPosition onEntry = forward ? qbkpOnCrackBefore : qbkpOnCrackAfter;
  auto setSpent = forward ? &QBTblKeyPathSetEOF : &QBTblKeyPathSetBOF;
  // A cursor already past its end in this direction stays there.
  if (keyPath.Status == spent) return false;
  if (QBIxStepInPinnedLeaf(indexData, trans, keyPath, refNr, key, forward)) return true;
  TqbIndexTree tree(indexData, trans, false);
  // An empty tree drops the pin and marks the cursor spent.
  if (tree.Root() == -1) {
    indexData.Leaf.Drop();
    setSpent(keyPath);
    return false;
  }
  // An unpositioned cursor starts from the matching end.
  if (keyPath.Status == qbkpUnknown) (forward ? QBTblKeyPathSetBOF : QBTblKeyPathSetEOF)(keyPath);
  // The LSN is read before any step so that the path is stamped with the state the step saw.
  const uint32_t lsn = tree.CurrentLSN();
  // A path stamped under another slot version is re-found by its reference and key; a failed find
  // returns false with the path as QBIxFind left it.
  if (keyPath.Status != start && keyPath.Version != tree.Version()) {
    // The tree may have changed since the path was made (in this
    // transaction, by a commit or by a rollback): find the entry again.
    if (!QBIxFind(tree, refNr, qbsaEqualCrack, keyPath, key)) return false;
    if (keyPath.Status == spent) return false;
  }
  bool ok;
  const TqbEntryOut out{&refNr, key};
  if (keyPath.Status == start) {
    QBIxStartAt(tree, keyPath, !forward);
    ok = forward ? QBIxStepForward(tree, keyPath, out) : QBIxStepBackward(tree, keyPath, out);
  } else if (keyPath.Status == onEntry) {
    ok = true;  // the crack lies just before (after) the entry to return
    QBIxEntryAt(tree, keyPath, refNr, key);
  } else {
    ok = forward ? QBIxStepForward(tree, keyPath, out) : QBIxStepBackward(tree, keyPath, out);
  }
  if (!ok) {
    indexData.Leaf.Drop();  // nothing to step to: an idle cursor keeps no page
    setSpent(keyPath);
    return false;
  }
  // On success the path is stamped with the status, LSN and version, and its leaf is pinned for
  // the next step.
  keyPath.Status = qbkpOnKey;
  keyPath.LSN = lsn;
  keyPath.Version = tree.Version();
  tree.PinLeaf(indexData.Leaf, keyPath.Elements[keyPath.Count - 1].BlockNumber);
  return true;
}

}  // namespace

bool QBTblNextKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbKeyPath& keyPath, void* key) {
  return Step(indexData, refNr, trans, keyPath, key, true);
}

bool QBTblPrevKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbKeyPath& keyPath, void* key) {
  return Step(indexData, refNr, trans, keyPath, key, false);
}
