// Editing a table dataset: entering edit and insert, posting, cancelling
// and deleting through the engine, BLOB access, filters and the
// maintenance calls.

#include "base/qbcodepage.h"
#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "client/qbblobstrm.h"
#include "client/qbdatabase.h"
#include "client/qbfilter.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"
#include "storage/qbtbbase_block.h"
#include "storage/qbtbblob_memotext.h"

using dataset::DataSetState;

namespace {

// Beginning or end of table, record deleted or moved, no current record,
// record not found: a record that is already gone.
constexpr TqbResultCode kNavigationCategory = 0x22;

}  // namespace

// Rereads the current record under a write lock into the active buffer and keeps a copy of it in
// oldValues_ until post or cancel clears it. lockHeld_ tells InternalCancel to release the lock.
// Clearing the BLOB state and swap list makes this edit's BLOB writes start with no bookkeeping
// from before.
void TqbTable::InternalEdit() {
  // Read again under a write lock: the values edited are the stored ones.
  std::byte* buffer = ActiveBuffer();
  CheckResult(Engine().RecordGet(cursor_, TqbLockType::WriteLock, buffer));
  lockHeld_ = true;
  oldValues_.assign(buffer, buffer + bufferSize_);
  ClearBlobState();
  blobSwaps_.clear();
}

// An inserted record has no stored version, so there is no lock to take and no old values to keep;
// only the earlier BLOB bookkeeping is emptied.
void TqbTable::InternalInsert() {
  oldValues_.clear();
  ClearBlobState();
  blobSwaps_.clear();
}

void TqbTable::InternalPost() {
  std::byte* buffer = ActiveBuffer();
  // An edit writes over the record locked in InternalEdit and counts the lock as gone. An insert
  // adds a new record under a write lock, so lockHeld_ stays true after an insert is posted.
  if (State() == DataSetState::Edit) {
    CheckResult(Engine().RecordModify(cursor_, buffer, true));
    lockHeld_ = false;
  } else {
    CheckResult(Engine().RecordInsert(cursor_, TqbLockType::WriteLock, buffer));
    lockHeld_ = true;
  }
  // Reached only once the record is written. If the engine call raises, the swaps stay, and
  // InternalCancel can still delete the fresh BLOBs.
  FinishBlobSwaps(true);
  oldValues_.clear();
  ClearBlobState();
}

// Cancel deletes each fresh BLOB, so the stored record keeps naming its originals. The lock is
// released only if an edit or an earlier insert post took one.
void TqbTable::InternalCancel() {
  FinishBlobSwaps(false);
  oldValues_.clear();
  ClearBlobState();
  if (!lockHeld_) return;
  // Cleared before the release, so a release that raises does not leave the flag set.
  lockHeld_ = false;
  CheckResult(Engine().RecordRelLock(cursor_, false));
}

void TqbTable::InternalDelete() {
  const TqbResultCode rc = Engine().RecordDelete(cursor_, nullptr);
  // Only the high byte of the code is compared. For example, 0x2205 >> 8 = 0x22 is ignored as a
  // record already gone, while 0x3302 >> 8 = 0x33 is raised.
  if (rc != 0 && (rc >> 8) != kNavigationCategory) CheckResult(rc);
}

// --- BLOBs

std::unique_ptr<dataset::BlobStream> TqbTable::CreateBlobStream(dataset::Field& field, dataset::BlobMode mode) {
  // FieldNo is 1-based and dictionary numbers are 0-based. A field outside the dictionary or of a
  // non-BLOB type gets the base class's stream.
  const int no = field.FieldNo() - 1;
  if (no < 0 || no >= dictionary_.FieldCount() || !QBIsBLOBFieldType(dictionary_.FieldType(no)))
    return DataSet::CreateBlobStream(field, mode);
  return std::make_unique<TqbBlobStream>(*this, field, mode);
}

// Null when there is no active record, the field is outside the dictionary, or its null flag is
// set. A set non-BLOB field is not null. A BLOB is null when its read stream has size 0.
bool TqbTable::IsBlobNull(const dataset::Field& field) {
  const std::byte* buffer = GetActiveRecordBuffer();
  const int no = field.FieldNo() - 1;
  if (buffer == nullptr || no < 0 || no >= dictionary_.FieldCount()) return true;
  if (dictionary_.IsRecordFieldNull(no, Rec(buffer))) return true;
  if (!QBIsBLOBFieldType(dictionary_.FieldType(no))) return false;
  // A BLOB emptied by a write is as good as none.
  return const_cast<dataset::Field&>(field).CreateBlobStream(dataset::BlobMode::Read)->Size() == 0;
}

namespace {

bool IsMemoField(const TqbDataDictionary& dictionary, const dataset::Field& field) {
  const int no = field.FieldNo() - 1;
  return no >= 0 && no < dictionary.FieldCount() && QBIsMemoFieldType(dictionary.FieldType(no));
}

}  // namespace

// Memo fields are converted between their stored code page and UTF-8; other BLOBs pass their bytes
// unchanged.
std::string TqbTable::BlobBytesToText(const dataset::Field& field, std::string bytes) {
  return IsMemoField(dictionary_, field) ? QBMemoToUtf8(bytes) : bytes;
}

std::string TqbTable::BlobTextToBytes(const dataset::Field& field, const std::string& text) {
  if (!IsMemoField(dictionary_, field)) return text;
  std::string stored;
  if (!QBUtf8ToMemo(text, stored))
    throw dataset::FieldConvertError("The text has characters that code page " + QBCodePage() +
                                         " cannot hold for field '" + field.FieldName() + "'",
                                     field.FieldName());
  return stored;
}

void TqbTable::ReleaseBlob(std::byte* buffer, int fieldNo) noexcept {
  // Being noexcept, this returns quietly when there is no cursor, engine or buffer. A null field
  // names no BLOB to free.
  if (cursor_ == 0 || engine_ == nullptr || buffer == nullptr) return;
  const int no = fieldNo - 1;
  auto* record = Rec(buffer);
  if (dictionary_.IsRecordFieldNull(no, record)) return;
  const TqbInt64 number = QBGetInt64(record, dictionary_.FieldOffset(no));
  if (engine_->BLOBFree(cursor_, number, !blobWriteAccess_) == qbrcBlobModified) {
    // The engine freed an empty BLOB: the field names none any more.
    dictionary_.SetRecordFieldNull(no, record, true);
    // If the freed number is this edit's fresh copy, forgetting it stops a later cancel from
    // deleting a number the engine already freed.
    if (BlobSwap* swap = FindBlobSwap(fieldNo); swap != nullptr && swap->Fresh && *swap->Fresh == number)
      swap->Fresh.reset();
    // Only a browsed record is the stored one; an edited or inserted record
    // is written by its post, never half-way.
    if (State() == DataSetState::Browse) engine_->RecordModify(cursor_, record, false);
  }
}

// A linear search. PrepareBlobWrite and BlobCreated both look here first, so each field has at
// most one swap.
TqbTable::BlobSwap* TqbTable::FindBlobSwap(int fieldNo) {
  for (BlobSwap& s : blobSwaps_)
    if (s.FieldNo == fieldNo) return &s;
  return nullptr;
}

// Copy-on-write for the first BLOB write to a field during an edit or insert. A non-null field
// gets a fresh BLOB, optionally filled from the original, and the record is pointed at it. A post
// then deletes the original, and a cancel deletes the fresh one.
void TqbTable::PrepareBlobWrite(std::byte* buffer, int fieldNo, bool keepValue) {
  if (State() != DataSetState::Edit && State() != DataSetState::Insert) return;
  if (FindBlobSwap(fieldNo) != nullptr) return;
  const int no = fieldNo - 1;
  auto* record = Rec(buffer);
  BlobSwap swap;
  swap.FieldNo = fieldNo;
  if (!dictionary_.IsRecordFieldNull(no, record)) {
    const TqbInt64 original = QBGetInt64(record, dictionary_.FieldOffset(no));
    TqbInt64 fresh;
    CheckResult(Engine().BLOBCreate(cursor_, fresh));
    swap.Original = original;
    swap.Fresh = fresh;
    // Listed before the copy, so a copy that raises still leaves the fresh BLOB for a cancel to
    // delete.
    blobSwaps_.push_back(swap);
    if (keepValue) {
      std::vector<uint8_t> chunk(TqbBlobStream::ChunkSize);
      // With chunk size C and a BLOB of 2.5C, the reads return C, C and 0.5C, and the short read
      // ends the loop. With exactly 2C, the third read returns 0 and breaks.
      for (uint32_t offset = 0;;) {
        uint32_t got = 0;
        const TqbResultCode rc =
            Engine().BLOBRead(cursor_, original, offset, static_cast<uint32_t>(chunk.size()), chunk.data(), got);
        // Reading at or past the end reports one of these two codes, which end the loop through a
        // zero or short count instead of raising.
        if (rc != 0 && rc != qbrcEndOfBlob && rc != qbrcInvalidBlobOffset) CheckResult(rc);
        if (got == 0) break;
        CheckResult(Engine().BLOBWrite(cursor_, fresh, offset, got, chunk.data()));
        offset += got;
        if (got < chunk.size()) break;
      }
    }
    QBSetInt64(record, dictionary_.FieldOffset(no), fresh);
  } else {
    blobSwaps_.push_back(swap);  // a BLOB made later is recorded by BlobCreated
  }
}

// Records a BLOB made during an edit or insert: a new swap with no Original when the field had
// none, otherwise it sets the existing swap's Fresh.
void TqbTable::BlobCreated(int fieldNo, TqbInt64 number) {
  if (State() != DataSetState::Edit && State() != DataSetState::Insert) return;
  BlobSwap* swap = FindBlobSwap(fieldNo);
  if (swap == nullptr) {
    blobSwaps_.push_back(BlobSwap{fieldNo, std::nullopt, number});
  } else {
    swap->Fresh = number;
  }
}

// Posted deletes the Originals; fields that were null have none. Cancelled deletes the Fresh
// BLOBs. The list is cleared even when there is no cursor or engine.
void TqbTable::FinishBlobSwaps(bool posted) noexcept {
  if (cursor_ != 0 && engine_ != nullptr) {
    for (const BlobSwap& s : blobSwaps_) {
      // Posted: the stored record's old BLOB goes; cancelled: the new one.
      const std::optional<TqbInt64>& gone = posted ? s.Original : s.Fresh;
      if (gone) engine_->BLOBDelete(cursor_, *gone);
    }
  }
  blobSwaps_.clear();
}

// --- filters

std::unique_ptr<TqbFilterExpr> TqbTable::ParseFilter(const std::string& text, uint32_t options) const {
  // Empty text gives no expression, and ApplyFilter then sets no engine filter.
  if (text.empty()) return nullptr;
  return std::make_unique<TqbFilterExpr>(text, dictionary_, options);
}

void TqbTable::InstallFilter(std::unique_ptr<TqbFilterExpr> filter) { filterExpr_ = std::move(filter); }

void TqbTable::ApplyFilter() {
  if (cursor_ == 0) return;
  std::vector<uint8_t> expression;
  // The engine filters only when filtering is on, evaluation is on the server and the expression
  // translates to engine form. Otherwise, an engine filter set earlier is removed, and
  // serverFilter_ keeps that call from being sent needlessly.
  if (Filtered() && filterExpr_ != nullptr && filterEval_ == qbeServer && filterExpr_->EngineExpression(expression)) {
    CheckResult(Engine().CursorSetFilter(cursor_, expression.data(), FilterTimeout));
    serverFilter_ = true;
  } else if (serverFilter_) {
    const std::vector<uint8_t> empty = QBNoFilterExpression();
    serverFilter_ = false;
    CheckResult(Engine().CursorSetFilter(cursor_, empty.data(), 0));
  }
}

void TqbTable::SetFiltered(bool on) {
  // A closed dataset only stores the flag. An open one reapplies the filter and goes to the first
  // record, since the current one may be filtered out.
  if (on == Filtered()) return;
  DataSet::SetFiltered(on);
  if (!Active()) return;
  ApplyFilter();
  First();
}

void TqbTable::FilterSettingsChanged() {
  if (Active() && Filtered() && FilterResync) First();
}

void TqbTable::CheckFilterSettingsChange() {
  if (Active()) CheckBrowseMode();
}

// The text is parsed before it is stored, so a parse that raises leaves filter_ as it was. A
// closed dataset only stores the text.
void TqbTable::SetFilter(const std::string& text) {
  CheckFilterSettingsChange();
  if (Active()) InstallFilter(ParseFilter(text, filterOptions_));
  filter_ = text;
  ApplyFilter();
  FilterSettingsChanged();
}

// Changing the evaluation makes ApplyFilter set or remove the engine filter to match.
void TqbTable::SetFilterEval(TqbFilterEvaluationType value) {
  CheckFilterSettingsChange();
  filterEval_ = value;
  ApplyFilter();
  FilterSettingsChanged();
}

void TqbTable::SetFilterOptions(uint32_t value) {
  CheckFilterSettingsChange();
  // The expression is parsed with the new options before they are stored.
  if (Active()) InstallFilter(ParseFilter(filter_, value));
  filterOptions_ = value;
  ApplyFilter();
  FilterSettingsChanged();
}

// --- maintenance

TqbResultCode TqbTable::PackTable(TqbRebuildID& rebuild) {
  // Maintenance goes by table name through the database and returns the engine's code unchecked.
  // The rebuild id it fills is what PollRebuildStatus takes.
  TqbDatabase* db = proxy_.Database();
  if (db == nullptr) RaiseComponentError(this, qbdsTableNoDatabase);
  return db->PackTableByName(TableName(), rebuild);
}

TqbResultCode TqbTable::ReindexTable(int32_t indexNumber, TqbRebuildID& rebuild) {
  TqbDatabase* db = proxy_.Database();
  if (db == nullptr) RaiseComponentError(this, qbdsTableNoDatabase);
  return db->ReindexTableByName(TableName(), indexNumber, rebuild);
}

TqbResultCode TqbTable::EmptyTable() {
  TqbDatabase* db = proxy_.Database();
  if (db == nullptr) RaiseComponentError(this, qbdsTableNoDatabase);
  return db->EmptyTableByName(TableName());
}

TqbResultCode TqbTable::PollRebuildStatus(TqbRebuildID rebuild, bool& finished, TqbRebuildStatus& status) {
  // The rebuild is polled through the session; a missing session raises the same no-database
  // error.
  TqbSession* s = proxy_.Session();
  if (s == nullptr) RaiseComponentError(this, qbdsTableNoDatabase);
  return s->PollRebuildStatus(rebuild, finished, status);
}
