// The merge sort engine: in-memory quicksort of the run buffer, runs in
// temporary tables, five-way merges.
#include "engine/qbsrsort.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>

#include "base/qbassert.h"
#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrcvex.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrsort_run.h"
#include "storage/qbsrixhl.h"

namespace {

constexpr int32_t kRunStorageSize = 1048576;
// Partitions larger than this take the median of three as their pivot.
constexpr int32_t kMedianThreshold = 15;
// Pending partitions: the larger part is the one pushed, so the stack never
// holds more than log2(records) of them.
constexpr int kSortStackSize = 32;

std::string RunName() {
  static std::atomic<uint64_t> counter{0};
  return "sortrun" + std::to_string(++counter);
}

// Called in a handler: the failure of the step carries the one that caused
// it (temporary storage that cannot be made or is full, for one), so that
// the result code the caller gets says what the user can do about it.
[[noreturn]] void RaiseSortFailure(const char* step) {
  std::throw_with_nested(EqbServerException(QBServerStrings(), qbeSortFailure, {std::string(step)}));
}

}  // namespace

TqbSrMergeSortEngine::TqbSrMergeSortEngine(TqbBufferManager* bufferManager, int32_t indexNo,
                                           const TqbDataDictionary& dictionary, int32_t fieldCount,
                                           const int32_t* fieldNumbers, const uint8_t* descending,
                                           int32_t bufferSize)
    : bufferManager_(bufferManager), dictionary_(&dictionary), recordLength_(dictionary.RecordLength()) {
  QBAssert(fieldCount >= 1 && fieldCount <= qbMaxSortFields, "qbsrsort", "Invalid sort field count");
  const bool caseInsensitive =
      indexNo >= 0 && indexNo < dictionary.IndexCount() && dictionary.IndexCaseInsensitive(indexNo);
  for (int32_t i = 0; i < fieldCount; ++i) {
    const TqbFieldDescriptor& field = dictionary.Field(fieldNumbers[i]);
    TqbSortField sortField;
    sortField.Field = &field;
    sortField.Helper = &QBFindIndexHelper("", field.FieldType);
    sortField.Length = field.Length;
    sortField.CaseInsensitive = caseInsensitive;
    sortField.Descending = descending != nullptr && descending[i] == 1;
    fields_.push_back(sortField);
  }
  // The first field gives each buffered record a prefix whose unsigned
  // order agrees with the field's own where the type compares its bytes
  // as numbers or as unsigned bytes; other types get none (all prefixes 0).
  const TqbSortField& first = fields_.front();
  switch (first.Field->FieldType) {
    case qbtShortString: prefixKind_ = first.CaseInsensitive ? kNoPrefix : kShortStringPrefix; break;
    case qbtByteArray: prefixKind_ = kBytesPrefix; break;
    case qbtInt32:
    case qbtStDate:
    case qbtStTime: prefixKind_ = kInt32Prefix; break;
    case qbtWord32:
    case qbtAutoInc: prefixKind_ = kWord32Prefix; break;
    default: prefixKind_ = kNoPrefix; break;
  }
  prefixDescending_ = first.Descending;
  bufferCapacity_ = std::max(1, std::max(bufferSize, recordLength_) / recordLength_);
  buffer_.resize(static_cast<size_t>(bufferCapacity_) * static_cast<size_t>(recordLength_));
  order_.resize(static_cast<size_t>(bufferCapacity_));
  scratch1_.resize(static_cast<size_t>(recordLength_));
}

TqbSrMergeSortEngine::TqbSrMergeSortEngine(TqbBufferManager* bufferManager, int32_t entryLength,
                                           TqbSortCompareFunc compare, const void* context, int32_t bufferSize)
    : bufferManager_(bufferManager),
      dictionary_(nullptr),
      compare_(compare),
      compareContext_(context),
      recordLength_(entryLength) {
  QBAssert(compare != nullptr && entryLength > 0, "qbsrsort", "Invalid sort entries");
  bufferCapacity_ = std::max(1, std::max(bufferSize, recordLength_) / recordLength_);
  buffer_.resize(static_cast<size_t>(bufferCapacity_) * static_cast<size_t>(recordLength_));
  order_.resize(static_cast<size_t>(bufferCapacity_));
  scratch1_.resize(static_cast<size_t>(recordLength_));
}

TqbSrMergeSortEngine::~TqbSrMergeSortEngine() = default;

int TqbSrMergeSortEngine::Compare(const uint8_t* record1, const uint8_t* record2) const {
  if (compare_ != nullptr) return compare_(record1, record2, compareContext_);
  const int32_t nulls = dictionary_->FieldsLength();
  for (const TqbSortField& f : fields_) {
    const int32_t n = f.Field->Number;
    const bool null1 = (record1[nulls + n / 8] >> (n % 8)) & 1u;
    const bool null2 = (record2[nulls + n / 8] >> (n % 8)) & 1u;
    int result;
    if (null1 || null2)
      result = null1 == null2 ? 0 : (null1 ? -1 : 1);
    else
      result = f.Helper->CompareField(record1 + f.Field->Offset, record2 + f.Field->Offset, f.CaseInsensitive,
                                      f.Length, *f.Field);
    if (result != 0) return f.Descending ? -result : result;
  }
  return 0;
}

// A null first field has prefix 0, as the lowest values do: the fields
// then decide, and nulls still come first (last when descending). Bytes
// beyond the value count as 0, which no longer value can order below.
uint64_t TqbSrMergeSortEngine::Prefix(const uint8_t* record) const {
  if (prefixKind_ == kNoPrefix) return 0;
  const TqbSortField& f = fields_.front();
  const int32_t n = f.Field->Number;
  if ((record[dictionary_->FieldsLength() + n / 8] >> (n % 8)) & 1u) return 0;
  const uint8_t* value = record + f.Field->Offset;
  auto bigEndian = [](const uint8_t* bytes, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i) v = (v << 8) | (i < count ? bytes[i] : 0u);
    return v;
  };
  switch (prefixKind_) {
    case kShortStringPrefix: {
      const size_t limit = f.Length > 0 ? static_cast<size_t>(f.Length) - 1 : 0;
      return bigEndian(value + 1, std::min<size_t>(std::min<size_t>(value[0], limit), 8));
    }
    case kBytesPrefix: return bigEndian(value, std::min<size_t>(static_cast<size_t>(std::max(0, f.Length)), 8));
    case kInt32Prefix: {
      int32_t v;
      std::memcpy(&v, value, 4);
      return uint64_t{static_cast<uint32_t>(v) ^ 0x80000000u} << 32;
    }
    case kWord32Prefix: {
      uint32_t v;
      std::memcpy(&v, value, 4);
      return uint64_t{v} << 32;
    }
    default: return 0;
  }
}

// The quicksort moves the records' addresses, never the records: an
// exchange costs two pointers whatever the record length, and the pivot
// stays where it is.
void TqbSrMergeSortEngine::SortBuffer() {
  struct TPartition {
    int32_t Lo, Hi;
  };
  TPartition stack[kSortStackSize];
  int depth = 0;
  if (bufferCount_ < 2) return;
  stack[depth++] = {0, bufferCount_ - 1};
  TSlot* const at = order_.data();
  // Slots whose prefixes differ are ordered by them alone; equal prefixes
  // leave the decision to the fields.
  auto less = [this](const TSlot& a, const TSlot& b) {
    if (a.Prefix != b.Prefix) return prefixDescending_ ? a.Prefix > b.Prefix : a.Prefix < b.Prefix;
    return Compare(a.Record, b.Record) < 0;
  };
  while (depth > 0) {
    TPartition p = stack[--depth];
    while (p.Lo < p.Hi) {
      int32_t leftHi, rightLo;
      const int32_t mid = p.Lo + (p.Hi - p.Lo) / 2;
      if (p.Hi - p.Lo + 1 > kMedianThreshold) {
        // Order first, middle and last; the median goes before the last,
        // where it stays while the ends bound both scans.
        if (less(at[mid], at[p.Lo])) std::swap(at[mid], at[p.Lo]);
        if (less(at[p.Hi], at[p.Lo])) std::swap(at[p.Hi], at[p.Lo]);
        if (less(at[p.Hi], at[mid])) std::swap(at[p.Hi], at[mid]);
        std::swap(at[mid], at[p.Hi - 1]);
        const TSlot pivot = at[p.Hi - 1];
        int32_t i = p.Lo, j = p.Hi - 1;
        for (;;) {
          while (less(at[++i], pivot)) {
          }
          while (less(pivot, at[--j])) {
          }
          if (i >= j) break;
          std::swap(at[i], at[j]);
        }
        std::swap(at[i], at[p.Hi - 1]);
        leftHi = i - 1;
        rightLo = i + 1;
      } else {
        const TSlot pivot = at[mid];
        int32_t i = p.Lo, j = p.Hi;
        while (i <= j) {
          while (less(at[i], pivot)) ++i;
          while (less(pivot, at[j])) --j;
          if (i <= j) std::swap(at[i++], at[j--]);
        }
        leftHi = j;
        rightLo = i;
      }
      TPartition left{p.Lo, leftHi}, right{rightLo, p.Hi};
      const bool leftLarger = left.Hi - left.Lo > right.Hi - right.Lo;
      QBAssert(depth < kSortStackSize, "qbsrsort", "Sort stack overflow");
      stack[depth++] = leftLarger ? left : right;
      p = leftLarger ? right : left;
    }
  }
}

std::unique_ptr<TqbSrSimpleCursor> TqbSrMergeSortEngine::NewRun(int64_t storageSize) {
  auto table = std::make_unique<TqbSrSimpleTable>(bufferManager_, RunName(), recordLength_, storageSize);
  ++runsWritten_;
  return std::make_unique<TqbSrSimpleCursor>(std::move(table));
}

void TqbSrMergeSortEngine::WriteRun() {
  SortBuffer();
  std::unique_ptr<TqbSrSimpleCursor> run = NewRun(kRunStorageSize);
  for (int32_t i = 0; i < bufferCount_; ++i) run->Table().Append(order_[static_cast<size_t>(i)].Record);
  run->Table().Flush();
  runs_.push_back(std::move(run));
  bufferCount_ = 0;
}

TqbResultCode TqbSrMergeSortEngine::Put(const void* record) {
  QBAssert(state_ != sGetting, "qbsrsort", "Put after Get");
  state_ = sPutting;
  if (bufferCount_ == bufferCapacity_) {
    try {
      WriteRun();
    } catch (...) {
      return ConvertEngineException(std::current_exception());
    }
  }
  uint8_t* slot = Slot(bufferCount_);
  std::memcpy(slot, record, static_cast<size_t>(recordLength_));
  order_[static_cast<size_t>(bufferCount_++)] = TSlot{Prefix(slot), slot};
  ++totalPut_;
  return 0;
}

void TqbSrMergeSortEngine::OpenForMerge(size_t count) {
  for (size_t k = 0; k < count; ++k) {
    open_.push_back(std::move(runs_.front()));
    runs_.erase(runs_.begin());
    current_.emplace_back(static_cast<size_t>(recordLength_));
  }
  for (size_t k = 0; k < open_.size();) {
    bool got;
    try {
      open_[k]->SetToBegin();
      got = open_[k]->GetNext(current_[k].data());
    } catch (...) {
      RaiseSortFailure(k == 0 ? "msGetNextRecord.1" : "msGetNextRecord.2");
    }
    if (got) {
      ++k;
    } else {
      open_.erase(open_.begin() + static_cast<ptrdiff_t>(k));
      current_.erase(current_.begin() + static_cast<ptrdiff_t>(k));
    }
  }
  currentPrefix_.resize(open_.size());
  for (size_t k = 0; k < open_.size(); ++k) currentPrefix_[k] = Prefix(current_[k].data());
  ranked_.resize(open_.size());
  for (size_t k = 0; k < ranked_.size(); ++k) ranked_[k] = k;
  std::sort(ranked_.begin(), ranked_.end(), [this](size_t a, size_t b) { return Before(a, b); });
}

bool TqbSrMergeSortEngine::Before(size_t a, size_t b) const {
  const uint64_t pa = currentPrefix_[a], pb = currentPrefix_[b];
  if (pa != pb) return prefixDescending_ ? pa > pb : pa < pb;
  const int c = Compare(current_[a].data(), current_[b].data());
  return c < 0 || (c == 0 && a < b);
}

// The open runs stay ranked by their current records, so that each record
// costs a binary search among the others instead of a scan of them all.
bool TqbSrMergeSortEngine::MergeNext(void* record) {
  if (ranked_.empty()) return false;
  const size_t best = ranked_.front();
  std::memcpy(record, current_[best].data(), static_cast<size_t>(recordLength_));
  bool more;
  try {
    more = open_[best]->GetNext(current_[best].data());
  } catch (...) {
    RaiseSortFailure(best == 0 ? "msGetNextRecord.1" : "msGetNextRecord.2");
  }
  ranked_.erase(ranked_.begin());
  if (!more) {
    // The others keep their order, so that between runs an earlier run's
    // record still wins a tie.
    open_.erase(open_.begin() + static_cast<ptrdiff_t>(best));
    current_.erase(current_.begin() + static_cast<ptrdiff_t>(best));
    currentPrefix_.erase(currentPrefix_.begin() + static_cast<ptrdiff_t>(best));
    for (size_t& k : ranked_)
      if (k > best) --k;
    return true;
  }
  currentPrefix_[best] = Prefix(current_[best].data());
  size_t lo = 0, hi = ranked_.size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (Before(ranked_[mid], best))
      lo = mid + 1;
    else
      hi = mid;
  }
  ranked_.insert(ranked_.begin() + static_cast<ptrdiff_t>(lo), best);
  return true;
}

void TqbSrMergeSortEngine::MergeIntermediate() {
  const int32_t perBlock = std::max(1, 65536 / recordLength_);
  int64_t storageSize = 0;
  for (int32_t k = 0; k < qbSortMergeWays; ++k)
    storageSize += int64_t{runs_[static_cast<size_t>(k)]->Table().RecordCount() / perBlock} * 16384 + 49152;
  std::unique_ptr<TqbSrSimpleCursor> output;
  try {
    output = NewRun(storageSize);
  } catch (...) {
    RaiseSortFailure("msMergeCursors");
  }
  OpenForMerge(qbSortMergeWays);
  uint8_t* record = scratch1_.data();
  while (MergeNext(record)) {
    try {
      output->Table().Append(record);
    } catch (...) {
      RaiseSortFailure("msMergeCursors");
    }
  }
  try {
    output->Table().Flush();
  } catch (...) {
    RaiseSortFailure("msMergeCursors");
  }
  runs_.push_back(std::move(output));
}

bool TqbSrMergeSortEngine::Get(void* record) {
  if (failure_) std::rethrow_exception(failure_);
  try {
    if (state_ != sGetting) {
      state_ = sGetting;
      if (bufferCount_ > 0 && !runs_.empty()) {
        try {
          WriteRun();
        } catch (...) {
          RaiseSortFailure("TqbSrMergeSortEngine.Get");
        }
      } else {
        SortBuffer();
      }
      while (runs_.size() > static_cast<size_t>(qbSortMergeWays)) MergeIntermediate();
      OpenForMerge(runs_.size());
    }
    if (bufferNext_ < bufferCount_) {
      std::memcpy(record, order_[static_cast<size_t>(bufferNext_++)].Record, static_cast<size_t>(recordLength_));
      return true;
    }
    return MergeNext(record);
  } catch (...) {
    // A failed sort stays failed: its runs are gone.
    failure_ = std::current_exception();
    open_.clear();
    current_.clear();
    currentPrefix_.clear();
    ranked_.clear();
    runs_.clear();
    throw;
  }
}
