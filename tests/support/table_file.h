#pragma once
// Test support: table files made from a dictionary with the storage
// routines alone (a fresh header in block 0, the dictionary stored in file
// 0), and an open table with its own buffer manager and transactions.
// Header-only, so that every test folder can use it with the qb2 library.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdict.h"
#include "storage/qbtbindx.h"
#include "storage/qblldict_key.h"

namespace table_test {

// A folder under /tmp, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    char pattern[] = "/tmp/rowlens-table-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    Path_ = made ? made : "/tmp";
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + "/" + name; }

 private:
  std::string Path_;
};

// An open table file registered with a buffer manager of its own, closed
// and unregistered at the end of its life.
class TableFile {
 public:
  TableFile(const std::string& path, bool readWrite = true, bool create = false)
      : Manager_(std::filesystem::path(path).parent_path().string(), 1) {
    Info = QBAllocFileInfo(path, "QB2", &Manager_);
    QBOpenFile(Info, readWrite, true, create, false);
  }
  ~TableFile() {
    if (QBFileIsOpen(Info)) {
      Manager_.RemoveFile(Info);
      QBCloseFile(Info);
    }
    QBFreeFileInfo(Info);
  }
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Reads and checks the header (codes 32, 113).
  void Register() {
    TqbReleaseMethod release;
    uint8_t* header = Manager_.AddFile(Info, nullptr, false, release);
    release.Release(header);
  }
  // Runs body in a transaction that commits when body returns and rolls
  // back when it raises.
  void InTransaction(const std::function<void(const TqbTransInfo*)>& body) {
    TqbSrTransaction trans;
    trans.LSN = ++LastLSN_;
    TqbTransInfo info;
    info.Transaction = &trans;
    try {
      body(&info);
    } catch (...) {
      Manager_.RollbackTransaction(&trans);
      throw;
    }
    Manager_.CommitTransaction(&trans);
  }
  // Runs body in a transaction that is rolled back afterwards (for reads).
  void Reading(const std::function<void(const TqbTransInfo*)>& body) {
    TqbSrTransaction trans;
    TqbTransInfo info;
    info.Transaction = &trans;
    try {
      body(&info);
    } catch (...) {
      Manager_.RollbackTransaction(&trans);
      throw;
    }
    Manager_.RollbackTransaction(&trans);
  }
  TqbBufferManager& Manager() { return Manager_; }

  TbtdFileInfo* Info = nullptr;

 private:
  TqbBufferManager Manager_;
  uint32_t LastLSN_ = 0;
};

// Writes a new table file at `path` for `dictionary`: block 0 with the
// header a new table gets, then the dictionary stored in its stream.
// How the storage routines reach index 0 of `info`, the record references.
inline TqbIndexData RefsIndex(TbtdFileInfo* info) {
  TqbIndexData refs;
  refs.FileInfo = info;
  refs.CompareRoutine = &QBKeyCompareRefs;
  refs.CompareData.KeyLength = 8;
  return refs;
}

// How they reach index `indexNo` of `info`, whose composite keys
// `dictionary` (bound to its key helpers) describes.
inline TqbIndexData KeysIndex(TbtdFileInfo* info, const TqbServerDataDict& dictionary, int32_t indexNo) {
  TqbIndexData keys;
  keys.FileInfo = info;
  keys.IndexNo = indexNo;
  keys.CompareRoutine = &QBKeyCompareComposite;
  keys.CompareData.KeyLength = dictionary.IndexKeyLength(indexNo);
  keys.CompareData.Dictionary = &dictionary;
  keys.CompareData.IndexNo = indexNo;
  return keys;
}

inline void CreateTableFile(const std::string& path, TqbServerDataDict& dictionary) {
  dictionary.CheckValid();
  TqbFileHeaderInit init;
  init.BlockSize = dictionary.BlockSize();
  init.IsEncrypted = false;
  init.RecordLength = dictionary.RecordLength();
  init.IndexCount = dictionary.IndexCount();
  init.FieldCount = dictionary.FieldCount();
  std::vector<uint8_t> header(static_cast<size_t>(init.BlockSize));
  QBInitFileHeader(header.data(), init);

  TableFile table(path, true, true);
  QBWriteFileExact(table.Info, TqbInt64{}, init.BlockSize, header.data());
  table.Register();
  table.InTransaction([&](const TqbTransInfo* trans) { dictionary.WriteToFile(table.Info, trans); });
}

// Overwrites 32 bits at `offset` of block `block` of a closed file.
inline void PatchInt32(const std::string& path, int32_t blockSize, int64_t block, int offset,
                       int32_t value) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return;
  const off_t at = static_cast<off_t>(block * blockSize + offset);
  [[maybe_unused]] ssize_t written = ::pwrite(fd, &value, sizeof value, at);
  ::close(fd);
}

}  // namespace table_test
