// Record changes through the engine interface: modify, delete and their
// batches, record and table locks, the auto-increment seed, key look-ups
// and copying records between tables. Each change runs through RunChange:
// in the client's transaction, or in one of its own.
#include <algorithm>
#include <cstring>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qblldict_fieldtype.h"

namespace {

// The checks of a change that needs a current record, before anything is
// locked.
TqbResultCode CurrentRecordCheck(const TqbSrCursor& c, bool modify) {
  // A deleted current record is reported before its position is looked at, so this check comes
  // first.
  if (c.CurrentDeleted()) return qbrcRecordKeyDeleted;
  switch (c.PositionState()) {
    case qbcsOnRecord:
      return 0;
    // At BOF or EOF, a modify gets the specific code; a delete gets the general no-current-record
    // code.
    case qbcsBOF:
      return modify ? qbrcBeginOfTable : qbrcNoCurrentRecord;
    case qbcsEOF:
      return modify ? qbrcEndOfTable : qbrcNoCurrentRecord;
    default:
      return qbrcNoCurrentRecord;
  }
}

}  // namespace

// The third parameter is ignored. The steps run in this order: position check, PrepareWrite,
// extender notify, then the change in RunChange. The Done notify is sent only on success, and its
// result is ignored.
TqbResultCode TqbServerEngine::RecordModify(TqbCursorID cursor, const void* record, bool) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    if (TqbResultCode rc = CurrentRecordCheck(c, true)) return rc;
    if (TqbResultCode rc = c.PrepareWrite()) return rc;
    TqbSrDatabase& d = *c.Database;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaModify, qbeaModifyUndo)) return rc;
    const TqbResultCode rc = RunChange(d, [&](const TqbTransInfo* trans, bool& changed) {
      return c.Modify(trans, record, changed);
    });
    if (rc == 0) d.Extenders.Notify(qbeaModifyDone, qbeaNoUndo);
    return rc;
  });
}

// PrepareWrite runs before the position check here, which is the reverse of RecordModify's order.
TqbResultCode TqbServerEngine::RecordDelete(TqbCursorID cursor, void* record) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    if (TqbResultCode rc = c.PrepareWrite()) return rc;
    if (TqbResultCode rc = CurrentRecordCheck(c, false)) return rc;
    TqbSrDatabase& d = *c.Database;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaDelete, qbeaDeleteUndo)) return rc;
    const TqbResultCode rc = RunChange(d, [&](const TqbTransInfo* trans, bool& changed) {
      return c.Delete(trans, record, changed);
    });
    if (rc == 0) d.Extenders.Notify(qbeaDeleteDone, qbeaNoUndo);
    return rc;
  });
}

// recordLength is the stride through records. It may be larger than the dictionary's record length
// but never smaller; for example, a stride of 128 on a 100-byte record skips 28 bytes between
// records. With count 0, a null results pointer passes the checks and the fill below touches
// nothing.
TqbResultCode TqbServerEngine::RecordInsertBatch(TqbCursorID cursor, int32_t count, int32_t recordLength,
                                                 const void* records, TqbResultCode* results) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    if (count < 0 || (count > 0 && (records == nullptr || results == nullptr)) ||
        recordLength < c.Table()->Dictionary().RecordLength())
      return qbrcInvalidParameter;
    if (TqbResultCode rc = c.PrepareWrite()) return rc;
    TqbSrDatabase& d = *c.Database;
    // Each slot starts at 0, so a record whose insert succeeds reports 0.
    std::fill(results, results + count, TqbResultCode{0});
    return RunChange(d, [&](const TqbTransInfo* trans, bool& changed) -> TqbResultCode {
      const auto* record = static_cast<const uint8_t*>(records);
      for (int32_t i = 0; i < count; ++i, record += recordLength) {
        // A refusal from an extender is stored as that record's result and its insert is skipped.
        // The remaining records still run, and the batch itself answers 0.
        results[i] = d.Extenders.Notify(qbeaInsert, qbeaInsertUndo);
        bool inserted = false;
        try {
          if (results[i] == 0) results[i] = c.Insert(trans, record, inserted);
        } catch (...) {
          // An insert cut short by a raise may have left its record in some
          // indexes only: the client's transaction must not commit that.
          changed = changed || inserted;
          throw;
        }
        // Tells RunChange whether anything reached the table, so it knows what to commit or undo.
        changed = changed || inserted;
        if (results[i] != 0) continue;
        // Each inserted record is left write-locked, and only then is its Done notify sent.
        c.LockCurrent(TqbLockType::WriteLock);
        d.Extenders.Notify(qbeaInsertDone, qbeaNoUndo);
      }
      return 0;
    });
  });
}

// A failed bookmark, position check or extender refusal sets only that entry's result, and the
// batch goes on with the next bookmark.
TqbResultCode TqbServerEngine::RecordDeleteBatch(TqbCursorID cursor, int32_t count, int32_t bookmarkLength,
                                                 const void* bookmarks, TqbResultCode* results) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    if (count < 0 || (count > 0 && (bookmarks == nullptr || results == nullptr))) return qbrcInvalidParameter;
    // Every bookmark of the cursor has its size: another length cannot be
    // read safely.
    if (count > 0 && bookmarkLength != c.BookmarkSize()) {
      std::fill(results, results + count, qbrcBookmarkMismatch);
      return qbrcBookmarkMismatch;
    }
    if (TqbResultCode rc = c.PrepareWrite()) return rc;
    TqbSrDatabase& d = *c.Database;
    std::fill(results, results + count, TqbResultCode{0});
    return RunChange(d, [&](const TqbTransInfo* trans, bool& changed) -> TqbResultCode {
      const auto* bookmark = static_cast<const uint8_t*>(bookmarks);
      for (int32_t i = 0; i < count; ++i, bookmark += bookmarkLength) {
        // For each bookmark the cursor is moved there, checked for a current record and then
        // notified. The first failure in that chain becomes the result and skips the delete.
        results[i] = c.SetToBookmark(bookmark);
        if (results[i] == 0) results[i] = CurrentRecordCheck(c, false);
        if (results[i] == 0) results[i] = d.Extenders.Notify(qbeaDelete, qbeaDeleteUndo);
        if (results[i] != 0) continue;
        bool partial = false;
        results[i] = c.Delete(trans, nullptr, partial);
        // A delete that stopped half-way leaves the table unusable: the
        // whole batch is undone (or its transaction marked).
        if (results[i] != 0 && partial) {
          // Setting changed makes RunChange treat the batch as a change that failed. Bookmarks
          // after this one are not tried, and their results stay 0.
          changed = true;
          return results[i];
        }
        if (results[i] == 0) d.Extenders.Notify(qbeaDeleteDone, qbeaNoUndo);
      }
      return 0;
    });
  });
}

// NoLock answers false at once, without looking up the cursor.
TqbResultCode TqbServerEngine::RecordIsLocked(TqbCursorID cursor, TqbLockType lockType, bool& locked) {
  locked = false;
  if (lockType == TqbLockType::NoLock) return 0;
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    // The extender is notified of a read with no undo action.
    if (TqbResultCode rc = c.Database->Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    return c.IsLocked(lockType, locked);
  });
}

TqbResultCode TqbServerEngine::RecordRelLock(TqbCursorID cursor, bool allLocks) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    return static_cast<TqbSrCursor&>(base).RelLock(allLocks);
  });
}

// Unlike the lock test, NoLock is checked only after the cursor is found, so an unknown cursor
// still fails.
TqbResultCode TqbServerEngine::TableLockAcquire(TqbCursorID cursor, TqbLockType lockType) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    if (lockType == TqbLockType::NoLock) return 0;
    TqbSrDatabase& d = *c.Database;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaTableLock, qbeaTableLockUndo)) return rc;
    c.TableLock(lockType);
    d.Extenders.Notify(qbeaTableLockDone, qbeaNoUndo);
    return 0;
  });
}

TqbResultCode TqbServerEngine::TableLockRelease(TqbCursorID cursor, bool allLocks) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    return static_cast<TqbSrCursor&>(base).TableUnlock(allLocks);
  });
}

// Cleared first so that an unknown cursor leaves 0 behind.
TqbResultCode TqbServerEngine::TableGetAutoInc(TqbCursorID cursor, uint32_t& value) {
  value = 0;
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    return static_cast<TqbSrCursor&>(base).GetAutoInc(value);
  });
}

TqbResultCode TqbServerEngine::TableSetAutoInc(TqbCursorID cursor, uint32_t value) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    if (TqbResultCode rc = c.PrepareWrite()) return rc;
    return RunChange(*c.Database, [&](const TqbTransInfo* trans, bool& changed) {
      // Always counted as a change, so RunChange commits or undoes it even if the seed stays the
      // same.
      changed = true;
      return c.SetAutoInc(trans, value);
    });
  });
}

TqbResultCode TqbServerEngine::RecordGetForKey(TqbCursorID cursor, bool directKey, int32_t fieldCount,
                                               int32_t partialLength, const void* keyData, void* record,
                                               bool firstCall) {
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    return c.GetForKey(directKey, fieldCount, partialLength, keyData, record, firstCall);
  });
}

// Copies every record of source into destination in one RunChange, with BLOBs copied or nulled and
// the destination's seed raised to the largest auto-increment value copied. The destination is
// entered by WithObject and the source by EnterObject.
TqbResultCode TqbServerEngine::CursorCopyRecords(TqbCursorID source, TqbCursorID destination, bool copyBLOBs) {
  return WithObject<TqbSrBaseCursor>(destination, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& base) -> TqbResultCode {
    TqbSrCursor& c = static_cast<TqbSrCursor&>(base);
    TqbSrCursor& dst = c;
    // Only a cursor of the same client: entering another client's cursor
    // while holding this client's lock could deadlock.
    if (auto found = registry_.Find(source, TqbServerObjectClass::Cursor);
        found && found->SharedLock() != dst.SharedLock())
      return qbrcInvalidHandle;
    std::shared_ptr<TqbServerObject> object;
    // A source that Find did not see is rejected here as an unknown cursor.
    if (TqbResultCode rc = EnterObject(source, TqbServerObjectClass::Cursor, qbrcUnknownCursor, object)) return rc;
    struct TLeave {
      TqbServerEngine& engine;
      std::shared_ptr<TqbServerObject>& object;
      // Leaves the source on every exit, including a raise out of RunChange.
      ~TLeave() { engine.LeaveObject(object); }
    } leave{*this, object};
    TqbSrCursor& src = static_cast<TqbSrCursor&>(*object);

    // Both checks raise rather than return, before anything is written.
    if (src.Table() == dst.Table()) RaiseEngineErrorNoArgs(QBServerStrings(), qbeSameTableCursors);
    const TqbServerDataDict& from = src.Table()->Dictionary();
    const TqbServerDataDict& to = dst.Table()->Dictionary();
    std::vector<int32_t> blobFields;
    // HasSameFields fills blobFields with the fields whose BLOB numbers must be replaced.
    if (!to.HasSameFields(from, blobFields))
      RaiseEngineErrorNoArgs(QBGeneralStrings(), qbgIncompatibleDictionaries);
    if (TqbResultCode rc = dst.PrepareWrite()) return rc;

    // Both positions come back at the end, whatever happens.
    std::vector<uint8_t> srcMark(static_cast<size_t>(src.BookmarkSize()));
    std::vector<uint8_t> dstMark(static_cast<size_t>(dst.BookmarkSize()));
    src.GetBookmark(srcMark.data());
    dst.GetBookmark(dstMark.data());
    // Its destructor runs after RunChange returns or raises. It restores both cursors, and an
    // error from either restore is swallowed.
    struct TRestore {
      TqbSrCursor& src;
      TqbSrCursor& dst;
      const std::vector<uint8_t>& srcMark;
      const std::vector<uint8_t>& dstMark;
      ~TRestore() {
        try {
          src.SetToBookmark(srcMark.data());
          dst.SetToBookmark(dstMark.data());
        } catch (...) {
          // A position that cannot be found again stays at the beginning.
        }
      }
    } restore{src, dst, srcMark, dstMark};

    int32_t autoField = -1;
    const bool hasAutoInc = to.HasAutoIncField(autoField);
    return RunChange(*dst.Database, [&](const TqbTransInfo* trans, bool& changed) -> TqbResultCode {
      int32_t largest = 0;
      std::vector<uint8_t> record(static_cast<size_t>(from.RecordLength()));
      // The source is read from its start whatever its position was; that position is restored
      // afterwards.
      src.SetToBegin();
      for (;;) {
        TqbResultCode rc = src.GetNext(record.data());
        if (rc == qbrcEndOfTable) break;
        if (rc != 0) return rc;
        for (int32_t f : blobFields) {
          bool isNull = true;
          TqbInt64 blobNr;
          from.GetRecordField(f, record.data(), isNull, &blobNr);
          if (isNull) continue;
          // Without copyBLOBs, and for a zero or all-bits-set BLOB number, the field is made null
          // rather than left pointing at the source's BLOB.
          if (!copyBLOBs || blobNr == TqbInt64{} || blobNr == TqbInt64::FromU64(~uint64_t{0})) {
            to.SetRecordFieldNull(f, record.data(), true);
            continue;
          }
          // Set before the copy, so a raise inside CopyBLOB is still treated as a change.
          changed = true;
          const TqbInt64 copy = src.CopyBLOB(blobNr, dst, trans);
          to.SetRecordField(f, record.data(), &copy);
        }
        if (hasAutoInc) {
          bool isNull = true;
          int32_t value = 0;
          to.GetRecordField(autoField, record.data(), isNull, &value);
          // largest starts at 0, so null or negative values never lower it.
          if (!isNull) largest = std::max(largest, value);
        }
        bool inserted = false;
        try {
          rc = dst.Insert(trans, record.data(), inserted);
        } catch (...) {
          // A raise during an insert still records whether the record went in, before rethrowing.
          changed = changed || inserted;
          throw;
        }
        changed = changed || inserted;
        if (rc != 0) return rc;
      }
      if (hasAutoInc) {
        uint32_t seed = 0;
        dst.GetAutoInc(seed);
        // The seed is only ever raised: for example, largest 120 over seed 100 sets 120, while
        // largest 90 leaves 100.
        if (largest > static_cast<int32_t>(seed)) dst.SetAutoInc(trans, static_cast<uint32_t>(largest));
      }
      return 0;
    });
  });
}
