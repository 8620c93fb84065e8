// The buffer manager: pages, buffers, the LRU list and the block entry
// points. Commit and rollback live in qbsrbase_commit.cpp.
#include "storage/qbsrbase.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/qbconst.h"
#include "storage/qbfile.h"
#include "base/qbllbase_pool.h"
#include "base/qbllexcp.h"
#include "base/qbllthrd_pools.h"
#include "storage/qbllunc.h"
#include "storage/qblltemp.h"
#include "storage/qbsrbase_lookup.h"
#include "storage/qbsrbase_views.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase_block.h"

namespace {

constexpr int64_t kMegabyte = 1048576;
// How far from the least recently used end a miss looks for a page to take
// over. Looking further would make a transaction that dirties many blocks
// quadratic; RAM above the limit is given back by the trim after its commit.
constexpr int kTakeOverSearchLimit = 256;
// How many pages that cannot be freed one trim passes over before it stops.
constexpr int kTrimSkipLimit = 1024;

// Five process-wide pools of block buffers, created on first use.
TqbMemoryPool& BlockPool(int32_t index) {
  static TqbMemoryPool* pools[5] = {
      new TqbMemoryPool(4096), new TqbMemoryPool(8192), new TqbMemoryPool(16384),
      new TqbMemoryPool(32768), new TqbMemoryPool(65536)};
  return *pools[index];
}

const char* const kUnit = "qbsrbase";

}  // namespace

int32_t QBBlockPoolIndex(int32_t blockSize) {
  switch (blockSize) {
    case 4096: return 0;
    case 8192: return 1;
    case 16384: return 2;
    case 32768: return 3;
    case 65536: return 4;
    default: return -1;
  }
}

std::string QBJournalName(const std::string& folder, const TqbSrTransaction* trans) {
  std::string prefix = QBNormalizeSeparators(folder);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  return prefix + std::to_string(reinterpret_cast<uintptr_t>(trans));
}

// ---- Release handle ----------------------------------------------------------

void TqbReleaseMethod::Attach(TqbbmRAMPage* page, uint8_t* block, TqbSrTransaction* trans) {
  Drop();
  Page_ = page;
  Block_ = block;
  Generation_ = page->Generation;
  Trans_ = trans;
  Pinned_ = false;
  PrevHolder_ = nullptr;
  NextHolder_ = page->Holders;
  if (page->Holders) page->Holders->PrevHolder_ = this;
  page->Holders = this;
}

void TqbReleaseMethod::TakeOver(TqbReleaseMethod& other) noexcept {
  Page_ = other.Page_;
  if (!Page_) return;
  TqbPadlockGuard guard(Page_->BufferManager->Lock_);
  Block_ = other.Block_;
  Generation_ = other.Generation_;
  Trans_ = other.Trans_;
  Pinned_ = other.Pinned_;
  PrevHolder_ = other.PrevHolder_;
  NextHolder_ = other.NextHolder_;
  if (Page_->Generation == Generation_) {
    if (PrevHolder_) PrevHolder_->NextHolder_ = this;
    else if (Page_->Holders == &other) Page_->Holders = this;
    if (NextHolder_) NextHolder_->PrevHolder_ = this;
  }
  other.Page_ = nullptr;
  other.PrevHolder_ = other.NextHolder_ = nullptr;
}

// Caller holds the manager's lock.
void TqbReleaseMethod::Unlink() noexcept {
  if (PrevHolder_) PrevHolder_->NextHolder_ = NextHolder_;
  else if (Page_->Holders == this) Page_->Holders = NextHolder_;
  if (NextHolder_) NextHolder_->PrevHolder_ = PrevHolder_;
  PrevHolder_ = NextHolder_ = nullptr;
}

// Caller holds the manager's lock.
void TqbReleaseMethod::Unhold(TqbbmRAMPage* page) noexcept {
  const bool pinned = Pinned_;
  Pinned_ = false;
  if (page->Generation != Generation_) {
    --page->Abandoned;  // the page was taken over while this reference slept
    return;
  }
  Unlink();
  if (pinned) --page->Pins;
  // Every change of RefCount happens under the manager's lock (release
  // handles take it too), so a plain read and write suffice: an interlocked
  // operation would cost as much again as the rest of a cached hand-out.
  page->RefCount.store(page->RefCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  for (TqbbmParkedBlock** link = &page->Parked; *link; link = &(*link)->Next) {
    TqbbmParkedBlock* parked = *link;
    if (parked->Block != Block_) continue;
    if (--parked->Holds == 0) {
      *link = parked->Next;
      page->BufferManager->FreeBuffer(parked->Block, page->BlockSize);
      delete parked;
    }
    return;
  }
  if (Block_ == page->Block && page->CommittedHolds > 0) --page->CommittedHolds;
}

void TqbReleaseMethod::Release(uint8_t*& block) {
  QBAssert(Page_ != nullptr, kUnit, "Block released twice or never handed out");
  TqbbmRAMPage* page = Page_;
  TqbPadlockGuard guard(page->BufferManager->Lock_);
  if (page->Generation == Generation_) {
    bool owned = block != nullptr && block == page->Block;
    for (auto* copy = page->ModifiedBlocks; copy && !owned; copy = copy->Older)
      owned = block == copy->Block;
    for (auto* parked = page->Parked; parked && !owned; parked = parked->Next)
      owned = block == parked->Block;
    QBAssert(owned, kUnit, "Released block does not belong to its page");
  }
  Unhold(page);
  Page_ = nullptr;
  block = nullptr;
}

bool TqbReleaseMethod::Pin() {
  if (!Page_) return false;
  TqbPadlockGuard guard(Page_->BufferManager->Lock_);
  if (Page_->Generation != Generation_ || Block_ == nullptr || Block_ != Page_->Block) return false;
  if (!Pinned_) ++Page_->Pins;
  Pinned_ = true;
  return true;
}

void TqbReleaseMethod::Drop() noexcept {
  if (!Page_) return;
  TqbbmRAMPage* page = Page_;
  TqbPadlockGuard guard(page->BufferManager->Lock_);
  Unhold(page);
  Page_ = nullptr;
}

// ---- Construction ------------------------------------------------------------

TqbBufferManager::TqbBufferManager(const std::string& configDir, int32_t tempStoreSizeMB)
    : ConfigDir_(configDir) {
  SetTempStoreSize(tempStoreSizeMB);
}

TqbBufferManager::~TqbBufferManager() {
  TqbPadlockGuard guard(Lock_);
  // Files still registered lose their pages here, spilled ones too.
  while (LRUHead_ || SpillHead_) {
    TqbbmRAMPage* page = LRUHead_ ? LRUHead_ : SpillHead_;
    if (page->RefCount.load() > 0 || page->Abandoned > 0) {
      std::fprintf(stderr, "Assertion failed: page still in use at shutdown (%s)\n", kUnit);
      std::abort();
    }
    if (page->FileInfo) {
      QBLookupClear(page->FileInfo);
      page->FileInfo->FirstPage = nullptr;
    }
    if (page->Spilled) SpillRemove(page);
    else LRURemove(page);
    DropCopies(page);
    FreePageObject(page);
  }
  while (Spare_) {
    TqbbmRAMPage* page = Spare_;
    Spare_ = page->LRUPrev;
    FreePageObject(page);
  }
  FlushPools(0x1F);
}

// ---- Buffers -----------------------------------------------------------------

uint8_t* TqbBufferManager::AllocBuffer(int32_t size, bool fill) {
  int32_t pool = QBBlockPoolIndex(size);
  auto* buffer = static_cast<uint8_t*>(pool >= 0 ? BlockPool(pool).Get() : ::operator new(size));
  if (fill) std::memset(buffer, QB_BLOCK_FILL, static_cast<size_t>(size));
  RAMUsed_ += size;
  return buffer;
}

void TqbBufferManager::FreeBuffer(uint8_t* buffer, int32_t size) {
  if (!buffer) return;
  int32_t pool = QBBlockPoolIndex(size);
  if (pool >= 0) {
    BlockPool(pool).Put(buffer);
    FreedPoolBits_ |= 1u << pool;
  } else {
    ::operator delete(buffer);
  }
  RAMUsed_ -= size;
}

void TqbBufferManager::FlushPools(uint32_t poolBits) {
  TqbPadlockGuard guard(Lock_);
  if (poolBits == 0) {
    qbPoolReclaimAll();
    return;
  }
  for (int32_t i = 0; i < 5; ++i)
    if (poolBits & (1u << i)) BlockPool(i).Reclaim();
}

// ---- Lists -------------------------------------------------------------------

void TqbBufferManager::LRUInsertHead(TqbbmRAMPage* page) {
  page->LRUStamp = ++LRUClock_;
  page->LRUPrev = nullptr;
  page->LRUNext = LRUHead_;
  if (LRUHead_) LRUHead_->LRUPrev = page;
  else LRUTail_ = page;
  LRUHead_ = page;
  page->InLRU = true;
  ++LRUCount_;
}

void TqbBufferManager::LRURemove(TqbbmRAMPage* page) {
  if (!page->InLRU) return;
  if (page->LRUPrev) page->LRUPrev->LRUNext = page->LRUNext;
  else LRUHead_ = page->LRUNext;
  if (page->LRUNext) page->LRUNext->LRUPrev = page->LRUPrev;
  else LRUTail_ = page->LRUPrev;
  page->LRUPrev = page->LRUNext = nullptr;
  page->InLRU = false;
  --LRUCount_;
}

void TqbBufferManager::TransAppend(TqbSrTransaction* trans, TqbbmRAMPage* page) {
  page->TransNext = nullptr;
  page->TransPrev = trans->LastModifiedPage;
  if (trans->LastModifiedPage) trans->LastModifiedPage->TransNext = page;
  else trans->FirstModifiedPage = page;
  trans->LastModifiedPage = page;
}

void TqbBufferManager::TransRemove(TqbbmRAMPage* page) {
  TqbSrTransaction* trans = page->Transaction;
  if (!trans) return;
  if (page->TransPrev) page->TransPrev->TransNext = page->TransNext;
  else trans->FirstModifiedPage = page->TransNext;
  if (page->TransNext) page->TransNext->TransPrev = page->TransPrev;
  else trans->LastModifiedPage = page->TransPrev;
  page->TransPrev = page->TransNext = nullptr;
  page->Transaction = nullptr;
}

int32_t TqbBufferManager::CachedPageCount() const {
  TqbPadlockGuard guard(Lock_);
  return LRUCount_;
}

int32_t TqbBufferManager::SparePageCount() const {
  TqbPadlockGuard guard(Lock_);
  return SpareCount_;
}

// ---- Copies ------------------------------------------------------------------

// A nil source is a page without a committed image: the copy starts as the
// fill that image would hold.
void TqbBufferManager::PushCopy(TqbbmRAMPage* page, const uint8_t* source, int32_t level) {
  auto* copy = new TqbbmModifiedBlock;
  copy->Block = AllocBuffer(page->BlockSize, source == nullptr);
  if (source) std::memcpy(copy->Block, source, static_cast<size_t>(page->BlockSize));
  copy->TransLevel = level;
  copy->Page = page;
  copy->Older = page->ModifiedBlocks;
  page->ModifiedBlocks = copy;
}

void TqbBufferManager::PopCopy(TqbbmRAMPage* page) {
  TqbbmModifiedBlock* copy = page->ModifiedBlocks;
  if (!copy) return;
  page->ModifiedBlocks = copy->Older;
  if (copy->TempSlot >= 0) {
    PageStorage(page)->ReleaseBlock(copy->TempSlot);
    page->TempCopyBits &= ~(1u << (copy->TransLevel & 31));
  }
  FreeBuffer(copy->Block, page->BlockSize);
  delete copy;
}

void TqbBufferManager::DropCopies(TqbbmRAMPage* page) {
  while (page->ModifiedBlocks) PopCopy(page);
  page->TempCopyBits = 0;
}

void TqbBufferManager::DirtyPage(TqbbmRAMPage* page, TqbSrTransaction* trans) {
  QBAssert(trans != nullptr, kUnit, "No transaction specified.");
  if (page->IsSwappedOut()) SwapIn(page);
  const int32_t level = trans->TransLevel;
  if (page->Transaction == nullptr) {
    PushCopy(page, page->Block, level);
    page->Transaction = trans;
    TransAppend(trans, page);
  } else {
    QBAssert(page->Transaction == trans, kUnit, "Block is being changed by another transaction");
    if (page->ModifiedBlocks->TransLevel < level) PushCopy(page, page->ModifiedBlocks->Block, level);
  }
}

// ---- Pages -------------------------------------------------------------------

// Gives a page that has none its committed image: the fill of a block never
// written. Pages in temporary storage are left to SwapIn.
void TqbBufferManager::EnsureCommittedImage(TqbbmRAMPage* page) {
  if (!page->Block && !page->IsSwappedOut()) page->Block = AllocBuffer(page->BlockSize);
}

void TqbBufferManager::FreePageObject(TqbbmRAMPage* page) {
  FreeBuffer(page->Block, page->BlockSize);
  page->Block = nullptr;
  if (page->TempSlot >= 0) PageStorage(page)->ReleaseBlock(page->TempSlot);
  delete page;
}

// Takes the page out of its file (tree and page list) and out of every list.
void TqbBufferManager::DetachPage(TqbbmRAMPage* page) {
  TbtdFileInfo* fileInfo = page->FileInfo;
  if (fileInfo) {
    QBLookupRemove(fileInfo, page->BlockNumber);
    if (page->FilePrev) page->FilePrev->FileNext = page->FileNext;
    else fileInfo->FirstPage = page->FileNext;
    if (page->FileNext) page->FileNext->FilePrev = page->FilePrev;
  }
  page->FilePrev = page->FileNext = nullptr;
  page->FileInfo = nullptr;
  TransRemove(page);
  LRURemove(page);
  if (page->Spilled) SpillRemove(page);
  // A reference still out belongs to the block this page stood for.
  page->Abandoned += page->RefCount.exchange(0);
  page->CommittedHolds = 0;
  page->Pins = 0;
  while (TqbReleaseMethod* holder = page->Holders) holder->Unlink();
  while (TqbbmParkedBlock* parked = page->Parked) {
    page->Parked = parked->Next;
    FreeBuffer(parked->Block, page->BlockSize);
    delete parked;
  }
  ++page->Generation;
}

// Forgets the block: its copies go and the object joins the spare stack.
void TqbBufferManager::DiscardPage(TqbbmRAMPage* page) {
  DetachPage(page);
  DropCopies(page);
  if (page->TempSlot >= 0) {
    PageStorage(page)->ReleaseBlock(page->TempSlot);
    page->TempSlot = -1;
  }
  page->LRUPrev = Spare_;
  Spare_ = page;
  ++SpareCount_;
}

bool TqbBufferManager::MayTakeOver(const TqbbmRAMPage* page, uint64_t now) const {
  if (page->BlockNumber == 0 || page->IsSwappedOut() || page->Pins > 0) return false;
  if (page->RefCount.load(std::memory_order_relaxed) > 0 &&
      now - page->LastAccess < QB_ABANDONED_REFERENCE_MS)
    return false;
  if (page->Reusable) return page->Transaction == nullptr;
  if (!TempStorage_) return false;
  if (page->Transaction == nullptr) return TempStorage_->HasSpaceFor(1);
  int32_t copies = 0;
  for (auto* copy = page->ModifiedBlocks; copy; copy = copy->Older) ++copies;
  return TempStorage_->HasSpaceFor(copies + 2);
}

// Looks for a page whose object and buffer a new block may use; pages of
// temporary files found on the way go to temporary storage instead.
TqbbmRAMPage* TqbBufferManager::TakeOverPage(int32_t blockSize) {
  const uint64_t now = QBTickCountPrim();
  int looked = 0;
  for (TqbbmRAMPage* page = LRUTail_; page && looked < kTakeOverSearchLimit; ++looked) {
    TqbbmRAMPage* towardsHead = page->LRUPrev;
    if (MayTakeOver(page, now)) {
      if (!page->Reusable) {
        SwapOut(page);
        return nullptr;
      }
      DetachPage(page);
      return page;  // MakePage fits its buffer
    }
    page = towardsHead;
  }
  return nullptr;
}

TqbbmRAMPage* TqbBufferManager::MakePage(TbtdFileInfo* fileInfo, int32_t blockNumber,
                                         bool withImage, bool fill) {
  const int32_t blockSize = fileInfo->BlockSize;
  TqbbmRAMPage* page = nullptr;
  if (Spare_ && Spare_->Abandoned == 0) {
    page = Spare_;
    Spare_ = page->LRUPrev;
    --SpareCount_;
  } else if (RAMUsed_ >= MaxRAMBytes_ || RAMUsed_ + blockSize > MaxRAMBytes_) {
    page = TakeOverPage(blockSize);
  }
  // A buffer about to be allocated must fit too: spare objects of spilled
  // pages come without one.
  if (!page || (withImage && (!page->Block || page->BlockSize != blockSize))) MakeRoom(nullptr, blockSize);
  if (!page) page = new TqbbmRAMPage;
  // A reused object's buffer is kept when it fits; without an image it goes
  // back to the pool, where the transaction's copy will find it.
  if (page->Block && (page->BlockSize != blockSize || !withImage)) {
    FreeBuffer(page->Block, page->BlockSize);
    page->Block = nullptr;
  }
  if (withImage) {
    if (!page->Block) page->Block = AllocBuffer(blockSize, fill);
    else if (fill) std::memset(page->Block, QB_BLOCK_FILL, static_cast<size_t>(blockSize));
  }
  page->LastAccess = 0;
  page->RefCount.store(0);
  page->TempCopyBits = 0;
  page->ModifiedBlocks = nullptr;
  page->BlockNumber = blockNumber;
  page->BlockSize = blockSize;
  page->PoolIndex = QBBlockPoolIndex(blockSize) < 0 ? 0 : QBBlockPoolIndex(blockSize);
  page->TempSlot = -1;
  page->Spilled = false;
  page->BufferManager = this;
  page->FileInfo = fileInfo;
  page->CurrentBlock = nullptr;
  page->Reusable = !fileInfo->IsTemporary();
  page->Transaction = nullptr;
  page->TransPrev = page->TransNext = nullptr;
  QBLookupInsert(fileInfo, page);
  page->FilePrev = nullptr;
  page->FileNext = fileInfo->FirstPage;
  if (fileInfo->FirstPage) fileInfo->FirstPage->FilePrev = page;
  fileInfo->FirstPage = page;
  LRUInsertHead(page);
  return page;
}

void TqbBufferManager::SwapOut(TqbbmRAMPage* page) {
  QBAssert(TempStorage_ != nullptr, kUnit, "Temp storage not assigned");
  QBAssert(!page->IsSwappedOut(), kUnit, "Modified block already in temp store");
  // Fill every slot first, so that a full storage leaves the page whole.
  std::vector<int32_t> slots;
  try {
    slots.push_back(TempStorage_->WriteBlock(page->Block, page->BlockSize));
    for (auto* copy = page->ModifiedBlocks; copy; copy = copy->Older) {
      QBAssert(copy->TempSlot < 0, kUnit, "Modified block already in temp store");
      slots.push_back(TempStorage_->WriteBlock(copy->Block, page->BlockSize));
    }
  } catch (...) {
    for (int32_t slot : slots) TempStorage_->ReleaseBlock(slot);
    throw;
  }
  page->TempSlot = slots[0];
  FreeBuffer(page->Block, page->BlockSize);
  page->Block = nullptr;
  size_t i = 1;
  for (auto* copy = page->ModifiedBlocks; copy; copy = copy->Older, ++i) {
    copy->TempSlot = slots[i];
    page->TempCopyBits |= 1u << (copy->TransLevel & 31);
    FreeBuffer(copy->Block, page->BlockSize);
    copy->Block = nullptr;
  }
}

// A spilled page without a committed image (a block its transaction
// appended) comes back without one.
void TqbBufferManager::SwapIn(TqbbmRAMPage* page) {
  QBAssert(PageStorage(page) != nullptr, kUnit, "Temp storage not assigned");
  if (page->TempSlot >= 0) {
    page->Block = AllocBuffer(page->BlockSize, false);
    PageStorage(page)->ReadBlock(page->TempSlot, page->Block, page->BlockSize);
    page->TempSlot = -1;
  }
  for (auto* copy = page->ModifiedBlocks; copy; copy = copy->Older) {
    QBAssert(copy->Block == nullptr, kUnit, "Modified block still in memory");
    copy->Block = AllocBuffer(page->BlockSize, false);
    PageStorage(page)->ReadBlock(copy->TempSlot, copy->Block, page->BlockSize);
    copy->TempSlot = -1;
  }
  page->TempCopyBits = 0;
  if (page->Spilled) {
    SpillRemove(page);
    LRUInsertHead(page);
  }
}

uint8_t* TqbBufferManager::HandOut(TqbbmRAMPage* page, TqbSrTransaction* trans, bool markDirty,
                                   TqbReleaseMethod& releaseMethod) {
  if (page->IsSwappedOut()) {
    MakeRoom(page, page->BlockSize);
    SwapIn(page);
  }
  if (markDirty) {
    MakeRoom(page, page->BlockSize);
    DirtyPage(page, trans);
  }
  const bool own = trans && page->Transaction == trans;
  if (!own) EnsureCommittedImage(page);  // an outside reader sees the fill, as before
  uint8_t* view = own ? page->ModifiedBlocks->Block : page->Block;
  releaseMethod.Attach(page, view, trans);  // drops an earlier hold first
  page->RefCount.store(page->RefCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  if (view == page->Block) ++page->CommittedHolds;
  page->LastAccess = QBTickCountPrim();
  page->CurrentBlock = view;
  return view;
}

// ---- Block entry points -----------------------------------------------------

uint8_t* TqbBufferManager::AddFile(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo,
                                   bool markDirty, TqbReleaseMethod& releaseMethod) {
  TqbPadlockGuard guard(Lock_);
  QBVerifyFileInfo(fileInfo, true);
  TqbSrTransaction* trans = transInfo ? transInfo->Transaction : nullptr;
  TqbbmRAMPage* page = fileInfo->Block0Page;
  if (page) {
    if (fileInfo->BlockSize == 0) fileInfo->BlockSize = page->BlockSize;
    LRURemove(page);
    LRUInsertHead(page);
  } else if (fileInfo->IsTemporary()) {
    QBAssert(QBIsValidBlockSize(fileInfo->BlockSize), kUnit, "Temporary file without block size");
    fileInfo->Log2BlockSize = QBCalcLog2BlockSize(fileInfo->BlockSize);
    fileInfo->TempStorage = TempStorage_.get();
    page = MakePage(fileInfo, 0);
  } else {
    // Everything is checked before the descriptor or the cache changes.
    uint8_t header[QB_FILE_HEADER_READ_SIZE];
    int32_t got = QBReadFileAt(fileInfo, TqbInt64{}, QB_FILE_HEADER_READ_SIZE, header);
    if (got < 4) RaiseEngineError(QBServerStrings(), qbeNotQuillbaseFile, {fileInfo->Name});
    QBVerifyFileHeaderSignature(fileInfo, QBGetUInt32(header, QB_BH_Signature));
    const int32_t blockSize = QBGetInt32(header, QB_FH_BlockSize);
    const int32_t usedBlocks = QBGetInt32(header, QB_FH_UsedBlocks);
    const int32_t freeCount = QBGetInt32(header, QB_FH_FreeBlockCount);
    const int32_t firstFree = QBGetInt32(header, QB_FH_FirstFreeBlock);
    const uint64_t fileSize = QBPositionFileEOF(fileInfo).AsU64();
    bool valid = got == QB_FILE_HEADER_READ_SIZE && QBGetInt32(header, QB_BH_NextBlock) == -1 &&
                 QBGetInt32(header, QB_BH_ThisBlock) == 0 && QBIsValidBlockSize(blockSize) &&
                 QBGetInt32(header, QB_FH_Log2BlockSize) == QBCalcLog2BlockSize(blockSize) &&
                 usedBlocks >= 1 && freeCount >= 0 && freeCount < usedBlocks &&
                 (firstFree == -1 ? freeCount == 0 : firstFree > 0 && firstFree < usedBlocks) &&
                 fileSize >= static_cast<uint64_t>(usedBlocks) * static_cast<uint64_t>(blockSize);
    if (!valid) RaiseEngineError(QBServerStrings(), qbeNotQuillbaseFile, {fileInfo->Name});
    const uint64_t maxBlocks = QBGetMaxFileSize(fileInfo).AsU64() / static_cast<uint64_t>(blockSize);
    fileInfo->BlockSize = blockSize;
    fileInfo->Log2BlockSize = QBCalcLog2BlockSize(blockSize);
    fileInfo->UsedBlocks = usedBlocks;
    fileInfo->RecordLength = QBGetInt32(header, QB_FH_RecordLength);
    fileInfo->SlotLength = QBGetInt32(header, QB_FH_SlotLength);
    fileInfo->FileVersion = QBGetInt32(header, QB_FH_EngineVersion);
    fileInfo->IsEncrypted = QBGetInt32(header, QB_FH_IsEncrypted) == 1;
    fileInfo->MaxBlocks = static_cast<uint32_t>(maxBlocks) > 0x7FFFFFFFu
                              ? 0x7FFFFFFF
                              : static_cast<int32_t>(static_cast<uint32_t>(maxBlocks));
    fileInfo->MaxBLOBSegSize = QBCalcMaxBLOBSegSize(blockSize);
    page = MakePage(fileInfo, 0, true, false);  // read at once
    try {
      QBReadDecryptFileExact(fileInfo, TqbInt64{}, blockSize, page->Block);
    } catch (...) {
      DiscardPage(page);
      throw;
    }
  }
  return HandOut(page, trans, markDirty, releaseMethod);
}

uint8_t* TqbBufferManager::GetBlock(TbtdFileInfo* fileInfo, int32_t blockNumber,
                                    const TqbTransInfo* transInfo, bool markDirty,
                                    TqbReleaseMethod& releaseMethod) {
  TqbPadlockGuard guard(Lock_);
  TqbSrTransaction* trans = transInfo ? transInfo->Transaction : nullptr;
  if (blockNumber < 0 || (blockNumber > 0 && blockNumber >= fileInfo->UsedBlocks))
    RaiseEngineError(QBServerStrings(), qbeBadBlockNumber, {fileInfo->Name, static_cast<int64_t>(blockNumber)});
  TqbbmRAMPage* page = QBLookupPage(fileInfo, blockNumber);
  if (page) {
    LRUTouch(page);
  } else {
    QBAssert(blockNumber != 0, kUnit, "File not registered with the buffer manager");
    // A block of a file on disk is read over the buffer at once.
    page = MakePage(fileInfo, blockNumber, true, fileInfo->IsTemporary());
    if (!fileInfo->IsTemporary()) {
      try {
        QBReadDecryptFileExact(
            fileInfo,
            TqbInt64::FromU64(static_cast<uint64_t>(blockNumber) << fileInfo->Log2BlockSize),
            fileInfo->BlockSize, page->Block);
      } catch (...) {
        DiscardPage(page);
        throw;
      }
    }
  }
  return HandOut(page, trans, markDirty, releaseMethod);
}

uint8_t* TqbBufferManager::AddBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo,
                                    int32_t blockNumber, TqbReleaseMethod& releaseMethod) {
  TqbPadlockGuard guard(Lock_);
  TqbSrTransaction* trans = transInfo ? transInfo->Transaction : nullptr;
  if (blockNumber <= 0)
    RaiseEngineError(QBServerStrings(), qbeBadBlockNumber, {fileInfo->Name, static_cast<int64_t>(blockNumber)});
  TqbbmRAMPage* page = QBLookupPage(fileInfo, blockNumber);
  if (!page) {
    // The block lies past the end of the file: when the transaction dirties
    // it at once, the commit takes over its copy and a rollback drops the
    // page, so it needs no committed image of its own. Pages of temporary
    // files keep theirs: the image is all there is of such a block.
    page = MakePage(fileInfo, blockNumber, trans == nullptr || fileInfo->IsTemporary());
  } else {
    LRUTouch(page);
  }
  return HandOut(page, trans, trans != nullptr, releaseMethod);
}

void TqbBufferManager::DirtyBlock(TbtdFileInfo* fileInfo, int32_t blockNumber,
                                  const TqbTransInfo* transInfo, uint8_t*& block) {
  TqbPadlockGuard guard(Lock_);
  TqbbmRAMPage* page = QBLookupPage(fileInfo, blockNumber);
  if (!page) return;
  TqbSrTransaction* trans = transInfo ? transInfo->Transaction : nullptr;
  const bool heldCommitted = block != nullptr && block == page->Block;
  MakeRoom(page, page->BlockSize);
  DirtyPage(page, trans);
  // The caller's hold, and its release handle, move from the committed
  // image to the copy.
  if (heldCommitted) {
    for (TqbReleaseMethod* holder = page->Holders; holder; holder = holder->NextHolder_) {
      if (holder->Trans_ != trans || holder->Block_ != block || holder->Pinned_) continue;
      holder->Block_ = page->ModifiedBlocks->Block;
      if (page->CommittedHolds > 0) --page->CommittedHolds;
      break;
    }
  }
  block = page->ModifiedBlocks->Block;
  page->CurrentBlock = block;
}

TqbbmRAMPage* TqbBufferManager::GetRAMPage(TbtdFileInfo* fileInfo, int32_t blockNumber) {
  TqbPadlockGuard guard(Lock_);
  return QBLookupPage(fileInfo, blockNumber);
}

void TqbBufferManager::RemoveFile(TbtdFileInfo* fileInfo) {
  TqbPadlockGuard guard(Lock_);
  // A cursor's pinned leaf of the file is then never read again.
  TqbViewChange viewChange(fileInfo);
  int32_t pool = QBBlockPoolIndex(fileInfo->BlockSize);
  while (TqbbmRAMPage* page = fileInfo->FirstPage) DiscardPage(page);
  QBLookupClear(fileInfo);
  if (pool >= 0) BlockPool(pool).Reclaim();
}

void TqbBufferManager::ResetPageLSNs() {
  TqbPadlockGuard guard(Lock_);
  QBAllViewsChanged();  // paths no longer compare by LSN, but by version
  for (TqbbmRAMPage* page = LRUHead_; page; page = page->LRUNext)
    if (page->Transaction == nullptr && page->Block) QBSetUInt32(page->Block, QB_BH_LSN, 1);
}

// ---- RAM limit ---------------------------------------------------------------

void TqbBufferManager::SetMaxRAM(int32_t megabytes) {
  TqbPadlockGuard guard(Lock_);
  MaxRAM_ = megabytes;
  MaxRAMBytes_ = int64_t{megabytes} * kMegabyte;
}

int32_t TqbBufferManager::GetRAMUsed() const {
  TqbPadlockGuard guard(Lock_);
  return static_cast<int32_t>(RAMUsed_ / kMegabyte);
}

int32_t TqbBufferManager::GetTempStoreSize() const {
  TqbPadlockGuard guard(Lock_);
  // The configured size: the storage itself may have grown past it.
  return TempStorage_ ? TempStoreSizeMB_ : 0;
}

void TqbBufferManager::SetTempStoreSize(int32_t megabytes) {
  TqbPadlockGuard guard(Lock_);
  // Pages parked in the old storage would be lost with it.
  QBAssert(!TempStorage_ || TempStorage_->UsedCount() == 0, kUnit, "Temp storage still in use");
  auto storage = std::make_unique<TqbTempStorageMM>();
  storage->Create(ConfigDir_, QB_TEMP_SLOT_SIZE, int64_t{megabytes} * kMegabyte);
  // The configured size is where it starts: a transaction of any size may
  // spill, bounded only by the disk.
  storage->SetGrowthLimit(INT64_MAX);
  TempStorage_ = std::move(storage);
  TempStoreSizeMB_ = megabytes;
  for (TqbbmRAMPage* page = LRUHead_; page; page = page->LRUNext)
    if (page->FileInfo && page->FileInfo->IsTemporary()) page->FileInfo->TempStorage = TempStorage_.get();
}

void TqbBufferManager::Trim() {
  LastTrimVisited_ = 0;
  if (RAMUsed_ / kMegabyte > MaxRAM_) {
    FreedPoolBits_ = 0;
    while (Spare_ && RAMUsed_ / kMegabyte > MaxRAM_) {
      TqbbmRAMPage* page = Spare_;
      if (page->Abandoned > 0) break;  // its handles may still come back
      Spare_ = page->LRUPrev;
      --SpareCount_;
      FreePageObject(page);
    }
    const uint64_t now = QBTickCountPrim();
    // Pages that cannot go (changed by a running transaction, held) are
    // passed over only so many times: while another transaction keeps RAM
    // above the limit, every commit would otherwise walk the whole list.
    int skipped = 0;
    for (TqbbmRAMPage* page = LRUTail_;
         page && RAMUsed_ / kMegabyte > MaxRAM_ && skipped < kTrimSkipLimit;) {
      TqbbmRAMPage* towardsHead = page->LRUPrev;
      ++LastTrimVisited_;
      if (!(page->Transaction == nullptr && MayTakeOver(page, now))) {
        ++skipped;
      } else {
        if (page->Reusable) {
          DetachPage(page);
          if (page->Abandoned > 0) {
            page->LRUPrev = Spare_;  // kept for its outstanding handles
            Spare_ = page;
            ++SpareCount_;
          } else {
            FreePageObject(page);
          }
        } else {
          SwapOut(page);
        }
      }
      page = towardsHead;
    }
    // Only the pools that lost buffers to this trim give memory back; in the
    // common case freed copies stay pooled for the next transaction.
    if (FreedPoolBits_) FlushPools(FreedPoolBits_);
    FreedPoolBits_ = 0;
    QBSemaphorePool().Trim();
  }
}
