#pragma once
// TqbBufferManager, the buffer manager (no base class, despite the name): the
// engine's single block cache. Every block of every open table file is read,
// changed and written through it. Each transaction changes private copies (one
// per nesting level); only the outermost commit writes, and it writes every new
// image and flushes before any copy becomes the committed image, so that a
// failed commit leaves the transaction whole for a retry or a rollback.
//
// A transaction larger than the cache does not stay in RAM: when a miss or
// a new copy would pass the limit, changed pages from the least recently
// used end are spilled to the temporary storage (which grows on disk as
// needed), and the commit reads them back one block at a time while it
// writes the journal and the table files.
//
// All public operations hold the manager's lock for their whole duration;
// Lock/Unlock let a caller group several of them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/qbllbase_padlock.h"
#include "storage/qbsrbase_page.h"
#include "storage/qbsrbase_release.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"

class TqbBaseTempStorage;
class TqbTempStorageMM;

// A page referenced but not handed out for this long counts as abandoned and
// may be taken over.
constexpr uint64_t QB_ABANDONED_REFERENCE_MS = 300000;
// Slot size of the manager's temporary storage: the largest block.
constexpr int32_t QB_TEMP_SLOT_SIZE = 65536;
constexpr int32_t QB_DEFAULT_MAX_RAM_MB = 10;

// Pool index of a block size: 0..4 for 4096..65536, -1 for any other size.
int32_t QBBlockPoolIndex(int32_t blockSize);

class TqbBufferManager {
 public:
  TqbBufferManager(const std::string& configDir, int32_t tempStoreSizeMB);
  // Every page must have been released.
  ~TqbBufferManager();
  TqbBufferManager(const TqbBufferManager&) = delete;
  TqbBufferManager& operator=(const TqbBufferManager&) = delete;

  // Registers a file and returns block 0. On first sight of a file on disk
  // its header is read and checked (codes 32 and 113) and the descriptor
  // filled from it.
  uint8_t* AddFile(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo, bool markDirty,
                   TqbReleaseMethod& releaseMethod);
  // The transaction's view of a block; code 33 for a number outside the file.
  uint8_t* GetBlock(TbtdFileInfo* fileInfo, int32_t blockNumber, const TqbTransInfo* transInfo,
                    bool markDirty, TqbReleaseMethod& releaseMethod);
  // A block that is not read: a new page is filled with 0x46. Dirtied for the
  // transaction when one is given. Only called for a block appended past the
  // end of the file.
  uint8_t* AddBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* transInfo, int32_t blockNumber,
                    TqbReleaseMethod& releaseMethod);
  // For a block the caller holds: dirties it and replaces `block` with the
  // transaction's copy. Nothing happens when the block is not cached.
  void DirtyBlock(TbtdFileInfo* fileInfo, int32_t blockNumber, const TqbTransInfo* transInfo,
                  uint8_t*& block);
  TqbbmRAMPage* GetRAMPage(TbtdFileInfo* fileInfo, int32_t blockNumber);

  // `journalName` is the journal's path without extension (see
  // QBJournalName); it is used only when failSafe is set.
  void StartTransaction(TqbSrTransaction* trans, bool failSafe, const std::string& journalName);
  // Commits the transaction's current level. Level 0 writes and flushes.
  void CommitTransaction(TqbSrTransaction* trans);
  // Commits as CommitTransaction does, then drops the written pages from
  // the cache (for long operations that change many blocks).
  void CommitTransactionSubset(TqbSrTransaction* trans);
  void RollbackTransaction(TqbSrTransaction* trans);
  // Writes every change of the transaction to one file as if at level 0.
  void CommitFileChanges(TbtdFileInfo* fileInfo, TqbSrTransaction* trans);
  void RemoveFile(TbtdFileInfo* fileInfo);
  // Sets the LSN of every clean cached block to 1 (when the LSN counter wraps).
  void ResetPageLSNs();

  void SetMaxRAM(int32_t megabytes);
  int32_t GetMaxRAM() const { return MaxRAM_; }
  int32_t GetRAMUsed() const;  // megabytes
  int64_t GetRAMUsedBytes() const { return RAMUsed_; }
  int32_t GetTempStoreSize() const;  // megabytes
  void SetTempStoreSize(int32_t megabytes);
  TqbBaseTempStorage* TempStorage() const { return TempStorage_.get(); }
  // One bit per pool index; no bits: the general memory pools.
  void FlushPools(uint32_t poolBits);
  void Lock() { Lock_.Lock(); }
  void Unlock() { Lock_.Unlock(); }

  // Written by the transaction manager; not read here.
  int32_t CommitLSN = -1;

  // For tests and statistics: pages in the LRU list and spare page objects.
  int32_t CachedPageCount() const;
  int32_t SparePageCount() const;
  // Changed pages now in temporary storage, and how many were ever spilled.
  int32_t SpilledPageCount() const;
  int64_t SpillCount() const;
  // Pages the last trim looked at.
  int32_t LastTrimVisited() const { return LastTrimVisited_; }

 private:
  friend class TqbReleaseMethod;

  // Pages and buffers (qbsrbase_pages.cpp).
  // New buffers are filled with 0x46 unless the caller overwrites them whole.
  uint8_t* AllocBuffer(int32_t size, bool fill = true);
  void FreeBuffer(uint8_t* buffer, int32_t size);
  // withImage false: the page gets no committed image (see AddBlock);
  // fill false: the caller overwrites the image whole (a read from disk).
  TqbbmRAMPage* MakePage(TbtdFileInfo* fileInfo, int32_t blockNumber, bool withImage = true,
                         bool fill = true);
  void EnsureCommittedImage(TqbbmRAMPage* page);
  TqbbmRAMPage* TakeOverPage(int32_t blockSize);
  bool MayTakeOver(const TqbbmRAMPage* page, uint64_t now) const;
  void DetachPage(TqbbmRAMPage* page);
  void DiscardPage(TqbbmRAMPage* page);
  void FreePageObject(TqbbmRAMPage* page);
  void PushCopy(TqbbmRAMPage* page, const uint8_t* source, int32_t level);
  void PopCopy(TqbbmRAMPage* page);
  void DropCopies(TqbbmRAMPage* page);
  void DirtyPage(TqbbmRAMPage* page, TqbSrTransaction* trans);
  uint8_t* HandOut(TqbbmRAMPage* page, TqbSrTransaction* trans, bool markDirty,
                   TqbReleaseMethod& releaseMethod);
  void SwapOut(TqbbmRAMPage* page);
  void SwapIn(TqbbmRAMPage* page);
  void Trim();

  // Spilling changed pages of files on disk (qbsrbase_spill.cpp).
  bool MaySpill(const TqbbmRAMPage* page) const;
  void SpillPage(TqbbmRAMPage* page);
  // Spills (or frees, when clean) pages from the least recently used end
  // until `need` more bytes fit under the limit; `keep` is never touched.
  void MakeRoom(const TqbbmRAMPage* keep, int32_t need);
  TqbBaseTempStorage* PageStorage(const TqbbmRAMPage* page) const;
  void SpillInsert(TqbbmRAMPage* page);
  void SpillRemove(TqbbmRAMPage* page);
  // A page's images where they lie: in RAM, or read from temporary storage
  // into `scratch` (BlockSize bytes). A top copy read back gets `lsn`, as a
  // copy in RAM got it when its commit began.
  const uint8_t* TopImage(TqbbmRAMPage* page, uint8_t* scratch, uint32_t lsn) const;
  const uint8_t* CommittedImageOf(TqbbmRAMPage* page, uint8_t* scratch) const;

  // Lists.
  void LRUInsertHead(TqbbmRAMPage* page);
  void LRURemove(TqbbmRAMPage* page);
  // Moves a page that was just used to the head, unless it is still among
  // the most recent eighth of the list: fewer pages than that went to the
  // head after it. Relinking touches two neighbours' cache lines on every
  // hit; a page that near the head is nowhere near being taken over.
  void LRUTouch(TqbbmRAMPage* page) {
    if (!page->InLRU || LRUClock_ - page->LRUStamp <= static_cast<uint64_t>(LRUCount_ / 8)) return;
    LRURemove(page);
    LRUInsertHead(page);
  }
  void TransAppend(TqbSrTransaction* trans, TqbbmRAMPage* page);
  void TransRemove(TqbbmRAMPage* page);

  // Commit and rollback (qbsrbase_commit.cpp).
  std::vector<TqbbmRAMPage*> CommitPages(TqbSrTransaction* trans);
  void CommitPageAtLevel(TqbbmRAMPage* page, int32_t level);
  void FinishPage(TqbbmRAMPage* page);
  // Ends a committed page: a spilled one is forgotten (the disk holds its
  // new image), any other becomes clean with its top copy as its image.
  // Answers whether the page stays cached.
  bool EndCommittedPage(TqbbmRAMPage* page);
  void OrderHeaderBlocksLast(TqbSrTransaction* trans);
  void StampHeaderLSN(TbtdFileInfo* fileInfo, TqbSrTransaction* trans);
  // The image of a page to write; `scratch` holds BlockSize bytes.
  using TqbImageSource = std::function<const uint8_t*(TqbbmRAMPage* page, uint8_t* scratch)>;
  void JournaledWrite(TqbSrTransaction* trans, std::vector<TqbbmRAMPage*> pages, bool restore);
  void PrivateWrite(std::vector<TqbbmRAMPage*> pages, uint32_t lsn);
  void WriteBlockRuns(const std::vector<TqbbmRAMPage*>& pages, const TqbImageSource& image);
  void EndJournal(TqbSrTransaction* trans) noexcept;
  void TrimAfterDone() noexcept;
  void RestoreOnDisk(TqbSrTransaction* trans);
  void RollbackPage(TqbbmRAMPage* page, int32_t level);
  void SyncUsedBlocks(TbtdFileInfo* fileInfo);

  mutable TqbPadlock Lock_;
  std::string ConfigDir_;
  TqbbmRAMPage* LRUHead_ = nullptr;  // most recently used
  TqbbmRAMPage* LRUTail_ = nullptr;  // least recently used
  TqbbmRAMPage* Spare_ = nullptr;    // stack chained through LRUPrev
  TqbbmRAMPage* SpillHead_ = nullptr;  // spilled pages, chained through the LRU links
  int32_t SpilledCount_ = 0;
  int64_t SpillTotal_ = 0;
  // The LRU clock when a search for room last found nothing to spill: the
  // next search waits until pages have moved, so that a cache full of held
  // pages is not walked at every hand-out.
  uint64_t RoomSearchFailedAt_ = 0;
  bool RoomSearchFailed_ = false;
  int32_t LRUCount_ = 0;
  uint64_t LRUClock_ = 0;  // counts moves to the LRU head
  int32_t SpareCount_ = 0;
  int32_t MaxRAM_ = QB_DEFAULT_MAX_RAM_MB;
  int64_t MaxRAMBytes_ = int64_t{QB_DEFAULT_MAX_RAM_MB} * 1048576;
  int64_t RAMUsed_ = 0;
  int32_t LastTrimVisited_ = 0;
  uint32_t FreedPoolBits_ = 0;  // pools that lost buffers since the last flush
  std::unique_ptr<TqbBaseTempStorage> TempStorage_;
  int32_t TempStoreSizeMB_ = 0;  // as configured
  // Spilled pages, one storage per pooled block size, made on first use.
  mutable std::unique_ptr<TqbTempStorageMM> SpillStorages_[5];
};

// The journal path of a failsafe transaction in `folder`, without extension.
std::string QBJournalName(const std::string& folder, const TqbSrTransaction* trans);
