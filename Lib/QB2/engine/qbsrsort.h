#pragma once
// The merge sort engine: sorts whole records by a list of fields in bounded
// memory. Records are collected in a run buffer (1 MB); each full buffer is
// sorted in memory and written out as a run (qbsrsort_run.h); runs are
// merged five at a time; the sorted records come back one by one.
//
// Order: fields in order of significance, the first that differs decides; a
// null sorts before every value and two nulls are equal; values compare by
// the field type's index helper; a descending field inverts its result.
// Equal records keep no particular order within a run (the quicksort is not
// stable); between runs the earlier run's record comes first.
//
// Not thread-safe: one caller puts and then gets. The engine owns its
// buffers and its runs; the dictionary must outlive it.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/qbresult.h"
#include "storage/qblldict.h"

class TqbBufferManager;
class TqbSrSimpleCursor;
class TqbSrIndexHelper;

constexpr int32_t qbSortBufferSize = 1048576;
constexpr int32_t qbSortMergeWays = 5;
constexpr int32_t qbMaxSortFields = 16;

// One field to sort on.
struct TqbSortField {
  const TqbFieldDescriptor* Field = nullptr;  // in the engine's dictionary
  const TqbSrIndexHelper* Helper = nullptr;
  int32_t Length = 0;
  bool CaseInsensitive = false;
  bool Descending = false;
};

class TqbSrBaseSortEngine {
 public:
  virtual ~TqbSrBaseSortEngine() = default;
  // Adds one record; 0 or the result code of a failure.
  virtual TqbResultCode Put(const void* record) = 0;
  // The next record in sorted order; false when every record was returned.
  // A failure raises.
  virtual bool Get(void* record) = 0;
};

// Orders two entries of a sort by other means than record fields (-1, 0
// or 1); `context` is what the caller gave with it.
using TqbSortCompareFunc = int (*)(const uint8_t* entry1, const uint8_t* entry2, const void* context);

class TqbSrMergeSortEngine : public TqbSrBaseSortEngine {
 public:
  // Sorts records of `dictionary` by fieldCount fields (1 to 16),
  // descending[i] = 1 for a descending field (null: all ascending). The
  // case-insensitive flag comes from index indexNo of the dictionary (-1:
  // none). Runs live in bufferManager's RAM and temporary storage.
  // bufferSize is the run buffer's size (the standard 1 MB unless a caller
  // wants smaller runs).
  TqbSrMergeSortEngine(TqbBufferManager* bufferManager, int32_t indexNo, const TqbDataDictionary& dictionary,
                       int32_t fieldCount, const int32_t* fieldNumbers, const uint8_t* descending,
                       int32_t bufferSize = qbSortBufferSize);
  // Sorts fixed-length entries of entryLength bytes (index keys with their
  // references, for instance) by `compare`; context must outlive the
  // engine.
  TqbSrMergeSortEngine(TqbBufferManager* bufferManager, int32_t entryLength, TqbSortCompareFunc compare,
                       const void* context, int32_t bufferSize = qbSortBufferSize);
  ~TqbSrMergeSortEngine() override;
  TqbSrMergeSortEngine(const TqbSrMergeSortEngine&) = delete;
  TqbSrMergeSortEngine& operator=(const TqbSrMergeSortEngine&) = delete;

  // Putting after getting has started is an internal error.
  TqbResultCode Put(const void* record) override;
  bool Get(void* record) override;

  // -1, 0 or 1 by the sort fields.
  int Compare(const uint8_t* record1, const uint8_t* record2) const;

  int64_t TotalPut() const { return totalPut_; }
  // Runs written so far (including those made by intermediate merges).
  int32_t RunsWritten() const { return runsWritten_; }
  int32_t RunCount() const { return static_cast<int32_t>(runs_.size()); }
  int32_t BufferCapacity() const { return bufferCapacity_; }

 private:
  enum TState : uint8_t { sNew = 0, sPutting = 1, sGetting = 2 };

  uint8_t* Slot(int32_t i) { return buffer_.data() + static_cast<size_t>(i) * recordLength_; }
  void SortBuffer();
  void WriteRun();
  std::unique_ptr<TqbSrSimpleCursor> NewRun(int64_t storageSize);
  void OpenForMerge(size_t count);
  // The smallest current record of the open runs into `record`, advancing
  // its run; false when every open run is exhausted.
  bool MergeNext(void* record);
  // Whether open run a's current record comes before run b's (ties: the
  // earlier run).
  bool Before(size_t a, size_t b) const;
  void MergeIntermediate();

  TqbBufferManager* const bufferManager_;
  const TqbDataDictionary* const dictionary_;  // null when compare_ orders the entries
  const TqbSortCompareFunc compare_ = nullptr;
  const void* const compareContext_ = nullptr;
  std::vector<TqbSortField> fields_;
  const int32_t recordLength_;
  std::vector<uint8_t> buffer_;  // the run buffer
  int32_t bufferCapacity_ = 0;   // records that fit in it
  int32_t bufferCount_ = 0;
  int32_t bufferNext_ = 0;  // next record returned straight from the buffer
  // A buffered record and the prefix of its first sort field.
  struct TSlot {
    uint64_t Prefix;
    uint8_t* Record;
  };
  enum TPrefixKind : uint8_t { kNoPrefix, kShortStringPrefix, kBytesPrefix, kInt32Prefix, kWord32Prefix };
  uint64_t Prefix(const uint8_t* record) const;
  std::vector<TSlot> order_;  // the buffer's records in sorted order, once sorted
  TPrefixKind prefixKind_ = kNoPrefix;  // none for entries in the caller's order
  bool prefixDescending_ = false;
  std::vector<uint8_t> scratch1_;
  std::vector<std::unique_ptr<TqbSrSimpleCursor>> runs_;  // written, not being merged
  std::vector<std::unique_ptr<TqbSrSimpleCursor>> open_;  // the current merge, at most five
  std::vector<std::vector<uint8_t>> current_;             // current record of each open run
  std::vector<uint64_t> currentPrefix_;  // the prefix of each open run's current record
  std::vector<size_t> ranked_;  // open runs by their current records, smallest first
  TState state_ = sNew;
  std::exception_ptr failure_;  // what ended the sort, raised again by every later Get
  int64_t totalPut_ = 0;
  int32_t runsWritten_ = 0;
};
