// Server tables: the free BLOB segments follow the outcome of each
// transaction level that wrote the table.
#include "engine/qbsrtabl.h"
#include "storage/qbtbblob_segmgr.h"

namespace {

// The table's BLOB file while its files are open, else none.
TbtdFileInfo* BLOBFile(const TqbSrTable& table) {
  if (table.FileCount() == 0 || !table.Dictionary().HasBLOBFields()) return nullptr;
  const int32_t fileNo = table.Dictionary().BLOBFileNumber();
  return fileNo < table.FileCount() ? table.File(fileNo) : nullptr;
}

}  // namespace

void TqbSrTable::CommitBLOBSegments(int32_t level) {
  if (TbtdFileInfo* fi = BLOBFile(*this)) QBTblCommitBLOBSegments(fi, level);
}

void TqbSrTable::RollbackBLOBSegments(int32_t level) {
  if (TbtdFileInfo* fi = BLOBFile(*this)) QBTblRollbackBLOBSegments(fi, level);
}
