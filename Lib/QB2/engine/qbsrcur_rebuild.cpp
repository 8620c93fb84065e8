// Rebuilding a cursor's own index from the records (a reindex): the index
// is emptied, then every record's key goes in again.
#include <vector>

#include "base/qbassert.h"
#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrcur_content.h"
#include "engine/qbsrtabl.h"
#include "storage/qbsrlock_wrappers.h"
#include "storage/qbtbindx.h"

void TqbSrCursor::EmptyOwnIndex(const TqbTransInfo* trans) {
  TqbSrTable& table = *table_;
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  TWriteChange change(*this);
  QBTblDeleteAllKeys(trans, Index(indexNo_));
  ToBOF();
}

TqbResultCode TqbSrCursor::AddOwnIndexKey(const TqbTransInfo* trans, TqbInt64 refNr, const void* record) {
  TqbSrTable& table = *table_;
  QBAcquireContentLock(trans, table.ContentLocks(), &table, table.Name(), table.DataFileName(), qbsltExclusive,
                       false);
  TWriteChange change(*this);
  std::vector<uint8_t>& key = curKey_;
  BuildKey(indexNo_, record, refNr, key.data());
  keyValid_ = false;
  if (QBTblInsertKey(Index(indexNo_), refNr, trans, key.data())) return 0;
  // The sequential index holds every reference once: a second one means
  // the data file's record chain is damaged.
  if (indexNo_ == 0) RaiseEngineError(QBServerStrings(), qbeKeyExists, {});
  return qbrcKeyViolation;
}

void TqbSrCursor::ForgetFiles() {
  for (TqbIndexData& data : indexes_) data = TqbIndexData{};
  ToBOF();
}
