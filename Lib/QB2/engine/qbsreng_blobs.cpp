// BLOBs through the engine interface: creating, reading, writing,
// truncating, deleting and freeing BLOBs of a cursor's table, and BLOBs
// that read an outside file.
#include <limits>

#include "engine/qbsrcur.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrtran.h"
#include "storage/qbtbblob.h"

namespace {

// Offsets and lengths beyond what the BLOB routines take are refused here,
// before they could turn negative on the way.
bool FitsInt32(uint32_t value) { return value <= static_cast<uint32_t>(std::numeric_limits<int32_t>::max()); }

// A BLOB change through RunChange, with the engine's notices around it.
// 13058 (the BLOB was freed) is a success: an own transaction commits it.
// The BLOB routines raise wherever they fail, so once the work has begun
// the change counts as having changed pages.
TqbResultCode InWriteTransaction(TqbServerEngine& engine, TqbSrCursor& c, TqbEngineAction action,
                                 TqbEngineAction undo, TqbEngineAction done,
                                 const std::function<TqbResultCode(TbtdFileInfo*)>& work) {
  // A cursor that PrepareWrite refuses ends here, before any extender hears of the change.
  if (TqbResultCode rc = c.PrepareWrite()) return rc;
  TqbSrDatabase& d = *c.Database;
  // Extenders hear of the action, with its undo, before any transaction starts; a nonzero answer
  // from them stops the change with nothing begun.
  if (TqbResultCode rc = d.Extenders.Notify(action, undo)) return rc;
  bool freed = false;
  TqbResultCode rc = engine.RunChange(d, [&](const TqbTransInfo* trans, bool& changed) -> TqbResultCode {
    const TqbResultCode result = c.ChangeBLOBs(trans, [&](TbtdFileInfo* fi) {
      changed = true;
      return work(fi);
    });
    // Answering 0 to RunChange for a freed BLOB keeps it from treating the free as a failure,
    // which would roll back an own transaction or mark the client's one corrupt; `freed` carries
    // the code past RunChange so it can be restored afterwards.
    freed = result == qbrcBlobModified;
    return freed ? 0 : result;
  });
  if (rc == 0 && freed) rc = qbrcBlobModified;
  // The done notice goes out for both successes, and its own answer is ignored because the change
  // already stands.
  if (rc == 0 || rc == qbrcBlobModified) d.Extenders.Notify(done, qbeaNoUndo);
  return rc;
}

}  // namespace

TqbResultCode TqbServerEngine::BLOBCreate(TqbCursorID cursor, TqbInt64& blobNumber) {
  // The number is cleared first so that any failure, including a bad cursor handle, leaves an
  // empty number for the caller.
  blobNumber = TqbInt64{};
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return InWriteTransaction(*this, c, qbeaBlobCreate, qbeaBlobCreateUndo, qbeaBlobCreateDone,
                              [&](TbtdFileInfo* fi) -> TqbResultCode {
                                // QBTblAddBLOB stores the new number straight into the caller's
                                // blobNumber, and a failure raises rather than returning a code.
                                QBTblAddBLOB(fi, c.Database->TransInfo(), blobNumber);
                                return 0;
                              });
  });
}

TqbResultCode TqbServerEngine::FileBLOBAdd(TqbCursorID cursor, const std::string& fileName, TqbInt64& blobNumber) {
  blobNumber = TqbInt64{};
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return InWriteTransaction(*this, c, qbeaFileBlobAdd, qbeaFileBlobAddUndo, qbeaFileBlobAddDone,
                              [&](TbtdFileInfo* fi) -> TqbResultCode {
                                QBTblAddFileBLOB(fi, c.Database->TransInfo(), fileName, blobNumber);
                                return 0;
                              });
  });
}

TqbResultCode TqbServerEngine::BLOBWrite(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t offset, uint32_t length,
                                         const void* buffer) {
  // A zero-length write answers 0 before the cursor handle is looked up or the buffer is checked.
  if (length == 0) return 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    if (buffer == nullptr) return qbrcInvalidParameter;
    // The sum is tested only after both parts fit, so it cannot wrap in uint32_t, since at most it
    // reaches 2^32-2. For example, offset 0x7FFFFFF0 plus length 0x20 gives 0x80000010, which is
    // above INT32_MAX and is refused.
    if (!FitsInt32(offset) || !FitsInt32(length) || !FitsInt32(offset + length))
      return qbrcInvalidBlobOffset;
    return InWriteTransaction(*this, c, qbeaBlobWrite, qbeaBlobWriteUndo, qbeaBlobWriteDone,
                              [&](TbtdFileInfo* fi) -> TqbResultCode {
                                QBTblUpdateBLOB(fi, c.Database->TransInfo(), blobNumber,
                                                static_cast<int32_t>(offset), static_cast<int32_t>(length),
                                                buffer);
                                return 0;
                              });
  });
}

TqbResultCode TqbServerEngine::BLOBTruncate(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t newLength) {
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    // Truncation takes the same int32 limit on the new length as the BLOB routines.
    if (!FitsInt32(newLength)) return qbrcInvalidBlobLength;
    return InWriteTransaction(*this, c, qbeaBlobTruncate, qbeaBlobTruncateUndo, qbeaBlobTruncateDone,
                              [&](TbtdFileInfo* fi) -> TqbResultCode {
                                QBTblTruncateBLOB(fi, c.Database->TransInfo(), blobNumber,
                                                  static_cast<int32_t>(newLength));
                                return 0;
                              });
  });
}

TqbResultCode TqbServerEngine::BLOBDelete(TqbCursorID cursor, TqbInt64 blobNumber) {
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return InWriteTransaction(*this, c, qbeaBlobDelete, qbeaBlobDeleteUndo, qbeaBlobDeleteDone,
                              [&](TbtdFileInfo* fi) -> TqbResultCode {
                                QBTblDeleteBLOB(fi, c.Database->TransInfo(), blobNumber);
                                return 0;
                              });
  });
}

TqbResultCode TqbServerEngine::BLOBFree(TqbCursorID cursor, TqbInt64 blobNumber, bool readOnly) {
  // A read-only free answers 0 without looking up the cursor, and nothing is freed.
  if (readOnly) return 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return InWriteTransaction(*this, c, qbeaBlobFree, qbeaBlobFreeUndo, qbeaBlobFreeDone,
                              [&](TbtdFileInfo* fi) -> TqbResultCode {
                                // Only a BLOB that QBTblFreeEmptyBLOB actually freed turns into
                                // qbrcBlobModified, which InWriteTransaction answers as a success.
                                return QBTblFreeEmptyBLOB(fi, c.Database->TransInfo(), blobNumber)
                                           ? qbrcBlobModified
                                           : 0;
                              });
  });
}

TqbResultCode TqbServerEngine::BLOBRead(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t offset, uint32_t length,
                                        void* buffer, uint32_t& bytesRead) {
  bytesRead = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    // A null buffer is accepted only when nothing is to be read.
    if (buffer == nullptr && length > 0) return qbrcInvalidParameter;
    if (!FitsInt32(offset)) return qbrcInvalidBlobOffset;
    if (!FitsInt32(length)) return qbrcInvalidBlobLength;
    TqbSrDatabase& d = *c.Database;
    // Reads get their own begin and done notices, but they go through ReadBLOBs instead of
    // RunChange, so no transaction is started or marked.
    if (TqbResultCode rc = d.Extenders.Notify(qbeaBlobRead, qbeaBlobReadUndo)) return rc;
    const TqbResultCode rc = c.ReadBLOBs([&](TbtdFileInfo* fi, const TqbTransInfo* trans) -> TqbResultCode {
      int32_t read = 0;
      TqbResultCode error = 0;
      QBTblReadBLOB(fi, trans, blobNumber, static_cast<int32_t>(offset), static_cast<int32_t>(length), nullptr,
                    nullptr, read, buffer, error);
      // bytesRead takes whatever count the routine reports, even when `error` is nonzero.
      bytesRead = static_cast<uint32_t>(read);
      return error;
    });
    // The done notice follows only a read that answered 0.
    if (rc == 0) d.Extenders.Notify(qbeaBlobReadDone, qbeaNoUndo);
    return rc;
  });
}

TqbResultCode TqbServerEngine::BLOBGetLength(TqbCursorID cursor, TqbInt64 blobNumber, uint32_t& length) {
  length = 0;
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    TqbSrDatabase& d = *c.Database;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaBlobLength, qbeaBlobLengthUndo)) return rc;
    const TqbResultCode rc = c.ReadBLOBs([&](TbtdFileInfo* fi, const TqbTransInfo* trans) -> TqbResultCode {
      TqbResultCode error = 0;
      // The length comes back through the return value and any failure through `error`, so
      // `length` may hold a value even when the call answers an error.
      length = static_cast<uint32_t>(QBTblGetBLOBLength(fi, trans, blobNumber, error));
      return error;
    });
    if (rc == 0) d.Extenders.Notify(qbeaBlobLengthDone, qbeaNoUndo);
    return rc;
  });
}
