#pragma once
// The buffer manager's records of cached blocks.
//
// A page is clean (Transaction nil, no copies) or changed by exactly one
// transaction, which then owns a stack of private copies, one per nesting
// level, levels strictly increasing towards the top. Its committed image and
// copies are in RAM, or in temporary storage: a page of a temporary file
// (clean or not), or a changed page of a file on disk that a transaction
// larger than the cache pushed out (spilled).
#include <atomic>
#include <cstdint>

#include "storage/qbtbbase_fileinfo.h"

class TqbBufferManager;
class TqbSrTransaction;

// A transaction's copy of a block at one nesting level.
struct TqbbmModifiedBlock {
  uint8_t* Block = nullptr;  // nil while the copy lies in temporary storage
  int32_t TempSlot = -1;
  TqbbmModifiedBlock* Older = nullptr;  // the copy of the next lower level
  int32_t TransLevel = 0;
  struct TqbbmRAMPage* Page = nullptr;
};

class TqbReleaseMethod;

// A committed image replaced by a commit while readers still held it: kept
// unchanged until its last holder lets go, then freed.
struct TqbbmParkedBlock {
  uint8_t* Block = nullptr;
  int32_t Holds = 0;
  TqbbmParkedBlock* Next = nullptr;
};

// One cached block.
struct TqbbmRAMPage {
  uint64_t LastAccess = 0;           // tick count of the last hand-out
  // Pointers handed out and not released; changed only under the manager's
  // lock, atomic so that a look from outside it is well defined.
  std::atomic<int32_t> RefCount{0};
  // How many of those are pinned (TqbReleaseMethod::Pin): kept on purpose
  // between operations, so never taken for abandoned however old. Under
  // the manager's lock.
  int32_t Pins = 0;
  // How many of those point at the committed image (Block). While any do,
  // a commit parks that buffer instead of changing it.
  int32_t CommittedHolds = 0;
  TqbbmParkedBlock* Parked = nullptr;
  // The release handles out for this page (so that DirtyBlock can move the
  // caller's handle to the copy it now holds).
  TqbReleaseMethod* Holders = nullptr;
  // Committed image; nil while in temporary storage, and nil while the
  // transaction that appended the block (past the end of a file on disk)
  // changes it: its committed image would be the untouched fill, which only
  // a reader from outside, a journal or a restore needs, and they make it.
  uint8_t* Block = nullptr;
  uint32_t TempCopyBits = 0;         // bit n: the level-n copy lies in temporary storage
  TqbbmModifiedBlock* ModifiedBlocks = nullptr;  // top of the copy stack
  int32_t BlockNumber = 0;
  int32_t BlockSize = 0;
  int32_t PoolIndex = 0;  // 0..4 for 4096..65536
  int32_t TempSlot = -1;  // slot of the committed image in temporary storage
  TqbBufferManager* BufferManager = nullptr;
  TbtdFileInfo* FileInfo = nullptr;
  TqbbmRAMPage* FilePrev = nullptr;
  TqbbmRAMPage* FileNext = nullptr;
  uint8_t* CurrentBlock = nullptr;  // the pointer last handed out or made dirty
  TqbbmRAMPage* LRUPrev = nullptr;  // towards the most recently used; chains the spare stack
  TqbbmRAMPage* LRUNext = nullptr;
  uint64_t LRUStamp = 0;  // the manager's LRU clock when the page last went to the head
  bool Reusable = true;  // false for pages of temporary files
  TqbSrTransaction* Transaction = nullptr;
  TqbbmRAMPage* TransPrev = nullptr;
  TqbbmRAMPage* TransNext = nullptr;

  // Bumped whenever the object stops standing for its block (taken over,
  // discarded, removed), so that a release handle of the old block does not
  // touch the new one.
  uint32_t Generation = 0;
  // References left behind when an abandoned page was taken over; the
  // object is never freed while any remain.
  int32_t Abandoned = 0;
  bool InLRU = false;
  // A changed page of a file on disk whose copies (and committed image, if
  // it has one) lie in temporary storage. It is then in the manager's list
  // of spilled pages (through the LRU links), not in the LRU list.
  bool Spilled = false;

  bool IsSwappedOut() const { return TempSlot >= 0 || Spilled; }
};

// A node of a file's page lookup tree: 256 children and how many are set.
struct TqbbmLookupNode {
  void* Entries[QB_LOOKUP_FANOUT] = {};
  uint16_t Count = 0;
  TqbbmLookupNode* PrevNode = nullptr;  // the file's node list
  TqbbmLookupNode* NextNode = nullptr;
};
