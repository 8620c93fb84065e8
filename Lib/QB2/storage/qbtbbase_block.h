#pragma once
// Layout of table file blocks: the common block header, the file header in
// block 0, the block kinds, and little-endian field access. Block buffers
// carry no alignment promise, so every field goes through memcpy.
#include <bit>
#include <cstdint>
#include <cstring>

#include "storage/qbtbbase_int64.h"

static_assert(std::endian::native == std::endian::little,
              "table files are little-endian and fields are copied as they are");

// Block kinds: four characters stored as a little-endian integer.
constexpr uint32_t QB_SIG_FILE_HEADER = 0x48024251;  // 'Q','B',0x02,'H'
constexpr uint32_t QB_SIG_OLD_HEADER = 0x48464251;   // "QBFH", refused
constexpr uint32_t QB_SIG_DATA = 0x48444251;         // "QBDH"
constexpr uint32_t QB_SIG_INDEX = 0x48494251;        // "QBIH"
constexpr uint32_t QB_SIG_BLOB = 0x48424251;         // "QBBH"
constexpr uint32_t QB_SIG_STREAM = 0x48534251;       // "QBSH"
constexpr uint32_t QB_SIG_FREE = 0x44414544;         // "DEAD"

// Common block header (first 16 bytes of every block).
constexpr int QB_BH_Signature = 0;
constexpr int QB_BH_NextBlock = 4;
constexpr int QB_BH_ThisBlock = 8;
constexpr int QB_BH_LSN = 12;
constexpr int QB_BLOCK_HEADER_SIZE = 16;

// File header fields in block 0.
constexpr int QB_FH_BlockSize = 16;
constexpr int QB_FH_IsEncrypted = 20;
constexpr int QB_FH_Log2BlockSize = 24;
constexpr int QB_FH_UsedBlocks = 28;
constexpr int QB_FH_FreeBlockCount = 32;
constexpr int QB_FH_FirstFreeBlock = 36;
constexpr int QB_FH_RecordCount = 40;
constexpr int QB_FH_DeletedRecordCount = 44;
constexpr int QB_FH_FirstDeletedRecord = 48;
constexpr int QB_FH_RecordLength = 56;
constexpr int QB_FH_SlotLength = 60;
constexpr int QB_FH_RecordsPerBlock = 64;
constexpr int QB_FH_FirstDataBlock = 68;
constexpr int QB_FH_LastDataBlock = 72;
constexpr int QB_FH_BLOBCount = 76;
constexpr int QB_FH_FirstFreeBLOBSegment = 80;
constexpr int QB_FH_LastFreeBLOBSegment = 88;
constexpr int QB_FH_AutoIncValue = 96;
constexpr int QB_FH_IndexCount = 100;
constexpr int QB_FH_HasSequentialIndex = 104;
constexpr int QB_FH_IndexHeaderBlock = 108;
constexpr int QB_FH_FieldCount = 112;
constexpr int QB_FH_DictionaryBlock = 116;
constexpr int QB_FH_EngineVersion = 120;

// Bytes of block 0 read when a file is registered.
constexpr int QB_FILE_HEADER_READ_SIZE = 1036;
constexpr int32_t QB_ENGINE_VERSION = 20500;
// Fill of a block appended to a file, and of every new buffer.
constexpr uint8_t QB_BLOCK_FILL = 0x46;
constexpr int32_t QB_NO_BLOCK = -1;

inline int32_t QBGetInt32(const void* block, int offset) {
  int32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
  return v;
}
inline void QBSetInt32(void* block, int offset, int32_t value) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof value);
}
inline uint32_t QBGetUInt32(const void* block, int offset) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + offset, sizeof v);
  return v;
}
inline void QBSetUInt32(void* block, int offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(block) + offset, &value, sizeof value);
}
inline TqbInt64 QBGetInt64(const void* block, int offset) {
  return TqbInt64{QBGetUInt32(block, offset), QBGetUInt32(block, offset + 4)};
}
inline void QBSetInt64(void* block, int offset, TqbInt64 value) {
  QBSetUInt32(block, offset, value.Lo);
  QBSetUInt32(block, offset + 4, value.Hi);
}

// 4096 -> 12 ... 32768 -> 15; every other value -> 16.
constexpr int32_t QBCalcLog2BlockSize(int32_t blockSize) {
  switch (blockSize) {
    case 4096: return 12;
    case 8192: return 13;
    case 16384: return 14;
    case 32768: return 15;
    default: return 16;
  }
}
constexpr bool QBIsValidBlockSize(int32_t blockSize) {
  return blockSize == 4096 || blockSize == 8192 || blockSize == 16384 || blockSize == 32768 ||
         blockSize == 65536;
}
constexpr int32_t QBCalcMaxBLOBSegSize(int32_t blockSize) { return ((blockSize - 48) / 64) * 64; }
