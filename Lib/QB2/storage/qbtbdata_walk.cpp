// The physical-order walks: slot by slot through the data block chain,
// forwards through NextDataBlock and backwards through PrevDataBlock.
#include <cstring>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"

namespace {

enum class TDirection { Forward, Backward };

// Finds the nearest live slot in one direction. The walk holds one data
// block at a time. Each block entered must link back to the block it was
// reached from, a walk from 0 must start at a block that links back to
// nothing, and a walk never enters more blocks than the file has; a chain
// that fails any of these is damaged (37). Together they rule out circles:
// a block reached a second time would need two predecessors, so the first
// block of a circle (the first block of the chain, with no predecessor)
// could never be re-entered. Without the start check a circle with
// consistent back links would send a caller's walk of many steps round
// forever, one step at a time.
void Walk(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr, TqbInt64& refNr,
          void* data, TDirection direction) {
  const bool forward = direction == TDirection::Forward;
  refNr = TqbInt64{};
  TqbRecordGeometry g;
  int32_t blockNumber;
  {
    TqbReleaseMethod headerRelease;
    uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, false, headerRelease);
    g = QBTblHlpRecordGeometry(fileInfo, header);
    const int32_t recordCount = QBGetInt32(header, QB_FH_RecordCount);
    blockNumber = QBGetInt32(header, forward ? QB_FH_FirstDataBlock : QB_FH_LastDataBlock);
    headerRelease.Release(header);
    if (recordCount == 0) return;
  }

  TqbReleaseMethod release;
  uint8_t* block = nullptr;
  int32_t slot;
  if (fromRefNr.AsU64() != 0) {
    int32_t offset = 0;
    block = QBTblHlpGetDataBlock(fileInfo, trans, fromRefNr, false, release, offset);
    blockNumber = static_cast<int32_t>(fromRefNr.AsU64() >> g.Log2BlockSize);
    slot = (offset - QB_DB_Slots) / g.SlotLength;
  } else {
    if (blockNumber == QB_NO_BLOCK) return;
    block = QBTblReadDataBlock(fileInfo, trans, blockNumber, false, release);
    if (QBGetInt32(block, forward ? QB_DB_PrevDataBlock : QB_DB_NextDataBlock) != QB_NO_BLOCK) {
      release.Release(block);
      RaiseEngineError(QBServerStrings(), QB_ERR_BAD_DATA_BLOCK,
                       {fileInfo->Name, int64_t{blockNumber}});
    }
    slot = forward ? -1 : g.RecordsPerBlock;
  }

  int32_t blocksEntered = 1;
  for (;;) {
    slot += forward ? 1 : -1;
    if (slot < 0 || slot >= g.RecordsPerBlock) {
      const int32_t next = QBGetInt32(block, forward ? QB_DB_NextDataBlock : QB_DB_PrevDataBlock);
      release.Release(block);
      if (next == QB_NO_BLOCK) return;
      if (++blocksEntered > fileInfo->UsedBlocks)
        RaiseEngineError(QBServerStrings(), QB_ERR_BAD_DATA_BLOCK,
                         {fileInfo->Name, int64_t{next}});
      block = QBTblReadDataBlock(fileInfo, trans, next, false, release);
      if (QBGetInt32(block, forward ? QB_DB_PrevDataBlock : QB_DB_NextDataBlock) != blockNumber) {
        release.Release(block);
        RaiseEngineError(QBServerStrings(), QB_ERR_BAD_DATA_BLOCK, {fileInfo->Name, int64_t{next}});
      }
      blockNumber = next;
      slot = forward ? 0 : g.RecordsPerBlock - 1;
    }
    const uint8_t* p = block + QB_DB_Slots + slot * g.SlotLength;
    if (p[0] == QB_SLOT_LIVE) {
      if (data) std::memcpy(data, p + 1, static_cast<size_t>(g.RecordLength));
      release.Release(block);
      refNr = g.Reference(blockNumber, slot);
      return;
    }
  }
}

}  // namespace

void QBTblNextRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr,
                     TqbInt64& refNr, void* data) {
  Walk(fileInfo, trans, fromRefNr, refNr, data, TDirection::Forward);
}

void QBTblPrevRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr,
                     TqbInt64& refNr, void* data) {
  Walk(fileInfo, trans, fromRefNr, refNr, data, TDirection::Backward);
}

int32_t QBTblNextRecords(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 fromRefNr,
                         TqbInt64& lastRefNr, void* data, int32_t maxCount) {
  lastRefNr = TqbInt64{};
  if (maxCount <= 0) return 0;
  auto* out = static_cast<uint8_t*>(data);
  TqbInt64 first;
  Walk(fileInfo, trans, fromRefNr, first, out, TDirection::Forward);
  if (first.AsU64() == 0) return 0;
  lastRefNr = first;
  int32_t n = 1;
  if (maxCount == 1) return n;
  // The rest of the block the walk ended in, without a walk per record.
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo);
  TqbReleaseMethod release;
  int32_t offset = 0;
  uint8_t* block = QBTblHlpGetDataBlock(fileInfo, trans, first, false, release, offset);
  const auto blockNumber = static_cast<int32_t>(first.AsU64() >> g.Log2BlockSize);
  for (int32_t slot = (offset - QB_DB_Slots) / g.SlotLength + 1; slot < g.RecordsPerBlock && n < maxCount; ++slot) {
    const uint8_t* p = block + QB_DB_Slots + slot * g.SlotLength;
    if (p[0] != QB_SLOT_LIVE) continue;
    std::memcpy(out + static_cast<size_t>(n) * static_cast<size_t>(g.RecordLength), p + 1,
                static_cast<size_t>(g.RecordLength));
    lastRefNr = g.Reference(blockNumber, slot);
    ++n;
  }
  release.Release(block);
  return n;
}
