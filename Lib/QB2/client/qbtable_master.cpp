// Master/detail: a table dataset that follows the current record of a
// master dataset. The detail's range on its current index is the master's
// values of MasterFields, start and end alike; it is set again whenever the
// master moves, changes its record or opens or closes, and a record the
// detail inserts takes those values. The link is a data link on the master,
// so the master needs to know nothing of its details.
#include "base/qbdbbase.h"
#include "base/qbconst.h"
#include "base/qbsrbde.h"
#include "client/qbtable.h"
#include "client/qbtable_master.h"
#include "engine/qbsreng.h"

using dataset::DataSetState;
using dataset::Field;

namespace {

// One master field's value in the master's active record.
struct MasterValue {
  bool null = true;
  dataset::FieldType type = dataset::FieldType::Unknown;
  std::vector<std::byte> native;
  std::string text;
};

std::vector<MasterValue> MasterValues(dataset::DataSet& master, const std::string& fields) {
  std::vector<MasterValue> out;
  // A closed master has no fields to ask: no record, all null.
  const bool hasRecord = master.Active() && !master.IsEmpty();
  for (const std::string& name : dataset::SplitFieldList(fields)) {
    MasterValue v;
    if (!master.Active()) {
      out.push_back(std::move(v));
      continue;
    }
    Field& f = master.FieldByName(name);
    v.type = f.DataType();
    if (hasRecord && !f.IsNull()) {
      v.null = false;
      v.text = f.AsString();
      if (!f.IsBlob()) {
        v.native.assign(static_cast<size_t>(f.DataSize()), std::byte{0});
        f.GetData(v.native.data());
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

// A field of the same kind and size takes the native value, any other the text.
void Assign(Field& f, const MasterValue& v) {
  if (v.null)
    f.Clear();
  else if (f.DataType() == v.type && !v.native.empty() && static_cast<size_t>(f.DataSize()) == v.native.size())
    f.SetData(v.native.data());
  else
    f.SetAsString(v.text);
}

}  // namespace

dataset::DataSet* TqbTable::MasterSource() const { return masterLink_ != nullptr ? masterLink_->GetDataSet() : nullptr; }

void TqbTable::SetMasterSource(dataset::DataSet* master) {
  if (master == this) throw dataset::DataSetError(Name + ": a dataset cannot be its own master");
  if (master == MasterSource()) return;
  if (masterLink_ == nullptr) masterLink_ = std::make_unique<MasterLink>(*this);
  // Attaching tells the link the master's state, which sets the range.
  masterLink_->SetDataSet(master);
  if (master == nullptr) MasterChanged();
}

void TqbTable::SetMasterFields(const std::string& fields) {
  if (fields == masterFields_) return;
  const std::string old = masterFields_;
  masterFields_ = fields;
  try {
    MasterChanged();
  } catch (...) {
    // A list the index cannot take leaves the link as it was.
    masterFields_ = old;
    throw;
  }
}

bool TqbTable::MasterLinked() const { return MasterSource() != nullptr && !masterFields_.empty(); }

void TqbTable::SetMasterKeys() {
  const std::vector<MasterValue> values = MasterValues(*MasterSource(), masterFields_);
  if (static_cast<int>(values.size()) > IndexFieldCount()) RaiseComponentError(this, qbdsIndexFieldRange);
  for (KeyIndex k : {kbRangeStart, kbRangeEnd}) {
    KeyBuffer& key = keys_[k];
    InitKeyBuffer(key);
    KeyBuffer* const outer = keyBuffer_;
    keyBuffer_ = &key;
    quietKeys_ = true;
    const DataSetState saved = SetTempState(DataSetState::SetKey, nullptr);
    try {
      for (size_t i = 0; i < values.size(); ++i) Assign(IndexFields(static_cast<int>(i)), values[i]);
    } catch (...) {
      RestoreState(saved);
      quietKeys_ = false;
      keyBuffer_ = outer;
      throw;
    }
    RestoreState(saved);
    quietKeys_ = false;
    keyBuffer_ = outer;
    key.FieldCount = static_cast<int32_t>(values.size());
    key.Modified = true;
  }
}

bool TqbTable::ApplyMasterRange() {
  CheckKeyIndex();
  SetMasterKeys();
  const bool changed = SetCursorRange() || !masterRange_;
  masterRange_ = true;
  return changed;
}

void TqbTable::MasterChanged() {
  if (linking_ || !Active() || State() == DataSetState::SetKey) return;
  struct Guard {
    bool& flag;
    explicit Guard(bool& f) : flag(f) { flag = true; }
    ~Guard() { flag = false; }
  } guard(linking_);
  if (!MasterLinked()) {
    // Unlinked: the master's range goes, the user's would stay.
    if (masterRange_) CancelRange();
    return;
  }
  CheckBrowseMode();
  if (ApplyMasterRange()) First();
}

void TqbTable::DoOnNewRecord() {
  if (MasterLinked()) {
    const std::vector<MasterValue> values = MasterValues(*MasterSource(), masterFields_);
    for (size_t i = 0; i < values.size(); ++i) Assign(IndexFields(static_cast<int>(i)), values[i]);
  }
  DataSet::DoOnNewRecord();
}
