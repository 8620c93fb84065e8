// The record counters and the auto-increment value of the file header.
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"

// Reads block 0 without marking it dirty and copies the stored values as they are; unlike the
// record routines, it does not check them against the geometry.
void QBTblGetRecordInfo(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, TqbRecordInfo& info) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, false, release);
  info.RecordLength = QBGetInt32(header, QB_FH_RecordLength);
  info.RecordCount = QBGetInt32(header, QB_FH_RecordCount);
  info.DeletedRecordCount = QBGetInt32(header, QB_FH_DeletedRecordCount);
  info.RecordsPerBlock = QBGetInt32(header, QB_FH_RecordsPerBlock);
  release.Release(header);
}

// Marks block 0 dirty so the new value belongs to the caller's transaction. For example, a stored
// 0x7FFFFFFF becomes 0x80000000 and is returned as -2147483648.
int32_t QBTblNextAutoIncValue(TbtdFileInfo* fileInfo, const TqbTransInfo* trans) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, release);
  // Unsigned arithmetic: the value wraps instead of overflowing.
  const uint32_t value = QBGetUInt32(header, QB_FH_AutoIncValue) + 1u;
  QBSetUInt32(header, QB_FH_AutoIncValue, value);
  release.Release(header);
  return static_cast<int32_t>(value);
}

int32_t QBTblReadAutoIncValue(TbtdFileInfo* fileInfo, const TqbTransInfo* trans) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, false, release);
  const int32_t value = QBGetInt32(header, QB_FH_AutoIncValue);
  release.Release(header);
  return value;
}

// Any value is stored unchecked, including a negative one, and the next QBTblNextAutoIncValue
// returns that value plus 1.
void QBTblSetAutoIncValue(TbtdFileInfo* fileInfo, const TqbTransInfo* trans, int32_t value) {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(fileInfo, trans, 0, true, release);
  QBSetInt32(header, QB_FH_AutoIncValue, value);
  release.Release(header);
}
