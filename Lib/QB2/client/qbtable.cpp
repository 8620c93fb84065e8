// Opening and closing a table dataset, its properties, its record buffers
// and the field values in them.
#include "client/qbtable.h"

#include <algorithm>
#include <cstring>

#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "base/qbllcomp.h"
#include "base/qbsrbde.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbdbcomp.h"
#include "client/qbfilter.h"
#include "client/qbsession.h"
#include "client/qbtable_defs.h"
#include "client/qbtable_master.h"
#include "client/qbtable_translate.h"
#include "engine/qbsreng.h"
#include "storage/qbtbstrm_memory.h"

using dataset::DataSetState;
using dataset::Field;

namespace {

// Table names are cut to this many characters after any folder and extension are stripped.
constexpr size_t kMaxTableNameLength = 31;
// Table and index names handed to the engine are cut to this length.
constexpr size_t kMaxEngineNameLength = 255;

}  // namespace

TqbTable::TqbTable(TComponent* owner) : DataSet(owner), proxy_(this) {}

TqbTable::~TqbTable() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the cursor is forgotten either way.
    CloseCursorHandle();
  }
}

std::string TqbTable::Version() const { return TqbComponent().Version(); }

// --- properties

void TqbTable::SetTableName(const std::string& name) {
  // Only the bare name is kept: "data/Orders.tbl" loses "data/" at the last slash and ".tbl" at
  // the last dot, leaving "Orders", which is then cut to 31 characters.
  std::string text = name;
  const size_t slash = text.find_last_of("\\/");
  if (slash != std::string::npos) text.erase(0, slash + 1);
  const size_t dot = text.rfind('.');
  if (dot != std::string::npos) text.erase(dot);
  if (text.size() > kMaxTableNameLength) text.resize(kMaxTableNameLength);
  // The comparison comes after the name is stripped, so the same table given with a folder or
  // extension does not close the dataset.
  if (text == proxy_.TableName()) return;
  Close();
  proxy_.SetTableName(text);
  // The cached dictionary and both defs are marked stale so that the next open or defs query reads
  // the newly named table.
  dictionaryRead_ = false;
  fieldDefs_.Updated = false;
  indexDefs_.Updated = false;
}

void TqbTable::SetDatabaseName(const std::string& name) {
  // Unlike SetTableName there is no early return here: even the same name closes the dataset and
  // marks the defs stale.
  Close();
  proxy_.SetDatabaseName(name);
  dictionaryRead_ = false;
  fieldDefs_.Updated = false;
  indexDefs_.Updated = false;
}

void TqbTable::SetSessionName(const std::string& name) {
  Close();
  proxy_.SetSessionName(name);
}

void TqbTable::SetName(const std::string& name) {
  Name = name;
  proxy_.Name = name + "_Proxy";
}

void TqbTable::SetReadOnly(bool value) {
  proxy_.Close();  // closes the dataset too
  Close();
  TqbDatabase* db = proxy_.Database();
  // A read-only database forces the flag on whatever is passed, so clearing it has effect only
  // where the database allows; both closes come first so that the next open uses the new mode.
  readOnly_ = value || (db != nullptr && db->ReadOnly());
}

void TqbTable::SetExclusive(bool value) {
  proxy_.Close();
  Close();
  TqbDatabase* db = proxy_.Database();
  exclusive_ = value || (db != nullptr && db->Exclusive());
}

void TqbTable::SetTimeout(int32_t value) {
  timeout_ = value;
  // An open cursor takes the resolved value at once; a closed table keeps it for the next
  // TableOpen.
  if (cursor_ != 0) CheckResult(Engine().CursorSetTimeout(cursor_, ResolvedTimeout()));
}

void TqbTable::ProxyClosing() {
  // closing_ is set while InternalClose closes the proxy, so the proxy's closing notice does not
  // start a second Close of this table.
  if (!closing_) Close();
}

void TqbTable::DatabaseSetReadOnly() { SetReadOnly(true); }
void TqbTable::DatabaseSetExclusive() { SetExclusive(true); }

TqbDatabase* TqbTable::Database() { return proxy_.Database(); }
TqbSession* TqbTable::Session() { return proxy_.Session(); }

TqbServerEngine& TqbTable::Engine() const {
  // engine_ is set by OpenDatabase and cleared by InternalClose; without it this raises
  // qbrcInvalidHandle.
  if (engine_ == nullptr) RaiseResultError(qbrcInvalidHandle);
  return *engine_;
}

TqbDatabase& TqbTable::OpenDatabase() {
  TqbDatabase* db = proxy_.Database();
  if (db == nullptr) RaiseComponentError(this, qbdsTableNoDatabase);
  db->Open();
  engine_ = db->Engine();
  return *db;
}

int32_t TqbTable::ResolvedTimeout() {
  if (timeout_ != -1) return timeout_;
  // Through the database, session and client: the engine would take -1 as
  // "wait for ever" and a record locked by another dataset would hang us.
  TqbDatabase* db = proxy_.Database();
  return db != nullptr ? db->ResolvedTimeout() : kqbDefaultClientTimeOut;
}

// --- opening and closing

void TqbTable::ReadDictionaryFrom(TqbMemoryStream& stream) {
  dictionary_.ReadFromStream(stream);
  dictionaryRead_ = true;
}

void TqbTable::OpenCursorHandle() {
  TqbDatabase& db = OpenDatabase();
  if (TableName().empty()) RaiseComponentError(this, qbdsNoTableName);
  proxy_.Open();
  // When the index is chosen by fields an empty name opens the cursor on the default index;
  // InternalOpen switches to the wanted one afterwards.
  const std::string indexName = indexByFields_ ? std::string() : indexName_.substr(0, kMaxEngineNameLength);
  for (int attempt = 0;; ++attempt) {
    TqbMemoryStream stream;
    TqbCursorID cursor = 0;
    const TqbResultCode rc = Engine().TableOpen(
        db.EngineDatabaseID(), TableName().substr(0, kMaxEngineNameLength), false, indexName, 0,
        readOnly_ ? TqbOpenMode::ReadOnly : TqbOpenMode::ReadWrite,
        exclusive_ ? TqbShareMode::Exclusive : TqbShareMode::Shared, ResolvedTimeout(), cursor, &stream);
    // A table the engine reports read-only is opened again read-only; if read-only was already
    // asked this raises, so the loop runs at most twice.
    if (rc == qbrcReadOnlyTable) {
      if (readOnly_) RaiseComponentError(this, qbdsReadOnlyWhenReadOnly);
      readOnly_ = true;  // the stored flag only: the proxy stays open
      continue;
    }
    CheckResult(rc);
    if (cursor == 0) RaiseComponentError(this, qbdsNoCursorHandle);
    cursor_ = cursor;
    // The stream holds a handle, read and dropped, then the dictionary, then the index number the
    // cursor opened on; any failure closes the new cursor before rethrowing so no handle is left
    // open.
    try {
      stream.Seek(0);
      int32_t handle = 0, index = 0;
      stream.Read(&handle, sizeof handle);
      ReadDictionaryFrom(stream);
      if (stream.Read(&index, sizeof index) != sizeof index) RaiseResultError(qbrcInvalidParameter);
      indexId_ = index;
      indexName_ = dictionary_.IndexName(index);
    } catch (...) {
      CloseCursorHandle();
      throw;
    }
    return;
  }
}

// Result codes of the lock release and the close are ignored so that this can run from the
// destructor and from failed opens.
void TqbTable::CloseCursorHandle() noexcept {
  CloseLookupCursor();
  if (cursor_ != 0 && engine_ != nullptr) {
    if (lockHeld_) engine_->RecordRelLock(cursor_, false);
    engine_->CursorClose(cursor_);
  }
  lockHeld_ = false;
  cursor_ = 0;
  ranges_.Clear();
}

void TqbTable::InternalOpen() {
  OpenCursorHandle();
  try {
    QBFillIndexDefs(dictionary_, indexDefs_);
    // An index chosen by field list or by a name the cursor did not open on.
    const std::string wanted = ResolveIndexName();
    // Names compare without regard to case; an empty wanted name resolves to index 0.
    if (!QBSameTextNoCase(wanted, indexName_)) {
      CheckResult(Engine().CursorSwitchToIndex(cursor_, wanted, 0, false));
      indexId_ = wanted.empty() ? 0 : dictionary_.IndexByName(wanted);
      indexName_ = dictionary_.IndexName(indexId_);
    }
    recordLength_ = dictionary_.RecordLength();
    ReadBookmarkSize();
    bookmarkCapacity_ = 0;
    // The capacity is the largest bookmark over all indexes and the current cursor, so a record
    // buffer still holds a bookmark after a switch of index; sizes 8 and 12 with a current 8 give
    // 12.
    for (int32_t i = 0; i < dictionary_.IndexCount(); ++i)
      bookmarkCapacity_ = std::max(bookmarkCapacity_, dictionary_.GetBookmarkSize(i));
    bookmarkCapacity_ = std::max(bookmarkCapacity_, bookmarkSize_);
    QBFillFieldDefs(dictionary_, fieldDefs_);
    ReadKeyInfo();
    keys_.assign(kbCount, KeyBuffer{});
    for (KeyBuffer& k : keys_) InitKeyBuffer(k);
    keyBuffer_ = nullptr;
    // The filter text is parsed again against the dictionary just read, and serverFilter_ is
    // cleared before ApplyFilter decides where the filter runs.
    InstallFilter(ParseFilter(filter_, filterOptions_));
    serverFilter_ = false;
    ApplyFilter();
    CheckResult(Engine().CursorSetToBegin(cursor_));
    masterPending_ = true;
  } catch (...) {
    CloseCursorHandle();
    throw;
  }
}

void TqbTable::InternalClose() {
  CloseLookupCursor();
  // Lock release and cursor close are both tried; the first failing code is raised only at the
  // end, after all state is cleared and the proxy is closed.
  TqbResultCode failed = 0;
  if (cursor_ != 0 && engine_ != nullptr) {
    if (lockHeld_) failed = engine_->RecordRelLock(cursor_, false);
    lockHeld_ = false;
    const TqbResultCode rc = engine_->CursorClose(cursor_);
    if (failed == 0) failed = rc;
  }
  cursor_ = 0;
  ranges_.Clear();
  masterPending_ = false;
  masterRange_ = false;
  keys_.clear();
  keyBuffer_ = nullptr;
  oldValues_.clear();
  ClearBlobState();
  filterExpr_.reset();
  serverFilter_ = false;
  closing_ = true;
  try {
    proxy_.Close();
  } catch (...) {
    // closing_ is reset even when the proxy close raises, so later proxy notices close this table
    // again.
    closing_ = false;
    throw;
  }
  closing_ = false;
  engine_ = nullptr;
  CheckResult(failed);
}

void TqbTable::ReadDictionaryClosed() {
  if (TableName().empty()) RaiseComponentError(this, qbdsTableUnnamed);
  // Reads the dictionary by name through the opened database, with no cursor.
  TqbDatabase& db = OpenDatabase();
  TqbMemoryStream stream;
  CheckResult(db.GetDictionaryByName(TableName(), stream));
  stream.Seek(0);
  ReadDictionaryFrom(stream);
}

void TqbTable::InternalInitFieldDefs() {
  if (cursor_ == 0) ReadDictionaryClosed();
  QBFillFieldDefs(dictionary_, fieldDefs_);
}

dataset::IndexDefs& TqbTable::IndexDefs() {
  // Cached defs are rebuilt only when marked stale; a closed table reads its dictionary by name
  // first.
  if (!indexDefs_.Updated) {
    if (cursor_ == 0) ReadDictionaryClosed();
    QBFillIndexDefs(dictionary_, indexDefs_);
  }
  return indexDefs_;
}

void TqbTable::ReadBookmarkSize() {
  int32_t size = 0;
  CheckResult(Engine().CursorGetBookmarkSize(cursor_, size));
  bookmarkSize_ = size;
}

void TqbTable::ReadKeyInfo() {
  keyFields_.clear();
  keyCaseInsensitive_ = false;
  // Index 0 or below has no key fields, so SetKey checks in SetFieldData let any field through.
  if (indexId_ <= 0) return;
  const TqbIndexDescriptor& ix = dictionary_.Index(indexId_);
  // At most 32 key fields are taken from the index.
  for (int32_t k = 0; k < ix.FieldCount && k < 32; ++k) keyFields_.push_back(ix.FieldNumbers[k]);
  keyCaseInsensitive_ = ix.CaseInsensitive;
}

Field& TqbTable::IndexFields(int i) const {
  if (i < 0 || i >= IndexFieldCount()) RaiseComponentError(this, qbdsIndexFieldRange);
  // keyFields_ holds 0-based dictionary numbers; FieldByNumber takes 1-based ones.
  Field* f = FieldByNumber(keyFields_[static_cast<size_t>(i)] + 1);
  if (f == nullptr) RaiseComponentError(this, qbdsIndexFieldMissing);
  return *f;
}

// --- record buffers

std::byte* TqbTable::AllocRecordBuffer() {
  // Layout: record bytes, calculated fields, a bookmark area of bookmarkCapacity_, one flag byte
  // and four more bytes; a record of 100, 16 calculated bytes and capacity 12 give offsets 100,
  // 116 and 128 and a size of 133, all zeroed.
  calcOffset_ = recordLength_;
  bookmarkOffset_ = calcOffset_ + CalcFieldsSize();
  flagOffset_ = bookmarkOffset_ + bookmarkCapacity_;
  bufferSize_ = flagOffset_ + 1 + 4;
  return new std::byte[static_cast<size_t>(bufferSize_)]();
}

void TqbTable::FreeRecordBuffer(std::byte*& buffer) {
  delete[] buffer;
  buffer = nullptr;
}

void TqbTable::InternalInitRecord(std::byte* buffer) {
  dictionary_.InitRecord(buffer);
  dictionary_.SetDefaultFieldValues(buffer);
  // The four bytes after the flag byte are cleared with each new record.
  std::memset(buffer + flagOffset_ + 1, 0, 4);
  ClearBlobState();
}

void TqbTable::ClearCalcFields(std::byte* buffer) {
  std::memset(buffer + calcOffset_, 0, static_cast<size_t>(CalcFieldsSize()));
}

dataset::BookmarkFlag TqbTable::GetBookmarkFlag(const std::byte* buffer) const {
  return static_cast<dataset::BookmarkFlag>(buffer[flagOffset_]);
}

void TqbTable::SetBookmarkFlag(std::byte* buffer, dataset::BookmarkFlag flag) {
  buffer[flagOffset_] = static_cast<std::byte>(flag);
}

dataset::Bookmark TqbTable::GetBookmarkData(const std::byte* buffer) const {
  const std::byte* p = buffer + bookmarkOffset_;
  // The bookmark returned has the current index's size, not the whole capacity.
  return dataset::Bookmark(p, p + bookmarkSize_);
}

void TqbTable::SetBookmarkData(std::byte* buffer, const dataset::Bookmark& bookmark) {
  // The area is zeroed first so a shorter bookmark leaves no bytes of an older one; a longer one
  // is cut to the capacity.
  std::memset(buffer + bookmarkOffset_, 0, static_cast<size_t>(bookmarkCapacity_));
  std::memcpy(buffer + bookmarkOffset_, bookmark.data(),
              std::min(bookmark.size(), static_cast<size_t>(bookmarkCapacity_)));
}

std::byte* TqbTable::GetActiveRecordBuffer() const {
  switch (State()) {
    case DataSetState::SetKey:
      // In SetKey state fields read and write the current key buffer's record; with none this
      // gives null.
      return keyBuffer_ != nullptr ? reinterpret_cast<std::byte*>(keyBuffer_->Record.data()) : nullptr;
    case DataSetState::OldValue:
      // Old values come from the saved copy when one exists, else from the dataset's buffer.
      if (!oldValues_.empty()) return const_cast<std::byte*>(oldValues_.data());
      return DataSet::GetActiveRecordBuffer();
    default: return DataSet::GetActiveRecordBuffer();
  }
}

// --- field values

bool TqbTable::GetFieldData(const Field& field, void* buffer) {
  std::byte* buf = GetActiveRecordBuffer();
  if (field.IsCalculated()) {
    // Calculated fields read only in these states; any other state reads them as null.
    switch (State()) {
      case DataSetState::Browse:
      case DataSetState::Edit:
      case DataSetState::Insert:
      case DataSetState::CalcFields:
      case DataSetState::Filter: break;
      default: return false;
    }
    if (buf == nullptr || State() == DataSetState::SetKey) return false;
    return ReadCalcField(buf + calcOffset_, field, buffer);
  }
  // A field number outside 1 to the dictionary's field count raises through CheckResult.
  if (field.FieldNo() < 1 || field.FieldNo() > dictionary_.FieldCount()) CheckResult(qbrcOutOfRange);
  // No record (an empty dataset) reads as null rather than failing, so that
  // views can ask any field at any time.
  if (buf == nullptr) return false;
  return QBRecordToNative(dictionary_, field.FieldNo() - 1, Rec(buf), buffer, field.DataSize());
}

void TqbTable::SetFieldData(Field& field, const void* buffer) {
  const DataSetState state = State();
  switch (state) {
    case DataSetState::Edit:
    case DataSetState::Insert:
    case DataSetState::SetKey:
    case DataSetState::CalcFields:
    case DataSetState::Filter:
    case DataSetState::NewValue:
    case DataSetState::InternalCalc: break;
    default: RaiseComponentError(this, qbdsTableNotEditing);
  }
  std::byte* buf = GetActiveRecordBuffer();
  if (buf == nullptr) RaiseComponentError(this, qbdsNoActiveBuffer);
  // In SetKey state only fields of the current index key may be set, and a field number below 1 is
  // refused.
  if (state == DataSetState::SetKey) {
    const int no = field.FieldNo() - 1;
    if (field.FieldNo() < 1 ||
        (!keyFields_.empty() && std::find(keyFields_.begin(), keyFields_.end(), no) == keyFields_.end()))
      RaiseComponentError(this, qbdsFieldNotIndexed);
  }
  if (field.IsCalculated()) {
    WriteCalcField(buf + calcOffset_, field, buffer);
  } else {
    // Data fields cannot be written while calculated fields are being computed.
    if (state == DataSetState::CalcFields) RaiseComponentError(this, qbdsDatasetNotEditing);
    // Read-only fields may still be set as search keys and filter values.
    if (field.ReadOnly && state != DataSetState::SetKey && state != DataSetState::Filter)
      RaiseComponentError(this, qbdsFieldReadOnly);
    field.Validate(buffer);
    if (field.FieldNo() > dictionary_.FieldCount()) CheckResult(qbrcOutOfRange);
    if (field.IsBlob() && buffer == nullptr && state != DataSetState::SetKey &&
        !dictionary_.IsRecordFieldNull(field.FieldNo() - 1, Rec(buf))) {
      // The stored BLOB goes with the post; one made in this edit goes now.
      PrepareBlobWrite(buf, field.FieldNo(), false);
      // A BLOB written during this edit is deleted in the engine at once and forgotten, so the
      // post does not keep it.
      if (BlobSwap* swap = FindBlobSwap(field.FieldNo()); swap != nullptr && swap->Fresh) {
        Engine().BLOBDelete(cursor_, *swap->Fresh);
        swap->Fresh.reset();
      }
    }
    QBNativeToRecord(dictionary_, field.FieldNo() - 1, Rec(buf), buffer, field.DataSize());
  }
  // With quietKeys_ set the change is stored without the field-change notice.
  if (!quietKeys_) FieldChanged(field);
}
