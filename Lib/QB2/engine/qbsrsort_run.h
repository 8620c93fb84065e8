#pragma once
// Runs of the merge sort: TqbSrSimpleTable, a data file that lives only in
// the buffer manager (RAM, and temporary storage when RAM runs short) and
// is never written to a folder, and TqbSrSimpleCursor, which reads it back
// in the order the records were appended.
//
// A run is written once, then read once; it has no dictionary, no indexes
// and no locks. Each table changes its blocks through a transaction of its
// own, committed every megabyte or so, so that its committed pages may be
// parked in temporary storage while the sort goes on.
//
// Not thread-safe: one sort engine owns its runs and uses them from one
// thread at a time.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

class TqbBufferManager;

class TqbSrSimpleTable {
 public:
  // A run of records of recordLength bytes in 64 KB blocks. storageSize is
  // the temporary storage the run is expected to need (the buffer
  // manager's shared storage holds it).
  TqbSrSimpleTable(TqbBufferManager* bufferManager, const std::string& name, int32_t recordLength,
                   int64_t storageSize);
  // Drops every page of the run and frees its file.
  ~TqbSrSimpleTable();
  TqbSrSimpleTable(const TqbSrSimpleTable&) = delete;
  TqbSrSimpleTable& operator=(const TqbSrSimpleTable&) = delete;

  // Appends one record (RecordLength() bytes); records come back in the
  // order they were appended. Records gather in a small batch that goes
  // into the table's blocks together.
  void Append(const void* record);
  // Stores the batch and commits what was appended, so that its pages may
  // leave RAM.
  void Flush();

  int32_t RecordLength() const { return recordLength_; }
  int32_t RecordCount() const { return recordCount_; }
  int64_t StorageSize() const { return storageSize_; }
  TbtdFileInfo* File() const { return file_; }
  const TqbTransInfo* Trans() const { return &info_; }

 private:
  TqbBufferManager* const bufferManager_;
  const int32_t recordLength_;
  const int64_t storageSize_;
  TbtdFileInfo* file_ = nullptr;  // owned
  TqbSrTransaction trans_{false};
  TqbTransInfo info_;
  int32_t recordCount_ = 0;
  int32_t sinceFlush_ = 0;  // records appended since the last commit
  std::vector<uint8_t> batch_;  // appended records not yet stored
  int32_t batchCount_ = 0;
  int32_t batchCapacity_ = 1;
  void StoreBatch();
};

class TqbSrSimpleCursor {
 public:
  // Takes the run over: closing the cursor frees it.
  explicit TqbSrSimpleCursor(std::unique_ptr<TqbSrSimpleTable> table);

  TqbSrSimpleTable& Table() const { return *table_; }
  // Back before the first record.
  void SetToBegin() {
    ref_ = TqbInt64{};
    batchCount_ = batchNext_ = 0;
  }
  // The next record into `record`; false after the last one. Records are
  // read a block's worth (at most a small batch) at a time.
  bool GetNext(void* record);

 private:
  std::unique_ptr<TqbSrSimpleTable> table_;
  TqbInt64 ref_;  // the last record read into the batch
  std::vector<uint8_t> batch_;
  int32_t batchCount_ = 0, batchNext_ = 0, batchCapacity_ = 1;
};
