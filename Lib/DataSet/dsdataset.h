#pragma once
// The base dataset: a ring of record buffers around a cursor position that
// a concrete dataset (a table, an in-memory list) supplies through hooks.
//
// The ring holds BufferCount buffers plus one spare. Buffers 0 ..
// RecordCount-1 hold consecutive records in the dataset's order; the
// active one is the current record. The cursor of the concrete dataset
// stands on the record of buffer CurrentRecord (or nowhere known, -1);
// UpdateCursorPos brings it back to the active record before anything that
// acts on the cursor. Views follow the ring through DataLinks.
//
// States: Inactive until Open; Browse when open; Edit and Insert while a
// record is being changed (Post or Cancel return to Browse; a failed Post
// stays in the state with the user's values); SetKey, CalcFields, Filter,
// NewValue and OldValue while the concrete dataset or the framework fills
// or evaluates a special buffer (temporary states, restored afterwards).
//
// Owns its field objects; main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "DataSet/dsblob.h"
#include "DataSet/dsdatalink.h"
#include "DataSet/dsfield.h"
#include "DataSet/dsfielddefs.h"
#include "DataSet/dsindexdefs.h"
#include "DataSet/dstypes.h"
#include "base/Component.h"

namespace dataset {

class DataSet : public TComponent {
 public:
  using Event = std::function<void(DataSet&)>;
  using ErrorEvent = std::function<void(DataSet&, const std::exception&, DataAction&)>;
  using FilterRecordEvent = std::function<void(DataSet&, bool& accept)>;

  explicit DataSet(TComponent* owner = nullptr);
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;
  // A concrete dataset closes itself in its own destructor (the hooks are
  // gone by the time this one runs).
  virtual ~DataSet();

  std::string ClassName() const override { return "DataSet"; }

  // --- opening and state
  void Open();
  void Close();
  bool Active() const { return state_ != DataSetState::Inactive; }
  void SetActive(bool on) { on ? Open() : Close(); }
  DataSetState State() const { return state_; }
  bool Modified() const { return modified_; }
  bool IsEmpty() const { return Active() && recordCount_ == 0 && state_ != DataSetState::Insert; }
  bool CanModify() const { return Active() && GetCanModify(); }

  // --- navigation
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to `distance` records; answers how many were moved (negative
  // backwards). Stops at either end, which sets Bof or Eof.
  int MoveBy(int distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  // Re-reads the current record and those around it from the cursor.
  void Refresh();
  virtual int RecordCount();  // -1 when the dataset does not know

  // --- editing
  void Edit();
  void Insert();
  void Append();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // Leaves Edit or Insert: posts a modified record, cancels an unmodified one.
  void CheckBrowseMode();

  // --- bookmarks
  bool BookmarkAvailable() const;
  Bookmark GetBookmark() const;
  void GotoBookmark(const Bookmark& bookmark);
  // Both absent: 0; only the first present: -1; only the second: 1.
  virtual int CompareBookmarks(const Bookmark& a, const Bookmark& b);
  virtual bool BookmarkValid(const Bookmark& bookmark) { return false; }

  // --- fields
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  Field& Fields(int i) const { return *fields_.at(i); }
  Field* FindField(std::string_view name) const;
  // Raises "Field 'X' not found".
  Field& FieldByName(std::string_view name) const;
  Field* FieldByNumber(int fieldNo) const;
  // Persistent fields (created before opening, kept across Close) and
  // calculated fields. Raises while the dataset is open.
  Field& AddField(const std::string& name, FieldType type, int size = 0, FieldKind kind = FieldKind::Data);
  FieldDefs& GetFieldDefs();
  IndexDefs& GetIndexDefs() { return indexDefs_; }
  bool DefaultFields() const { return defaultFields_; }

  // --- views
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disableCount_ > 0; }
  int BufferCount() const { return bufferCount_; }
  int ActiveRecord() const { return activeRecord_; }
  int BufferedRecords() const { return recordCount_; }

  // --- filtering (the concrete dataset applies it while reading)
  bool Filtered() const { return filtered_; }
  virtual void SetFiltered(bool on);

  // --- events
  bool AutoCalcFields = true;
  Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  Event BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  Event BeforePost, AfterPost, BeforeCancel, AfterCancel;
  Event BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  Event BeforeRefresh, AfterRefresh;
  Event OnCalcFields, OnNewRecord;
  ErrorEvent OnPostError, OnEditError, OnDeleteError;
  FilterRecordEvent OnFilterRecord;

  // --- hooks the fields call
  // Native value of the field in the buffer the state makes active; false
  // when it is null (or when there is no record).
  virtual bool GetFieldData(const Field& field, void* buffer) = 0;
  // Writes the native value (nullptr = null) into the active buffer. The
  // concrete dataset checks the state (CheckFieldWrite does the usual
  // checks), stores, then calls FieldChanged.
  virtual void SetFieldData(Field& field, const void* buffer) = 0;
  virtual std::unique_ptr<BlobStream> CreateBlobStream(Field& field, BlobMode mode);
  virtual bool IsBlobNull(const Field& field);
  // A BLOB field's text and the bytes that store a text, for the field's
  // text access (AsString, SetAsString): a dataset that keeps its memos in
  // another encoding than UTF-8 converts here, and raises a
  // FieldConvertError for a text it cannot store. The bytes are the text by
  // default.
  virtual std::string BlobBytesToText(const Field& field, std::string bytes);
  virtual std::string BlobTextToBytes(const Field& field, const std::string& text);

  // The ring's active buffer (the current record, or the one a view made
  // active for reading).
  std::byte* ActiveBuffer() const { return buffers_.empty() ? nullptr : buffers_[activeRecord_]; }
  // The buffer the fields read in the current state: the active record in
  // Browse (none when empty), Edit and Insert; the special buffer of a
  // temporary state. A dataset with a SetKey state answers its key buffer.
  virtual std::byte* GetActiveRecordBuffer() const;

 protected:
  // --- hooks a concrete dataset supplies
  virtual std::byte* AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(std::byte*& buffer) = 0;
  // Reads the record before, after or at the cursor into `buffer`, moving
  // the cursor onto it. With doCheck an error raises; without, it answers
  // Error.
  // On success the buffer's bookmark flag is Current and its calculated
  // fields are computed (GetCalcFields).
  virtual GetResult GetRecord(std::byte* buffer, GetMode mode, bool doCheck) = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Cursor before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual void InternalInitRecord(std::byte* buffer) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void InternalHandleException() { throw; }
  virtual void InternalGotoBookmark(const Bookmark& bookmark) = 0;
  // Cursor onto the record of a buffer (default: by its bookmark).
  virtual void InternalSetToRecord(std::byte* buffer);
  virtual BookmarkFlag GetBookmarkFlag(const std::byte* buffer) const = 0;
  virtual void SetBookmarkFlag(std::byte* buffer, BookmarkFlag flag) = 0;
  virtual Bookmark GetBookmarkData(const std::byte* buffer) const = 0;
  virtual void SetBookmarkData(std::byte* buffer, const Bookmark& bookmark) = 0;
  virtual bool GetCanModify() const { return true; }
  // Clears the calculated-field area of a buffer before calculation.
  virtual void ClearCalcFields(std::byte* buffer) {}
  virtual void DoOnNewRecord();

  // --- services for concrete datasets
  void CheckActive() const;
  void CheckInactive() const;
  // The checks a field write needs: an editing state, a writable field,
  // the field's validation.
  void CheckFieldWrite(Field& field, const void* value);
  // After a field's value changed in the active buffer.
  void FieldChanged(Field& field);
  void SetState(DataSetState state);
  // Temporary states (calculating, filtering, reading old values): the
  // special buffer is what ActiveBuffer answers until restored.
  DataSetState SetTempState(DataSetState state, std::byte* buffer);
  void RestoreState(DataSetState state);
  // Runs the calculated fields of a buffer (OnCalcFields in CalcFields state).
  void GetCalcFields(std::byte* buffer);
  int CalcFieldsSize() const { return calcFieldsSize_; }
  int CalcFieldOffset(const Field& field) const { return field.calcOffset_; }
  // Has-value byte then native data, inside a calculated-field area.
  static bool ReadCalcField(const std::byte* area, const Field& field, void* dest);
  static void WriteCalcField(std::byte* area, const Field& field, const void* src);
  // Runs OnFilterRecord on a buffer (Filter state); true = accepted.
  bool RecordFilter(std::byte* buffer);
  void SetModified(bool on) { modified_ = on; }
  void DataEventOut(DataEvent event, intptr_t info = 0);
  void Resync(bool exact, bool center);
  void UpdateCursorPos();
  void CursorPosChanged() { currentRecord_ = -1; }
  void ClearBuffers();
  void SetBufferCount(int count);
  std::byte* Buffer(int i) const { return buffers_.at(i); }
  FieldDefs fieldDefs_;
  IndexDefs indexDefs_;

 private:
  friend class DataLink;
  void OpenCursor();
  void CloseCursor();
  void CreateDefaultFields();
  void DestroyDefaultFields();
  void BindFields();
  void AllocateBuffers();
  void FreeBuffers();
  void InitRecord(std::byte* buffer);
  void SetCurrentRecord(int index);
  void MoveBuffer(int from, int to);
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  void BeginInsertAppend();
  void EndInsertAppend();
  void CheckRequiredFields();
  void CheckOperation(void (DataSet::*op)(), const ErrorEvent& onError);
  void UpdateBufferCount();
  void CallEvent(const Event& e) {
    if (e) e(*this);
  }
  void AttachLink(DataLink* link);
  void DetachLink(DataLink* link);

  DataSetState state_ = DataSetState::Inactive;
  DataSetState savedState_ = DataSetState::Inactive;  // state before a temporary one
  std::byte* tempBuffer_ = nullptr;                   // buffer of the temporary state
  std::vector<std::byte*> tempStack_;                  // outer temporary buffers while nested
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool filtered_ = false;
  bool defaultFields_ = false;

  // The ring: bufferCount_ + 1 buffers (the last is a spare).
  std::vector<std::byte*> buffers_;
  int bufferCount_ = 1;
  int recordCount_ = 0;
  int activeRecord_ = 0;
  int currentRecord_ = -1;

  std::vector<std::unique_ptr<Field>> fields_;
  int calcFieldsSize_ = 0;

  std::vector<DataLink*> links_;  // not owned
  int disableCount_ = 0;
  bool pendingChange_ = false;  // a change arrived while the controls were disabled
  bool pendingState_ = false;
};

}  // namespace dataset
