#pragma once
// TqbSrCursor: one client's position in one table along one index.
//
// The position is a state (unpositioned, BOF, EOF, on a crack, on a record)
// with the record reference and key it refers to; the B-tree key path is
// only a shortcut to it. A path another writer made stale is found again by
// the storage layer from the key; a path that was dropped (ForgetKeyPath)
// is found again here, by key, on the next move.
//
// Every operation runs under the client lock of the cursor's database, so
// the members need no lock of their own, except that ForgetKeyPath may come
// from a committing thread of another client: the path's status is atomic
// in effect (a flag read at the start of each move).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/qblleng_types.h"
#include "engine/qbsrobj.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock_types.h"
#include "storage/qbtbindx.h"

class TqbSrTable;
class TqbSrFilter;
class TqbLockManager;
class TqbSrReadingTransaction;
class TqbBufferManager;
struct TqbIndexBuildControl;

// Result codes of cursors and record changes not named elsewhere.
constexpr TqbResultCode qbrcRecordKeyDeleted = 0x2204;   // "Record/Key deleted."
constexpr TqbResultCode qbrcKeyViolation = 0x2601;       // "Key violation."
constexpr TqbResultCode qbrcFieldRequired = 0x2604;      // "Field value required."

enum TqbCursorState : uint8_t {
  qbcsUnpositioned = 0,
  qbcsBOF = 1,
  qbcsEOF = 2,
  qbcsOnCrack = 3,
  qbcsOnRecord = 4,
};

class TqbSrCursor : public TqbSrBaseCursor {
 public:
  // The cursor is on `table` (already counted as opening) along index
  // `indexNo`; it joins the table's cursor list and stands at BOF.
  TqbSrCursor(std::shared_ptr<TqbClientLock> lock, int32_t timeout, TqbSrDatabase* database, TqbSrTable* table,
              int32_t indexNo, bool readOnly, bool exclusive);
  ~TqbSrCursor() override;

  // Leaves the table's cursor list and gives up the table lock.
  void Release() override;

  TqbSrTable* Table() const { return table_; }
  int32_t IndexNo() const { return indexNo_; }
  int32_t KeyLength() const { return keyLength_; }
  bool ReadOnly() const { return readOnly_; }
  bool Exclusive() const { return exclusive_; }
  TqbCursorState PositionState() const { return state_; }
  TqbInt64 CurrentRef() const { return curRef_; }
  bool CurrentDeleted() const { return deleted_; }
  // The owner of this cursor's table, record and read-content locks.
  TqbLockOwner Owner() const { return reinterpret_cast<TqbLockOwner>(this); }

  // ---- Navigation and reading (answer a result code; storage errors raise) ----
  TqbResultCode SetToBegin();
  TqbResultCode SetToEnd();
  TqbResultCode GetNext(void* record);
  TqbResultCode GetPrior(void* record);
  TqbResultCode Get(void* record);
  TqbResultCode RecordCount(int32_t& count);
  // Up to countWanted records forwards into slots of recordLength bytes
  // (at least the table's record length); `result` is what stopped the
  // batch (8706 at the end).
  TqbResultCode GetBatch(int32_t countWanted, int32_t recordLength, int32_t& countReturned, void* buffer,
                         TqbResultCode& result);
  // Takes over the position of another cursor on the same table and index.
  void CopyPosition(const TqbSrCursor& source);
  // To the position of another cursor of the same table (10020 for another
  // table); along another index the source must be on a record (8709) and
  // this cursor goes to that record.
  TqbResultCode SetToCursor(TqbSrCursor& source);
  // Searches the key (given, or built from a record) with the action,
  // comparing fieldCount fields and of the last partialLength characters
  // (0: all). On success the cursor stands on the crack before the key
  // found, so that GetNext reads it; qbsaEqual without a match answers
  // 8710 at BOF; a search past the last key leaves the cursor at EOF.
  TqbResultCode SetToKey(TqbSearchKeyAction action, bool directKey, int32_t fieldCount, int32_t partialLength,
                         const void* keyData);

  // ---- Changes, within the database's transaction ----
  // Checks that the cursor may write (10763 when not).
  // Along another index; with keepPosition the cursor stays on its record
  // (it must be on one: 8709), else it goes to BOF. 9997 for an unknown
  // index; the current index changes nothing.
  TqbResultCode SwitchToIndex(const std::string& indexName, int32_t indexNumber, bool keepPosition);
  // The full key of the cursor's index for the record given, or for the
  // current record when none is given (8709 when not on one).
  TqbResultCode ExtractKey(const void* record, void* key);

  // ---- Bookmarks: a TqbBookmarkHeader and the current key ----
  int32_t BookmarkSize() const;
  TqbResultCode GetBookmark(void* bookmark);
  // Back to the bookmarked position; a record deleted (or moved to another
  // key) since leaves the cursor on the crack where it was, flagged
  // deleted. A bookmark of another index, of another key length or with a
  // damaged check value answers 10021 and leaves the cursor at BOF.
  TqbResultCode SetToBookmark(const void* bookmark);
  TqbResultCode CompareBookmarks(const void* bookmark1, const void* bookmark2, int32_t& result);

  // Whether the cursor may write now: 10763 when it is read-only, 10245
  // while a table lock of TableLock stands that is not this cursor's own
  // write lock.
  TqbResultCode PrepareWrite() const;
  // Stores the record and its key in every index; on a refused key
  // (9729) or a missing required value (9732) nothing of it remains.
  // `changed` tells whether the transaction holds something of this insert:
  // true after a success, and after a raise that struck once the first
  // page was changed (the record may then be in some indexes and not in
  // others, so the transaction must not be committed as it is).
  TqbResultCode Insert(const TqbTransInfo* trans, const void* record, bool& changed);
  // Stores the record alone, with its defaults and auto-increment value,
  // and leaves the cursor where it was. Only for a table that no one else
  // sees, whose indexes are built afterwards by BuildOwnIndex: until then
  // they lack the record.
  TqbResultCode InsertWithoutKeys(const TqbTransInfo* trans, const void* record);

  // ---- Ranges and filters (qbsrcur_range.cpp) ----
  // Keys are given (directKey) or built from records, each bound with its
  // field count and partial length (0: whole); a null key leaves that end
  // open. The cursor goes to BOF. 10764 along the sequential index.
  TqbResultCode SetRange(bool directKey, int32_t fieldCount1, int32_t partialLength1, const void* keyData1,
                         bool inclusive1, int32_t fieldCount2, int32_t partialLength2, const void* keyData2,
                         bool inclusive2);
  TqbResultCode ResetRange();
  bool RangeActive() const { return range_.Active; }
  // Replaces the filter (null: none).
  void SetFilter(std::shared_ptr<const TqbSrFilter> filter);
  // Sets the current filter aside and installs another; RestoreFilter
  // drops that one and takes back the one set aside.
  void OverrideFilter(std::shared_ptr<const TqbSrFilter> filter);
  void RestoreFilter();
  // A clone's range and filters.
  void CopyRangeAndFilter(const TqbSrCursor& source);

  // ---- BLOBs of the table ----
  // Work on the table's BLOB file within `trans` (the database's
  // transaction), under the write-content lock and the table's write
  // portal. 10763 for a read-only cursor, 10756 for a table without BLOB
  // fields.
  TqbResultCode ChangeBLOBs(const TqbTransInfo* trans, const std::function<TqbResultCode(TbtdFileInfo*)>& work);
  // Work on the table's BLOB file under a read-content lock.
  TqbResultCode ReadBLOBs(const std::function<TqbResultCode(TbtdFileInfo*, const TqbTransInfo*)>& work);
  // ---- Record changes and locks (qbsrcur_write.cpp) ----
  // Each runs inside the database's transaction `trans` (explicit or one of
  // the caller's own) after PrepareWrite; `changed` tells whether a page was
  // changed before a failure, which leaves an explicit transaction unusable.
  // Replaces the current record; keys that change move in every index, and
  // a refused key (9729) puts every index back as it was.
  TqbResultCode Modify(const TqbTransInfo* trans, const void* record, bool& changed);
  // Deletes the current record, its keys and its BLOBs; the cursor stays
  // on the crack where it was, flagged deleted. The record goes into
  // `record` when one is given.
  TqbResultCode Delete(const TqbTransInfo* trans, void* record, bool& changed);
  // The lock asked by a locked read on the current record (WriteLock: an
  // exclusive record lock; the other types take none). Outside a
  // transaction the cursor remembers it until RecordRelLock or its close.
  void LockCurrent(TqbLockType lockType);
  TqbResultCode IsLocked(TqbLockType lockType, bool& locked);
  TqbResultCode RelLock(bool all);
  // A table lock for this cursor (ReadLock: nobody writes; WriteLock: only
  // this cursor writes), counted per request.
  TqbResultCode TableLock(TqbLockType lockType);
  TqbResultCode TableUnlock(bool all);
  TqbResultCode GetAutoInc(uint32_t& value);
  TqbResultCode SetAutoInc(const TqbTransInfo* trans, uint32_t value);
  // With firstCall the first record whose key matches (fieldCount fields,
  // partialLength characters), else the next one; 8710 and EOF when there
  // is none (more).
  TqbResultCode GetForKey(bool directKey, int32_t fieldCount, int32_t partialLength, const void* keyData,
                          void* record, bool firstCall);
  // A copy of BLOB `blobNr` of this cursor's table as a new BLOB of the
  // table of `destination` (a file BLOB stays a file BLOB).
  TqbInt64 CopyBLOB(TqbInt64 blobNr, TqbSrCursor& destination, const TqbTransInfo* destTrans);

  // ---- Rebuilding the cursor's own index (qbsrcur_rebuild.cpp) ----
  // Both work within `trans` under the write-content lock; the cursor goes
  // to BOF. EmptyOwnIndex frees every key of the cursor's index.
  void EmptyOwnIndex(const TqbTransInfo* trans);
  // Builds the cursor's index again from every record of the table, within
  // `trans` (qbsrcur_indexbuild.cpp): the keys are sorted by the merge sort
  // first, then the old tree is freed and the new one built bottom-up.
  // Answers 0, 9729 when a unique index meets a key twice, or
  // qbrcRebuildCancelled when control.Progress asked to stop; storage
  // failures raise. After anything but 0 the index may be empty or hold
  // part of the keys: the caller rolls back (to the last commit, when
  // control.CommitSoFar commits on the way; to the start of `trans`, and so
  // to the old index, when it does not).
  TqbResultCode BuildOwnIndex(TqbBufferManager* bufferManager, const TqbTransInfo* trans,
                              TqbIndexBuildControl& control);

  // Sorts the table's records in place by fieldCount fields (descending[i]
  // = 1 for a descending one; null: all ascending), within `trans`: the
  // records are read into a merge sort in physical order, written back
  // over the same slots in sorted order, and every index is built again;
  // the cursor goes to BOF. The slots' contents change but not their
  // number, so no index can refuse a key on the way (a record-by-record
  // overwrite would pass through duplicates of a unique key). Needs the
  // table exclusively (10253) and writable (10763).
  TqbResultCode SortRecords(TqbBufferManager* bufferManager, const TqbTransInfo* trans, int32_t fieldCount,
                            const int32_t* fieldNumbers, const uint8_t* descending);

  // Before the table's files are closed and built again under it: drops
  // what the cursor keeps of the old files and dictionary; the cursor goes
  // to BOF.
  void ForgetFiles();
  // After an index was added to or dropped from the table's dictionary: the
  // cursor refits itself to the dictionary as it is now, along index
  // `indexNo` (its own index's new number), and goes to BOF
  // (qbsrcur_indexes.cpp).
  void IndexesChanged(int32_t indexNo);

  // Drops the key path: the next move finds the position again by key.
  void ForgetKeyPath() { pathForgotten_.store(true, std::memory_order_release); }

 private:
  class TReadContent;
  class TWriteChange;
  TqbResultCode InsertPrim(const TqbTransInfo* trans, const void* record, bool withKeys, bool& changed);
  // The transaction information reads use: the database's transaction when
  // it runs one, else none.
  const TqbTransInfo* ReadTrans() const;
  TqbIndexData& Index(int32_t indexNo);
  // The key of `record` in index i (for index 0, the reference).
  void BuildKey(int32_t indexNo, const void* record, TqbInt64 refNr, uint8_t* key) const;
  void Reposition(const TqbTransInfo* trans);
  bool BookmarkValid(const void* bookmark) const;
  void TakeEntry(const TqbTransInfo* trans, TqbInt64 refNr, const uint8_t* key);
  // A crack's path made under another version of the tree would be found
  // again on the entry after the crack; stepping from there would skip it.
  bool CrackPathStale();
  // The current record after another cursor's change: found again when a
  // writer of another database made the path stale; 8709 / 8708 when the
  // cursor is not on a record.
  TqbResultCode CheckCurrent(const TqbTransInfo* trans);
  // An exclusive record lock for this cursor (none for an exclusive
  // cursor); raises the lock manager's refusal.
  void AcquireRecordLock(const TqbTransInfo* trans, TqbInt64 refNr, bool conditional);
  // Tells the other cursors of this database standing on `refNr` (along
  // `indexNo`, or any index when it is -1) that their record is gone.
  void TellOthersDeleted(TqbInt64 refNr, int32_t indexNo);
  // Leaves the words of a key violation in index `indexNo` for the
  // request's message: the index, its fields and the table. `missing`:
  // the record's key was not there to remove (else: the key is taken).
  void ReportKeyViolation(int32_t indexNo, bool missing) const noexcept;
  void ReleaseOutsideLock() noexcept;

  struct TRangeBound {
    bool Present = false;
    std::vector<uint8_t> Key;
    int32_t FieldCount = 0;
    int32_t PartialLength = 0;
    bool Inclusive = true;
  };
  struct TRange {
    bool Active = false;
    TRangeBound Start, End;
  };
  // The key against a bound, comparing the bound's fields only.
  int CompareWithBound(const uint8_t* key, const TRangeBound& bound);
  bool BelowRange(const uint8_t* key);
  bool AboveRange(const uint8_t* key);
  // The key path placed for a walk that starts at the bound: false when no
  // key lies that way.
  bool SeekBound(const TqbTransInfo* trans, const TRangeBound& bound, TqbSearchKeyAction action);
  // Whether the record passes the filter (and, when asked, the one set
  // aside too).
  bool Passes(const void* record, bool withSetAside) const;
  // The filter time-out of a walk that started at `started`.
  bool FilterTimedOut(std::chrono::steady_clock::time_point started) const;
  bool HasFilter() const { return filter_ != nullptr || setAsideFilter_ != nullptr; }
  void ToEOF();
  void ToBOF();
  // After a key search stopped on a record the filter refuses: on to the
  // next one it accepts, standing on the crack before it.
  TqbResultCode MoveOnToAccepted();

  TqbSrTable* table_;
  int32_t indexNo_;
  int32_t keyLength_;
  const bool readOnly_;
  const bool exclusive_;
  bool released_ = false;
  TqbLockManager* const lockManager_;
  // While a read outside the database's transactions runs: its own
  // transaction, rolled back when the outermost read ends.
  std::unique_ptr<TqbSrReadingTransaction> reading_;

  std::vector<TqbIndexData> indexes_;  // one per index of the table; made on use
  TqbKeyPath keyPath_;
  std::atomic<bool> pathForgotten_{false};
  TqbCursorState state_ = qbcsBOF;
  TqbInt64 curRef_;
  bool deleted_ = false;
  std::vector<uint8_t> curKey_;
  bool keyValid_ = false;
  std::vector<uint8_t> record_;  // the last record read
  int32_t readDepth_ = 0;        // nested reads sharing one portal read
  TRange range_;
  std::shared_ptr<const TqbSrFilter> filter_;
  std::shared_ptr<const TqbSrFilter> setAsideFilter_;
  // The record a locked read locked outside a transaction.
  bool outsideLocked_ = false;
  TqbInt64 outsideLockRef_;
};
