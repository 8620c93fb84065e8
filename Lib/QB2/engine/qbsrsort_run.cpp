// Runs of the merge sort: temporary data files in the buffer manager.
#include "engine/qbsrsort_run.h"

#include <cstring>
#include <vector>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"

namespace {

constexpr int32_t kRunBlockSize = 65536;
// Appended bytes between two commits of a run.
constexpr int32_t kFlushBytes = 1048576;
// Records stored or read together, at most this many bytes of them.
constexpr int32_t kBatchBytes = 16384;

// For example, 100-byte records give 16384 / 100 = 163 records per batch, and a record of 16384
// bytes or more travels alone.
int32_t BatchCapacity(int32_t recordLength) { return recordLength >= kBatchBytes ? 1 : kBatchBytes / recordLength; }

}  // namespace

TqbSrSimpleTable::TqbSrSimpleTable(TqbBufferManager* bufferManager, const std::string& name,
                                   int32_t recordLength, int64_t storageSize)
    : bufferManager_(bufferManager), recordLength_(recordLength), storageSize_(storageSize) {
  batchCapacity_ = BatchCapacity(recordLength);
  batch_.resize(static_cast<size_t>(batchCapacity_) * static_cast<size_t>(recordLength));
  trans_.LSN = 1;
  info_.Transaction = &trans_;
  file_ = QBAllocFileInfo(name, "QB2", bufferManager);
  // The run is marked temporary.
  file_->Flags |= QB_FILE_TEMPORARY;
  file_->BlockSize = kRunBlockSize;
  try {
    QBOpenFile(file_, true, false, true, false);
    TqbReleaseMethod release;
    // AddFile hands back the header block, which is filled in and then handed back through release
    // before the header is committed.
    uint8_t* header = bufferManager_->AddFile(file_, &info_, true, release);
    TqbFileHeaderInit init;
    init.BlockSize = kRunBlockSize;
    init.RecordLength = recordLength;
    QBInitFileHeader(header, init);
    release.Release(header);
    file_->UsedBlocks = 1;
    file_->RecordLength = recordLength;
    file_->SlotLength = recordLength + 1;
    // The first commit makes the initialised header part of the file before any record is
    // appended.
    bufferManager_->CommitTransaction(&trans_);
  } catch (...) {
    // Cleanup errors are swallowed so that the rethrow below reports the failure that stopped the
    // open, and the file info is freed on every failure path.
    try {
      bufferManager_->RollbackTransaction(&trans_);
      if (QBFileIsOpen(file_)) {
        bufferManager_->RemoveFile(file_);
        QBCloseFile(file_);
      }
    } catch (...) {
      // The first failure is the one to report.
    }
    QBFreeFileInfo(file_);
    throw;
  }
}

TqbSrSimpleTable::~TqbSrSimpleTable() {
  try {
    // Rollback discards anything appended but not yet committed before the file leaves the buffer
    // manager.
    bufferManager_->RollbackTransaction(&trans_);
    bufferManager_->RemoveFile(file_);
    QBCloseFile(file_);
  } catch (...) {
    // A temporary file has nothing on disk to leave behind.
  }
  QBFreeFileInfo(file_);
}

void TqbSrSimpleTable::Append(const void* record) {
  std::memcpy(batch_.data() + static_cast<size_t>(batchCount_) * static_cast<size_t>(recordLength_), record,
              static_cast<size_t>(recordLength_));
  ++recordCount_;
  // A full batch is stored at once; sinceFlush_ counts records, so 100-byte records commit every
  // 1048576 / 100 = 10485 appends.
  if (++batchCount_ == batchCapacity_) StoreBatch();
  if (++sinceFlush_ >= kFlushBytes / recordLength_) Flush();
}

void TqbSrSimpleTable::StoreBatch() {
  const int32_t count = batchCount_;
  // The count is taken and reset before the store, so the next Append starts filling the batch
  // from its first slot.
  batchCount_ = 0;
  QBTblAddRecords(file_, &info_, batch_.data(), count);
}

void TqbSrSimpleTable::Flush() {
  if (batchCount_ > 0) StoreBatch();
  // A partly filled batch is stored even when no commit follows; the commit runs only if records
  // were appended since the last one.
  if (sinceFlush_ == 0) return;
  bufferManager_->CommitTransaction(&trans_);
  sinceFlush_ = 0;
}

TqbSrSimpleCursor::TqbSrSimpleCursor(std::unique_ptr<TqbSrSimpleTable> table) : table_(std::move(table)) {
  // Flushing here stores and commits every appended record before the cursor reads any of them.
  table_->Flush();
  batchCapacity_ = BatchCapacity(table_->RecordLength());
  batch_.resize(static_cast<size_t>(batchCapacity_) * static_cast<size_t>(table_->RecordLength()));
}

bool TqbSrSimpleCursor::GetNext(void* record) {
  const auto length = static_cast<size_t>(table_->RecordLength());
  // When the batch is used up, the next one is fetched after ref_, which then moves to the last
  // record fetched; an empty fetch means the run is exhausted.
  if (batchNext_ == batchCount_) {
    TqbInt64 last;
    batchCount_ = QBTblNextRecords(table_->File(), table_->Trans(), ref_, last, batch_.data(), batchCapacity_);
    batchNext_ = 0;
    if (batchCount_ == 0) return false;
    ref_ = last;
  }
  std::memcpy(record, batch_.data() + static_cast<size_t>(batchNext_++) * length, length);
  return true;
}
