#pragma once
// Data blocks of file 0 and checked access to them.
//
// Data block ("QBDH") body after the common 16-byte header:
//   16  RecordsPerBlock  copy of the file header's value
//   20  RecordLength     copy of the file header's value
//   24  NextDataBlock    next block of the physical order, -1 = last
//   28  PrevDataBlock    previous block, -1 = first
//   32  RecordsPerBlock slots of SlotLength = RecordLength + 1 bytes
// A slot is a flag byte and the record: 0x00 = live; any other flag = not
// live, and 0xFF with bytes 1..8 holding the next deleted slot's reference
// (-1:-1 = end of the deleted chain).
//
// A record reference is the file offset of its slot's flag byte:
// (block shl Log2BlockSize) + 32 + k * SlotLength. Every routine here checks
// a reference fully before it touches a block, so no reference, however
// made, reads or writes outside the slots of a data block.
#include <cstdint>

#include "storage/qbsrbase.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

constexpr int QB_DB_RecordsPerBlock = 16;
constexpr int QB_DB_RecordLength = 20;
constexpr int QB_DB_NextDataBlock = 24;
constexpr int QB_DB_PrevDataBlock = 28;
constexpr int QB_DB_Slots = 32;

constexpr uint8_t QB_SLOT_LIVE = 0x00;
constexpr uint8_t QB_SLOT_DELETED = 0xFF;
// The link of a deleted slot, after its flag byte.
constexpr int QB_SLOT_Link = 1;

// End of the deleted chain (both halves -1).
constexpr TqbInt64 QB_NO_RECORD_LINK{0xFFFFFFFFu, 0xFFFFFFFFu};

// Engine codes of the record routines.
constexpr int32_t QB_ERR_HEADER_CORRUPT = 32;
constexpr int32_t QB_ERR_BAD_BLOCK_NUMBER = 33;
constexpr int32_t QB_ERR_RECORD_DELETED = 35;
constexpr int32_t QB_ERR_BAD_RECORD_REF = 36;
constexpr int32_t QB_ERR_BAD_DATA_BLOCK = 37;

// How records lie in the blocks of one file.
struct TqbRecordGeometry {
  int32_t BlockSize = 0;
  int32_t Log2BlockSize = 0;
  int32_t RecordLength = 0;
  int32_t SlotLength = 0;
  int32_t RecordsPerBlock = 0;

  uint64_t SlotOffset(int32_t block, int32_t slot) const {
    return (static_cast<uint64_t>(static_cast<uint32_t>(block)) << Log2BlockSize) +
           static_cast<uint64_t>(QB_DB_Slots) + static_cast<uint64_t>(slot) * SlotLength;
  }
  TqbInt64 Reference(int32_t block, int32_t slot) const {
    return TqbInt64::FromU64(SlotOffset(block, slot));
  }
  int32_t SlotsEnd() const { return QB_DB_Slots + RecordsPerBlock * SlotLength; }
};

// The geometry the descriptor's header values give. Raises 32 when they
// cannot describe records: a record shorter than the 8-byte deleted link, a
// slot length other than RecordLength + 1, or no room for one slot.
TqbRecordGeometry QBTblHlpRecordGeometry(const TbtdFileInfo* fileInfo);
// The same, checked against the file header in `headerBlock` too (its
// record length, slot length and records per block must agree).
TqbRecordGeometry QBTblHlpRecordGeometry(const TbtdFileInfo* fileInfo, const uint8_t* headerBlock);

// A data block by number: 33 for 0 or a number outside the file; 37 when the
// block is not a data block of this file (signature, own number, or the
// copies of RecordsPerBlock and RecordLength differ).
uint8_t* QBTblReadDataBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                            bool markDirty, TqbReleaseMethod& releaseMethod);

// The data block that holds `refNr`, and the slot's offset in it. Raises 36
// for a reference that is 0 or does not fall on a slot, 33 for one whose
// block part is 0 or outside the file, 37 as QBTblReadDataBlock.
uint8_t* QBTblHlpGetDataBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbInt64 refNr,
                              bool markDirty, TqbReleaseMethod& releaseMethod,
                              int32_t& offsetInBlock);
