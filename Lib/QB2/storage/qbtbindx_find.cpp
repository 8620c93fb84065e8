// Searching a tree: positions a key path on an entry, on the crack where a
// missing entry would go, or on the first entry after it.
#include <array>
#include <cstring>

#include "storage/qbtbindx.h"
#include "storage/qbtbindx_walk.h"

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
    path.Version = tree.Version();
    return true;
  }
  bool exact = false;
  // The entry under the path once it stands on one.
  std::array<uint8_t, QB_IX_MAX_KEY_LENGTH> found;
  TqbInt64 foundRef;
  const TqbEntryOut out{&foundRef, found.data()};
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
      foundRef = p.Ref(s.Pos);
      std::memcpy(found.data(), p.Key(s.Pos), static_cast<size_t>(tree.KeyLength()));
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
    while ((more = QBIxStepForward(tree, path, out)) && tree.CompareKeys(search.data(), found.data()) == 0) {
    }
    if (!more) QBTblKeyPathSetEOF(path);
  } else if (exact && ((tree.AllowDups() && searchRef.AsU64() == 0) || tree.IsPartialSearch())) {
    // Back to the first of the entries that compare equal.
    bool more;
    while ((more = QBIxStepBackward(tree, path, out)) && tree.CompareKeys(search.data(), found.data()) == 0) {
    }
    if (!more) QBIxStartAt(tree, path, false);
    QBIxStepForward(tree, path, out);
    path.Status = qbkpOnKey;
  } else if (!exact && action != qbsaEqualCrack) {
    if (path.Status == qbkpOnCrackAfter) {
      if (QBIxStepForward(tree, path, out))
        path.Status = qbkpOnKey;
      else
        QBTblKeyPathSetEOF(path);
    } else {
      QBIxEntryAt(tree, path, foundRef, found.data());
      path.Status = qbkpOnKey;
    }
  }
  if (path.Status == qbkpOnKey) {
    refNr = foundRef;
    if (key != nullptr) std::memcpy(key, found.data(), static_cast<size_t>(tree.KeyLength()));
  }
  path.LSN = lsn;
  path.Version = tree.Version();
  return true;
}

bool QBTblFindKey(TqbIndexData& indexData, TqbInt64& refNr, const TqbTransInfo* trans,
                  TqbSearchKeyAction action, TqbKeyPath& keyPath, void* key) {
  TqbIndexTree tree(indexData, trans, false);
  return QBIxFind(tree, refNr, action, keyPath, key);
}
