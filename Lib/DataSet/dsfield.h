#pragma once
// A field object: one column of the dataset's records, read and written in
// the record of the dataset's active buffer. A field holds no value of its
// own; every access goes through the dataset's GetFieldData/SetFieldData,
// so a field reads whatever record the dataset's state makes active.
// Owned by its dataset; main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DataSet/dsblob.h"
#include "DataSet/dstypes.h"

namespace dataset {

// Bytes of the native value of a field kind (0 for BLOB kinds).
int NativeDataSize(FieldType type, int size);

class Field {
 public:
  Field(DataSet& owner, std::string name, FieldType type, int size, FieldKind kind, int fieldNo);
  Field(const Field&) = delete;
  Field& operator=(const Field&) = delete;

  DataSet& GetDataSet() const { return *dataSet_; }
  const std::string& FieldName() const { return name_; }
  FieldType DataType() const { return type_; }
  FieldKind Kind() const { return kind_; }
  int Size() const { return size_; }
  int FieldNo() const { return fieldNo_; }  // 0 for a calculated field
  int Index() const { return index_; }      // position among the dataset's fields
  bool IsBlob() const { return IsBlobType(type_); }
  bool IsCalculated() const { return kind_ != FieldKind::Data; }
  // Bytes of the native value (0 for BLOB kinds).
  int DataSize() const;

  bool Required = false;
  bool ReadOnly = false;
  // A Float that holds a single-precision value: its text is the shortest
  // that reads back as the same single, not the double widened from it
  // ("3.1", not "3.0999999046325684").
  bool SinglePrecision = false;
  bool Visible = true;
  // Free for the program's own use (views mark fields with it); the
  // dataset never reads it.
  intptr_t Tag = 0;
  // Characters the field shows in a grid; 0 = the kind's default.
  void SetDisplayWidth(int w) { displayWidth_ = w; }
  int DisplayWidth() const;
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? name_ : displayLabel_; }

  // Called with the native value (nullptr = set to null) before it is
  // written; a handler rejects a value by raising.
  std::function<void(Field&, const void* value)> OnValidate;
  // Called after the field's value changed in the active record.
  std::function<void(Field&)> OnChange;

  // Native access. GetData answers false for a null field; SetData(nullptr)
  // sets it null.
  bool GetData(void* buffer) const;
  void SetData(const void* buffer);

  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  // Typed access. A null field reads as 0, false, "" and so on; a value
  // that does not fit or convert raises FieldConvertError naming the field.
  std::string AsString() const;
  void SetAsString(const std::string& text);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  // Day number of a Date, milliseconds of a Time, or both of a DateTime as
  // one number of milliseconds (day * 86400000 + time).
  double AsDateTime() const;
  void SetAsDateTime(double msecs);
  // Text for a grid: the value's text, "(BLOB)" for binary BLOB kinds.
  std::string DisplayText() const;

  // BLOB kinds: a stream over the value in the active record.
  std::unique_ptr<BlobStream> CreateBlobStream(BlobMode mode);

  // Runs OnValidate; the concrete dataset calls it before a write.
  void Validate(const void* value);

 private:
  friend class DataSet;
  [[noreturn]] void ConvertError(const std::string& what) const;
  void SetInteger(int64_t v);

  DataSet* dataSet_;
  std::string name_;
  FieldType type_;
  int size_;
  FieldKind kind_;
  int fieldNo_;
  int index_ = -1;
  int displayWidth_ = 0;
  std::string displayLabel_;
  int calcOffset_ = 0;  // offset in the calculated-field area, set by the dataset
};

}  // namespace dataset
