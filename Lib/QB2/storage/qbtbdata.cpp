// Adding, reading, updating and deleting records, and the block of free
// slots that is added when the deleted chain is empty.
#include "storage/qbtbdata.h"

#include <cstring>

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbtbbase.h"

namespace {

[[noreturn]] void RaiseDeleted(const TbtdFileInfo* fileInfo, TqbInt64 refNr) {
  RaiseEngineError(QBServerStrings(), QB_ERR_RECORD_DELETED,
                   {fileInfo->Name, static_cast<int64_t>(refNr.Lo)});
}

// Changes a record counter of the header by `delta`. The sum is formed in
// 64 bits; a counter that would leave 0..2^31-1 cannot be right, so the
// header is damaged (32).
void AddToCounter(const TbtdFileInfo* fileInfo, uint8_t* header, int offset, int32_t delta) {
  const int64_t value = int64_t{QBGetInt32(header, offset)} + delta;
  if (value < 0 || value > INT32_MAX)
    RaiseEngineError(QBServerStrings(), QB_ERR_HEADER_CORRUPT, {fileInfo->Name});
  QBSetInt32(header, offset, static_cast<int32_t>(value));
}

// Appends a data block whose slots all go on the deleted chain, in slot
// order. The caller holds block 0 (`header`) for update and has found the
// chain empty.
void AddFreeSlotsBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, uint8_t* header,
                       const TqbRecordGeometry& g) {
  TqbReleaseMethod release;
  uint8_t* block = QBTblHlpGetNewBlock(fileInfo, trans, release);
  const int32_t number = QBGetInt32(block, QB_BH_ThisBlock);
  const int32_t last = QBGetInt32(header, QB_FH_LastDataBlock);
  QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
  QBSetInt32(block, QB_BH_NextBlock, QB_NO_BLOCK);
  QBSetUInt32(block, QB_BH_LSN, 0);
  QBSetInt32(block, QB_DB_RecordsPerBlock, g.RecordsPerBlock);
  QBSetInt32(block, QB_DB_RecordLength, g.RecordLength);
  QBSetInt32(block, QB_DB_NextDataBlock, QB_NO_BLOCK);
  QBSetInt32(block, QB_DB_PrevDataBlock, last);
  // Only flags and links are written; the rest of each slot keeps what the
  // block held.
  uint8_t* slot = block + QB_DB_Slots;
  for (int32_t k = 0; k < g.RecordsPerBlock; ++k, slot += g.SlotLength) {
    slot[0] = QB_SLOT_DELETED;
    const TqbInt64 next = k + 1 < g.RecordsPerBlock ? g.Reference(number, k + 1) : QB_NO_RECORD_LINK;
    QBSetInt64(slot, QB_SLOT_Link, next);
  }
  release.Release(block);

  QBSetInt64(header, QB_FH_FirstDeletedRecord, g.Reference(number, 0));
  QBSetInt32(header, QB_FH_DeletedRecordCount, g.RecordsPerBlock);
  if (last == QB_NO_BLOCK) {
    QBSetInt32(header, QB_FH_FirstDataBlock, number);
  } else {
    TqbReleaseMethod lastRelease;
    uint8_t* lastBlock = QBTblReadDataBlock(fileInfo, trans, last, true, lastRelease);
    QBSetInt32(lastBlock, QB_DB_NextDataBlock, number);
    lastRelease.Release(lastBlock);
  }
  QBSetInt32(header, QB_FH_LastDataBlock, number);
}

// Puts a record into the slot at the head of the free chain (`head`, at
// `slot`). A chain that leads to a live slot is damaged, and reusing the
// slot would overwrite a record; the counters are checked before anything
// changes.
void TakeFreeSlot(const TbtdFileInfo* fileInfo, uint8_t* header, TqbInt64 head, uint8_t* slot, const void* data,
                  int32_t recordLength) {
  if (slot[0] != QB_SLOT_DELETED)
    RaiseEngineError(QBServerStrings(), QB_ERR_BAD_RECORD_REF, {fileInfo->Name, static_cast<int64_t>(head.Lo)});
  AddToCounter(fileInfo, header, QB_FH_RecordCount, 1);
  AddToCounter(fileInfo, header, QB_FH_DeletedRecordCount, -1);
  QBSetInt64(header, QB_FH_FirstDeletedRecord, QBGetInt64(slot, QB_SLOT_Link));
  slot[0] = QB_SLOT_LIVE;
  std::memcpy(slot + 1, data, static_cast<size_t>(recordLength));
}

}  // namespace

void QBTblAddRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64& refNr,
                    const void* data) {
  TqbReleaseMethod headerRelease;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, headerRelease);
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo, header);
  if (QBGetInt32(header, QB_FH_DeletedRecordCount) <= 0)
    AddFreeSlotsBlock(fileInfo, trans, header, g);

  const TqbInt64 head = QBGetInt64(header, QB_FH_FirstDeletedRecord);
  TqbReleaseMethod release;
  int32_t offset = 0;
  uint8_t* block = QBTblHlpGetDataBlock(fileInfo, trans, head, true, release, offset);
  TakeFreeSlot(fileInfo, header, head, block + offset, data, g.RecordLength);
  release.Release(block);
  headerRelease.Release(header);
  refNr = head;
}

void QBTblAddRecords(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, const void* data, int32_t count) {
  if (count <= 0) return;
  TqbReleaseMethod headerRelease;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, headerRelease);
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo, header);
  const auto* from = static_cast<const uint8_t*>(data);
  TqbReleaseMethod release;
  uint8_t* block = nullptr;
  uint64_t held = 0;
  for (int32_t i = 0; i < count; ++i, from += g.RecordLength) {
    if (QBGetInt32(header, QB_FH_DeletedRecordCount) <= 0) {
      // The new block links to the last one, which may be the one held.
      if (block != nullptr) release.Release(block);
      block = nullptr;
      AddFreeSlotsBlock(fileInfo, trans, header, g);
    }
    const TqbInt64 head = QBGetInt64(header, QB_FH_FirstDeletedRecord);
    const uint64_t blockPart = head.AsU64() >> g.Log2BlockSize;
    int32_t offset = 0;
    if (block != nullptr && blockPart == held) {
      offset = static_cast<int32_t>(head.AsU64() & static_cast<uint64_t>(g.BlockSize - 1));
      if (offset < QB_DB_Slots || (offset - QB_DB_Slots) % g.SlotLength != 0 ||
          (offset - QB_DB_Slots) / g.SlotLength >= g.RecordsPerBlock)
        RaiseEngineError(QBServerStrings(), QB_ERR_BAD_RECORD_REF,
                         {fileInfo->Name, static_cast<int64_t>(head.Lo)});
    } else {
      if (block != nullptr) release.Release(block);
      block = nullptr;
      block = QBTblHlpGetDataBlock(fileInfo, trans, head, true, release, offset);
      held = blockPart;
    }
    TakeFreeSlot(fileInfo, header, head, block + offset, from, g.RecordLength);
  }
  if (block != nullptr) release.Release(block);
  headerRelease.Release(header);
}

void QBTblReadRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr, void* data) {
  TqbReleaseMethod release;
  int32_t offset = 0;
  uint8_t* block = QBTblHlpGetDataBlock(fileInfo, trans, refNr, false, release, offset);
  if (block[offset] != QB_SLOT_LIVE) RaiseDeleted(fileInfo, refNr);
  std::memcpy(data, block + offset + 1, static_cast<size_t>(fileInfo->RecordLength));
  release.Release(block);
}

void QBTblUpdateRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr,
                       const void* data) {
  TqbReleaseMethod release;
  int32_t offset = 0;
  uint8_t* block = QBTblHlpGetDataBlock(fileInfo, trans, refNr, true, release, offset);
  if (block[offset] != QB_SLOT_LIVE) RaiseDeleted(fileInfo, refNr);
  std::memcpy(block + offset + 1, data, static_cast<size_t>(fileInfo->RecordLength));
  release.Release(block);
}

void QBTblDeleteRecord(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr) {
  TqbReleaseMethod headerRelease;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, headerRelease);
  const TqbRecordGeometry g = QBTblHlpRecordGeometry(fileInfo, header);
  TqbReleaseMethod release;
  int32_t offset = 0;
  uint8_t* block = QBTblHlpGetDataBlock(fileInfo, trans, refNr, true, release, offset);
  uint8_t* slot = block + offset;
  if (slot[0] != QB_SLOT_LIVE) RaiseDeleted(fileInfo, refNr);
  AddToCounter(fileInfo, header, QB_FH_DeletedRecordCount, 1);
  AddToCounter(fileInfo, header, QB_FH_RecordCount, -1);
  slot[0] = QB_SLOT_DELETED;
  QBSetInt64(slot, QB_SLOT_Link, QBGetInt64(header, QB_FH_FirstDeletedRecord));
  std::memset(slot + QB_SLOT_Link + 8, 0, static_cast<size_t>(g.RecordLength - 8));
  release.Release(block);

  QBSetInt64(header, QB_FH_FirstDeletedRecord, refNr);
  headerRelease.Release(header);
}
