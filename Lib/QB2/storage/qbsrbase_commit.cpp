// Transactions in the buffer manager: start, commit per level, the
// outermost commit with its journal, rollback, and the partial commits.
//
// The outermost commit writes every new image and flushes every written
// file before any copy becomes a committed image. Until then the
// transaction keeps all its copies, so a failed write or flush leaves it as
// it was: the same commit can be retried, or the transaction rolled back, in
// which case the committed images (still in memory) are written back over
// whatever part of the commit reached the disk.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrbase_views.h"
#include "storage/qbtbbase_block.h"

namespace {

constexpr uint32_t kJournalSignature = 0x4842514A;        // "JQBH"
constexpr uint32_t kJournalRecordSignature = 0x4852464A;  // "JFRH"
constexpr int kJournalHeaderSize = 8;
constexpr int kJournalRecordHeaderSize = 276;
constexpr int kJournalNameOffset = 16;  // the rest of the record header holds the name

TqbInt64 BlockOffset(const TqbbmRAMPage* page) {
  return TqbInt64::FromU64(static_cast<uint64_t>(page->BlockNumber)
                           << page->FileInfo->Log2BlockSize);
}

bool IsOnDisk(const TqbbmRAMPage* page) { return !page->FileInfo->IsTemporary(); }

bool HasTopCopyAt(const TqbbmRAMPage* page, int32_t level) {
  return page->ModifiedBlocks != nullptr && page->ModifiedBlocks->TransLevel == level;
}

// The committed image of a page as the disk holds it: a page without one
// stands for a block appended by this transaction, whose image is the fill.
const uint8_t* CommittedImage(const TqbbmRAMPage* page, std::vector<uint8_t>& fill) {
  if (page->Block) return page->Block;
  fill.assign(static_cast<size_t>(page->BlockSize), QB_BLOCK_FILL);
  return fill.data();
}

void AddOnce(std::vector<TbtdFileInfo*>& files, TbtdFileInfo* fileInfo) {
  if (std::find(files.begin(), files.end(), fileInfo) == files.end()) files.push_back(fileInfo);
}

}  // namespace

void TqbBufferManager::StartTransaction(TqbSrTransaction* trans, bool failSafe,
                                        const std::string& journalName) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(trans != nullptr && trans->Signature == QB_TRANS_SIGNATURE, "qbsrbase",
           "Invalid transaction");
  trans->Mode = failSafe ? QB_TRANS_MODE_FAILSAFE : QB_TRANS_MODE_NORMAL;
  if (!failSafe) return;
  TbtdFileInfo* journal = QBAllocFileInfo(journalName, "QB$", this);
  try {
    QBOpenFile(journal, true, false, true, true);
    uint8_t head[kJournalHeaderSize];
    QBSetUInt32(head, 0, kJournalSignature);
    QBSetUInt32(head, 4, 0);
    QBWriteFileExact(journal, TqbInt64{}, kJournalHeaderSize, head);
    QBFlushFile(journal);
  } catch (...) {
    if (QBFileIsOpen(journal)) {
      try {
        QBCloseFile(journal);
        QBDeleteFile(journal->Name);
      } catch (...) {
      }
    }
    QBFreeFileInfo(journal);
    throw;
  }
  trans->JournalFile = journal;
}

void TqbBufferManager::CommitTransaction(TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(trans);
  const bool outermost = trans->TransLevel == 0;
  CommitPages(trans);
  if (outermost && trans->Mode == QB_TRANS_MODE_FAILSAFE) CloseJournal(trans);
  Trim();
}

void TqbBufferManager::CommitTransactionSubset(TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(trans);
  for (TqbbmRAMPage* page : CommitPages(trans)) {
    if (page->Reusable && page->BlockNumber != 0 && page->Transaction == nullptr &&
        page->RefCount.load() == 0 && QBGetUInt32(page->Block, QB_BH_LSN) == trans->LSN)
      DiscardPage(page);
  }
  Trim();
}

std::vector<TqbbmRAMPage*> TqbBufferManager::CommitPages(TqbSrTransaction* trans) {
  std::vector<TqbbmRAMPage*> finished;
  const int32_t level = trans->TransLevel;
  if (level > 0) {
    for (TqbbmRAMPage *page = trans->FirstModifiedPage, *next; page; page = next) {
      next = page->TransNext;
      CommitPageAtLevel(page, level);
    }
    return finished;
  }

  std::vector<TbtdFileInfo*> flushList;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (page->IsSwappedOut()) SwapIn(page);
    if (HasTopCopyAt(page, 0) && IsOnDisk(page)) AddOnce(flushList, page->FileInfo);
  }
  // Block 0 of every written file carries the newest LSN of that file.
  for (TbtdFileInfo* fileInfo : flushList) StampHeaderLSN(fileInfo, trans);
  OrderHeaderBlocksLast(trans);
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext)
    if (HasTopCopyAt(page, 0)) QBSetUInt32(page->ModifiedBlocks->Block, QB_BH_LSN, trans->LSN);

  if (trans->Mode == QB_TRANS_MODE_FAILSAFE && trans->JournalFile) WriteJournal(trans);
  if (!flushList.empty()) trans->CommitWritten = true;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (HasTopCopyAt(page, 0) && IsOnDisk(page))
      QBWriteEncryptFileExact(page->FileInfo, BlockOffset(page), page->BlockSize,
                              page->ModifiedBlocks->Block);
  }
  for (TbtdFileInfo* fileInfo : flushList) QBForceFlushFile(fileInfo);

  // Everything is on disk: from here on nothing can fail.
  for (TqbbmRAMPage *page = trans->FirstModifiedPage, *next; page; page = next) {
    next = page->TransNext;
    if (!HasTopCopyAt(page, 0)) continue;
    FinishPage(page);
    finished.push_back(page);
  }
  trans->CommitWritten = false;
  return finished;
}

// Level L > 0: the copy of level L merges into level L - 1.
void TqbBufferManager::CommitPageAtLevel(TqbbmRAMPage* page, int32_t level) {
  if (page->IsSwappedOut()) SwapIn(page);
  TqbbmModifiedBlock* top = page->ModifiedBlocks;
  if (!top || top->TransLevel != level) return;
  TqbbmModifiedBlock* older = top->Older;
  if (older && older->TransLevel == level - 1) {
    std::swap(older->Block, top->Block);  // a held pointer to the top copy stays valid
    PopCopy(page);
  } else {
    top->TransLevel = level - 1;
  }
}

// The top copy becomes the committed image; the page is clean again.
void TqbBufferManager::FinishPage(TqbbmRAMPage* page) {
  TqbbmModifiedBlock* top = page->ModifiedBlocks;
  // Whoever still holds a pointer keeps a valid one: the committed buffer
  // stays in place while any reader holds it, else the buffers are swapped
  // so that a writer holding its copy now holds the image. A page without a
  // committed image has no reader of it.
  if (page->Block && page->CommittedHolds > 0) {
    std::memcpy(page->Block, top->Block, static_cast<size_t>(page->BlockSize));
  } else {
    std::swap(page->Block, top->Block);
    // No pointer out is to the old image, so every one is to the copy that
    // has just become the committed image.
    page->CommittedHolds = page->RefCount.load();
  }
  DropCopies(page);
  TransRemove(page);
  page->CurrentBlock = page->Block;
}

void TqbBufferManager::OrderHeaderBlocksLast(TqbSrTransaction* trans) {
  // Blocks 1 and 2, then block 0, are written after all others: the header
  // makes new blocks reachable, so it goes last.
  std::vector<TqbbmRAMPage*> late, headers;
  for (TqbbmRAMPage *page = trans->FirstModifiedPage, *next; page; page = next) {
    next = page->TransNext;
    if (page->BlockNumber > 2) continue;
    (page->BlockNumber == 0 ? headers : late).push_back(page);
  }
  late.insert(late.end(), headers.begin(), headers.end());
  for (TqbbmRAMPage* page : late) {
    TransRemove(page);
    page->Transaction = trans;
    TransAppend(trans, page);
  }
}

void TqbBufferManager::StampHeaderLSN(TbtdFileInfo* fileInfo, TqbSrTransaction* trans) {
  TqbbmRAMPage* page = fileInfo->Block0Page;
  if (!page || page->Transaction == trans) return;  // already written with the LSN
  if (page->Transaction != nullptr) return;         // another transaction is changing it
  if (page->IsSwappedOut()) SwapIn(page);
  if (QBGetUInt32(page->Block, QB_BH_LSN) < trans->LSN) DirtyPage(page, trans);
}

void TqbBufferManager::WriteJournal(TqbSrTransaction* trans) {
  TbtdFileInfo* journal = trans->JournalFile;
  uint8_t incomplete[4] = {0, 0, 0, 0};
  QBWriteFileExact(journal, TqbInt64::FromU64(4), 4, incomplete);
  std::vector<uint8_t> record, fill;
  uint64_t position = kJournalHeaderSize;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (!HasTopCopyAt(page, 0) || !IsOnDisk(page)) continue;
    const int32_t size = kJournalRecordHeaderSize + page->BlockSize;
    record.assign(static_cast<size_t>(size), 0);
    QBSetUInt32(record.data(), 0, kJournalRecordSignature);
    QBSetInt32(record.data(), 4, page->BlockNumber);
    QBSetInt32(record.data(), 8, page->BlockSize);
    const std::string& name = page->FileInfo->Name;
    std::memcpy(record.data() + kJournalNameOffset, name.data(),
                std::min<size_t>(name.size(), kJournalRecordHeaderSize - kJournalNameOffset - 1));
    for (int before = 1; before >= 0; --before) {
      QBSetInt32(record.data(), 12, before);
      std::memcpy(record.data() + kJournalRecordHeaderSize,
                  before ? CommittedImage(page, fill) : page->ModifiedBlocks->Block,
                  static_cast<size_t>(page->BlockSize));
      QBWriteFileExact(journal, TqbInt64::FromU64(position), size, record.data());
      position += static_cast<uint64_t>(size);
    }
  }
  QBSetEOF(journal, TqbInt64::FromU64(position));
  QBFlushFile(journal);
  uint8_t complete[4];
  QBSetUInt32(complete, 0, 1);
  QBWriteFileExact(journal, TqbInt64::FromU64(4), 4, complete);
  QBFlushFile(journal);
}

void TqbBufferManager::CloseJournal(TqbSrTransaction* trans) {
  TbtdFileInfo* journal = trans->JournalFile;
  if (!journal) return;
  const std::string name = journal->Name;
  try {
    if (QBFileIsOpen(journal)) QBCloseFile(journal);
  } catch (...) {
  }
  QBFreeFileInfo(journal);
  trans->JournalFile = nullptr;
  try {
    QBDeleteFile(name);
  } catch (...) {
  }
}

// Puts the committed images back over a commit that failed halfway.
void TqbBufferManager::RestoreOnDisk(TqbSrTransaction* trans) {
  std::vector<TbtdFileInfo*> written;
  std::vector<uint8_t> fill;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (!IsOnDisk(page)) continue;
    if (page->IsSwappedOut()) SwapIn(page);
    QBWriteEncryptFileExact(page->FileInfo, BlockOffset(page), page->BlockSize,
                            CommittedImage(page, fill));
    AddOnce(written, page->FileInfo);
  }
  for (TbtdFileInfo* fileInfo : written) QBForceFlushFile(fileInfo);
}

void TqbBufferManager::RollbackTransaction(TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(trans);
  const int32_t level = trans->TransLevel;
  if (level == 0 && trans->CommitWritten) {
    RestoreOnDisk(trans);  // when this fails the transaction stays for another try
    trans->CommitWritten = false;
  }
  if (level == 0 && trans->Mode == QB_TRANS_MODE_FAILSAFE) CloseJournal(trans);
  std::vector<TbtdFileInfo*> headerFiles;
  for (TqbbmRAMPage *page = trans->FirstModifiedPage, *next; page; page = next) {
    next = page->TransNext;
    if (page->BlockNumber == 0) AddOnce(headerFiles, page->FileInfo);
    RollbackPage(page, level);
  }
  for (TbtdFileInfo* fileInfo : headerFiles) SyncUsedBlocks(fileInfo);
  Trim();
}

void TqbBufferManager::RollbackPage(TqbbmRAMPage* page, int32_t level) {
  if (page->IsSwappedOut()) SwapIn(page);
  if (!HasTopCopyAt(page, level)) return;
  if (level > 0) {
    PopCopy(page);
    if (!page->ModifiedBlocks) {
      TransRemove(page);
      EnsureCommittedImage(page);  // a clean page always has its image
    }
    return;
  }
  DropCopies(page);
  TransRemove(page);
  // The committed image is what the disk holds, so the page may go and be
  // read again later. Block 0 stays (the file's registration hangs on it);
  // so does a page somebody still points into, and a page of a temporary
  // file, whose committed image exists nowhere else.
  if (page->BlockNumber != 0 && page->Reusable && page->RefCount.load() == 0) DiscardPage(page);
  else EnsureCommittedImage(page);
}

// The descriptor mirrors the header's block count, which a rollback of
// block 0 may have lowered again.
void TqbBufferManager::SyncUsedBlocks(TbtdFileInfo* fileInfo) {
  TqbbmRAMPage* page = fileInfo->Block0Page;
  if (!page || page->IsSwappedOut()) return;
  const uint8_t* header = page->ModifiedBlocks ? page->ModifiedBlocks->Block : page->Block;
  fileInfo->UsedBlocks = QBGetInt32(header, QB_FH_UsedBlocks);
}

void TqbBufferManager::CommitFileChanges(TbtdFileInfo* fileInfo, TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(fileInfo);
  std::vector<TqbbmRAMPage*> pages;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (page->FileInfo != fileInfo) continue;
    if (page->IsSwappedOut()) SwapIn(page);
    pages.push_back(page);
  }
  // Header last, as in every commit.
  std::stable_partition(pages.begin(), pages.end(),
                        [](const TqbbmRAMPage* page) { return page->BlockNumber != 0; });
  for (TqbbmRAMPage* page : pages) QBSetUInt32(page->ModifiedBlocks->Block, QB_BH_LSN, trans->LSN);
  if (!fileInfo->IsTemporary()) {
    const bool earlier = trans->CommitWritten;
    trans->CommitWritten = true;
    for (TqbbmRAMPage* page : pages)
      QBWriteEncryptFileExact(fileInfo, BlockOffset(page), page->BlockSize,
                              page->ModifiedBlocks->Block);
    QBForceFlushFile(fileInfo);
    trans->CommitWritten = earlier;
  }
  for (TqbbmRAMPage* page : pages) FinishPage(page);
}
