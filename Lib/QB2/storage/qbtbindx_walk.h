#pragma once
// Moving a key path through a tree one entry at a time (in-order successor
// and predecessor), shared by searching and by the cursor steps.
//
// Positions of the elements above the last one say where the walk stands in
// that interior page: position p means inside child p + 1, so -1 is before
// its first entry. Stepping never trusts a path blindly: positions outside a
// page are treated as its end, and pages are read with the usual checks.
#include <cstdint>

#include "storage/qbtbindx.h"
#include "storage/qbtbindx_tree.h"

// Makes `path` a one-element path at the root, before its first entry
// (atEnd false) or after its last. The tree must not be empty.
void QBIxStartAt(TqbIndexTree& tree, TqbKeyPath& path, bool atEnd);
// Where a step copies the entry it lands on (nothing when Ref is null), so
// that the page need not be read again.
struct TqbEntryOut {
  TqbInt64* Ref = nullptr;
  void* Key = nullptr;
};
// One entry forward or backward; false (path spent) when there is none.
bool QBIxStepForward(TqbIndexTree& tree, TqbKeyPath& path, TqbEntryOut out = {});
bool QBIxStepBackward(TqbIndexTree& tree, TqbKeyPath& path, TqbEntryOut out = {});
// Copies the entry the path ends on; key may be null.
void QBIxEntryAt(TqbIndexTree& tree, const TqbKeyPath& path, TqbInt64& refNr, void* key);
// One entry forward or backward inside the leaf pinned in the index data,
// for a path on an entry of that leaf under the current version; false,
// with nothing changed, when the pin cannot serve (the caller then steps
// the usual way).
bool QBIxStepInPinnedLeaf(TqbIndexData& indexData, const TqbTransInfo* trans, TqbKeyPath& path,
                          TqbInt64& refNr, void* key, bool forward);
// QBTblFindKey inside an operation that holds the tree already.
bool QBIxFind(TqbIndexTree& tree, TqbInt64& refNr, TqbSearchKeyAction action, TqbKeyPath& path,
              void* key);
