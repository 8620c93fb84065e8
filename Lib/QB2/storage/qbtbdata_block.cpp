/*
 * Builds a checked record geometry from the descriptor and guards every slot access with it. A
 * reference is split by shift and mask into a block number and an in-block offset. Both are
 * range-checked against the file and the slot grid before QBTblReadDataBlock fetches the block and
 * compares its stored copies against the geometry. The geometry is recomputed on each call, so
 * each access checks the descriptor's current values.
 */
#include "storage/qbtbdata_block.h"

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"

namespace {

// The deleted chain's link is 8 bytes and lives in the record's place.
constexpr int32_t kMinRecordLength = 8;

[[noreturn]] void RaiseHeaderCorrupt(const TbtdFileInfo* fileInfo) {
  RaiseEngineError(QBServerStrings(), QB_ERR_HEADER_CORRUPT, {fileInfo->Name});
}

[[noreturn]] void RaiseBadReference(const TbtdFileInfo* fileInfo, TqbInt64 refNr) {
  RaiseEngineError(QBServerStrings(), QB_ERR_BAD_RECORD_REF,
                   {fileInfo->Name, static_cast<int64_t>(refNr.Lo)});
}

}  // namespace

TqbRecordGeometry QBTblHlpRecordGeometry(const TbtdFileInfo* fileInfo) {
  TqbRecordGeometry g;
  g.BlockSize = fileInfo->BlockSize;
  g.Log2BlockSize = fileInfo->Log2BlockSize;
  g.RecordLength = fileInfo->RecordLength;
  g.SlotLength = fileInfo->SlotLength;
  // Log2BlockSize must match BlockSize, because QBTblHlpGetDataBlock splits a reference with this
  // shift and with the mask BlockSize - 1, and the two agree only when they come from the same
  // size.
  if (!QBIsValidBlockSize(g.BlockSize) || g.Log2BlockSize != QBCalcLog2BlockSize(g.BlockSize) ||
      g.RecordLength < kMinRecordLength ||
      // In 64 bits: a damaged header may hold a record length at the limit.
      int64_t{g.SlotLength} != int64_t{g.RecordLength} + 1 ||
      g.SlotLength > g.BlockSize - QB_DB_Slots)
    RaiseHeaderCorrupt(fileInfo);
  // For example, BlockSize 4096 and RecordLength 99 give SlotLength 100 and (4096 - 32) / 100 = 40
  // slots.
  g.RecordsPerBlock = (g.BlockSize - QB_DB_Slots) / g.SlotLength;
  return g;
}

TqbRecordGeometry QBTblHlpRecordGeometry(const TbtdFileInfo* fileInfo, const uint8_t* headerBlock) {
  TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo);
  if (QBGetInt32(headerBlock, QB_FH_RecordLength) != g.RecordLength ||
      QBGetInt32(headerBlock, QB_FH_SlotLength) != g.SlotLength ||
      QBGetInt32(headerBlock, QB_FH_RecordsPerBlock) != g.RecordsPerBlock)
    RaiseHeaderCorrupt(fileInfo);
  return g;
}

uint8_t* QBTblReadDataBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                            bool markDirty, TqbReleaseMethod& releaseMethod) {
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo);
  uint8_t* block = QBTblHlpGetBlockOfKind(fileInfo, trans, blockNumber, markDirty, QB_SIG_DATA,
                                          QB_ERR_BAD_DATA_BLOCK, releaseMethod);
  // The slots are laid out by the copies; a block whose copies disagree with
  // the file would put them elsewhere.
  if (QBGetInt32(block, QB_DB_RecordsPerBlock) != g.RecordsPerBlock ||
      QBGetInt32(block, QB_DB_RecordLength) != g.RecordLength) {
    // The block is released before raising, since the raise leaves this function and the caller
    // never receives the block to release.
    releaseMethod.Release(block);
    RaiseEngineError(QBServerStrings(), QB_ERR_BAD_DATA_BLOCK,
                     {fileInfo->Name, int64_t{blockNumber}});
  }
  return block;
}

uint8_t* QBTblHlpGetDataBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr,
                              bool markDirty, TqbReleaseMethod& releaseMethod,
                              int32_t& offsetInBlock) {
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo);
  const uint64_t ref = refNr.AsU64();
  // A zero reference is reported as a bad reference (36), not as a bad block number.
  if (ref == 0) RaiseBadReference(fileInfo, refNr);
  const uint64_t blockPart = ref >> g.Log2BlockSize;
  // Block 0 holds the file header, so it never holds slots.
  if (blockPart == 0 || blockPart >= static_cast<uint64_t>(fileInfo->UsedBlocks))
    RaiseEngineError(QBServerStrings(), QB_ERR_BAD_BLOCK_NUMBER,
                     {fileInfo->Name, static_cast<int64_t>(blockPart)});
  // For example, with BlockSize 4096 and SlotLength 100, reference (5 shl 12) + 32 + 200 gives
  // block 5 and offset 232, which is slot 2. An offset of 250 fails the remainder test.
  const int32_t offset = static_cast<int32_t>(ref & static_cast<uint64_t>(g.BlockSize - 1));
  if (offset < QB_DB_Slots || (offset - QB_DB_Slots) % g.SlotLength != 0 ||
      (offset - QB_DB_Slots) / g.SlotLength >= g.RecordsPerBlock)
    RaiseBadReference(fileInfo, refNr);
  // The cast keeps the value, because blockPart is bounded by UsedBlocks above.
  uint8_t* block = QBTblReadDataBlock(fileInfo, trans, static_cast<int32_t>(blockPart), markDirty,
                                      releaseMethod);
  offsetInBlock = offset;
  return block;
}
