// Emptying a cursor's own index, as a reindex or the drop of an index
// does before its tree is built again or removed.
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

void TqbSrCursor::ForgetFiles() {
  for (TqbIndexData& data : indexes_) data = TqbIndexData{};
  ToBOF();
}
