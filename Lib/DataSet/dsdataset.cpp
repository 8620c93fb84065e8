// Opening, closing, fields, states and notifications of the base dataset.
#include "DataSet/dsdataset.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace dataset {

const char* FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Unknown: return "Unknown";
    case FieldType::String: return "String";
    case FieldType::Smallint: return "Smallint";
    case FieldType::Integer: return "Integer";
    case FieldType::Word: return "Word";
    case FieldType::Boolean: return "Boolean";
    case FieldType::Float: return "Float";
    case FieldType::Currency: return "Currency";
    case FieldType::Date: return "Date";
    case FieldType::Time: return "Time";
    case FieldType::DateTime: return "DateTime";
    case FieldType::Bytes: return "Bytes";
    case FieldType::AutoInc: return "AutoInc";
    case FieldType::LargeInt: return "LargeInt";
    case FieldType::Blob: return "Blob";
    case FieldType::Memo: return "Memo";
    case FieldType::Graphic: return "Graphic";
    case FieldType::FmtMemo: return "FmtMemo";
    case FieldType::ParadoxOle: return "ParadoxOle";
    case FieldType::DBaseOle: return "DBaseOle";
    case FieldType::TypedBinary: return "TypedBinary";
  }
  return "Unknown";
}

bool IsBlobType(FieldType type) {
  switch (type) {
    case FieldType::Blob:
    case FieldType::Memo:
    case FieldType::Graphic:
    case FieldType::FmtMemo:
    case FieldType::ParadoxOle:
    case FieldType::DBaseOle:
    case FieldType::TypedBinary: return true;
    default: return false;
  }
}

const char* DataSetStateName(DataSetState state) {
  switch (state) {
    case DataSetState::Inactive: return "Inactive";
    case DataSetState::Browse: return "Browse";
    case DataSetState::Edit: return "Edit";
    case DataSetState::Insert: return "Insert";
    case DataSetState::SetKey: return "SetKey";
    case DataSetState::CalcFields: return "CalcFields";
    case DataSetState::Filter: return "Filter";
    case DataSetState::NewValue: return "NewValue";
    case DataSetState::OldValue: return "OldValue";
    case DataSetState::CurValue: return "CurValue";
    case DataSetState::InternalCalc: return "InternalCalc";
    case DataSetState::Opening: return "Opening";
  }
  return "Unknown";
}

DataSet::DataSet(TComponent* owner) : TComponent(owner) {}

DataSet::~DataSet() {
  // Links are not owned; clearing each link's pointer keeps its destructor from calling DetachLink
  // on this destroyed dataset.
  for (DataLink* link : links_) link->dataSet_ = nullptr;
}

void DataSet::CheckActive() const {
  if (!Active()) throw DataSetError(Name + ": Cannot perform this operation on a closed dataset");
}

void DataSet::CheckInactive() const {
  if (Active()) throw DataSetError(Name + ": Cannot perform this operation on an open dataset");
}

// --- opening and closing

void DataSet::Open() {
  if (Active()) return;
  CallEvent(BeforeOpen);
  // Opening already counts as Active, so CheckInactive callers such as AddField raise meanwhile;
  // on failure CloseCursor undoes what OpenCursor had set up before the rethrow.
  state_ = DataSetState::Opening;
  try {
    OpenCursor();
  } catch (...) {
    state_ = DataSetState::Inactive;
    CloseCursor();
    throw;
  }
  state_ = DataSetState::Inactive;
  SetState(DataSetState::Browse);
  // Read the first records the way First does, without its scroll events.
  ClearBuffers();
  // InternalFirst puts the cursor before the first record, from where the next-record reads fill
  // the ring.
  InternalFirst();
  GetNextRecord();
  GetNextRecords();
  bof_ = true;
  // Links reset their window on ActiveChange; AfterScroll fires only when a record was read.
  DataEventOut(DataEvent::ActiveChange);
  CallEvent(AfterOpen);
  if (!IsEmpty()) CallEvent(AfterScroll);
}

void DataSet::OpenCursor() {
  InternalOpen();
  // GetFieldDefs shares the Updated flag, so definitions read before Open are not read again.
  if (!fieldDefs_.Updated) {
    InternalInitFieldDefs();
    fieldDefs_.Updated = true;
  }
  bool anyData = false;
  for (const auto& f : fields_) anyData = anyData || f->kind_ == FieldKind::Data;
  // Default fields are built only when no data field exists, so persistent data fields replace the
  // defaults.
  if (!anyData) CreateDefaultFields();
  // A BindFields error propagates to Open, which then runs CloseCursor.
  BindFields();
  AllocateBuffers();
}

void DataSet::Close() {
  if (!Active()) return;
  CallEvent(BeforeClose);
  // Closing drops an unposted change rather than writing it. A failure
  // (a lock the store cannot release) is reported once the dataset is
  // closed: it never leaves a half-closed dataset behind.
  std::exception_ptr failed;
  // Only Edit and Insert have a change to drop; the first failure is kept, later ones are ignored.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) {
    try {
      InternalCancel();
    } catch (...) {
      failed = std::current_exception();
    }
  }
  // The state goes Inactive before the cursor closes, so UpdateState handlers already see a closed
  // dataset.
  SetState(DataSetState::Inactive);
  try {
    CloseCursor();
  } catch (...) {
    if (!failed) failed = std::current_exception();
  }
  // Views get ActiveChange and AfterClose runs even after a failure; the kept exception is
  // rethrown last.
  DataEventOut(DataEvent::ActiveChange);
  CallEvent(AfterClose);
  if (failed) std::rethrow_exception(failed);
}

void DataSet::CloseCursor() {
  FreeBuffers();
  ClearBuffers();
  try {
    // Default fields are destroyed on both paths, so a failed InternalClose leaves no stale
    // defaults.
    if (IsCursorOpen()) InternalClose();
  } catch (...) {
    DestroyDefaultFields();
    throw;
  }
  DestroyDefaultFields();
}

void DataSet::CreateDefaultFields() {
  // Default data fields come first, in definition order, before any
  // calculated field added by the program.
  std::vector<std::unique_ptr<Field>> created;
  for (int i = 0; i < fieldDefs_.Count(); ++i) {
    const FieldDef& def = fieldDefs_[i];
    auto f = std::make_unique<Field>(*this, def.Name, def.DataType, def.Size, FieldKind::Data, def.FieldNo);
    f->Required = def.Required;
    f->SinglePrecision = def.SinglePrecision;
    // AutoInc fields are made read-only, so CheckFieldWrite refuses them outside SetKey and
    // Filter.
    f->ReadOnly = def.DataType == FieldType::AutoInc;
    created.push_back(std::move(f));
  }
  // Fields already present, all of them non-data here, move behind the defaults; BindFields
  // renumbers index_.
  for (auto& f : fields_) created.push_back(std::move(f));
  fields_ = std::move(created);
  defaultFields_ = true;
}

void DataSet::DestroyDefaultFields() {
  // Set only by CreateDefaultFields, which ran when no data field existed, so every Data-kind
  // field here is a default one.
  if (!defaultFields_) return;
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [](const std::unique_ptr<Field>& f) { return f->kind_ == FieldKind::Data; }),
                fields_.end());
  defaultFields_ = false;
  for (int i = 0; i < FieldCount(); ++i) fields_[i]->index_ = i;
}

void DataSet::BindFields() {
  // Non-data fields share one area, each taking a has-value byte plus its DataSize. Example: sizes
  // 4 and 8 give offsets 0 and 5, and calcFieldsSize_ ends at 14.
  calcFieldsSize_ = 0;
  for (int i = 0; i < FieldCount(); ++i) {
    Field& f = *fields_[i];
    f.index_ = i;
    if (f.kind_ == FieldKind::Data) {
      const FieldDef* def = fieldDefs_.Find(f.name_);
      if (def == nullptr) throw DataSetError(Name + ": Field '" + f.name_ + "' not found");
      if (def->DataType != f.type_)
        throw DataSetError(Name + ": Type mismatch for field '" + f.name_ + "', expecting: " +
                           FieldTypeName(f.type_) + " actual: " + FieldTypeName(def->DataType));
      // A data field takes its number and size from the definition, overriding what AddField gave
      // it.
      f.fieldNo_ = def->FieldNo;
      f.size_ = def->Size;
    } else {
      f.fieldNo_ = 0;
      f.calcOffset_ = calcFieldsSize_;
      calcFieldsSize_ += 1 + f.DataSize();
    }
  }
}

void DataSet::AllocateBuffers() {
  FreeBuffers();
  // Runs bufferCount_ + 1 times: with bufferCount_ 3, buffers 0 to 3, the last being the spare.
  for (int i = 0; i <= bufferCount_; ++i) buffers_.push_back(AllocRecordBuffer());
}

void DataSet::FreeBuffers() {
  for (std::byte*& b : buffers_) FreeRecordBuffer(b);
  buffers_.clear();
}

// --- fields

Field* DataSet::FindField(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameText(f->name_, name)) return f.get();
  return nullptr;
}

Field& DataSet::FieldByName(std::string_view name) const {
  Field* f = FindField(name);
  if (f == nullptr) throw DataSetError(Name + ": Field '" + std::string(name) + "' not found");
  return *f;
}

Field* DataSet::FieldByNumber(int fieldNo) const {
  for (const auto& f : fields_)
    if (f->fieldNo_ == fieldNo && f->kind_ == FieldKind::Data) return f.get();
  return nullptr;
}

Field& DataSet::AddField(const std::string& name, FieldType type, int size, FieldKind kind) {
  // Only while closed; the field's number stays 0 until BindFields runs at the next Open.
  CheckInactive();
  if (FindField(name) != nullptr) throw DataSetError(Name + ": Duplicate field name '" + name + "'");
  fields_.push_back(std::make_unique<Field>(*this, name, type, size, kind, 0));
  fields_.back()->index_ = FieldCount() - 1;
  return *fields_.back();
}

FieldDefs& DataSet::GetFieldDefs() {
  if (!fieldDefs_.Updated) {
    InternalInitFieldDefs();
    fieldDefs_.Updated = true;
  }
  return fieldDefs_;
}

std::unique_ptr<BlobStream> DataSet::CreateBlobStream(Field& field, BlobMode) {
  // The base has no BLOB storage, so every call raises, and so does the default IsBlobNull.
  throw DataSetError(Name + ": Field '" + field.FieldName() + "' has no BLOB access");
}

bool DataSet::IsBlobNull(const Field& field) {
  // A zero-length value counts as null.
  return const_cast<Field&>(field).CreateBlobStream(BlobMode::Read)->Size() == 0;
}

std::string DataSet::BlobBytesToText(const Field&, std::string bytes) { return bytes; }

std::string DataSet::BlobTextToBytes(const Field&, const std::string& text) { return text; }

std::byte* DataSet::GetActiveRecordBuffer() const {
  switch (state_) {
    // An empty Browse dataset gives nullptr, so fields read no record; SetKey and the other states
    // get nullptr too.
    case DataSetState::Browse: return recordCount_ == 0 ? nullptr : ActiveBuffer();
    case DataSetState::Edit:
    case DataSetState::Insert: return ActiveBuffer();
    case DataSetState::CalcFields:
    case DataSetState::Filter:
    case DataSetState::NewValue:
    case DataSetState::OldValue:
    case DataSetState::CurValue:
    case DataSetState::InternalCalc: return tempBuffer_;
    default: return nullptr;
  }
}

void DataSet::CheckFieldWrite(Field& field, const void* value) {
  // Browse, OldValue, CurValue, Inactive and Opening refuse every write.
  switch (state_) {
    case DataSetState::Edit:
    case DataSetState::Insert:
    case DataSetState::SetKey:
    case DataSetState::CalcFields:
    case DataSetState::Filter:
    case DataSetState::NewValue:
    case DataSetState::InternalCalc: break;
    default: throw DataSetError(Name + ": Dataset not in edit or insert mode");
  }
  // In CalcFields only non-data fields may be set; read-only fields still take values in SetKey
  // and Filter.
  if (field.kind_ == FieldKind::Data && state_ == DataSetState::CalcFields)
    throw DataSetError(Name + ": Dataset not in edit or insert mode");
  if (field.ReadOnly && state_ != DataSetState::SetKey && state_ != DataSetState::Filter)
    throw DataSetError(Name + ": Field '" + field.DisplayLabel() + "' cannot be modified");
  field.Validate(value);
}

void DataSet::FieldChanged(Field& field) {
  // Changes while calculating, filtering or filling new values neither mark the record modified
  // nor notify views.
  if (state_ == DataSetState::CalcFields || state_ == DataSetState::Filter || state_ == DataSetState::NewValue)
    return;
  DataEventOut(DataEvent::FieldChange, reinterpret_cast<intptr_t>(&field));
}

bool DataSet::ReadCalcField(const std::byte* area, const Field& field, void* dest) {
  const std::byte* p = area + field.calcOffset_;
  // Flag byte 0 means null; dest may be nullptr just to test for a value.
  if (p[0] == std::byte{0}) return false;
  if (dest != nullptr) std::memcpy(dest, p + 1, static_cast<size_t>(field.DataSize()));
  return true;
}

void DataSet::WriteCalcField(std::byte* area, const Field& field, const void* src) {
  std::byte* p = area + field.calcOffset_;
  p[0] = src != nullptr ? std::byte{1} : std::byte{0};
  if (src != nullptr)
    std::memcpy(p + 1, src, static_cast<size_t>(field.DataSize()));
  else
    std::memset(p + 1, 0, static_cast<size_t>(field.DataSize()));
}

// --- states

void DataSet::SetState(DataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Every real state change forgets the modified flag.
  modified_ = false;
  DataEventOut(DataEvent::UpdateState);
}

DataSetState DataSet::SetTempState(DataSetState state, std::byte* buffer) {
  const DataSetState saved = state_;
  // The outer buffer is pushed, so calls nest; each SetTempState needs one RestoreState with the
  // state it returned. Example: a calculation inside a filter restores the filter buffer first.
  tempStack_.push_back(tempBuffer_);
  state_ = state;
  tempBuffer_ = buffer;
  return saved;
}

void DataSet::RestoreState(DataSetState state) {
  state_ = state;
  tempBuffer_ = tempStack_.empty() ? nullptr : tempStack_.back();
  if (!tempStack_.empty()) tempStack_.pop_back();
}

void DataSet::GetCalcFields(std::byte* buffer) {
  // With calculated fields present, the area is cleared first, and the state is restored whether
  // or not the handler throws.
  if (calcFieldsSize_ == 0) return;
  const DataSetState saved = SetTempState(DataSetState::CalcFields, buffer);
  try {
    ClearCalcFields(buffer);
    if (OnCalcFields) OnCalcFields(*this);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
}

bool DataSet::RecordFilter(std::byte* buffer) {
  if (!OnFilterRecord) return true;
  bool accept = true;
  const DataSetState saved = SetTempState(DataSetState::Filter, buffer);
  try {
    OnFilterRecord(*this, accept);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return accept;
}

void DataSet::SetFiltered(bool on) {
  if (filtered_ == on) return;
  // A pending edit is posted or cancelled before First re-reads the ring under the new filter.
  if (Active()) CheckBrowseMode();
  filtered_ = on;
  if (Active()) First();
}

// --- notifications

void DataSet::DataEventOut(DataEvent event, intptr_t info) {
  if (event == DataEvent::FieldChange) {
    Field* field = reinterpret_cast<Field*>(info);
    if (field->kind_ == FieldKind::Data) {
      modified_ = true;
      // Only data fields mark the record modified; with AutoCalcFields in Edit or Insert,
      // calculated fields are recomputed into the active buffer at once.
      if (AutoCalcFields && (state_ == DataSetState::Edit || state_ == DataSetState::Insert))
        GetCalcFields(ActiveBuffer());
    }
    if (field->OnChange) field->OnChange(*field);
  }
  if (disableCount_ > 0) {
    // While disabled, state and other changes are each remembered once; UpdateRecord and
    // CheckBrowseMode are dropped.
    if (event == DataEvent::UpdateState)
      pendingState_ = true;
    else if (event != DataEvent::UpdateRecord && event != DataEvent::CheckBrowseMode)
      pendingChange_ = true;
    return;
  }
  // A link may detach itself while told; walk a copy.
  const std::vector<DataLink*> links = links_;
  // A link detached by an earlier handler is skipped by the membership test.
  for (DataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->Notify(event, info);
}

void DataSet::DisableControls() { ++disableCount_; }

void DataSet::EnableControls() {
  // Calls at zero are ignored; only the call that brings the count to zero replays.
  if (disableCount_ == 0) return;
  if (--disableCount_ > 0) return;
  const bool state = pendingState_;
  const bool change = pendingChange_;
  pendingState_ = pendingChange_ = false;
  // At most two events replay: UpdateState, then one DataSetChange, or ActiveChange if the dataset
  // closed meanwhile.
  if (state) DataEventOut(DataEvent::UpdateState);
  if (change || state) DataEventOut(Active() ? DataEvent::DataSetChange : DataEvent::ActiveChange);
}

void DataSet::AttachLink(DataLink* link) {
  links_.push_back(link);
  UpdateBufferCount();
}

void DataSet::DetachLink(DataLink* link) {
  links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
  UpdateBufferCount();
}

void DataSet::UpdateBufferCount() {
  int wanted = 1;
  for (const DataLink* link : links_) wanted = std::max(wanted, link->bufferCount_);
  SetBufferCount(wanted);
}

}  // namespace dataset
