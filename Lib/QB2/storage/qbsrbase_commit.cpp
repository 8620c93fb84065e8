// Transactions in the buffer manager: start, commit per level, the
// outermost commit with its journal, rollback, and the partial commits.
//
// The outermost commit of blocks of files on disk goes: the new images into
// a journal, synced, marked complete, synced; then the table blocks, every
// written file synced; then the journal neutralised. Until the table files
// are synced the transaction keeps all its copies, so a failed write or sync
// leaves it as it was: the same commit can be retried, or the transaction
// rolled back, in which case the committed images (still in memory) are put
// back on disk through a journal of their own. A crash at any point leaves
// either an incomplete journal (tables untouched) or a complete one, which
// the next open replays (qbsrjrnl.h).
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrbase_views.h"
#include "storage/qbsrjrnl.h"
#include "storage/qbtbbase_block.h"

namespace {

TqbInt64 BlockOffset(const TqbbmRAMPage* page) {
  return TqbInt64::FromU64(static_cast<uint64_t>(page->BlockNumber)
                           << page->FileInfo->Log2BlockSize);
}

bool IsOnDisk(const TqbbmRAMPage* page) { return !page->FileInfo->IsTemporary(); }

bool HasTopCopyAt(const TqbbmRAMPage* page, int32_t level) {
  return page->ModifiedBlocks != nullptr && page->ModifiedBlocks->TransLevel == level;
}

// Scratch space for images read back from temporary storage: as large as
// the largest block of `pages`.
std::vector<uint8_t> ScratchFor(const std::vector<TqbbmRAMPage*>& pages) {
  int32_t size = 0;
  for (const TqbbmRAMPage* page : pages) size = std::max(size, page->BlockSize);
  return std::vector<uint8_t>(static_cast<size_t>(size));
}

// From this many appended blocks on, a commit writes them to their file
// before the journal instead of into it (one more sync, half the bytes).
constexpr size_t kDirectAppendMin = 16;

std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}

void AddOnce(std::vector<TbtdFileInfo*>& files, TbtdFileInfo* fileInfo) {
  if (std::find(files.begin(), files.end(), fileInfo) == files.end()) files.push_back(fileInfo);
}

// Sorts pages by file and block, the header of each file last (it makes new
// blocks reachable), so that runs of neighbouring blocks go out together.
// Answers the files in the order of the sort.
std::vector<TbtdFileInfo*> SortForWriting(std::vector<TqbbmRAMPage*>& pages) {
  std::vector<TbtdFileInfo*> files;
  for (TqbbmRAMPage* page : pages) AddOnce(files, page->FileInfo);
  auto fileIndex = [&files](const TbtdFileInfo* f) {
    return std::find(files.begin(), files.end(), f) - files.begin();
  };
  std::stable_sort(pages.begin(), pages.end(), [&](const TqbbmRAMPage* a, const TqbbmRAMPage* b) {
    const auto fa = fileIndex(a->FileInfo), fb = fileIndex(b->FileInfo);
    if (fa != fb) return fa < fb;
    const uint32_t ba = a->BlockNumber == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(a->BlockNumber);
    const uint32_t bb = b->BlockNumber == 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(b->BlockNumber);
    return ba < bb;
  });
  return files;
}

// Text id: "<cause> (while committing changes to <files>)".
constexpr int32_t kCommitFailedText = 12;

std::string FileNames(const std::vector<TbtdFileInfo*>& files) {
  std::string names;
  for (const TbtdFileInfo* fileInfo : files) names += (names.empty() ? "" : ", ") + fileInfo->Name;
  return names;
}

// A file that a commit made longer, and its length before.
struct TqbGrownFile {
  TbtdFileInfo* File;
  TqbInt64 Before;
};

// Gives back what a commit that failed before Complete added to its files:
// no table block below the old ends was written yet. Best effort: the
// failure that led here is the one to report.
void CutBack(const std::vector<TqbGrownFile>& grown) noexcept {
  for (const TqbGrownFile& g : grown) {
    try {
      QBSetEOF(g.File, g.Before);
    } catch (...) {
    }
  }
}

// Extends every file of `pages` and `appended` that ends before one of
// their blocks to hold it, with the space allocated. On a failure the files
// get their old lengths back and the failure is raised.
std::vector<TqbGrownFile> ReserveGrowth(const std::vector<TqbbmRAMPage*>& pages,
                                        const std::vector<TqbbmRAMPage*>& appended) {
  std::vector<std::pair<TbtdFileInfo*, uint64_t>> ends;
  for (const auto* list : {&pages, &appended})
    for (const TqbbmRAMPage* page : *list) {
      const uint64_t end = (static_cast<uint64_t>(page->BlockNumber) + 1) *
                           static_cast<uint64_t>(page->BlockSize);
      auto it = std::find_if(ends.begin(), ends.end(),
                             [page](const auto& e) { return e.first == page->FileInfo; });
      if (it == ends.end()) ends.emplace_back(page->FileInfo, end);
      else it->second = std::max(it->second, end);
    }
  std::vector<TqbGrownFile> grown;
  try {
    for (const auto& [fileInfo, end] : ends) {
      const TqbInt64 before = QBPositionFileEOF(fileInfo);
      if (before.AsU64() >= end) continue;
      grown.push_back({fileInfo, before});
      QBReserveFile(fileInfo, TqbInt64::FromU64(end));
    }
  } catch (...) {
    CutBack(grown);
    throw;
  }
  return grown;
}

// After the committed images are back on disk, blocks that the failed
// commit appended lie past the end that the restored header gives: the
// files are cut there, so that their lengths agree with their headers.
void CutToCommittedEnd(const std::vector<TbtdFileInfo*>& files) noexcept {
  for (TbtdFileInfo* fileInfo : files) {
    const TqbbmRAMPage* header = fileInfo->Block0Page;
    if (!header || !header->Block || header->IsSwappedOut()) continue;
    const int32_t used = QBGetInt32(header->Block, QB_FH_UsedBlocks);
    if (used < 1 || fileInfo->BlockSize <= 0) continue;
    const uint64_t end = static_cast<uint64_t>(used) * static_cast<uint64_t>(fileInfo->BlockSize);
    try {
      if (QBPositionFileEOF(fileInfo).AsU64() <= end) continue;
      QBSetEOF(fileInfo, TqbInt64::FromU64(end));
      QBFlushFile(fileInfo);
    } catch (...) {
      // The file keeps a tail nothing refers to; the restore itself stands.
    }
  }
}

}  // namespace

void TqbBufferManager::StartTransaction(TqbSrTransaction* trans, bool failSafe,
                                        const std::string& journalName) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(trans != nullptr && trans->Signature == QB_TRANS_SIGNATURE, "qbsrbase",
           "Invalid transaction");
  trans->Mode = failSafe ? QB_TRANS_MODE_FAILSAFE : QB_TRANS_MODE_NORMAL;
  if (!failSafe) return;
  std::unique_ptr<TqbJournal> journal(TqbJournal::Create(journalName));
  trans->Journal = journal.release();
}

void TqbBufferManager::CommitTransaction(TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(trans);
  const bool outermost = trans->TransLevel == 0;
  CommitPages(trans);
  if (outermost) EndJournal(trans);
  TrimAfterDone();
}

void TqbBufferManager::CommitTransactionSubset(TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(trans);
  std::vector<TqbbmRAMPage*> written = CommitPages(trans);
  // What was written is durable: its journal must not outlive it (a later
  // commit may change the same blocks). A failsafe journal stays, emptied.
  if (trans->TransLevel == 0) {
    if (trans->Mode != QB_TRANS_MODE_FAILSAFE) EndJournal(trans);
    else if (trans->Journal && trans->Journal->MayBeComplete()) {
      try {
        trans->Journal->Neutralise();
      } catch (...) {
      }
    }
  }
  for (TqbbmRAMPage* page : written) {
    if (page->Reusable && page->BlockNumber != 0 && page->Transaction == nullptr &&
        page->RefCount.load() == 0 && QBGetUInt32(page->Block, QB_BH_LSN) == trans->LSN)
      DiscardPage(page);
  }
  TrimAfterDone();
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

  // Spilled pages stay where they are: the writes below read them back
  // one at a time, so a commit needs no more RAM than the cache.
  std::vector<TbtdFileInfo*> flushList;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (page->IsSwappedOut() && !page->Spilled) SwapIn(page);
    if (HasTopCopyAt(page, 0) && IsOnDisk(page)) AddOnce(flushList, page->FileInfo);
  }
  // Block 0 of every written file carries the newest LSN of that file.
  for (TbtdFileInfo* fileInfo : flushList) StampHeaderLSN(fileInfo, trans);
  OrderHeaderBlocksLast(trans);
  std::vector<TqbbmRAMPage*> writes, privateWrites;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (!HasTopCopyAt(page, 0)) continue;
    if (!page->Spilled) QBSetUInt32(page->ModifiedBlocks->Block, QB_BH_LSN, trans->LSN);
    if (IsOnDisk(page)) (page->FileInfo->IsPrivate() ? privateWrites : writes).push_back(page);
  }
  JournaledWrite(trans, writes, false);
  PrivateWrite(privateWrites, trans->LSN);

  // Everything is on disk: from here on nothing can fail.
  for (TqbbmRAMPage *page = trans->FirstModifiedPage, *next; page; page = next) {
    next = page->TransNext;
    if (!HasTopCopyAt(page, 0)) continue;
    if (EndCommittedPage(page)) finished.push_back(page);
  }
  trans->CommitWritten = false;
  return finished;
}

// Puts the images of `pages` on disk through the transaction's journal:
// a commit writes each page's top copy (a failsafe journal also keeps the
// committed image as the before image); a restore writes the committed
// image back, with the top copy as the before image, so that a crash in the
// middle of a restore is finished like any commit.
void TqbBufferManager::JournaledWrite(TqbSrTransaction* trans, std::vector<TqbbmRAMPage*> pages,
                                      bool restore) {
  if (pages.empty()) return;
  const std::vector<TbtdFileInfo*> files = SortForWriting(pages);
  const uint32_t lsn = trans->LSN;
  const TqbImageSource top = [this, lsn](TqbbmRAMPage* page, uint8_t* scratch) {
    return TopImage(page, scratch, lsn);
  };
  const TqbImageSource committed = [this](TqbbmRAMPage* page, uint8_t* scratch) {
    return CommittedImageOf(page, scratch);
  };

  // Blocks appended past the committed end of their file are unreachable
  // until the header (journaled) says so: many of them (a large BLOB) are
  // not journaled but written to their file once the journal's records are
  // durable and synced before Complete = 1, so that their bytes are written
  // once instead of twice. (Recovery of an incomplete journal cuts the
  // files it names back to their headers' size.)
  std::vector<TqbbmRAMPage*> appended;
  if (!restore) {
    std::vector<TqbbmRAMPage*> rest;
    for (TqbbmRAMPage* page : pages) {
      const TqbbmRAMPage* header = page->FileInfo->Block0Page;
      const bool beyond = header && header->Block && page->BlockNumber > 0 &&
                          page->BlockNumber >= QBGetInt32(header->Block, QB_FH_UsedBlocks);
      (beyond ? appended : rest).push_back(page);
    }
    // The header that makes them reachable is always among the rest.
    if (appended.size() >= kDirectAppendMin && !rest.empty()) pages.swap(rest);
    else appended.clear();
  }

  // A restore after a failed commit must not void the commit's journal
  // before its own is complete: until then a crash finishes the commit.
  // So the restore gets a journal of its own, and the commit's is
  // neutralised once that one is sealed, before any old image is written.
  // (Should both be found complete, either order of replay gives a whole
  // state: the commit's, or the one before it.)
  TqbJournal* superseded = nullptr;
  if (restore && trans->Journal && trans->Journal->MayBeComplete()) {
    superseded = trans->Journal;
    trans->Journal = nullptr;
  }
  // The journal shares the tables' disk: a full disk usually shows while
  // it is written, and the user must learn which table could not be changed.
  auto raiseForTables = [&files](const EqbException& e) {
    throw EqbServerException(
        QBFormat(QBServerStrings().GetText(kCommitFailedText), {e.what(), FileNames(files)}),
        e.ErrorCode);
  };
  try {
    if (!trans->Journal)
      trans->Journal = TqbJournal::Create(QBJournalName(FolderOf(files[0]->Name), trans));
  } catch (const EqbException& e) {
    if (superseded) trans->Journal = superseded;
    raiseForTables(e);
  } catch (...) {
    if (superseded) trans->Journal = superseded;
    throw;
  }
  TqbJournal* journal = trans->Journal;
  std::vector<uint8_t> before = ScratchFor(pages), after = ScratchFor(pages);
  std::vector<TqbGrownFile> grown;
  try {
  try {
  journal->Begin();
  for (TqbbmRAMPage* page : pages) {
    const std::string& name = page->FileInfo->Name;
    if (restore) {
      if (page->ModifiedBlocks)
        journal->Append(name, page->BlockNumber, page->BlockSize, true, top(page, before.data()));
      journal->Append(name, page->BlockNumber, page->BlockSize, false, committed(page, after.data()));
      // A page in RAM without an image gets its own now, the one written.
      if (!page->Spilled) EnsureCommittedImage(page);
    } else {
      if (trans->Mode == QB_TRANS_MODE_FAILSAFE)
        journal->Append(name, page->BlockNumber, page->BlockSize, true, committed(page, before.data()));
      journal->Append(name, page->BlockNumber, page->BlockSize, false, top(page, after.data()));
    }
  }
  journal->SealRecords();
  } catch (const EqbException& e) {
    raiseForTables(e);
  }
  // Room for every block past the end of its file is taken before Complete:
  // from then on the table writes only fill space the files already have,
  // so a full disk stops a commit while the tables are still untouched.
  grown = ReserveGrowth(pages, appended);
  try {
    if (!appended.empty()) {
      std::vector<TbtdFileInfo*> appendedFiles;
      for (TqbbmRAMPage* page : appended) AddOnce(appendedFiles, page->FileInfo);
      WriteBlockRuns(appended, top);
      for (TbtdFileInfo* fileInfo : appendedFiles) QBForceFlushFile(fileInfo);
    }
  } catch (...) {
    CutBack(grown);
    throw;
  }
  try {
    journal->MarkComplete();
  } catch (...) {
    // Complete may have reached the disk all the same. Blocks that only the
    // journal holds come back with a replay; blocks written straight to
    // their file do not, so then the files keep them.
    if (appended.empty()) CutBack(grown);
    throw;
  }
  } catch (...) {
    if (superseded) {  // the commit's journal stays the one that counts
      journal->CloseAndDelete();
      delete journal;
      trans->Journal = superseded;
    }
    throw;
  }
  if (superseded) {
    try {
      superseded->Neutralise();
    } catch (...) {
    }
    superseded->CloseAndDelete();
    delete superseded;
  }

  trans->CommitWritten = true;
  WriteBlockRuns(pages, restore ? committed : top);
  for (TbtdFileInfo* fileInfo : files) QBForceFlushFile(fileInfo);
}

// Pages of private files go straight to their files, unsynced: nobody else
// reads those files, and a failure throws them away whole, so neither a
// journal nor a sync per commit buys anything. Their owner syncs them once
// before they take a shared name. The writes still empty the cache, so a
// long rebuild keeps to the memory limit.
void TqbBufferManager::PrivateWrite(std::vector<TqbbmRAMPage*> pages, uint32_t lsn) {
  if (pages.empty()) return;
  SortForWriting(pages);
  WriteBlockRuns(pages, [this, lsn](TqbbmRAMPage* page, uint8_t* scratch) {
    return TopImage(page, scratch, lsn);
  });
}

// Neighbouring blocks of a plain file go out in one write through a
// staging buffer: one system call per run instead of one per block. Images
// are fetched as they are written (a spilled one straight into the staging
// buffer), so that a commit of any size holds at most one run.
void TqbBufferManager::WriteBlockRuns(const std::vector<TqbbmRAMPage*>& pages,
                                      const TqbImageSource& image) {
  constexpr size_t kRunBytes = 1 << 20;
  std::vector<uint8_t> run;
  std::vector<uint8_t> scratch = ScratchFor(pages);
  for (size_t i = 0; i < pages.size();) {
    TqbbmRAMPage* first = pages[i];
    TbtdFileInfo* fileInfo = first->FileInfo;
    if (fileInfo->IsEncrypted || first->BlockNumber == 0) {
      QBWriteEncryptFileExact(fileInfo, BlockOffset(first), first->BlockSize, image(first, scratch.data()));
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < pages.size() && pages[end]->FileInfo == fileInfo &&
           pages[end]->BlockNumber == pages[end - 1]->BlockNumber + 1 &&
           static_cast<size_t>(end - i + 1) * static_cast<size_t>(first->BlockSize) <= kRunBytes)
      ++end;
    if (end == i + 1) {
      QBWriteFileExact(fileInfo, BlockOffset(first), first->BlockSize, image(first, scratch.data()));
    } else {
      const size_t size = static_cast<size_t>(first->BlockSize);
      run.resize((end - i) * size);
      for (size_t k = i; k < end; ++k) {
        uint8_t* slot = run.data() + (k - i) * size;
        const uint8_t* from = image(pages[k], slot);
        if (from != slot) std::memcpy(slot, from, size);
      }
      QBWriteFileExact(fileInfo, BlockOffset(first), static_cast<int32_t>(run.size()), run.data());
    }
    i = end;
  }
}

// Ends the journal of the transaction (if any): neutralised, closed and
// deleted. The commit is durable before this runs, so a failure here costs
// at most a journal that the next recovery finds already applied.
void TqbBufferManager::EndJournal(TqbSrTransaction* trans) noexcept {
  TqbJournal* journal = trans->Journal;
  if (!journal) return;
  trans->Journal = nullptr;
  try {
    if (journal->MayBeComplete()) journal->Neutralise();
  } catch (...) {
  }
  journal->CloseAndDelete();
  delete journal;
}

// Trimming frees clean pages only; the commit or rollback it follows is
// done whatever happens here.
void TqbBufferManager::TrimAfterDone() noexcept {
  try {
    Trim();
  } catch (...) {
  }
}

// Level L > 0: the copy of level L merges into level L - 1.
// A spilled page stays spilled: its slots change hands as its buffers would.
void TqbBufferManager::CommitPageAtLevel(TqbbmRAMPage* page, int32_t level) {
  if (page->IsSwappedOut() && !page->Spilled) SwapIn(page);
  TqbbmModifiedBlock* top = page->ModifiedBlocks;
  if (!top || top->TransLevel != level) return;
  TqbbmModifiedBlock* older = top->Older;
  if (older && older->TransLevel == level - 1) {
    std::swap(older->Block, top->Block);  // a held pointer to the top copy stays valid
    std::swap(older->TempSlot, top->TempSlot);
    PopCopy(page);
  } else {
    if (top->TempSlot >= 0)
      page->TempCopyBits = (page->TempCopyBits & ~(1u << (level & 31))) | (1u << ((level - 1) & 31));
    top->TransLevel = level - 1;
  }
}

// The top copy becomes the committed image; the page is clean again.
// Every pointer out stays valid and unchanged until its release: the copy's
// buffer (which the writer may hold) becomes the committed image, and an old
// image that readers hold is parked on the page until their last release.
void TqbBufferManager::FinishPage(TqbbmRAMPage* page) {
  TqbbmModifiedBlock* top = page->ModifiedBlocks;
  int32_t parkedHolds = 0;
  for (auto* parked = page->Parked; parked; parked = parked->Next) parkedHolds += parked->Holds;
  if (page->Block && page->CommittedHolds > 0) {
    auto* parked = new TqbbmParkedBlock;
    parked->Block = page->Block;
    parked->Holds = page->CommittedHolds;
    parked->Next = page->Parked;
    page->Parked = parked;
    parkedHolds += parked->Holds;
    page->Block = top->Block;
    top->Block = nullptr;
  } else {
    std::swap(page->Block, top->Block);
  }
  // The holds that are not on a parked image are on the new one.
  page->CommittedHolds = page->RefCount.load() - parkedHolds;
  DropCopies(page);
  TransRemove(page);
  page->CurrentBlock = page->Block;
}

bool TqbBufferManager::EndCommittedPage(TqbbmRAMPage* page) {
  if (page->Spilled) {
    DiscardPage(page);
    return false;
  }
  FinishPage(page);
  return true;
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

// Puts the committed images back over a commit that failed halfway.
void TqbBufferManager::RestoreOnDisk(TqbSrTransaction* trans) {
  std::vector<TqbbmRAMPage*> pages;
  for (TqbbmRAMPage* page = trans->FirstModifiedPage; page; page = page->TransNext) {
    if (!IsOnDisk(page)) continue;
    if (page->IsSwappedOut() && !page->Spilled) SwapIn(page);
    pages.push_back(page);
  }
  JournaledWrite(trans, pages, true);
  if (trans->Journal) trans->Journal->Neutralise();
  std::vector<TbtdFileInfo*> files;
  for (TqbbmRAMPage* page : pages) AddOnce(files, page->FileInfo);
  CutToCommittedEnd(files);
}

void TqbBufferManager::RollbackTransaction(TqbSrTransaction* trans) {
  TqbPadlockGuard guard(Lock_);
  TqbViewChange viewChange(trans);
  const int32_t level = trans->TransLevel;
  if (level == 0 && trans->CommitWritten) {
    RestoreOnDisk(trans);  // when this fails the transaction stays for another try
    trans->CommitWritten = false;
  }
  if (level == 0) EndJournal(trans);
  std::vector<TbtdFileInfo*> headerFiles;
  for (TqbbmRAMPage *page = trans->FirstModifiedPage, *next; page; page = next) {
    next = page->TransNext;
    if (page->BlockNumber == 0) AddOnce(headerFiles, page->FileInfo);
    RollbackPage(page, level);
  }
  for (TbtdFileInfo* fileInfo : headerFiles) SyncUsedBlocks(fileInfo);
  TrimAfterDone();
}

// A spilled page is dropped where it lies; it comes back only when it
// turns clean at an inner level (clean pages live in the LRU list).
void TqbBufferManager::RollbackPage(TqbbmRAMPage* page, int32_t level) {
  if (page->IsSwappedOut() && !page->Spilled) SwapIn(page);
  if (!HasTopCopyAt(page, level)) return;
  if (level > 0) {
    PopCopy(page);
    if (!page->ModifiedBlocks) {
      TransRemove(page);
      if (page->Spilled) SwapIn(page);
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
    if (page->IsSwappedOut() && !page->Spilled) SwapIn(page);
    pages.push_back(page);
  }
  // The top copy of each page, whatever its level, is the file's new image.
  for (TqbbmRAMPage* page : pages)
    if (!page->Spilled) QBSetUInt32(page->ModifiedBlocks->Block, QB_BH_LSN, trans->LSN);
  if (fileInfo->IsPrivate()) {
    PrivateWrite(pages, trans->LSN);
  } else if (!fileInfo->IsTemporary()) {
    const bool earlier = trans->CommitWritten;
    JournaledWrite(trans, pages, false);
    trans->CommitWritten = earlier;
    if (trans->Journal) {
      trans->Journal->Neutralise();
      if (trans->Mode != QB_TRANS_MODE_FAILSAFE) EndJournal(trans);
    }
  }
  for (TqbbmRAMPage* page : pages) EndCommittedPage(page);
}
