// Steps inside a pinned leaf, and taking the pin.
#include <cstring>
#include <utility>

#include "storage/qbsrbase_views.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_tree.h"
#include "storage/qbtbindx_walk.h"

// Returns false whenever the step cannot be made inside the pinned leaf, and the caller then takes
// the full path. The step goes ahead only for a path sitting on a key whose version matches the
// pin's, and only while the pin still shows that path's last block for this view under the slot's
// current version.
bool QBIxStepInPinnedLeaf(TqbIndexData& indexData, const TqbTransInfo* trans, TqbKeyPath& path,
                          TqbInt64& refNr, void* key, bool forward) {
  TqbIndexLeafPin& pin = indexData.Leaf;
  if (!pin.Held() || path.Status != qbkpOnKey || path.Count <= 0) return false;
  TqbKeyPathElement& e = path.Elements[path.Count - 1];
  const TqbSrTransaction* transaction = QBPinViewOf(trans);
  if (path.Version != pin.Version ||
      !pin.Shows(indexData.FileInfo, indexData.IndexNo, transaction,
                 QBIndexVersion(indexData.FileInfo, indexData.IndexNo), e.BlockNumber))
    return false;
  // The page was checked when it was pinned and has not changed since.
  const TqbIndexPage& p = pin.Page;
  const int32_t n = p.KeyCount();
  const int32_t next = forward ? e.Position + 1 : e.Position - 1;
  // Both the current and the next position must lie inside the leaf. With 4 entries, a forward
  // step from position 3 gives 4, and the function returns false.
  if (e.Position < 0 || e.Position >= n || next < 0 || next >= n) return false;  // leaves the leaf
  e.Position = next;
  refNr = p.Ref(next);
  if (key != nullptr) std::memcpy(key, p.Key(next), static_cast<size_t>(p.KeyLength()));
  // The path gets the LSN recorded when the pin was taken, since no block is read here.
  path.LSN = pin.LSN;
  return true;
}

// Trees opened for update are never pinned. An existing pin that already shows this block is kept
// as it is; otherwise it is dropped, and a new pin is taken only if the block is a leaf whose hold
// accepts pinning.
void TqbIndexTree::PinLeaf(TqbIndexLeafPin& pin, int32_t block) {
  if (ForUpdate_) return;
  const TqbSrTransaction* transaction = QBPinViewOf(Trans_);
  if (pin.Shows(Data_.FileInfo, IndexNo(), transaction, Version_, block)) return;
  pin.Drop();
  TqbIndexPageHold page = Read(block, 0);
  if (!page.P.IsLeaf() || !page.ReleaseMethod_.Pin()) return;
  pin.Hold = std::move(page.ReleaseMethod_);
  pin.Page = page.P;
  page.P.B = nullptr;  // the pin holds it now
  pin.Number = block;
  pin.Version = Version_;
  pin.LSN = CurrentLSN();
  pin.Transaction = transaction;
  pin.FileInfo = Data_.FileInfo;
  pin.IndexNo = IndexNo();
}
