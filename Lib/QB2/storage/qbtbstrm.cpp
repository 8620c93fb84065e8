/*
 * Stores a byte stream as a chain of stream blocks. Each block carries payload after QB_SB_Data,
 * the number of the next block (kept in both the stream field and the block header by SetNext),
 * the stream type and the number of the chain's first block; the first block also records the
 * total size. Writing either starts a new chain and reports its first block, or frees all but the
 * first block of an existing chain and refills it, appending new blocks as needed. Reading and
 * deleting walk the chain under TChainGuard, which raises on a block seen twice, a block naming
 * another first block, or too many blocks.
 */
#include "storage/qbtbstrm.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"

namespace {

[[noreturn]] void RaiseBadBlock(const TbtdFileInfo* fileInfo, int32_t block) {
  RaiseEngineError(QBServerStrings(), qbeNotStreamBlock, {fileInfo->Name, int64_t{block}});
}

uint8_t* GetStreamBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t number,
                        bool markDirty, TqbReleaseMethod& release) {
  return QBTblHlpGetBlockOfKind(fileInfo, trans, number, markDirty, QB_SIG_STREAM,
                                qbeNotStreamBlock, release);
}

// A block fresh from the allocator made into an empty stream block.
uint8_t* NewStreamBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, uint32_t streamType,
                        TqbReleaseMethod& release) {
  uint8_t* block = QBTblHlpGetNewBlock(fileInfo, trans, release);
  // Only the payload is zeroed; the header fields are set one by one below, and the caller fills
  // FirstBlock.
  std::memset(block + QB_SB_Data, 0, static_cast<size_t>(fileInfo->BlockSize - QB_SB_Data));
  QBSetUInt32(block, QB_BH_Signature, QB_SIG_STREAM);
  QBSetInt32(block, QB_BH_NextBlock, QB_NO_BLOCK);
  QBSetUInt32(block, QB_BH_LSN, 0);
  QBSetInt32(block, QB_SB_NextStreamBlock, QB_NO_BLOCK);
  QBSetUInt32(block, QB_SB_StreamType, streamType);
  QBSetInt32(block, QB_SB_StreamSize, 0);
  QBSetInt32(block, QB_SB_FirstBlock, 0);
  return block;
}

void SetNext(uint8_t* block, int32_t next) {
  // Both next fields are written together so they never disagree.
  QBSetInt32(block, QB_SB_NextStreamBlock, next);
  QBSetInt32(block, QB_BH_NextBlock, next);
}

// Walks a chain and refuses one that runs in a circle, strays into another
// stream, or holds more blocks than the file.
class TChainGuard {
 public:
  TChainGuard(const TbtdFileInfo* fileInfo, int32_t firstBlock)
      : fileInfo_(fileInfo), firstBlock_(firstBlock) {}
  void Visit(const uint8_t* block, int32_t number) {
    // With UsedBlocks 5, a fifth distinct block raises, so at most four are accepted; a file with
    // no used blocks is treated as one.
    if (QBGetInt32(block, QB_SB_FirstBlock) != firstBlock_ || !seen_.insert(number).second ||
        static_cast<int32_t>(seen_.size()) >= std::max(fileInfo_->UsedBlocks, 1))
      RaiseBadBlock(fileInfo_, number);
  }

 private:
  const TbtdFileInfo* fileInfo_;
  int32_t firstBlock_;
  std::unordered_set<int32_t> seen_;
};

}  // namespace

void QBTblWriteStream(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t& firstBlock,
                      uint32_t streamType, bool isNew, const TqbMemoryStream& stream) {
  // The size must fit the 32-bit QB_SB_StreamSize field.
  if (stream.Size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    RaiseEngineError(QBGeneralStrings(), qbgBadParameter, {fileInfo->Name, int64_t{6}});
  const size_t payload = static_cast<size_t>(fileInfo->BlockSize - QB_SB_Data);
  TqbReleaseMethod release;
  uint8_t* block = nullptr;
  if (isNew) {
    block = NewStreamBlock(fileInfo, trans, streamType, release);
    firstBlock = QBGetInt32(block, QB_BH_ThisBlock);
  } else {
    {
      TqbReleaseMethod headerRelease;
      // Block 0 is needed for update to free blocks onto the file's chain; the scope gives it back
      // before writing starts.
      uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, headerRelease);
      // keepFirst true: the first block survives so firstBlock stays the same, and only its
      // followers are freed.
      QBTblDeleteStream(fileInfo, trans, header, true, firstBlock);
      headerRelease.Release(header);
    }
    block = GetStreamBlock(fileInfo, trans, firstBlock, true, release);
    // The old chain is cut off at the first block, which becomes the only block until more are
    // appended.
    SetNext(block, QB_NO_BLOCK);
  }
  QBSetUInt32(block, QB_SB_StreamType, streamType);
  QBSetInt32(block, QB_SB_StreamSize, static_cast<int32_t>(stream.Size()));
  QBSetInt32(block, QB_SB_FirstBlock, firstBlock);

  const uint8_t* bytes = stream.Data();
  // With payload 1000 and a 2500-byte stream, the first block gets 1000 bytes and the loop appends
  // blocks of 1000 and 500.
  size_t done = std::min(payload, stream.Size());
  if (done) std::memcpy(block + QB_SB_Data, bytes, done);
  while (done < stream.Size()) {
    TqbReleaseMethod nextRelease;
    uint8_t* next = NewStreamBlock(fileInfo, trans, streamType, nextRelease);
    // The previous block is linked to the new one before it is released.
    SetNext(block, QBGetInt32(next, QB_BH_ThisBlock));
    QBSetInt32(next, QB_SB_FirstBlock, firstBlock);
    const size_t n = std::min(payload, stream.Size() - done);
    std::memcpy(next + QB_SB_Data, bytes + done, n);
    done += n;
    release.Release(block);
    block = next;
    // The previous block was released with its own method before the new block's method replaces
    // it.
    release = std::move(nextRelease);
  }
  release.Release(block);
}

void QBTblReadStream(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t firstBlock,
                     TqbMemoryStream& stream) {
  // 64-bit so the bound check below cannot overflow.
  const int64_t payload = fileInfo->BlockSize - QB_SB_Data;
  TChainGuard guard(fileInfo, firstBlock);
  int32_t number = firstBlock;
  TqbReleaseMethod release;
  uint8_t* block = GetStreamBlock(fileInfo, trans, number, false, release);
  guard.Visit(block, number);
  const int32_t size = QBGetInt32(block, QB_SB_StreamSize);
  // The stream cannot be longer than the blocks of the file could hold.
  if (size < 0 || size > payload * std::max(fileInfo->UsedBlocks - 1, 0)) {
    release.Release(block);
    RaiseBadBlock(fileInfo, number);
  }
  int64_t remaining = size;
  while (true) {
    // The last block contributes only what remains of the size.
    const int64_t n = std::min(payload, remaining);
    stream.Write(block + QB_SB_Data, static_cast<size_t>(n));
    remaining -= n;
    if (remaining == 0) break;
    const int32_t next = QBGetInt32(block, QB_SB_NextStreamBlock);
    release.Release(block);
    // The chain ended before the recorded size was read; the error names the last block read.
    if (next == QB_NO_BLOCK) RaiseBadBlock(fileInfo, number);  // bytes missing
    number = next;
    block = GetStreamBlock(fileInfo, trans, number, false, release);
    guard.Visit(block, number);
  }
  release.Release(block);
}

void QBTblDeleteStream(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, uint8_t* headerBlock,
                       bool keepFirst, int32_t firstBlock) {
  TChainGuard guard(fileInfo, firstBlock);
  TqbReleaseMethod release;
  // When the first block is kept it is only read, to find its successor, and not dirtied.
  uint8_t* block = GetStreamBlock(fileInfo, trans, firstBlock, !keepFirst, release);
  guard.Visit(block, firstBlock);
  int32_t next = QBGetInt32(block, QB_SB_NextStreamBlock);
  if (!keepFirst) QBTblHlpDeleteBlock(fileInfo, headerBlock, block);
  release.Release(block);
  while (next != QB_NO_BLOCK) {
    // A freed block is no stream block any more, so a chain that comes back
    // to one is refused before anything is freed twice.
    const int32_t number = next;
    block = GetStreamBlock(fileInfo, trans, number, true, release);
    guard.Visit(block, number);
    next = QBGetInt32(block, QB_SB_NextStreamBlock);
    QBTblHlpDeleteBlock(fileInfo, headerBlock, block);
    release.Release(block);
  }
}
