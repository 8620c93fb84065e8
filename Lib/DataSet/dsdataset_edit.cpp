// Entering and leaving the Edit and Insert states, posting and deleting.
#include "DataSet/dsdataset.h"

namespace dataset {

void DataSet::CheckBrowseMode() {
  CheckActive();
  DataEventOut(DataEvent::CheckBrowseMode);
  switch (state_) {
    case DataSetState::Edit:
    case DataSetState::Insert:
      // UpdateRecord lets views write pending edits into the fields before modified_ chooses
      // between Post and Cancel.
      DataEventOut(DataEvent::UpdateRecord);
      if (modified_)
        Post();
      else
        Cancel();
      break;
    case DataSetState::SetKey: Post(); break;
    default: break;
  }
}

void DataSet::CheckOperation(void (DataSet::*op)(), const ErrorEvent& onError) {
  // Loops until op succeeds. AbortOperation passes through; otherwise the handler picks Fail
  // (rethrow, also the default with no handler), Abort, or any other action, which retries.
  for (;;) {
    try {
      (this->*op)();
      return;
    } catch (const AbortOperation&) {
      throw;
    } catch (const std::exception& e) {
      DataAction action = DataAction::Fail;
      if (onError) onError(*this, e, action);
      if (action == DataAction::Fail) throw;
      if (action == DataAction::Abort) throw AbortOperation();
      // Retry: run the operation again.
    }
  }
}

void DataSet::InitRecord(std::byte* buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  // Insert and Append later replace the Inserted flag with BOF or EOF_ where needed.
  SetBookmarkFlag(buffer, BookmarkFlag::Inserted);
}

void DataSet::DoOnNewRecord() { CallEvent(OnNewRecord); }

void DataSet::Edit() {
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
  CheckBrowseMode();
  // An empty dataset has no record to edit, so Edit becomes Insert.
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  if (!CanModify()) throw DataSetError(Name + ": Cannot modify a read-only dataset");
  CallEvent(BeforeEdit);
  // The cursor returns to the active record before editing starts; OnEditError may retry it.
  UpdateCursorPos();
  CheckOperation(&DataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(DataSetState::Edit);
  DataEventOut(DataEvent::RecordChange);
  CallEvent(AfterEdit);
}

void DataSet::BeginInsertAppend() {
  CheckBrowseMode();
  if (!CanModify()) throw DataSetError(Name + ": Cannot modify a read-only dataset");
  CallEvent(BeforeInsert);
  CallEvent(BeforeScroll);
}

void DataSet::EndInsertAppend() {
  SetState(DataSetState::Insert);
  try {
    DoOnNewRecord();
  } catch (...) {
    UpdateCursorPos();
    InternalCancel();
    SetState(DataSetState::Browse);
    Resync(false, false);
    throw;
  }
  modified_ = false;
  DataEventOut(DataEvent::DataSetChange);
  CallEvent(AfterInsert);
  CallEvent(AfterScroll);
}

void DataSet::Insert() {
  BeginInsertAppend();
  const Bookmark oldCurrent = GetBookmark();
  // The spare buffer takes the active position; the records from there on
  // move up one (a full ring lets its last one go).
  MoveBuffer(recordCount_, activeRecord_);
  std::byte* buffer = ActiveBuffer();
  InitRecord(buffer);
  // The first record of an empty dataset is flagged BOF; otherwise it takes the bookmark of the
  // record it was inserted before.
  if (recordCount_ == 0)
    SetBookmarkFlag(buffer, BookmarkFlag::BOF);
  else
    SetBookmarkData(buffer, oldCurrent);
  if (recordCount_ < bufferCount_) ++recordCount_;
  // Example: 5 records in a 5-buffer ring, active 2, cursor on 4: the count stays 5, and the
  // cursor's record moves to 5, outside the ring, so currentRecord_ becomes -1.
  if (currentRecord_ >= activeRecord_ && currentRecord_ >= 0) ++currentRecord_;
  if (currentRecord_ >= recordCount_) currentRecord_ = -1;
  InternalInsert();
  EndInsertAppend();
}

void DataSet::Append() {
  BeginInsertAppend();
  // The ring is discarded, and the new record goes into buffer 0 flagged EOF_, with the records
  // before it read in front.
  ClearBuffers();
  std::byte* buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, BookmarkFlag::EOF_);
  recordCount_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalInsert();
  EndInsertAppend();
}

void DataSet::CheckRequiredFields() {
  for (const auto& f : fields_) {
    // The store assigns an auto-increment value itself.
    if (f->kind_ != FieldKind::Data || !f->Required || f->ReadOnly || f->type_ == FieldType::AutoInc) continue;
    // Only required, writable, non-AutoInc data fields are checked; the first null one raises, and
    // OnPostError may retry.
    if (f->IsNull()) throw DataSetError(Name + ": Field '" + f->DisplayLabel() + "' must have a value");
  }
}

void DataSet::Post() {
  // UpdateRecord goes out before the state test, so views write pending edits even when Post then
  // does nothing.
  DataEventOut(DataEvent::UpdateRecord);
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  DataEventOut(DataEvent::CheckBrowseMode);
  CallEvent(BeforePost);
  // A failed post leaves the state and the user's values as they were.
  CheckOperation(&DataSet::CheckRequiredFields, OnPostError);
  CheckOperation(&DataSet::InternalPost, OnPostError);
  SetState(DataSetState::Browse);
  Resync(false, false);
  CallEvent(AfterPost);
}

void DataSet::Cancel() {
  if (state_ != DataSetState::Edit && state_ != DataSetState::Insert) return;
  DataEventOut(DataEvent::CheckBrowseMode);
  CallEvent(BeforeCancel);
  UpdateCursorPos();
  InternalCancel();
  SetState(DataSetState::Browse);
  Resync(false, false);
  CallEvent(AfterCancel);
}

void DataSet::Delete() {
  CheckActive();
  // In Insert or SetKey this only cancels, and Cancel itself acts only in Edit and Insert.
  if (state_ == DataSetState::Insert || state_ == DataSetState::SetKey) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) throw DataSetError(Name + ": Cannot perform this operation on an empty dataset");
  DataEventOut(DataEvent::CheckBrowseMode);
  CallEvent(BeforeDelete);
  CallEvent(BeforeScroll);
  UpdateCursorPos();
  // A failed delete changes neither the state nor the ring, since both follow only a successful
  // InternalDelete.
  CheckOperation(&DataSet::InternalDelete, OnDeleteError);
  SetState(DataSetState::Browse);
  Resync(false, false);
  CallEvent(AfterDelete);
  CallEvent(AfterScroll);
}

}  // namespace dataset
