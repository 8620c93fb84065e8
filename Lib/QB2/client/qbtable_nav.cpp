// Reading records from the cursor, bookmarks, the record count, index
// selection, key search, ranges and GotoCurrent of the table dataset.
#include <algorithm>
#include <cstring>

#include "base/qbdbbase.h"
#include "base/qbconst.h"
#include "base/qbllcomp.h"
#include "base/qbsrbde.h"
#include "client/qbfilter.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"

using dataset::BookmarkFlag;
using dataset::DataSetState;
using dataset::GetMode;
using dataset::GetResult;

// --- reading records

bool TqbTable::HasLocalFilters() const {
  // Local filtering applies only when filtering is on and there is an event handler or a filter
  // expression. RecordCount uses this test to choose between the engine's count and a walk.
  return Filtered() && (static_cast<bool>(OnFilterRecord) || filterExpr_ != nullptr);
}

// Passes serverFilter_ so that an expression the engine already applied is not evaluated again.
// The OnFilterRecord handler still runs.
bool TqbTable::LocalFiltersAccept(std::byte* buffer) { return FiltersAccept(buffer, serverFilter_); }

bool TqbTable::FiltersAccept(std::byte* buffer, bool serverApplied) {
  if (!Filtered()) return true;
  if (filterExpr_ != nullptr && !serverApplied && !filterExpr_->Accepts(Rec(buffer))) return false;
  return !OnFilterRecord || RecordFilter(buffer);
}

// Current reads in place, Next goes through FetchNextOn, and every other mode reads the prior
// record. A filter timeout repeats the read until the handler sets cancel. With no handler, cancel
// stays false and the read is simply repeated.
TqbResultCode TqbTable::FetchRecord(GetMode mode, uint8_t* record) {
  TqbServerEngine& engine = Engine();
  if (mode == GetMode::Current) return engine.RecordGet(cursor_, TqbLockType::NoLock, record);
  if (mode == GetMode::Next) return FetchNextOn(cursor_, record);
  for (;;) {
    const TqbResultCode rc = engine.RecordGetPrior(cursor_, TqbLockType::NoLock, record);
    if (rc != qbrcFilterTimeout) return rc;
    bool cancel = false;
    if (OnServerFilterTimeout) OnServerFilterTimeout(*this, cancel);
    if (cancel) return rc;
  }
}

// Takes the cursor as a parameter, so the same timeout retry works on any cursor, not just
// cursor_.
TqbResultCode TqbTable::FetchNextOn(TqbCursorID cursor, uint8_t* record) {
  for (;;) {
    const TqbResultCode rc = Engine().RecordGetNext(cursor, TqbLockType::NoLock, record);
    if (rc != qbrcFilterTimeout) return rc;
    bool cancel = false;
    if (OnServerFilterTimeout) OnServerFilterTimeout(*this, cancel);
    if (cancel) return rc;
  }
}

GetResult TqbTable::GetRecord(std::byte* buffer, GetMode mode, bool doCheck) {
  TqbResultCode rc;
  for (;;) {
    rc = FetchRecord(mode, Rec(buffer));
    // Stops on any engine code, or on a record the local filters accept. A rejected record leads
    // to another read in the same mode.
    if (rc != 0 || LocalFiltersAccept(buffer)) break;
    // Reading Current again would return the same rejected record, so a rejection becomes
    // RecordNotFound instead of an endless loop.
    if (mode == GetMode::Current) {
      rc = qbrcRecordNotFound;
      break;
    }
  }
  // Reaching either end is reported as a result, never raised.
  if (rc == qbrcBeginOfTable) return GetResult::BOF;
  if (rc == qbrcEndOfTable) return GetResult::EOF_;
  if (rc != 0) {
    // With doCheck false an error only comes back as Error, which lets callers probe without an
    // exception.
    if (doCheck) CheckResult(rc);
    return GetResult::Error;
  }
  ++recordsRead_;
  SetBookmarkFlag(buffer, BookmarkFlag::Current);
  std::memset(buffer + flagOffset_ + 1, 0, 4);
  // The bookmark is taken after the read, so it names the record now in the buffer.
  CheckResult(Engine().CursorGetBookmark(cursor_, buffer + bookmarkOffset_));
  GetCalcFields(buffer);
  return GetResult::OK;
}

void TqbTable::InternalFirst() {
  // The master's range waits for the first read after opening or an index
  // switch: the key values go through the index's field objects.
  if (masterPending_) {
    masterPending_ = false;
    if (MasterLinked()) ApplyMasterRange();
  }
  // The master range is in place before the cursor moves to the start, so the start lies inside
  // that range.
  CheckResult(Engine().CursorSetToBegin(cursor_));
}
void TqbTable::InternalLast() { CheckResult(Engine().CursorSetToEnd(cursor_)); }

// --- bookmarks

void TqbTable::InternalGotoBookmark(const dataset::Bookmark& bookmark) {
  // Checked before the size so an empty bookmark reports an invalid handle instead of a mismatch.
  if (bookmark.empty()) RaiseResultError(qbrcInvalidHandle);
  // A bookmark of another index (or cut short) must not be read past its end.
  if (static_cast<int32_t>(bookmark.size()) != bookmarkSize_) RaiseResultError(qbrcBookmarkMismatch);
  CheckResult(Engine().CursorSetToBookmark(cursor_, bookmark.data()));
}

bool TqbTable::BookmarkValid(const dataset::Bookmark& bookmark) {
  // Every case that cannot be tested returns false rather than raising.
  if (cursor_ == 0 || bookmark.empty() || static_cast<int32_t>(bookmark.size()) != bookmarkSize_) return false;
  // The cursor is about to move, so the ring's position is marked stale first.
  CursorPosChanged();
  if (Engine().CursorSetToBookmark(cursor_, bookmark.data()) != 0) return false;
  std::vector<uint8_t> record(static_cast<size_t>(recordLength_));
  // Valid only when the bookmark can both be positioned on and read. The scratch buffer of
  // recordLength_ keeps the ring's buffers untouched.
  return Engine().RecordGet(cursor_, TqbLockType::NoLock, record.data()) == 0;
}

int TqbTable::CompareBookmarks(const dataset::Bookmark& a, const dataset::Bookmark& b) {
  if (a.empty() || b.empty()) return DataSet::CompareBookmarks(a, b);
  if (static_cast<int32_t>(a.size()) != bookmarkSize_ || static_cast<int32_t>(b.size()) != bookmarkSize_)
    RaiseResultError(qbrcBookmarkMismatch);
  int32_t result = 0;
  CheckResult(Engine().CursorCompareBookmarks(cursor_, a.data(), b.data(), result));
  // The engine's value is reduced to its sign: 5 becomes 1 and -3 becomes -1.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// --- record count

int TqbTable::RecordCount() {
  CheckActive();
  // Without local filters the engine's count is exact and no walk is needed.
  if (!HasLocalFilters()) {
    int32_t count = 0;
    CheckResult(Engine().TableGetRecCount(cursor_, count));
    return count;
  }
  // Counted by walking (the engine's count knows no filter) with a buffer
  // of our own; the ring's cursor position is restored
  // by the framework the next time it needs it.
  DisableControls();
  std::vector<std::byte> buffer(static_cast<size_t>(bufferSize_));
  int count = 0;
  TqbResultCode rc = 0;
  try {
    CursorPosChanged();
    CheckResult(Engine().CursorSetToBegin(cursor_));
    for (;;) {
      rc = Engine().RecordGetNext(cursor_, TqbLockType::NoLock, buffer.data());
      if (rc != 0) break;
      if (LocalFiltersAccept(buffer.data())) ++count;
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  // Controls are enabled again on both paths before any result code is raised.
  EnableControls();
  // End of table is the normal way the walk stops.
  if (rc != qbrcEndOfTable) CheckResult(rc);
  return count;
}

// --- index selection

std::string TqbTable::ResolveIndexName() {
  if (indexByFields_) {
    if (indexFieldNames_.empty()) return std::string();
    // The name comes from the index definitions, so the stored spelling is returned rather than
    // the caller's.
    return IndexDefs().GetIndexForFields(indexFieldNames_).Name;
  }
  if (indexName_.empty()) return std::string();
  const dataset::IndexDef* def = IndexDefs().Find(indexName_);
  if (def == nullptr) RaiseResultError(qbrcNoSuchIndex);
  return def->Name;
}

void TqbTable::SetIndexName(const std::string& name) {
  // While active, a name equal to the current one ignoring case is a no-op. While closed, only the
  // exact same text is, so a change of case alone is still stored.
  if (!indexByFields_ && QBSameTextNoCase(name, indexName_) && (Active() || name == indexName_)) return;
  SwitchToIndex(name, false, name);
}

void TqbTable::SetIndexFieldNames(const std::string& fields) {
  // An empty list selects by name with an empty name: index 0.
  if (fields.empty()) {
    SetIndexName(std::string());
    return;
  }
  // An identical list, compared case-sensitively, changes nothing.
  if (indexByFields_ && fields == indexFieldNames_) return;
  SwitchToIndex(std::string(), true, fields);
}

void TqbTable::SwitchToIndex(const std::string& name, bool byFields, const std::string& text) {
  // While closed, only the choice is stored. No index is looked up.
  if (!Active()) {
    indexByFields_ = byFields;
    if (byFields)
      indexFieldNames_ = text;
    else
      indexName_ = text;
    return;
  }
  CheckBrowseMode();
  std::string target;
  if (byFields) {
    target = IndexDefs().GetIndexForFields(text).Name;
  } else if (!name.empty()) {
    const dataset::IndexDef* def = IndexDefs().Find(name);
    if (def == nullptr) RaiseResultError(qbrcNoSuchIndex);
    target = def->Name;
  }
  // A range holds keys of the old index, so it is dropped before the switch.
  if (ranges_.HasCurrent()) DropRange();
  UpdateCursorPos();
  // UpdateCursorPos first puts the cursor on the current record so the switch can keep it there.
  // When there is no current record, the switch is retried without keeping the position, and kept
  // stays false.
  TqbResultCode rc = Engine().CursorSwitchToIndex(cursor_, target, 0, true);
  bool kept = rc == 0;
  if (rc == qbrcNoCurrentRecord) rc = Engine().CursorSwitchToIndex(cursor_, target, 0, false);
  CheckResult(rc);
  // An empty target means the default index, number 0. Its name is then taken from the dictionary,
  // so indexName_ matches what was opened.
  indexId_ = target.empty() ? 0 : dictionary_.IndexByName(target);
  indexName_ = dictionary_.IndexName(indexId_);
  ranges_.Clear();
  try {
    // Bookmark reads depend on bookmarkSize_. If it cannot be read, the dataset is closed rather
    // than left with a wrong size.
    ReadBookmarkSize();
  } catch (...) {
    Close();
    throw;
  }
  ReadKeyInfo();
  // Key layouts depend on the index, so every key buffer is cleared for the new one.
  for (KeyBuffer& k : keys_) InitKeyBuffer(k);
  indexByFields_ = byFields;
  if (byFields) indexFieldNames_ = text;
  // The ring's bookmarks belong to the old index: it is read again. A
  // detail starts from its first record in the master's range on the new
  // index.
  CursorPosChanged();
  if (MasterLinked()) {
    masterPending_ = true;
    kept = false;
  }
  // With the position kept and records in the ring, the ring is rebuilt around that position.
  // Otherwise reading starts again from the first record.
  if (kept && BufferedRecords() > 0) {
    Resync(false, false);
  } else {
    InternalFirst();
    Resync(false, false);
  }
}

// --- key search

void TqbTable::InitKeyBuffer(KeyBuffer& key) {
  // FieldCount 0 means not yet set: BeginKeyEdit then uses every field of the index.
  key.Record.assign(static_cast<size_t>(recordLength_), 0);
  dictionary_.InitRecord(key.Record.data());
  key.FieldCount = 0;
  key.Exclusive = false;
  key.Modified = false;
}

void TqbTable::CheckKeyIndex() {
  CheckActive();
  // An index with no key fields cannot be searched or ranged.
  if (keyFields_.empty()) RaiseResultError(qbrcInvalidIndexType);
}

void TqbTable::BeginKeyEdit(KeyIndex index, bool clear) {
  CheckKeyIndex();
  CheckBrowseMode();
  keyBuffer_ = &keys_[index];
  // A copy is saved before any clearing, so Cancel can restore the buffer exactly as it was.
  keys_[kbSave] = *keyBuffer_;
  if (clear) InitKeyBuffer(*keyBuffer_);
  if (keyBuffer_->FieldCount == 0) keyBuffer_->FieldCount = IndexFieldCount();
  SetState(DataSetState::SetKey);
  // The buffer's own Modified flag is carried into the edit. Post writes it back, and RangeOf
  // reads it.
  SetModified(keyBuffer_->Modified);
  DataEventOut(dataset::DataEvent::DataSetChange);
}

void TqbTable::SetKey() { BeginKeyEdit(kbLookup, true); }
void TqbTable::EditKey() { BeginKeyEdit(kbLookup, false); }

// Outside SetKey state this reports false, whatever the buffer holds.
bool TqbTable::KeyExclusive() const { return keyBuffer_ != nullptr && State() == DataSetState::SetKey && keyBuffer_->Exclusive; }

void TqbTable::SetKeyExclusive(bool value) {
  if (State() != DataSetState::SetKey || keyBuffer_ == nullptr) RaiseComponentError(this, qbdsNotEditOrSetKey);
  keyBuffer_->Exclusive = value;
}

int TqbTable::KeyFieldCount() const { return keyBuffer_ != nullptr ? keyBuffer_->FieldCount : 0; }

void TqbTable::SetKeyFieldCount(int count) {
  if (State() != DataSetState::SetKey || keyBuffer_ == nullptr) RaiseComponentError(this, qbdsNotEditOrSetKey);
  // Kept within 1 and the number of index fields: 5 on a two-field index becomes 2, and 0 becomes
  // 1.
  keyBuffer_->FieldCount = std::clamp(count, 1, IndexFieldCount());
}

void TqbTable::Post() {
  if (State() != DataSetState::SetKey) {
    DataSet::Post();
    return;
  }
  DataEventOut(dataset::DataEvent::CheckBrowseMode);
  // Records whether key fields were edited. An unedited range bound later counts as open.
  if (keyBuffer_ != nullptr) keyBuffer_->Modified = Modified();
  SetState(DataSetState::Browse);
  DataEventOut(dataset::DataEvent::DataSetChange);
}

void TqbTable::Cancel() {
  if (State() != DataSetState::SetKey) {
    DataSet::Cancel();
    return;
  }
  DataEventOut(dataset::DataEvent::CheckBrowseMode);
  // The copy saved at the start of the edit replaces the buffer.
  if (keyBuffer_ != nullptr) *keyBuffer_ = keys_[kbSave];
  SetState(DataSetState::Browse);
  DataEventOut(dataset::DataEvent::DataSetChange);
}

bool TqbTable::SearchKey(TqbSearchKeyAction action) {
  CheckKeyIndex();
  CheckBrowseMode();
  const KeyBuffer& key = keys_[kbLookup];
  // The cursor leaves the ring's records: the framework puts it back on
  // them when it next needs it, so a failed search leaves the dataset where
  // it was.
  CursorPosChanged();
  // Searches with the lookup buffer and its FieldCount, so a partial key matches on its leading
  // fields only.
  const TqbResultCode rc = Engine().CursorSetToKey(cursor_, action, false, key.FieldCount, 0, key.Record.data());
  // An exact search that finds nothing returns false. Any other failure is raised.
  if (action == qbsaEqual && rc == qbrcRecordNotFound) return false;
  CheckResult(rc);
  // The cursor stands on the crack before the key found: the record after
  // it is the one searched.
  std::vector<std::byte> buffer(static_cast<size_t>(bufferSize_));
  // GetRecord applies the local filters, so records they reject are skipped forward.
  const GetResult got = GetRecord(buffer.data(), GetMode::Next, true);
  // An exact search with no record to read fails before any scroll event is fired.
  if (got != GetResult::OK && action == qbsaEqual) return false;
  if (BeforeScroll) BeforeScroll(*this);
  if (got != GetResult::OK) {
    // Nothing at or after the key: the last record is the nearest.
    InternalLast();
    Resync(false, false);
  } else {
    Resync(true, true);
  }
  if (AfterScroll) AfterScroll(*this);
  return true;
}

bool TqbTable::GotoKey() { return SearchKey(qbsaEqual); }
// An exclusive lookup key asks for strictly greater. Otherwise the search is greater-or-equal,
// also when keys_ is empty.
void TqbTable::GotoNearest() { SearchKey(keys_.empty() || !keys_[kbLookup].Exclusive ? qbsaGreaterEqual : qbsaGreater); }

void TqbTable::SetKeyValues(const std::vector<std::string>& values) {
  // Values go to the index fields in order, and any values beyond the index's fields are ignored.
  for (size_t i = 0; i < values.size() && static_cast<int>(i) < IndexFieldCount(); ++i)
    IndexFields(static_cast<int>(i)).SetAsString(values[i]);
  // Three values on a two-field index give 2; an empty list gives 1. This relies on keyBuffer_
  // having been set by BeginKeyEdit.
  keyBuffer_->FieldCount = static_cast<int32_t>(std::clamp<size_t>(values.size(), 1, keyFields_.size()));
}

void TqbTable::PostKeyValues(const std::vector<std::string>& values) {
  SetKey();
  try {
    SetKeyValues(values);
  } catch (...) {
    Cancel();
    throw;
  }
  Post();
}

bool TqbTable::FindKey(const std::vector<std::string>& values) {
  PostKeyValues(values);
  return GotoKey();
}

void TqbTable::FindNearest(const std::vector<std::string>& values) {
  PostKeyValues(values);
  GotoNearest();
}

// --- ranges

void TqbTable::SetRangeStart() { BeginKeyEdit(kbRangeStart, true); }
// Set* clears the bound before editing it; Edit* keeps its earlier values.
void TqbTable::SetRangeEnd() { BeginKeyEdit(kbRangeEnd, true); }
void TqbTable::EditRangeStart() { BeginKeyEdit(kbRangeStart, false); }
void TqbTable::EditRangeEnd() { BeginKeyEdit(kbRangeEnd, false); }

TqbRange TqbTable::RangeOf(const KeyBuffer& start, const KeyBuffer& end) const {
  TqbRange r;
  r.Cursor = cursor_;
  r.Start.FieldCount = start.FieldCount;
  r.Start.Inclusive = !start.Exclusive;
  // An unedited bound keeps Key empty, which leaves that side of the range open.
  if (start.Modified) r.Start.Key = start.Record;
  r.End.FieldCount = end.FieldCount;
  r.End.Inclusive = !end.Exclusive;
  if (end.Modified) r.End.Key = end.Record;
  return r;
}

void TqbTable::ApplyRange() {
  CheckKeyIndex();
  CheckBrowseMode();
  // Marks the range as the caller's own, not one coming from a master.
  masterRange_ = false;
  // Moves to the first record only when the engine's range actually changed.
  if (SetCursorRange()) First();
}

bool TqbTable::SetCursorRange() {
  // When both bounds equal the ones already applied and a range is current, nothing is sent to the
  // engine.
  if (keys_[kbRangeStart] == keys_[kbCurRangeStart] && keys_[kbRangeEnd] == keys_[kbCurRangeEnd] &&
      ranges_.HasCurrent())
    return false;
  const TqbRange r = RangeOf(keys_[kbRangeStart], keys_[kbRangeEnd]);
  // An empty key is passed as nullptr, which leaves that side open.
  CheckResult(Engine().CursorSetRange(cursor_, false, r.Start.FieldCount, 0,
                                      r.Start.Key.empty() ? nullptr : r.Start.Key.data(), r.Start.Inclusive,
                                      r.End.FieldCount, 0, r.End.Key.empty() ? nullptr : r.End.Key.data(),
                                      r.End.Inclusive));
  ranges_.SetCurrent(r);
  CloseLookupCursor();
  // The applied bounds are kept so the next call can tell whether anything changed.
  keys_[kbCurRangeStart] = keys_[kbRangeStart];
  keys_[kbCurRangeEnd] = keys_[kbRangeEnd];
  return true;
}

void TqbTable::DropRange() {
  const TqbResultCode rc = Engine().CursorResetRange(cursor_);
  // qbrcNoAssociatedIndex is tolerated here. Any other failure is raised.
  if (rc != 0 && rc != qbrcNoAssociatedIndex) CheckResult(rc);
  ranges_.ClearCurrent();
  masterRange_ = false;
  CloseLookupCursor();
  // All four range buffers are cleared, so a later SetCursorRange compares against empty ones.
  for (KeyIndex k : {kbRangeStart, kbRangeEnd, kbCurRangeStart, kbCurRangeEnd}) InitKeyBuffer(keys_[k]);
}

void TqbTable::CancelRange() {
  CheckActive();
  CheckBrowseMode();
  // Without a current range the cursor is not moved.
  if (!ranges_.HasCurrent()) return;
  DropRange();
  First();
}

void TqbTable::SetRange(const std::vector<std::string>& startValues, const std::vector<std::string>& endValues) {
  // Each bound is edited and posted on its own. A bad value cancels only the edit in progress
  // before the error goes on.
  SetRangeStart();
  try {
    SetKeyValues(startValues);
  } catch (...) {
    Cancel();
    throw;
  }
  Post();
  SetRangeEnd();
  try {
    SetKeyValues(endValues);
  } catch (...) {
    Cancel();
    throw;
  }
  Post();
  ApplyRange();
}

// --- GotoCurrent

void TqbTable::GotoCurrent(TqbTable& other) {
  // Both datasets must name the same database and table, compared ignoring case.
  if (!QBSameTextNoCase(DatabaseName(), other.DatabaseName()) || !QBSameTextNoCase(TableName(), other.TableName()))
    RaiseComponentError(this, qbdsGotoCurrentTables);
  CheckBrowseMode();
  other.CheckBrowseMode();
  // The other cursor is put on its current record before its position is copied. This cursor is
  // about to move, so its ring is marked stale.
  other.UpdateCursorPos();
  CursorPosChanged();
  CheckResult(Engine().CursorSetToCursor(cursor_, other.cursor_));
  if (BeforeScroll) BeforeScroll(*this);
  Resync(true, true);
  if (AfterScroll) AfterScroll(*this);
}
