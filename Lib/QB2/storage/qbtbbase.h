#pragma once
// Block files (no base class, despite the name): table files at the block level: the
// file header, the free chain, block allocation, checked block access by kind, and
// the routines that delete or rename every file of a table. Blocks are reached only
// through the buffer manager; the thin QBBM* wrappers forward to the file's manager.
#include <cstdint>
#include <string>
#include <vector>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

class TqbDataDictionary;

// What a new file's header is made from (the rest takes its initial value).
struct TqbFileHeaderInit {
  int32_t BlockSize = 4096;
  bool IsEncrypted = false;
  int32_t RecordLength = 0;
  int32_t IndexCount = 0;
  int32_t FieldCount = 0;
};

// Fills `block` (BlockSize bytes) as block 0 of a new file: the 0x46 fill,
// then every header field at its initial value.
void QBInitFileHeader(uint8_t* block, const TqbFileHeaderInit& init);

// Forwarders to the file's buffer manager. A transaction is required.
uint8_t* QBBMGetBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                      bool markDirty, TqbReleaseMethod& releaseMethod);
uint8_t* QBBMAddBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                      TqbReleaseMethod& releaseMethod);
void QBBMDirtyBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t blockNumber,
                    uint8_t*& block);

// A block of an expected kind: code 33 when the number is 0 or outside the
// file, `kindCode` (37 data, 50 BLOB, 64 stream, 80 index) when its
// signature or own number is wrong. The hold is released on failure.
uint8_t* QBTblHlpGetBlockOfKind(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                int32_t blockNumber, bool markDirty, uint32_t signature,
                                int32_t kindCode, TqbReleaseMethod& releaseMethod);

// A new block: the last freed block when there is one, else a block added
// at the end (code 184 at the file system's limit). Its ThisBlock is set;
// the caller writes the rest. The caller holds block 0 for update.
uint8_t* QBTblHlpGetNewBlock(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                             TqbReleaseMethod& releaseMethod);
// Puts a block the caller holds dirty on the free chain of `headerBlock`
// (block 0, held for update). The file never shrinks.
void QBTblHlpDeleteBlock(TbtdFileInfo* fileInfo, uint8_t* headerBlock, uint8_t* block);

// The file names of a table: file 0 is "QB2", file i > 0 has extensions[i].
// An existing file is found without regard to case. The table name may
// carry the extension "QB2".
std::vector<std::string> QBTblHlpFileNames(const std::string& folder, const std::string& tableName,
                                           const std::vector<std::string>& extensions);
// Deletes, or renames, every file of a table; the first failure stops.
void QBTblHlpDelete(const std::string& folder, const std::string& tableName,
                    const std::vector<std::string>& extensions);
void QBTblHlpRename(const std::string& folder, const std::string& oldName,
                    const std::string& newName, const std::vector<std::string>& extensions);
// The same with the extensions of the dictionary's file descriptors.
void QBTblHlpDelete(const std::string& folder, const std::string& tableName,
                    const TqbDataDictionary& dictionary);
void QBTblHlpRename(const std::string& folder, const std::string& oldName,
                    const std::string& newName, const TqbDataDictionary& dictionary);
