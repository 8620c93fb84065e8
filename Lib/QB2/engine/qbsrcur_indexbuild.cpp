// Building a cursor's own index from the table's records: the (key,
// reference) entries go through the merge sort and the tree is built
// bottom-up from them, a page at a time, instead of one top-down insert
// per record. A unique index that meets a key twice stops the build with
// 9729; what the index then holds is the caller's to commit or undo.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "base/qbconst.h"
#include "base/qbsrbde.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_content.h"
#include "engine/qbsrcur_indexbuild.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrsort.h"
#include "engine/qbsrtabl.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_wrappers.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx_bulk.h"

namespace {

// Keys per intermediate commit come from this many bytes of records, as
// for every rebuild; RAM in use above the buffer manager's limit plus a
// tenth commits earlier.
constexpr int32_t kCommitRecordBytes = 1048576;
constexpr int32_t kProgressEvery = 10;

// The order of the sorted entries: the index's own key order, then the
// reference as an unsigned number, which is the tree's order of equal keys.
struct TEntryOrder {
  TqbKeyCompareFunc Compare;
  const TqbKeyCompareData* Data;
  int32_t KeyLength;  // 0 for the sequential index: the entry is the reference
};

int CompareEntries(const uint8_t* a, const uint8_t* b, const void* context) {
  const auto& order = *static_cast<const TEntryOrder*>(context);
  if (order.KeyLength > 0) {
    if (const int c = order.Compare(a, b, *order.Data)) return c;
  }
  uint64_t ra, rb;
  std::memcpy(&ra, a + order.KeyLength, 8);
  std::memcpy(&rb, b + order.KeyLength, 8);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// When the commits fall due.
class TCommitPacer {
 public:
  TCommitPacer(TqbBufferManager* bufferManager, int32_t recordLength)
      : bufferManager_(bufferManager),
        perCommit_(std::max(1, kCommitRecordBytes / std::max(1, recordLength))),
        ramThreshold_(bufferManager->GetMaxRAM() + bufferManager->GetMaxRAM() / 10),
        ramMinimum_(std::max(1, perCommit_ / 16)) {}
  // One more change; true when the changes so far should be committed.
  bool Due() {
    ++since_;
    if (since_ >= perCommit_ || (since_ >= ramMinimum_ && bufferManager_->GetRAMUsed() >= ramThreshold_)) {
      since_ = 0;
      return true;
    }
    return false;
  }

 private:
  TqbBufferManager* const bufferManager_;
  const int32_t perCommit_;
  const int32_t ramThreshold_;
  const int32_t ramMinimum_;
  int32_t since_ = 0;
};

}  // namespace

TqbResultCode TqbSrCursor::BuildOwnIndex(TqbBufferManager* bufferManager, const TqbTransInfo* trans,
                                         TqbIndexBuildControl& control) {
  TqbSrTable& table = *table_;
  const TqbServerDataDict& dict = table.Dictionary();
  TbtdFileInfo* file0 = table.File(0);
  const int32_t recordLength = dict.RecordLength();
  std::vector<uint8_t> record(static_cast<size_t>(recordLength));
  control.Read = control.Written = 0;
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);

  // Every record's entry into the sort. The index is not touched yet: a
  // cancel or a failure here (temporary storage that cannot be made or is
  // full) costs nothing to undo.
  const int32_t keyLength = indexNo_ == 0 ? 0 : keyLength_;
  const int32_t entryLength = keyLength + 8;
  TqbIndexData& index = Index(indexNo_);
  const TEntryOrder order{index.CompareRoutine, &index.CompareData, keyLength};
  // A small table needs no megabyte of sort buffer: the buffer holds what
  // the table counts (a stale count only makes runs).
  TqbRecordInfo info;
  QBTblGetRecordInfo(file0, trans, info);
  const int64_t wanted = std::max<int64_t>(1, info.RecordCount) * entryLength;
  TqbSrMergeSortEngine sort(bufferManager, entryLength, &CompareEntries, &order,
                            static_cast<int32_t>(std::min<int64_t>(wanted, qbSortBufferSize)));
  std::vector<uint8_t> entry(static_cast<size_t>(entryLength));
  TqbInt64 ref;
  for (;;) {
    TqbInt64 next;
    QBTblNextRecord(file0, trans, ref, next, record.data());
    if (next.AsU64() == 0) break;
    ref = next;
    ++control.Read;
    if (keyLength > 0) BuildKey(indexNo_, record.data(), ref, entry.data());
    std::memcpy(entry.data() + keyLength, &ref, 8);
    if (TqbResultCode rc = sort.Put(entry.data())) return rc;
    if (control.Read % kProgressEvery == 0 && !control.Progress()) return qbrcRebuildCancelled;
  }

  const bool commits = static_cast<bool>(control.CommitSoFar);
  EmptyOwnIndex(trans);
  if (commits) control.CommitSoFar();
  TqbIndexBulkLoader loader(index, trans, sort.TotalPut());
  TCommitPacer pacer(bufferManager, recordLength);
  TqbResultCode rc = 0;
  try {
    std::optional<TWriteChange> change;
    change.emplace(*this);
    while (sort.Get(entry.data())) {
      TqbInt64 entryRef;
      std::memcpy(&entryRef, entry.data() + keyLength, 8);
      if (!loader.Add(trans, entry.data(), entryRef)) {
        rc = qbrcKeyViolation;
        break;
      }
      ++control.Written;
      if (pacer.Due()) {
        // Readers waiting on the table's portal, and the commit, get in here.
        change.reset();
        if (commits) {
          control.CommitSoFar();
          loader.Committed();
        }
        change.emplace(*this);
      }
      if (control.Written % kProgressEvery == 0 && !control.Progress()) {
        rc = qbrcRebuildCancelled;
        break;
      }
    }
    if (rc != 0)
      loader.Abandon(trans, false);
    else
      loader.Finish(trans);
  } catch (...) {
    // Pages already committed would stay behind, counted by the index but
    // out of its tree: free them while the transaction can still commit.
    if (loader.HasCommittedPages()) {
      try {
        loader.Abandon(trans, false);
        control.CommitSoFar();
      } catch (...) {
      }
    }
    throw;
  }
  ToBOF();
  return rc;
}
