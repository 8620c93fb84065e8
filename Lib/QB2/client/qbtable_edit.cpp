// Editing a table dataset: entering edit and insert, posting, cancelling
// and deleting through the engine, BLOB access, filters and the
// maintenance calls.
#include <cstring>

#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "client/qbblobstrm.h"
#include "client/qbdatabase.h"
#include "client/qbfilter.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"
#include "storage/qbtbbase_block.h"

using dataset::DataSetState;

namespace {

// Beginning or end of table, record deleted or moved, no current record,
// record not found: a record that is already gone.
constexpr TqbResultCode kNavigationCategory = 0x22;

}  // namespace

void TqbTable::InternalEdit() {
  // Read again under a write lock: the values edited are the stored ones.
  std::byte* buffer = ActiveBuffer();
  CheckResult(Engine().RecordGet(cursor_, TqbLockType::WriteLock, buffer));
  lockHeld_ = true;
  oldValues_.assign(buffer, buffer + bufferSize_);
  ClearBlobState();
}

void TqbTable::InternalInsert() {
  oldValues_.clear();
  ClearBlobState();
}

void TqbTable::InternalPost() {
  std::byte* buffer = ActiveBuffer();
  if (State() == DataSetState::Edit) {
    CheckResult(Engine().RecordModify(cursor_, buffer, true));
    lockHeld_ = false;
  } else {
    CheckResult(Engine().RecordInsert(cursor_, TqbLockType::WriteLock, buffer));
    lockHeld_ = true;
  }
  oldValues_.clear();
  ClearBlobState();
}

void TqbTable::InternalCancel() {
  oldValues_.clear();
  ClearBlobState();
  if (!lockHeld_) return;
  lockHeld_ = false;
  CheckResult(Engine().RecordRelLock(cursor_, false));
}

void TqbTable::InternalDelete() {
  const TqbResultCode rc = Engine().RecordDelete(cursor_, nullptr);
  if (rc != 0 && (rc >> 8) != kNavigationCategory) CheckResult(rc);
}

// --- BLOBs

std::unique_ptr<dataset::BlobStream> TqbTable::CreateBlobStream(dataset::Field& field, dataset::BlobMode mode) {
  const int no = field.FieldNo() - 1;
  if (no < 0 || no >= dictionary_.FieldCount() || !QBIsBLOBFieldType(dictionary_.FieldType(no)))
    return DataSet::CreateBlobStream(field, mode);
  return std::make_unique<TqbBlobStream>(*this, field, mode);
}

bool TqbTable::IsBlobNull(const dataset::Field& field) {
  const std::byte* buffer = GetActiveRecordBuffer();
  const int no = field.FieldNo() - 1;
  if (buffer == nullptr || no < 0 || no >= dictionary_.FieldCount()) return true;
  if (dictionary_.IsRecordFieldNull(no, Rec(buffer))) return true;
  if (!QBIsBLOBFieldType(dictionary_.FieldType(no))) return false;
  // A BLOB emptied by a write is as good as none.
  return const_cast<dataset::Field&>(field).CreateBlobStream(dataset::BlobMode::Read)->Size() == 0;
}

void TqbTable::ReleaseBlob(std::byte* buffer, int fieldNo) noexcept {
  if (cursor_ == 0 || engine_ == nullptr || buffer == nullptr) return;
  const int no = fieldNo - 1;
  auto* record = Rec(buffer);
  if (dictionary_.IsRecordFieldNull(no, record)) return;
  const TqbInt64 number = QBGetInt64(record, dictionary_.FieldOffset(no));
  if (engine_->BLOBFree(cursor_, number, !blobWriteAccess_) == qbrcBlobModified) {
    dictionary_.SetRecordFieldNull(no, record, true);
    engine_->RecordModify(cursor_, record, false);
  }
}

// --- filters

std::unique_ptr<TqbFilterExpr> TqbTable::ParseFilter(const std::string& text, uint32_t options) const {
  if (text.empty()) return nullptr;
  return std::make_unique<TqbFilterExpr>(text, dictionary_, options);
}

void TqbTable::InstallFilter(std::unique_ptr<TqbFilterExpr> filter) { filterExpr_ = std::move(filter); }

void TqbTable::SetFiltered(bool on) { DataSet::SetFiltered(on); }

void TqbTable::CheckFilterSettingsChange() {
  if (Active()) CheckBrowseMode();
}

void TqbTable::SetFilter(const std::string& text) {
  CheckFilterSettingsChange();
  if (Active()) InstallFilter(ParseFilter(text, filterOptions_));
  filter_ = text;
  if (Active() && Filtered()) First();
}

void TqbTable::SetFilterEval(TqbFilterEvaluationType value) {
  CheckFilterSettingsChange();
  filterEval_ = value;
  if (Active() && Filtered()) First();
}

void TqbTable::SetFilterOptions(uint32_t value) {
  CheckFilterSettingsChange();
  if (Active()) InstallFilter(ParseFilter(filter_, value));
  filterOptions_ = value;
  if (Active() && Filtered()) First();
}

// --- maintenance

TqbResultCode TqbTable::PackTable(TqbRebuildID& rebuild) {
  TqbDatabase* db = proxy_.Database();
  if (db == nullptr) RaiseComponentError(this, 0xD52A);
  return db->PackTableByName(TableName(), rebuild);
}

TqbResultCode TqbTable::ReindexTable(int32_t indexNumber, TqbRebuildID& rebuild) {
  TqbDatabase* db = proxy_.Database();
  if (db == nullptr) RaiseComponentError(this, 0xD52A);
  return db->ReindexTableByName(TableName(), indexNumber, rebuild);
}

TqbResultCode TqbTable::PollRebuildStatus(TqbRebuildID rebuild, bool& finished, TqbRebuildStatus& status) {
  TqbSession* s = proxy_.Session();
  if (s == nullptr) RaiseComponentError(this, 0xD52A);
  return s->PollRebuildStatus(rebuild, finished, status);
}
