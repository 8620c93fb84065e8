/*
 * Records move between Rows and record buffers in two directions: Fill copies a row's image, id
 * and BLOB values into a buffer when GetRecord lands on it, and InternalPost copies the active
 * buffer back into a new or replaced row. The cursor is the pair pos_/on_; GetRecord steps it and
 * skips rows the filter rejects. A bookmark is only the row id, found by linear search, so it
 * still finds its row after inserts and deletes shift the indexes. Field offsets and imageSize_
 * are computed in InternalOpen, so buffer sizes depend on the definitions made before opening.
 * BLOB streams write straight into the active buffer's slot in blobs_, which InternalPost then
 * copies into the row.
 */
#pragma once
// An in-memory dataset over a vector of rows, for testing the dataset
// framework and the views built on it. Rows keep insertion order; the
// cursor stands on a row or in the gap before one (the gap before row 0 is
// the beginning, the gap before row n the end), so that after a delete the
// next row follows, as with a table cursor.
//
// Record buffer: per field a has-value byte then the native data; the
// calculated-field area; the row id (the bookmark, 8 bytes); the bookmark
// flag. BLOB values live beside the buffers, keyed by buffer.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DataSet/dsdataset.h"

namespace dataset_test {

using namespace dataset;

class MemDataSet : public DataSet {
 public:
  // Image holds the first imageSize_ bytes of a record buffer, without the calculated area or
  // bookmark. Id comes from nextId_ on insert and is never handed out twice by one dataset, so it
  // can serve as the bookmark.
  struct Row {
    int64_t Id = 0;
    std::vector<std::byte> Image;
    std::vector<std::optional<std::string>> Blobs;  // by field index
  };

  MemDataSet() { Name = "Mem"; }
  ~MemDataSet() override { Close(); }

  // Definitions, before opening.
  void Define(const std::string& name, FieldType type, int size = 0, bool required = false) {
    // Field numbers are 1-based, so the first Define gets 1; offsets_ and the BLOB slots are
    // indexed by FieldNo() - 1.
    defs_.push_back({name, type, size, required, static_cast<int>(defs_.size()) + 1});
  }
  // Field number whose values must be unique ("Key violation" on post).
  int UniqueFieldNo = 0;
  // Read only through GetCanModify, which reports the data as unmodifiable while this is set.
  bool ReadOnlyData = false;

  std::vector<Row> Rows;  // the store
  // Counts every GetRecord call, including those that end at BOF, EOF or an error, so tests can
  // see how many fetches a view made.
  int GetRecordCalls = 0;

  // With a filter active, each row is filled into a scratch buffer and tested. That buffer is not
  // registered in blobs_, so Fill copies no BLOB values into it, and no calculated fields are
  // computed before the filter runs.
  int RecordCount() override {
    if (!Filtered()) return static_cast<int>(Rows.size());
    std::vector<std::byte> tmp(BufferSize());
    int n = 0;
    for (size_t i = 0; i < Rows.size(); ++i) {
      Fill(tmp.data(), i);
      if (RecordFilter(tmp.data())) ++n;
    }
    return n;
  }

  // Orders bookmarks by where their rows stand now, not by id. An id that is no longer present
  // gets index -1 and so sorts before every present row; empty bookmarks are left to the base
  // class.
  int CompareBookmarks(const Bookmark& a, const Bookmark& b) override {
    if (a.empty() || b.empty()) return DataSet::CompareBookmarks(a, b);
    const int ia = IndexOfId(IdOf(a)), ib = IndexOfId(IdOf(b));
    return ia < ib ? -1 : (ia > ib ? 1 : 0);
  }
  bool BookmarkValid(const Bookmark& b) override { return !b.empty() && IndexOfId(IdOf(b)) >= 0; }

  // Returns false when there is no active buffer or the has-value byte is 0, meaning null. A null
  // dest only tests for a value. Field 2, for example, starts at offsets_[1], which is 1 +
  // NativeDataSize of field 1, and its data follows the flag byte.
  bool GetFieldData(const Field& field, void* dest) override {
    std::byte* buf = GetActiveRecordBuffer();
    if (buf == nullptr) return false;
    if (field.IsCalculated()) return ReadCalcField(buf + imageSize_, field, dest);
    const std::byte* p = buf + offsets_.at(field.FieldNo() - 1);
    if (p[0] == std::byte{0}) return false;
    if (dest != nullptr) std::memcpy(dest, p + 1, static_cast<size_t>(field.DataSize()));
    return true;
  }

  // A null src makes the field null: flag 0 and zeroed data, so InternalPost's byte comparison
  // sees every null alike. A BLOB field can only be cleared here, since its content goes through
  // CreateBlobStream. FieldChanged runs after any kind of write.
  void SetFieldData(Field& field, const void* src) override {
    CheckFieldWrite(field, src);
    std::byte* buf = GetActiveRecordBuffer();
    if (buf == nullptr) throw DataSetError("no active buffer");
    if (field.IsCalculated()) {
      WriteCalcField(buf + imageSize_, field, src);
    } else if (field.IsBlob()) {
      if (src != nullptr) throw DataSetError("BLOB values are written through a stream");
      blobs_.at(buf).at(field.FieldNo() - 1).reset();
    } else {
      std::byte* p = buf + offsets_.at(field.FieldNo() - 1);
      p[0] = src != nullptr ? std::byte{1} : std::byte{0};
      if (src != nullptr)
        std::memcpy(p + 1, src, static_cast<size_t>(field.DataSize()));
      else
        std::memset(p + 1, 0, static_cast<size_t>(field.DataSize()));
    }
    FieldChanged(field);
  }

  // A missing buffer counts as null. An empty value left by a stream counts as not null.
  bool IsBlobNull(const Field& field) override {
    std::byte* buf = GetActiveRecordBuffer();
    return buf == nullptr || !blobs_.at(buf).at(field.FieldNo() - 1).has_value();
  }

  // The stream holds a reference to the active buffer's slot in blobs_, so it must be gone before
  // that buffer is freed. Write mode truncates at position 0, which leaves an empty, non-null
  // value even when the field was null.
  std::unique_ptr<BlobStream> CreateBlobStream(Field& field, BlobMode mode) override {
    std::byte* buf = GetActiveRecordBuffer();
    if (buf == nullptr) throw DataSetError("no active buffer");
    if (mode != BlobMode::Read && State() != DataSetState::Edit && State() != DataSetState::Insert)
      throw DataSetError("Dataset not in edit or insert mode");
    auto s = std::make_unique<Stream>(*this, field, blobs_.at(buf).at(field.FieldNo() - 1));
    if (mode == BlobMode::Write) s->Truncate();
    return s;
  }

 protected:
  // The zeroed buffer gets one BLOB slot per defined field under its own address. FreeRecordBuffer
  // removes that entry, so the map never keeps a slot for a freed address.
  std::byte* AllocRecordBuffer() override {
    auto* b = new std::byte[BufferSize()]();
    blobs_[b].resize(defs_.size());
    return b;
  }
  void FreeRecordBuffer(std::byte*& b) override {
    blobs_.erase(b);
    delete[] b;
    b = nullptr;
  }

  // Current mode fails when the cursor is in a gap, or when its row no longer passes the filter.
  // Next and Prior walk past rejected rows and leave the cursor in the end gap (EOF) or the
  // beginning gap (BOF) when they run off.
  GetResult GetRecord(std::byte* buf, GetMode mode, bool doCheck) override {
    ++GetRecordCalls;
    const int n = static_cast<int>(Rows.size());
    if (mode == GetMode::Current) {
      if (!on_ || pos_ >= n) {
        if (doCheck) throw DataSetError("No current record");
        return GetResult::Error;
      }
      Fill(buf, pos_);
      if (Filtered() && !RecordFilter(buf)) {
        if (doCheck) throw DataSetError("No current record");
        return GetResult::Error;
      }
      GetCalcFields(buf);
      return GetResult::OK;
    }
    // From a gap, Next takes the row after the gap; from a row, it takes the one after that row.
    // Prior always takes pos_ - 1. Example: deleting row 2 of 5 leaves pos_ = 2 with on_ false, so
    // Next returns the old row 3, now at index 2, and Prior returns index 1.
    int target = mode == GetMode::Next ? (on_ ? pos_ + 1 : pos_) : pos_ - 1;
    for (;;) {
      if (target >= n) {
        pos_ = n, on_ = false;
        return GetResult::EOF_;
      }
      if (target < 0) {
        pos_ = 0, on_ = false;
        return GetResult::BOF;
      }
      Fill(buf, target);
      if (!Filtered() || RecordFilter(buf)) break;
      target += mode == GetMode::Next ? 1 : -1;
    }
    pos_ = target, on_ = true;
    GetCalcFields(buf);
    return GetResult::OK;
  }

  // Each field takes one has-value byte plus its native size, laid out in definition order. The
  // cursor starts in the gap before row 0.
  void InternalOpen() override {
    fieldDefs_.Clear();
    for (const auto& d : defs_) fieldDefs_.Add(d.Name, d.DataType, d.Size, d.Required);
    fieldDefs_.Updated = true;
    offsets_.clear();
    imageSize_ = 0;
    for (const auto& d : defs_) {
      offsets_.push_back(imageSize_);
      imageSize_ += 1 + NativeDataSize(d.DataType, d.Size);
    }
    pos_ = 0, on_ = false, open_ = true;
  }
  void InternalClose() override { open_ = false; }
  bool IsCursorOpen() const override { return open_; }
  void InternalInitFieldDefs() override {
    fieldDefs_.Clear();
    for (const auto& d : defs_) fieldDefs_.Add(d.Name, d.DataType, d.Size, d.Required);
  }
  // Both place the cursor in a gap, so the next Next or Prior returns the first or last row the
  // filter accepts.
  void InternalFirst() override { pos_ = 0, on_ = false; }
  void InternalLast() override { pos_ = static_cast<int>(Rows.size()), on_ = false; }
  // Zeroes every field, making all of them null, and clears the buffer's BLOB values. The
  // calculated area and the bookmark bytes are left alone.
  void InternalInitRecord(std::byte* buf) override {
    std::memset(buf, 0, imageSize_);
    for (auto& b : blobs_.at(buf)) b.reset();
  }
  void ClearCalcFields(std::byte* buf) override { std::memset(buf + imageSize_, 0, CalcFieldsSize()); }

  // The unique check compares the flag byte along with the data, so two null values also count as
  // a key violation. In Edit the row's own id is excluded; on insert self is -1, which no id
  // matches. The check runs before an edited row is looked up.
  void InternalPost() override {
    std::byte* buf = ActiveBuffer();
    Row row;
    row.Image.assign(buf, buf + imageSize_);
    row.Blobs = blobs_.at(buf);
    if (UniqueFieldNo > 0) {
      const size_t off = offsets_[UniqueFieldNo - 1];
      const size_t len = 1 + NativeDataSize(defs_[UniqueFieldNo - 1].DataType, defs_[UniqueFieldNo - 1].Size);
      const int64_t self = State() == DataSetState::Edit ? IdAt(buf) : -1;
      for (const Row& r : Rows)
        if (r.Id != self && std::memcmp(r.Image.data() + off, row.Image.data() + off, len) == 0)
          throw DataSetError("Key violation");
    }
    // An edit keeps the row's id and place and replaces only its image and BLOBs.
    if (State() == DataSetState::Edit) {
      const int i = IndexOfId(IdAt(buf));
      if (i < 0) throw DataSetError("Record not found");
      row.Id = Rows[i].Id;
      Rows[i] = std::move(row);
      pos_ = i, on_ = true;
      return;
    }
    // A null AutoInc field takes the new id truncated to 32 bits; a value that is already set is
    // kept. After a deleted row, the next insert still gets the next id, for example 3 when two
    // rows were inserted before it.
    row.Id = nextId_++;
    for (size_t f = 0; f < defs_.size(); ++f) {
      std::byte* p = row.Image.data() + offsets_[f];
      if (defs_[f].DataType == FieldType::AutoInc && p[0] == std::byte{0}) {
        const auto v = static_cast<int32_t>(row.Id);
        p[0] = std::byte{1};
        std::memcpy(p + 1, &v, 4);
      }
    }
    // The insert goes to the front for a BOF flag, or before the row named by the buffer's
    // bookmark for Inserted. Otherwise, or when that row is gone, it is appended.
    int at = static_cast<int>(Rows.size());
    const BookmarkFlag flag = GetBookmarkFlag(buf);
    if (flag == BookmarkFlag::BOF) at = 0;
    if (flag == BookmarkFlag::Inserted) {
      const int i = IndexOfId(IdAt(buf));
      if (i >= 0) at = i;
    }
    Rows.insert(Rows.begin() + at, std::move(row));
    pos_ = at, on_ = true;
  }

  // The cursor stays in the gap where the row was, so the next Next returns the row that followed.
  void InternalDelete() override {
    if (!on_ || pos_ >= static_cast<int>(Rows.size())) throw DataSetError("No current record");
    Rows.erase(Rows.begin() + pos_);
    on_ = false;
  }

  void InternalGotoBookmark(const Bookmark& b) override {
    const int i = IndexOfId(IdOf(b));
    if (i < 0) throw DataSetError("Record not found");
    pos_ = i, on_ = true;
  }

  // The flag byte follows the calculated area and the 8-byte id, which is why BufferSize adds 9.
  BookmarkFlag GetBookmarkFlag(const std::byte* buf) const override {
    return static_cast<BookmarkFlag>(buf[imageSize_ + CalcFieldsSize() + 8]);
  }
  void SetBookmarkFlag(std::byte* buf, BookmarkFlag f) override {
    buf[imageSize_ + CalcFieldsSize() + 8] = static_cast<std::byte>(f);
  }
  Bookmark GetBookmarkData(const std::byte* buf) const override {
    const std::byte* p = buf + imageSize_ + CalcFieldsSize();
    return Bookmark(p, p + 8);
  }
  // A bookmark of any size other than 8 stores id 0. No row has id 0, since ids start at 1.
  void SetBookmarkData(std::byte* buf, const Bookmark& b) override {
    std::memset(buf + imageSize_ + CalcFieldsSize(), 0, 8);
    if (b.size() == 8) std::memcpy(buf + imageSize_ + CalcFieldsSize(), b.data(), 8);
  }
  bool GetCanModify() const override { return !ReadOnlyData; }

 private:
  // A read and write cursor over one optional BLOB slot. Writing past the end grows the value and
  // fills the gap with zero bytes. Reading a null value returns 0 bytes. The destructor raises
  // FieldChanged only if something was written or truncated.
  class Stream : public BlobStream {
   public:
    Stream(MemDataSet& ds, Field& f, std::optional<std::string>& v) : ds_(ds), field_(f), value_(v) {}
    ~Stream() override {
      if (modified_) ds_.FieldChanged(field_);
    }
    int64_t Read(void* out, int64_t count) override {
      if (!value_ || pos_ >= static_cast<int64_t>(value_->size())) return 0;
      const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(value_->size()) - pos_);
      std::memcpy(out, value_->data() + pos_, static_cast<size_t>(n));
      pos_ += n;
      return n;
    }
    int64_t Write(const void* in, int64_t count) override {
      if (!value_) value_.emplace();
      if (static_cast<int64_t>(value_->size()) < pos_ + count) value_->resize(static_cast<size_t>(pos_ + count));
      std::memcpy(value_->data() + pos_, in, static_cast<size_t>(count));
      pos_ += count;
      modified_ = true;
      return count;
    }
    int64_t Seek(int64_t off, SeekOrigin o) override {
      pos_ = o == SeekOrigin::Begin ? off : (o == SeekOrigin::Current ? pos_ + off : Size() + off);
      return pos_;
    }
    int64_t Size() override { return value_ ? static_cast<int64_t>(value_->size()) : 0; }
    // Cuts the value at the current position. A null value at position 0 becomes empty but
    // present.
    void Truncate() override {
      if (value_) value_->resize(static_cast<size_t>(std::min<int64_t>(pos_, Size())));
      if (!value_ && pos_ == 0) value_.emplace();
      modified_ = true;
    }

   private:
    MemDataSet& ds_;
    Field& field_;
    std::optional<std::string>& value_;
    int64_t pos_ = 0;
    bool modified_ = false;
  };

  size_t BufferSize() const { return imageSize_ + CalcFieldsSize() + 9; }
  static int64_t IdOf(const Bookmark& b) {
    int64_t id = 0;
    if (b.size() == 8) std::memcpy(&id, b.data(), 8);
    return id;
  }
  int64_t IdAt(const std::byte* buf) const { return IdOf(GetBookmarkData(buf)); }
  int IndexOfId(int64_t id) const {
    for (size_t i = 0; i < Rows.size(); ++i)
      if (Rows[i].Id == id) return static_cast<int>(i);
    return -1;
  }
  // Sets the Current flag, and copies BLOBs only into buffers registered in blobs_.
  void Fill(std::byte* buf, size_t i) {
    const Row& r = Rows[i];
    std::memcpy(buf, r.Image.data(), imageSize_);
    std::memcpy(buf + imageSize_ + CalcFieldsSize(), &r.Id, 8);
    SetBookmarkFlag(buf, BookmarkFlag::Current);
    auto it = blobs_.find(buf);
    if (it != blobs_.end()) it->second = r.Blobs;
  }

  std::vector<FieldDef> defs_;
  std::vector<size_t> offsets_;
  size_t imageSize_ = 0;
  // Keyed by buffer address. AllocRecordBuffer and FreeRecordBuffer add and remove the entries.
  std::map<const std::byte*, std::vector<std::optional<std::string>>> blobs_;
  int pos_ = 0;
  // When true the cursor stands on row pos_; when false it is in the gap before row pos_, where
  // pos_ equal to the row count is the end.
  bool on_ = false;
  bool open_ = false;
  int64_t nextId_ = 1;
};

}  // namespace dataset_test
