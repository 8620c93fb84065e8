#pragma once
// One B-tree index of fixed-length keys that compare as bytes, alone in a
// file of its own under a buffer manager of its own: what the benchmarks of
// the index routines measure, without records or a dictionary around it.
// Also the random keys they insert, the same in every run.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbindx.h"

namespace bench {

// `count` keys of `keyLength` bytes each, one after the other.
inline std::vector<uint8_t> RandomKeys(size_t count, int keyLength) {
  std::vector<uint8_t> keys(count * static_cast<size_t>(keyLength));
  std::mt19937_64 rng(42);
  for (size_t i = 0; i < keys.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(keys.data() + i, &v, std::min<size_t>(8, keys.size() - i));
  }
  return keys;
}

class ByteKeyIndex {
 public:
  // A new file `fileName` in `folder` (where the buffer manager keeps its
  // scratch files too) holding index 1; `writeThrough` opens it as a table
  // that commits straight to the disk.
  ByteKeyIndex(const std::string& folder, const std::string& fileName, int keyLength, int cacheMB,
               bool writeThrough)
      : Manager_(folder, 1) {
    Manager_.SetMaxRAM(cacheMB);
    const std::string path = folder + "/" + fileName;
    TqbFileHeaderInit init;
    std::vector<uint8_t> header(4096);
    QBInitFileHeader(header.data(), init);
    Info_ = QBAllocFileInfo(path, "QB2", &Manager_);
    QBOpenFile(Info_, true, false, true, writeThrough);
    QBWriteFileExact(Info_, TqbInt64{}, 4096, header.data());
    TqbReleaseMethod release;
    uint8_t* block0 = Manager_.AddFile(Info_, nullptr, false, release);
    release.Release(block0);
    InTransaction([&](const TqbTransInfo* t) {
      QBTblPrepareIndexes(Info_, t);
      QBTblAddIndex(Info_, t, 1, false, false, keyLength);
    });
    Data_.FileInfo = Info_;
    Data_.IndexNo = 1;
    Data_.CompareRoutine = &CompareBytes;
    Data_.CompareData.KeyLength = keyLength;
    Data_.CompareData.IndexNo = 1;
  }
  ~ByteKeyIndex() {
    Manager_.RemoveFile(Info_);
    QBCloseFile(Info_);
    QBFreeFileInfo(Info_);
  }
  ByteKeyIndex(const ByteKeyIndex&) = delete;
  ByteKeyIndex& operator=(const ByteKeyIndex&) = delete;

  TqbIndexData& Data() { return Data_; }
  TqbBufferManager& Manager() { return Manager_; }

  // Runs `body` in one transaction and commits it.
  template <class F>
  void InTransaction(F&& body) {
    TqbSrTransaction trans;
    trans.LSN = ++LSN_;
    TqbTransInfo info;
    info.Transaction = &trans;
    body(&info);
    Manager_.CommitTransaction(&trans);
  }
  // Runs `body` in a transaction that only reads.
  template <class F>
  void Reading(F&& body) {
    TqbSrTransaction trans;
    TqbTransInfo info;
    info.Transaction = &trans;
    body(&info);
  }

 private:
  static int CompareBytes(const void* a, const void* b, const TqbKeyCompareData& data) {
    const int c = std::memcmp(a, b, static_cast<size_t>(data.KeyLength));
    return (c > 0) - (c < 0);
  }

  TqbBufferManager Manager_;
  TbtdFileInfo* Info_ = nullptr;
  TqbIndexData Data_;
  uint32_t LSN_ = 0;
};

}  // namespace bench
