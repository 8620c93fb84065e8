// Searching a tree: positions a key path on an entry, on the crack where a
// missing entry would go, or on the first entry after it.
#include <array>
#include <cstring>

#include "qbtbindx.h"
#include "qbtbindx_walk.h"

bool QBIxFind(TqbIndexTree& tree, TqbInt64& refNr, TqbSearchKeyAction action, TqbKeyPath& path,
              void* key) {
  QBTblKeyPathInit(path);
  // The key buffer also receives the entry found, so search with a copy.
  std::array<uint8_t, QB_IX_MAX_KEY_LENGTH> search;
  std::memcpy(search.data(), tree.SearchKey(key, refNr), static_cast<size_t>(tree.KeyLength()));
  const TqbInt64 searchRef = refNr;
  const uint32_t lsn = tree.CurrentLSN();
  if (tree.Root() == -1) {
    if (action == qbsaEqual) return false;
    QBTblKeyPathSetEOF(path);
    path.LSN = lsn;
    return true;
  }
  bool exact = false;
  int32_t block = tree.Root(), level = 0;
  while (true) {
    TqbIndexPageHold page = tree.Read(block, level);
    const TqbIndexPage& p = page.P;
    const TqbPageSearch s = tree.Search(p, search.data(), searchRef);
    if (path.Count >= QB_MAX_KEY_PATH) tree.RaiseBadPage(block);
    if (s.Found) {
      path.Elements[path.Count++] = {block, s.Pos};
      path.Status = qbkpOnKey;
      exact = true;
      break;
    }
    if (!p.IsLeaf()) {
      path.Elements[path.Count++] = {block, s.Pos - 1};
      block = p.Child(s.Pos);
      level = p.Level() - 1;
      continue;
    }
    if (action == qbsaEqual) {
      QBTblKeyPathInit(path);
      return false;
    }
    if (s.Pos < p.KeyCount()) {
      path.Elements[path.Count++] = {block, s.Pos};
      path.Status = qbkpOnCrackBefore;
    } else {
      path.Elements[path.Count++] = {block, s.Pos - 1};
      path.Status = qbkpOnCrackAfter;
    }
    break;
  }

  if (exact && action == qbsaGreater) {
    // On to the first entry whose key differs from the one searched for.
    bool more;
    while ((more = QBIxStepForward(tree, path)) && QBIxCompareAt(tree, path, search.data()) == 0) {
    }
    if (!more) QBTblKeyPathSetEOF(path);
  } else if (exact && ((tree.AllowDups() && searchRef.AsU64() == 0) || tree.IsPartialSearch())) {
    // Back to the first of the entries that compare equal.
    bool more;
    while ((more = QBIxStepBackward(tree, path)) && QBIxCompareAt(tree, path, search.data()) == 0) {
    }
    if (!more) QBIxStartAt(tree, path, false);
    QBIxStepForward(tree, path);
    path.Status = qbkpOnKey;
  } else if (!exact && action != qbsaEqualCrack) {
    if (path.Status == qbkpOnCrackAfter && !QBIxStepForward(tree, path)) {
      QBTblKeyPathSetEOF(path);
    } else {
      path.Status = qbkpOnKey;
    }
  }
  if (path.Status == qbkpOnKey) {
    path.Status = qbkpOnKey;
    QBIxEntryAt(tree, path, refNr, tree.RefsOnly() && key == nullptr ? nullptr : key);
  }
  path.LSN = lsn;
  return true;
}

bool QBTblFindKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbSearchKeyAction action, TqbKeyPath& keyPath, void* key) {
  TqbIndexTree tree(indexData, trans, false);
  return QBIxFind(tree, refNr, action, keyPath, key);
}
