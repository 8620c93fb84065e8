/*
 * Provides block-level helpers for a table's data file and derives the names of its files. Block
 * access goes through the file's buffer manager and demands a transaction. QBTblHlpGetBlockOfKind
 * checks a block's range, signature and self number. QBTblHlpGetNewBlock and QBTblHlpDeleteBlock
 * keep the header's free blocks as a stack chained through NextBlock and grow the used-block count
 * when that stack is empty. QBInitFileHeader fills a new header block. The name helpers build the
 * data file's name and its companion files' names from the folder, the table name and the
 * dictionary's extensions, then delete or rename those files.
 */
#include "storage/qbtbbase.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "storage/qblldict.h"
#include "storage/qbllunc.h"
#include "base/qbsrmgr.h"

namespace {

constexpr int32_t kLargestBlockNumber = 0x7FFFFFFF;
constexpr size_t kMaxTableNameLength = 31;

TqbBufferManager* ManagerOf(TbtdFileInfo* fileInfo) {
  // A file without a buffer manager fails this assertion instead of being dereferenced.
  QBVerifyFileInfo(fileInfo, true);
  QBAssert(fileInfo->BufferManager != nullptr, "qbtbbase", "File has no buffer manager");
  return fileInfo->BufferManager;
}

void RequireTransaction(const TqbTransInfo* trans) {
  QBAssert(trans != nullptr && trans->Transaction != nullptr, "qbtbbase",
           "No transaction specified.");
}

}  // namespace

void QBInitFileHeader(uint8_t* block, const TqbFileHeaderInit& init) {
  // The whole block is filled first, so every byte not set below keeps the fill value.
  std::memset(block, QB_BLOCK_FILL, static_cast<size_t>(init.BlockSize));
  QBSetUInt32(block, QB_BH_Signature, QB_SIG_FILE_HEADER);
  QBSetInt32(block, QB_BH_NextBlock, -1);
  QBSetInt32(block, QB_BH_ThisBlock, 0);
  QBSetUInt32(block, QB_BH_LSN, 0);
  QBSetInt32(block, QB_FH_BlockSize, init.BlockSize);
  QBSetInt32(block, QB_FH_IsEncrypted, init.IsEncrypted ? 1 : 0);
  QBSetInt32(block, QB_FH_Log2BlockSize, QBCalcLog2BlockSize(init.BlockSize));
  QBSetInt32(block, QB_FH_UsedBlocks, 1);
  QBSetInt32(block, QB_FH_FreeBlockCount, 0);
  QBSetInt32(block, QB_FH_FirstFreeBlock, -1);
  QBSetInt32(block, QB_FH_RecordCount, 0);
  QBSetInt32(block, QB_FH_DeletedRecordCount, 0);
  QBSetInt32(block, QB_FH_FirstDeletedRecord, -1);  // only the low half, as created
  QBSetInt32(block, QB_FH_RecordLength, init.RecordLength);
  QBSetInt32(block, QB_FH_SlotLength, init.RecordLength + 1);
  // Slots are one byte longer than records, and 32 bytes of each block are left out of the count.
  // A 4096-byte block with 99-byte records holds (4096 - 32) / 100 = 40 slots, with the division
  // rounding down.
  QBSetInt32(block, QB_FH_RecordsPerBlock, (init.BlockSize - 32) / (init.RecordLength + 1));
  QBSetInt32(block, QB_FH_FirstDataBlock, -1);
  QBSetInt32(block, QB_FH_LastDataBlock, -1);
  QBSetInt32(block, QB_FH_BLOBCount, 0);
  QBSetInt32(block, QB_FH_FirstFreeBLOBSegment, -1);
  QBSetInt32(block, QB_FH_LastFreeBLOBSegment, -1);
  QBSetInt32(block, QB_FH_AutoIncValue, 0);
  QBSetInt32(block, QB_FH_IndexCount, init.IndexCount);
  QBSetInt32(block, QB_FH_HasSequentialIndex, 1);
  QBSetInt32(block, QB_FH_IndexHeaderBlock, -1);
  QBSetInt32(block, QB_FH_FieldCount, init.FieldCount);
  QBSetInt32(block, QB_FH_DictionaryBlock, 0);
  QBSetInt32(block, QB_FH_EngineVersion, QB_ENGINE_VERSION);
}

uint8_t* QBBMGetBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                      bool markDirty, TqbReleaseMethod& releaseMethod) {
  RequireTransaction(trans);
  return ManagerOf(fileInfo)->GetBlock(fileInfo, blockNumber, trans, markDirty, releaseMethod);
}

uint8_t* QBBMAddBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                      TqbReleaseMethod& releaseMethod) {
  RequireTransaction(trans);
  return ManagerOf(fileInfo)->AddBlock(fileInfo, trans, blockNumber, releaseMethod);
}

void QBBMDirtyBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                    uint8_t*& block) {
  RequireTransaction(trans);
  ManagerOf(fileInfo)->DirtyBlock(fileInfo, blockNumber, trans, block);
}

uint8_t* QBTblHlpGetBlockOfKind(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                int32_t blockNumber, bool markDirty, uint32_t signature,
                                int32_t kindCode, TqbReleaseMethod& releaseMethod) {
  // Block 0 is the header, and numbers from UsedBlocks up were never allocated, so both are
  // refused before the buffer manager is asked. With UsedBlocks 10, only blocks 1 to 9 pass.
  if (blockNumber <= 0 || blockNumber >= fileInfo->UsedBlocks)
    RaiseEngineError(QBServerStrings(), qbeBadBlockNumber, {fileInfo->Name, static_cast<int64_t>(blockNumber)});
  uint8_t* block = QBBMGetBlock(fileInfo, trans, blockNumber, markDirty, releaseMethod);
  // The block must carry the expected signature and its own number. Otherwise it is released
  // before the error is raised, so the failure leaves no block held.
  if (QBGetUInt32(block, QB_BH_Signature) != signature ||
      QBGetInt32(block, QB_BH_ThisBlock) != blockNumber) {
    releaseMethod.Release(block);
    RaiseEngineError(QBServerStrings(), kindCode,
                     {fileInfo->Name, static_cast<int64_t>(blockNumber)});
  }
  return block;
}

uint8_t* QBTblHlpGetNewBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                             TqbReleaseMethod& releaseMethod) {
  TqbReleaseMethod headerRelease;
  // The header is fetched dirty because either branch changes its free count, first free block or
  // used count.
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, headerRelease);
  uint8_t* block = nullptr;
  int32_t number;
  if (QBGetInt32(header, QB_FH_FreeBlockCount) > 0) {
    number = QBGetInt32(header, QB_FH_FirstFreeBlock);
    // A chain entry that is not a free block means a damaged header (32).
    block = QBTblHlpGetBlockOfKind(fileInfo, trans, number, true, QB_SIG_FREE, qbeNotQuillbaseFile, releaseMethod);
    // Pops the free stack: the header's first free block becomes the next block in the popped
    // block's chain.
    QBSetInt32(header, QB_FH_FirstFreeBlock, QBGetInt32(block, QB_BH_NextBlock));
    QBSetInt32(header, QB_FH_FreeBlockCount, QBGetInt32(header, QB_FH_FreeBlockCount) - 1);
  } else {
    // With no free block the file grows. The new block takes number UsedBlocks, e.g. 10 when
    // blocks 0 to 9 exist, and the count becomes 11 in both the header and fileInfo.
    number = QBGetInt32(header, QB_FH_UsedBlocks);
    // Block numbers are signed 32-bit, so even an unlimited file ends there.
    const int32_t limit = fileInfo->MaxBlocks > 0 ? fileInfo->MaxBlocks : kLargestBlockNumber;
    if (number >= limit) {
      // The header is released before raising, so the full-table error leaves it unheld.
      headerRelease.Release(header);
      RaiseEngineErrorNoArgs(QBServerStrings(), qbeTableFull);
    }
    block = QBBMAddBlock(fileInfo, trans, number, releaseMethod);
    QBSetInt32(header, QB_FH_UsedBlocks, number + 1);
    fileInfo->UsedBlocks = number + 1;
  }
  // Only the self number is written here. A recycled block keeps its other contents, including the
  // free signature, until the caller overwrites them.
  QBSetInt32(block, QB_BH_ThisBlock, number);
  headerRelease.Release(header);
  return block;
}

void QBTblHlpDeleteBlock(TbtdFileInfo* fileInfo, uint8_t* headerBlock, uint8_t* block) {
  QBVerifyFileInfo(fileInfo, true);
  const int32_t number = QBGetInt32(block, QB_BH_ThisBlock);
  QBAssert(number > 0 && number < fileInfo->UsedBlocks, "qbtbbase", "Freeing an invalid block");
  // Pushes the block onto the free stack. Its next link takes the old first free block and the
  // header then points at it, so the next QBTblHlpGetNewBlock hands this block out first.
  QBSetUInt32(block, QB_BH_Signature, QB_SIG_FREE);
  QBSetInt32(block, QB_BH_NextBlock, QBGetInt32(headerBlock, QB_FH_FirstFreeBlock));
  QBSetInt32(headerBlock, QB_FH_FirstFreeBlock, number);
  QBSetInt32(headerBlock, QB_FH_FreeBlockCount,
             QBGetInt32(headerBlock, QB_FH_FreeBlockCount) + 1);
}

namespace {

std::vector<std::string> DictionaryExtensions(const TqbDataDictionary& dictionary) {
  // There is at least one entry, even for an empty dictionary. Entry 0 stays empty because
  // QBTblHlpFileNames always uses QB2 for the first file.
  std::vector<std::string> extensions(static_cast<size_t>(std::max(dictionary.FileCount(), 1)));
  for (int32_t i = 1; i < dictionary.FileCount(); ++i)
    extensions[static_cast<size_t>(i)] = dictionary.FileExtension(i);
  return extensions;
}

}  // namespace

std::vector<std::string> QBTblHlpFileNames(const std::string& folder, const std::string& tableName,
                                           const std::vector<std::string>& extensions) {
  std::string base = QBNormalizeSeparators(tableName);
  size_t dot = base.find_last_of('.');
  // A trailing .QB2 in any letter case is dropped, so "Orders.qb2" and "Orders" give the same
  // base, which is then cut to 31 characters.
  if (dot != std::string::npos && ::strcasecmp(base.c_str() + dot + 1, "QB2") == 0)
    base.resize(dot);
  if (base.size() > kMaxTableNameLength) base.resize(kMaxTableNameLength);
  std::string prefix = QBNormalizeSeparators(folder);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::vector<std::string> names;
  // An empty extension list still yields the data file's name.
  const size_t count = extensions.empty() ? 1 : extensions.size();
  for (size_t i = 0; i < count; ++i) {
    std::string extension = i == 0 ? std::string("QB2") : extensions[i];
    names.push_back(QBFindFileNoCase(prefix + base + "." + extension));
  }
  return names;
}

void QBTblHlpDelete(const std::string& folder, const std::string& tableName,
                    const std::vector<std::string>& extensions) {
  for (const std::string& name : QBTblHlpFileNames(folder, tableName, extensions))
    QBDeleteFile(name);
}

void QBTblHlpRename(const std::string& folder, const std::string& oldName,
                    const std::string& newName, const std::vector<std::string>& extensions) {
  std::vector<std::string> from = QBTblHlpFileNames(folder, oldName, extensions);
  std::vector<std::string> to = QBTblHlpFileNames(folder, newName, extensions);
  // A target found without regard to case exists already, and the rename
  // refuses to replace it.
  for (size_t i = 0; i < from.size(); ++i) QBRenameFile(from[i], to[i]);
}

void QBTblHlpDelete(const std::string& folder, const std::string& tableName,
                    const TqbDataDictionary& dictionary) {
  QBTblHlpDelete(folder, tableName, DictionaryExtensions(dictionary));
}

void QBTblHlpRename(const std::string& folder, const std::string& oldName,
                    const std::string& newName, const TqbDataDictionary& dictionary) {
  QBTblHlpRename(folder, oldName, newName, DictionaryExtensions(dictionary));
}
