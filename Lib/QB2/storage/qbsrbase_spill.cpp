// Spilling: the changed pages of a transaction larger than the cache go to
// temporary storage instead of holding RAM until the commit. A spilled page
// keeps its object, its place in its file's lookup tree and in its
// transaction's list; only its buffers leave. It comes back whole when it
// is handed out again; the commit and the rollback read or drop its images
// where they lie, one block at a time.
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/qbassert.h"
#include "base/qbllexcp.h"
#include "storage/qbfile.h"
#include "storage/qblltemp.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase_block.h"

namespace {

// How far from the least recently used end a search for room looks.
constexpr int kRoomSearchLimit = 256;
// Pages that must go to the LRU head before a failed search is tried again.
constexpr uint64_t kRoomSearchPause = 64;

}  // namespace

// Only a page nobody holds: a spilled page has no buffers to point into.
// Block 0 stays (the file's registration hangs on it), so does a page of a
// temporary file (those have their own way to temporary storage).
bool TqbBufferManager::MaySpill(const TqbbmRAMPage* page) const {
  return page->Reusable && page->Transaction != nullptr && page->ModifiedBlocks != nullptr &&
         page->InLRU && !page->IsSwappedOut() && page->BlockNumber != 0 && page->Pins == 0 &&
         page->RefCount.load(std::memory_order_relaxed) == 0 && page->Holders == nullptr &&
         page->Parked == nullptr;
}

void TqbBufferManager::SpillPage(TqbbmRAMPage* page) {
  TqbBaseTempStorage* storage = PageStorage(page);
  // Fill every slot first, so that a full storage leaves the page whole.
  std::vector<int32_t> slots;
  int32_t imageSlot = -1;
  try {
    // The committed image goes too: after a commit that failed halfway it
    // is the only copy of what a rollback must put back on disk.
    if (page->Block) imageSlot = storage->WriteBlock(page->Block, page->BlockSize);
    for (auto* copy = page->ModifiedBlocks; copy; copy = copy->Older) {
      QBAssert(copy->TempSlot < 0 && copy->Block != nullptr, "qbsrbase", "Modified block already in temp store");
      slots.push_back(storage->WriteBlock(copy->Block, page->BlockSize));
    }
  } catch (...) {
    if (imageSlot >= 0) storage->ReleaseBlock(imageSlot);
    for (int32_t slot : slots) storage->ReleaseBlock(slot);
    throw;
  }
  page->TempSlot = imageSlot;
  FreeBuffer(page->Block, page->BlockSize);
  page->Block = nullptr;
  size_t i = 0;
  for (auto* copy = page->ModifiedBlocks; copy; copy = copy->Older, ++i) {
    copy->TempSlot = slots[i];
    page->TempCopyBits |= 1u << (copy->TransLevel & 31);
    FreeBuffer(copy->Block, page->BlockSize);
    copy->Block = nullptr;
  }
  page->CurrentBlock = nullptr;
  LRURemove(page);
  SpillInsert(page);
  page->Spilled = true;
  ++SpillTotal_;
}

void TqbBufferManager::MakeRoom(const TqbbmRAMPage* keep, int32_t need) {
  if (RAMUsed_ + need <= MaxRAMBytes_) return;
  if (RoomSearchFailed_ && LRUClock_ - RoomSearchFailedAt_ < kRoomSearchPause) return;
  bool found = false;
  // Spare objects that still carry a buffer go first: nobody uses them.
  while (Spare_ && Spare_->Abandoned == 0 && Spare_->Block && RAMUsed_ + need > MaxRAMBytes_) {
    TqbbmRAMPage* page = Spare_;
    Spare_ = page->LRUPrev;
    --SpareCount_;
    FreePageObject(page);
    found = true;
  }
  const uint64_t now = QBTickCountPrim();
  int looked = 0;
  for (TqbbmRAMPage* page = LRUTail_; page && looked < kRoomSearchLimit && RAMUsed_ + need > MaxRAMBytes_;
       ++looked) {
    TqbbmRAMPage* towardsHead = page->LRUPrev;
    if (page == keep) {
      // passed over
    } else if (page->Transaction == nullptr && page->Reusable && MayTakeOver(page, now) &&
               page->RefCount.load(std::memory_order_relaxed) == 0) {
      DetachPage(page);  // clean: the disk has it
      if (page->Abandoned > 0) {
        page->LRUPrev = Spare_;  // kept for its outstanding handles
        Spare_ = page;
        ++SpareCount_;
      } else {
        FreePageObject(page);
      }
      found = true;
    } else if (MaySpill(page)) {
      try {
        SpillPage(page);
      } catch (...) {
        // No room on disk either: the page stays, RAM goes over the limit
        // as it would without temporary storage.
        break;
      }
      found = true;
    }
    page = towardsHead;
  }
  RoomSearchFailed_ = !found;
  RoomSearchFailedAt_ = LRUClock_;
}

// Pages of temporary files share the temporary storage of 64 KB slots;
// spilled pages go to a storage of their own block size, so that a spill
// of small blocks costs no more disk than the blocks themselves.
TqbBaseTempStorage* TqbBufferManager::PageStorage(const TqbbmRAMPage* page) const {
  const int32_t pool = QBBlockPoolIndex(page->BlockSize);
  if (!page->Reusable || pool < 0) return TempStorage_.get();
  std::unique_ptr<TqbTempStorageMM>& storage = SpillStorages_[pool];
  if (!storage) {
    storage = std::make_unique<TqbTempStorageMM>();
    storage->Create(ConfigDir_, page->BlockSize, 0);
    storage->SetGrowthLimit(INT64_MAX);
  }
  return storage.get();
}

void TqbBufferManager::SpillInsert(TqbbmRAMPage* page) {
  page->LRUPrev = nullptr;
  page->LRUNext = SpillHead_;
  if (SpillHead_) SpillHead_->LRUPrev = page;
  SpillHead_ = page;
  ++SpilledCount_;
}

void TqbBufferManager::SpillRemove(TqbbmRAMPage* page) {
  if (page->LRUPrev) page->LRUPrev->LRUNext = page->LRUNext;
  else SpillHead_ = page->LRUNext;
  if (page->LRUNext) page->LRUNext->LRUPrev = page->LRUPrev;
  page->LRUPrev = page->LRUNext = nullptr;
  page->Spilled = false;
  --SpilledCount_;
}

const uint8_t* TqbBufferManager::TopImage(TqbbmRAMPage* page, uint8_t* scratch, uint32_t lsn) const {
  const TqbbmModifiedBlock* top = page->ModifiedBlocks;
  if (top->Block) return top->Block;
  PageStorage(page)->PeekBlock(top->TempSlot, scratch, page->BlockSize);
  QBSetUInt32(scratch, QB_BH_LSN, lsn);
  return scratch;
}

// A page without a committed image stands for a block appended by its
// transaction: the disk holds the fill there.
const uint8_t* TqbBufferManager::CommittedImageOf(TqbbmRAMPage* page, uint8_t* scratch) const {
  if (page->Block) return page->Block;
  if (page->TempSlot >= 0) PageStorage(page)->PeekBlock(page->TempSlot, scratch, page->BlockSize);
  else std::memset(scratch, QB_BLOCK_FILL, static_cast<size_t>(page->BlockSize));
  return scratch;
}

int32_t TqbBufferManager::SpilledPageCount() const {
  TqbPadlockGuard guard(Lock_);
  return SpilledCount_;
}

int64_t TqbBufferManager::SpillCount() const {
  TqbPadlockGuard guard(Lock_);
  return SpillTotal_;
}
