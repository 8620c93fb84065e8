#pragma once
// A cursor's current leaf, kept held between its steps so that a step
// inside the leaf needs no page look-up, no lock and no page check.
//
// Only a reader's view of a committed image is pinned: that buffer never
// changes while held (a commit parks it instead), and a pinned page is never
// taken over. The pin is trusted only while the index slot's version is the
// one it was taken under, for the same transaction; any change of the tree
// (in this transaction, by a commit, a rollback or the file's removal) moves
// that version, and the step then takes the usual path and pins again.
//
// A pin is a cache: a copy of the index data starts without one, and
// dropping it is always safe. It is used by the thread that uses its index
// data; the buffer manager's lock guards the hold itself.
#include <cstdint>

#include "storage/qbsrbase_release.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbindx_page.h"

// Whose view a pin shows. A read-only transaction that changed nothing sees
// the committed images, as every such reader does: they all share one
// identity (no transaction), so that a cursor outside a transaction, which
// reads in a new reading transaction each time, keeps its pin between reads.
inline const TqbSrTransaction* QBPinViewOf(const TqbTransInfo* trans) {
  const TqbSrTransaction* t = trans ? trans->Transaction : nullptr;
  if (t != nullptr && t->ReadOnly && t->FirstModifiedPage == nullptr) return nullptr;
  return t;
}

class TqbIndexLeafPin {
 public:
  TqbIndexLeafPin() = default;
  TqbIndexLeafPin(const TqbIndexLeafPin&) {}
  TqbIndexLeafPin& operator=(const TqbIndexLeafPin&) {
    Drop();
    return *this;
  }

  bool Held() const { return Hold.Holds(); }
  // True when the pin shows `block` as the transaction sees it under the
  // slot version `version`.
  bool Shows(const TbtdFileInfo* fileInfo, int32_t indexNo, const TqbSrTransaction* trans,
             uint64_t version, int32_t block) const {
    return Held() && Number == block && Version == version && Transaction == trans &&
           FileInfo == fileInfo && IndexNo == indexNo;
  }
  void Drop() {
    Hold = TqbReleaseMethod();
    Page = TqbIndexPage();
    Number = -1;
  }

  TqbReleaseMethod Hold;
  TqbIndexPage Page;  // over the held committed image
  int32_t Number = -1;
  uint64_t Version = 0;
  uint32_t LSN = 0;  // what a path moved inside the leaf is stamped with
  const TqbSrTransaction* Transaction = nullptr;
  const TbtdFileInfo* FileInfo = nullptr;
  int32_t IndexNo = -1;
};
