// Sorting a table's records in place through its cursor.
#include <vector>

#include "base/qbassert.h"
#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_content.h"
#include "engine/qbsrsort.h"
#include "engine/qbsrtabl.h"
#include "storage/qbsrlock_wrappers.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"

// Reads every record along the table's own chain into the merge-sort engine, then walks the same
// chain again and overwrites each slot in turn with the next sorted record. The references do not
// change, so only the secondary indexes are rebuilt afterwards. When the cursor's index number is
// 0, the sort engine is given -1 in its place.
TqbResultCode TqbSrCursor::SortRecords(TqbBufferManager* bufferManager, const TqbTransInfo* trans,
                                       int32_t fieldCount, const int32_t* fieldNumbers, const uint8_t* descending) {
  // Records change slots under every index, so the call is refused unless the cursor holds the
  // table exclusively.
  if (!exclusive_) return qbrcNeedExclusive;
  if (TqbResultCode rc = PrepareWrite()) return rc;
  TqbSrTable& table = *table_;
  const TqbServerDataDict& dict = table.Dictionary();
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  TWriteChange change(*this);
  TqbSrMergeSortEngine sort(bufferManager, indexNo_ == 0 ? -1 : indexNo_, dict, fieldCount, fieldNumbers,
                            descending);
  TbtdFileInfo* file0 = table.File(0);
  std::vector<uint8_t> record(static_cast<size_t>(dict.RecordLength()));
  TqbInt64 ref, next;
  for (;;) {
    QBTblNextRecord(file0, trans, ref, next, record.data());
    // A zero next reference ends the walk; otherwise it becomes the reference the following step
    // starts from.
    if (next.AsU64() == 0) break;
    ref = next;
    if (TqbResultCode rc = sort.Put(record.data())) return rc;
  }
  ToBOF();
  // An empty table puts nothing into the sort, so there is nothing to write back or reindex; the
  // cursor is still set to its start first.
  if (sort.TotalPut() == 0) return 0;

  // The same slots, in the same order, take the records sorted.
  ref = TqbInt64{};
  for (;;) {
    // This walk passes no record buffer because only the slot references are needed here.
    QBTblNextRecord(file0, trans, ref, next, nullptr);
    if (next.AsU64() == 0) break;
    ref = next;
    // Both walks follow the same chain under the exclusive content lock, so the counts should
    // match; the assertion catches it if the sort yields fewer records than there are slots.
    if (!sort.Get(record.data())) QBAssert(false, "qbsrcur", "Sorted records run out before the slots.");
    QBTblUpdateRecord(file0, trans, ref, record.data());
  }
  // The references stay, so the sequential index stays; every other index
  // is built again from the records.
  std::vector<uint8_t> key;
  // The loop starts at 1 because index 0 keys on the record reference, and those are unchanged.
  for (int32_t i = 1; i < dict.IndexCount(); ++i) {
    TqbIndexData& index = Index(i);
    QBTblDeleteAllKeys(trans, index);
    key.assign(static_cast<size_t>(dict.IndexKeyLength(i)), 0);
    ref = TqbInt64{};
    for (;;) {
      QBTblNextRecord(file0, trans, ref, next, record.data());
      if (next.AsU64() == 0) break;
      ref = next;
      BuildKey(i, record.data(), ref, key.data());
      // If a key is refused during the rebuild, an engine error is raised and the rest of the
      // indexes are left as they stand.
      if (!QBTblInsertKey(index, ref, trans, key.data())) RaiseEngineError(QBServerStrings(), qbeKeyExists, {});
    }
  }
  return 0;
}
