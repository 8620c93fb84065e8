/*
 * Keeps a table's data dictionary: the descriptors of its files, fields and indexes, built up by
 * the Add and Insert methods, checked as a whole by CheckValid and used to lay out, read and write
 * records. The size-taking constructor creates file 0 (the data file) and index 0 (the sequential
 * index), and ClearAll keeps index 0 and, unless told otherwise, file 0. Fields lie back to back
 * in a record, followed by a bitmap with one null bit per field at fieldsLength_ + fieldNo / 8.
 * The public building methods refuse to run once the dictionary is locked. indexHelpers_ runs
 * parallel to indexes_, with one row of helper slots per index, filled by BindIndexHelpers.
 */
#include "storage/qblldict.h"

#include <algorithm>
#include <cstring>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "storage/qbsrixhl.h"
#include "base/qbsrmgr.h"

namespace {

// Texts of the built-in entries, from the general message table.
constexpr uint32_t kSequentialIndexText = 432;
constexpr uint32_t kDataFileText = 433;

// Bytes a record needs at least: the link of a deleted slot.
constexpr int32_t kMinRecordBody = 8;
// Bytes of a block a record cannot use (block and slot headers).
constexpr int32_t kBlockOverhead = 36;

// Only ASCII a-z are folded to upper case; other bytes, including those above 127, must match
// exactly. For example, "Qb2" matches "QB2" but not "QB".
bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// An extension must be 1 to qbMaxExtensionLength characters, each an ASCII letter, digit or
// underscore, so an empty extension is refused.
bool IsValidExtension(std::string_view ext) {
  if (ext.empty() || ext.size() > qbMaxExtensionLength) return false;
  return std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// Raises from the general message table and never returns, so the checks that call it need no else
// branch.
[[noreturn]] void Raise(int32_t code, std::initializer_list<TqbFormatArg> args) {
  RaiseEngineError<EqbException>(QBGeneralStrings(), code, args);
}

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

}  // namespace

// The block size is checked before anything is built, so a bad size leaves no half-made
// dictionary. File 0 gets number 0, extension "QB2" and a description from the message table.
TqbDataDictionary::TqbDataDictionary(int32_t blockSize) {
  if (!IsValidBlockSize(blockSize)) Raise(qbgBadBlockSize, {int64_t{blockSize}});
  TqbFileDescriptor file0;
  file0.Number = 0;
  file0.Description = QBCutText(QBGeneralStrings().GetText(kDataFileText), qbMaxDescriptionLength);
  file0.Extension = "QB2";
  file0.BlockSize = blockSize;
  file0.FileType = qbftData;
  files_.push_back(std::move(file0));
  ResetIndex0();
}

// CopyFrom does not copy baseName_ or defaultFields_, so they are copied here; isLocked_ is not
// copied.
TqbDataDictionary::TqbDataDictionary(const TqbDataDictionary& other) : TPersistent() {
  CopyFrom(other);
  baseName_ = other.baseName_;
  defaultFields_ = other.defaultFields_;
}

TqbDataDictionary::~TqbDataDictionary() = default;

bool TqbDataDictionary::IsValidBlockSize(int32_t size) {
  return size == 4096 || size == 8192 || size == 16384 || size == 32768 || size == 65536;
}

// Drops every index and helper row and recreates index 0. Its key is an 8-byte record reference,
// and FieldCount -1 marks an index that has no composite fields. Its helper row is all null, so
// IndexHelper returns null for it.
void TqbDataDictionary::ResetIndex0() {
  indexes_.clear();
  indexHelpers_.clear();
  TqbIndexDescriptor index0;
  index0.Number = 0;
  index0.Name = QBCutText(QBGeneralStrings().GetText(kSequentialIndexText), qbMaxNameLength);
  index0.Description =
      QBCutText(QBGeneralStrings().GetText(kSequentialIndexText), qbMaxDescriptionLength);
  index0.FileNumber = 0;
  index0.KeyLength = 8;  // a record reference
  index0.FieldCount = -1;
  index0.AllowDups = false;
  index0.Ascend = true;
  index0.CaseInsensitive = true;
  indexes_.push_back(std::move(index0));
  indexHelpers_.emplace_back();
  indexHelpers_.back().fill(nullptr);
}

// hasBLOBsCache_ is set to 0 ("not computed") instead of copied, so HasBLOBFields recomputes it
// from the copied fields.
void TqbDataDictionary::CopyFrom(const TqbDataDictionary& other) {
  blobFileNumber_ = other.blobFileNumber_;
  hasBLOBsCache_ = 0;
  fieldsLength_ = other.fieldsLength_;
  isEncrypted_ = other.isEncrypted_;
  files_ = other.files_;
  fields_ = other.fields_;
  indexes_ = other.indexes_;
  indexHelpers_ = other.indexHelpers_;
}

// The type check runs before the lock check, and self-assignment returns only after the lock
// check. If the copy throws, ClearAll(true) empties the dictionary, file 0 included, so no mix of
// old and new parts remains.
void TqbDataDictionary::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TqbDataDictionary*>(&source);
  if (!other) Raise(qbgNotADictionary, {baseName_});
  CheckNotLocked();
  if (other == this) return;
  try {
    CopyFrom(*other);
    defaultFields_.clear();  // filled only when a stream is read
  } catch (...) {
    ClearAll(true);
    throw;
  }
}

// Keeps at most index 0 and its helper row. File 0 is kept unless removeFile0 is set. For example,
// three files with removeFile0 false leave one.
void TqbDataDictionary::ClearAll(bool removeFile0) {
  fields_.clear();
  fieldsLength_ = 0;
  defaultFields_.clear();
  hasBLOBsCache_ = 0;
  indexes_.resize(std::min<size_t>(indexes_.size(), 1));
  indexHelpers_.resize(indexes_.size());
  files_.resize(removeFile0 ? 0 : std::min<size_t>(files_.size(), 1));
  blobFileNumber_ = 0;
}

void TqbDataDictionary::CheckNotLocked() const {
  if (isLocked_) Raise(qbgTableBuilt, {baseName_});
}

// Shared by Field, Index and File for any number outside their range.
void TqbDataDictionary::RaiseBadNumber(int32_t number) const {
  Raise(qbgNoSuchDictItem, {baseName_, int64_t{number}});
}

// --- Building -------------------------------------------------------------

int32_t TqbDataDictionary::InsertFile(TqbFileDescriptor file) {
  // The checks run in order and raise on the first failure: extension, block size, type, data file
  // first, unique extension (case-insensitive), then at most one BLOB file.
  if (!IsValidExtension(file.Extension)) Raise(qbgBadExtension, {baseName_, file.Extension});
  if (!IsValidBlockSize(file.BlockSize)) Raise(qbgBadBlockSize, {int64_t{file.BlockSize}});
  if (file.FileType > qbftBLOB) Raise(qbgBadParameter, {baseName_, int64_t{3}});
  // A data file is accepted only as the first file, so one added after the constructor's file 0 is
  // refused.
  if (file.FileType == qbftData && !files_.empty()) Raise(qbgDataFileDefined, {baseName_});
  for (const auto& f : files_)
    if (SameTextNoCase(f.Extension, file.Extension)) Raise(qbgExtensionPresent, {baseName_, file.Extension});
  if (file.FileType == qbftBLOB && blobFileNumber_ != 0) Raise(qbgBlobFileDefined, {baseName_});
  // A file's number is its position in files_, which the query methods rely on when indexing.
  file.Number = FileCount();
  files_.push_back(std::move(file));
  // blobFileNumber_ remembers the BLOB file, so a second one is refused at the check above.
  if (files_.back().FileType == qbftBLOB) blobFileNumber_ = files_.back().Number;
  return files_.back().Number;
}

int32_t TqbDataDictionary::AddFile(std::string_view description, std::string_view extension,
                                   uint8_t fileType, int32_t blockSize) {
  CheckNotLocked();
  TqbFileDescriptor file;
  file.Description = QBCutText(description, qbMaxDescriptionLength);
  file.Extension = std::string(extension);  // checked whole, so an overlong one is refused
  file.BlockSize = blockSize;
  file.FileType = fileType;
  return InsertFile(std::move(file));
}

// Field names are unique without regard to case. Each new field starts where the last one ended.
// For example, fields of 4 and 10 bytes get offsets 0 and 4, and fieldsLength_ becomes 14.
int32_t TqbDataDictionary::InsertField(TqbFieldDescriptor field) {
  if (FieldByName(field.Name) >= 0) Raise(qbgDuplicateField, {baseName_, field.Name});
  // A record never exceeds a block; far beyond that the offsets themselves
  // could overflow.
  if (int64_t{fieldsLength_} + field.Length > (int64_t{1} << 30))
    Raise(qbgBadParameter, {baseName_, int64_t{4}});
  field.Number = FieldCount();
  field.Offset = fieldsLength_;
  fieldsLength_ = field.Offset + field.Length;
  // A new field may be a BLOB, so the cached answer of HasBLOBFields is dropped.
  hasBLOBsCache_ = 0;
  fields_.push_back(std::move(field));
  return fields_.back().Number;
}

// QBFieldShape derives units, decimals and length from the type, so the caller's units and
// decimals may be adjusted. An auto-increment field is never required.
int32_t TqbDataDictionary::AddField(std::string_view name, std::string_view description,
                                    int fieldType, int32_t units, int32_t decimals,
                                    bool required, const TqbValidityCheck* validityCheck) {
  CheckNotLocked();
  const TqbFieldShape shape = QBFieldShape(fieldType, units, decimals, baseName_);
  TqbFieldDescriptor field;
  field.Name = QBCutText(name, qbMaxNameLength);
  field.Description = QBCutText(description, qbMaxDescriptionLength);
  field.FieldType = static_cast<TqbFieldType>(fieldType);
  field.Units = shape.Units;
  field.Decimals = shape.Decimals;
  field.Length = shape.Length;
  // An auto-increment field is filled by the engine, never by the user.
  field.Required = fieldType == qbtAutoInc ? false : required;
  // Only fields that are not auto-increment, BLOB or byte array keep a default value. For the
  // others, the check is dropped.
  const bool takesCheck = fieldType != qbtAutoInc && !QBIsBLOBFieldType(fieldType) &&
                          fieldType != qbtByteArray;
  if (takesCheck && validityCheck && validityCheck->HasDefaultValue) {
    // The value buffers hold 256 bytes; a longer field's default cannot be kept.
    if (shape.Length > static_cast<int32_t>(qbValidityValueSize))
      Raise(qbgBadParameter, {baseName_, int64_t{7}});
    // Only the default value is copied into a fresh check; the rest of the caller's check is not
    // kept.
    TqbValidityCheck check;
    check.HasDefaultValue = true;
    check.DefaultValue = validityCheck->DefaultValue;
    field.ValidityCheck = check;
  }
  return InsertField(std::move(field));
}

// Validates the name (unique, case-insensitive), the file number, a field count of -1 to
// qbMaxIndexFields and each field number. The index then takes its position as its number, with an
// all-null helper row.
int32_t TqbDataDictionary::InsertIndex(TqbIndexDescriptor index) {
  if (IndexByName(index.Name) >= 0) Raise(qbgDuplicateIndex, {baseName_, index.Name});
  if (index.FileNumber < 0 || index.FileNumber >= FileCount())
    Raise(qbgNoSuchFile, {baseName_, int64_t{index.FileNumber}});
  if (index.FieldCount < -1 || index.FieldCount > qbMaxIndexFields)
    Raise(qbgBadParameter, {baseName_, int64_t{4}});
  for (int32_t i = 0; i < index.FieldCount; ++i)
    if (index.FieldNumbers[i] < 0 || index.FieldNumbers[i] >= FieldCount())
      Raise(qbgBadCompositeField, {baseName_, int64_t{index.FieldNumbers[i]}});
  index.Number = IndexCount();
  indexes_.push_back(std::move(index));
  indexHelpers_.emplace_back();
  indexHelpers_.back().fill(nullptr);
  return indexes_.back().Number;
}

// KeyLength is not set here; CheckValid computes it from the fields. helperNames is optional;
// without it, the helper names stay as they are.
int32_t TqbDataDictionary::AddIndex(std::string_view name, std::string_view description,
                                    int32_t fileNumber, int32_t fieldCount,
                                    const int32_t* fieldNumbers, const std::string* helperNames,
                                    bool allowDups, bool ascend, bool caseInsensitive) {
  // A composite index has between 0 (refused later by CheckValid) and 16 fields.
  if (fieldCount < 0 || fieldCount > qbMaxIndexFields || (fieldCount > 0 && !fieldNumbers))
    Raise(qbgBadParameter, {baseName_, int64_t{4}});
  TqbIndexDescriptor index;
  index.Name = QBCutText(name, qbMaxNameLength);
  index.Description = QBCutText(description, qbMaxDescriptionLength);
  index.FileNumber = fileNumber;
  index.FieldCount = fieldCount;
  for (int32_t i = 0; i < fieldCount; ++i) {
    index.FieldNumbers[i] = fieldNumbers[i];
    if (helperNames) index.HelperNames[i] = QBCutText(helperNames[i], qbMaxNameLength);
  }
  index.AllowDups = allowDups;
  index.Ascend = ascend;
  index.CaseInsensitive = caseInsensitive;
  return InsertIndex(std::move(index));
}

// A user index carries its own key length instead of fields, marked by FieldCount -1. CheckValid
// leaves that length as given.
int32_t TqbDataDictionary::AddUserIndex(std::string_view name, std::string_view description,
                                        int32_t fileNumber, int32_t keyLength, bool allowDups,
                                        bool ascend, bool caseInsensitive) {
  CheckNotLocked();
  if (fileNumber < 0 || fileNumber >= FileCount()) Raise(qbgNoSuchFile, {baseName_, int64_t{fileNumber}});
  // The whole value is checked (not only its low 16 bits): a longer key does
  // not fit the index pages.
  if (keyLength < 1 || keyLength > qbMaxKeyLength) Raise(qbgBadKeyLength, {int64_t{keyLength}});
  TqbIndexDescriptor index;
  index.Name = QBCutText(name, qbMaxNameLength);
  index.Description = QBCutText(description, qbMaxDescriptionLength);
  index.FileNumber = fileNumber;
  index.KeyLength = keyLength;
  index.FieldCount = -1;
  index.AllowDups = allowDups;
  index.Ascend = ascend;
  index.CaseInsensitive = caseInsensitive;
  return InsertIndex(std::move(index));
}

// Index 0 and out-of-range numbers are ignored without an error. The later indexes are renumbered
// to their new positions: removing 2 of 5 turns the old 3 and 4 into 2 and 3.
void TqbDataDictionary::RemoveIndex(int32_t indexNo) {
  if (indexNo < 1 || indexNo >= IndexCount()) return;
  indexes_.erase(indexes_.begin() + indexNo);
  indexHelpers_.erase(indexHelpers_.begin() + indexNo);
  for (int32_t i = indexNo; i < IndexCount(); ++i) indexes_[i].Number = i;
}

void TqbDataDictionary::SetIsEncrypted(bool value) {
  CheckNotLocked();
  isEncrypted_ = value;
}

// Invalid or unchanged sizes are ignored without an error, and growing is always accepted. A
// record of 5000 bytes refuses 4096, since 4096 - 36 = 4060 is less than 5000.
void TqbDataDictionary::SetBlockSize(int32_t size) {
  CheckNotLocked();
  if (files_.empty() || !IsValidBlockSize(size) || size == files_[0].BlockSize) return;
  // Shrinking is allowed only while a record still fits a block.
  if (size < files_[0].BlockSize && size - kBlockOverhead < RecordLength()) return;
  files_[0].BlockSize = size;
}

// Does not check the lock. The size is checked only when file 0 must be created, by the
// constructor of the temporary dictionary.
void TqbDataDictionary::SetFile0BlockSize(int32_t size) {
  if (files_.empty()) files_ = TqbDataDictionary(size).files_;
  files_[0].BlockSize = size;
}

// --- Queries --------------------------------------------------------------

const TqbFieldDescriptor& TqbDataDictionary::Field(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= FieldCount()) RaiseBadNumber(fieldNo);
  return fields_[fieldNo];
}

const TqbIndexDescriptor& TqbDataDictionary::Index(int32_t indexNo) const {
  if (indexNo < 0 || indexNo >= IndexCount()) RaiseBadNumber(indexNo);
  return indexes_[indexNo];
}

const TqbFileDescriptor& TqbDataDictionary::File(int32_t fileNo) const {
  if (fileNo < 0 || fileNo >= FileCount()) RaiseBadNumber(fileNo);
  return files_[fileNo];
}

// Returns a pointer into the field's descriptor, or null when the field has no check; a bad number
// raises through Field.
const TqbValidityCheck* TqbDataDictionary::FieldValidityCheck(int32_t fieldNo) const {
  const auto& check = Field(fieldNo).ValidityCheck;
  return check ? &*check : nullptr;
}

// A linear, case-insensitive search that returns the first match's number, or -1 if none.
int32_t TqbDataDictionary::FieldByName(std::string_view name) const {
  for (const auto& f : fields_)
    if (SameTextNoCase(f.Name, name)) return f.Number;
  return -1;
}

int32_t TqbDataDictionary::IndexByName(std::string_view name) const {
  for (const auto& i : indexes_)
    if (SameTextNoCase(i.Name, name)) return i.Number;
  return -1;
}

// Falls back to 4096 when there is no file 0.
int32_t TqbDataDictionary::BlockSize() const { return files_.empty() ? 4096 : files_[0].BlockSize; }

// The body is at least kMinRecordBody bytes, however short the fields are. For example, 5 bytes of
// fields give 8 plus the null bytes.
int32_t TqbDataDictionary::RecordLength() const {
  return std::max(fieldsLength_, kMinRecordBody) + NullBytes();
}

// Reports only the first auto-increment field. fieldNo is left untouched when there is none.
bool TqbDataDictionary::HasAutoIncField(int32_t& fieldNo) const {
  for (const auto& f : fields_)
    if (f.FieldType == qbtAutoInc) {
      fieldNo = f.Number;
      return true;
    }
  return false;
}

// hasBLOBsCache_ has three states: 0 means not computed, 1 means yes and 2 means no. It is reset
// by InsertField, CopyFrom and ClearAll.
bool TqbDataDictionary::HasBLOBFields() const {
  if (hasBLOBsCache_ == 0) {
    const bool any = std::any_of(fields_.begin(), fields_.end(),
                                 [](const auto& f) { return QBIsBLOBFieldType(f.FieldType); });
    hasBLOBsCache_ = any ? 1 : 2;
  }
  return hasBLOBsCache_ == 1;
}

// --- Record helpers -------------------------------------------------------

void TqbDataDictionary::InitRecord(void* record) const {
  // Zeroes the fields and the bitmap, then sets every field's null bit. Field 10, for example,
  // sets bit 2 of byte fieldsLength_ + 1.
  std::memset(record, 0, static_cast<size_t>(fieldsLength_ + NullBytes()));
  for (int32_t i = 0; i < FieldCount(); ++i) Bytes(record)[fieldsLength_ + i / 8] |= 1u << (i % 8);
}

bool TqbDataDictionary::IsRecordFieldNull(int32_t fieldNo, const void* record) const {
  // Called only for its range check, which raises on a bad number. A null record then counts as
  // all null.
  Field(fieldNo);
  if (!record) return true;
  return (Bytes(record)[fieldsLength_ + fieldNo / 8] >> (fieldNo % 8)) & 1u;
}

// With a null buffer, only isNull is reported. Otherwise the buffer must hold field.Length bytes,
// and it is left unchanged when the field is null.
void TqbDataDictionary::GetRecordField(int32_t fieldNo, const void* record, bool& isNull,
                                       void* buffer) const {
  const auto& field = Field(fieldNo);
  isNull = IsRecordFieldNull(fieldNo, record);
  if (!isNull && buffer) std::memcpy(buffer, Bytes(record) + field.Offset, field.Length);
}

// A null buffer makes the field null. memmove is used so the value may overlap the record;
// afterwards the null bit is cleared.
void TqbDataDictionary::SetRecordField(int32_t fieldNo, void* record, const void* buffer) const {
  const auto& field = Field(fieldNo);
  if (!buffer) {
    SetRecordFieldNull(fieldNo, record, true);
    return;
  }
  std::memmove(Bytes(record) + field.Offset, buffer, field.Length);
  Bytes(record)[fieldsLength_ + fieldNo / 8] &= static_cast<uint8_t>(~(1u << (fieldNo % 8)));
}

// The field's bytes are zeroed in either case, so clearing the null flag leaves a zero value.
void TqbDataDictionary::SetRecordFieldNull(int32_t fieldNo, void* record, bool isNull) const {
  const auto& field = Field(fieldNo);
  uint8_t& bits = Bytes(record)[fieldsLength_ + fieldNo / 8];
  const uint8_t bit = static_cast<uint8_t>(1u << (fieldNo % 8));
  bits = isNull ? (bits | bit) : (bits & static_cast<uint8_t>(~bit));
  std::memset(Bytes(record) + field.Offset, 0, field.Length);
}

// A null record fails. Otherwise every required field must be non-null.
bool TqbDataDictionary::CheckRequiredFields(const void* record) const {
  if (!record) return false;
  for (const auto& f : fields_)
    if (f.Required && IsRecordFieldNull(f.Number, record)) return false;
  return true;
}

// Fills only fields that are still null, so values already set are kept. defaultFields_ lists the
// fields to try.
void TqbDataDictionary::SetDefaultFieldValues(void* record) const {
  for (int32_t fieldNo : defaultFields_) {
    const auto& field = Field(fieldNo);
    if (!field.ValidityCheck || !field.ValidityCheck->HasDefaultValue) continue;
    if (!IsRecordFieldNull(fieldNo, record)) continue;
    SetRecordField(fieldNo, record, field.ValidityCheck->DefaultValue.data());
  }
}

// --- Checks and comparison ------------------------------------------------

int32_t TqbDataDictionary::CompositeKeyLength(const TqbIndexDescriptor& index) const {
  // Adds the fields' lengths plus one null-flag byte per 8 fields. For fields of 4, 10 and 2 bytes
  // this gives 16 + 1 = 17, and 9 fields would add 2 bytes. The field numbers are not checked
  // here; CheckValid checks them before calling.
  int32_t length = 0;
  for (int32_t i = 0; i < index.FieldCount; ++i) length += fields_[index.FieldNumbers[i]].Length;
  return length + (index.FieldCount + 7) / 8;
}

// Raises on the first problem found. It also writes each composite index's KeyLength, which
// AddIndex leaves unset, so it is not const. Index 0 is skipped.
void TqbDataDictionary::CheckValid() {
  if (FieldCount() == 0) Raise(qbgNoFields, {baseName_});
  if (RecordLength() > BlockSize() - kBlockOverhead) Raise(qbgRecordTooLong, {baseName_});
  if (IndexCount() > qbMaxIndexCount)
    RaiseEngineError<EqbException>(QBServerStrings(), qbeTooManyIndexes, {baseName_});
  for (int32_t i = 1; i < IndexCount(); ++i) {
    auto& index = indexes_[i];
    if (index.FieldCount == -1) continue;
    if (index.FieldCount == 0) Raise(qbgEmptyCompositeIndex, {baseName_});
    for (int32_t j = 0; j < index.FieldCount; ++j)
      if (index.FieldNumbers[j] < 0 || index.FieldNumbers[j] >= FieldCount())
        Raise(qbgBadCompositeField, {baseName_, int64_t{index.FieldNumbers[j]}});
    const int32_t keyLength = CompositeKeyLength(index);
    // Index pages need room for several keys; longer keys cannot be stored.
    if (keyLength > qbMaxKeyLength) Raise(qbgBadKeyLength, {int64_t{keyLength}});
    index.KeyLength = keyLength;
  }
  // A name whose first case-insensitive match has another number is a duplicate. This holds for
  // descriptors that reached the lists by any route.
  for (const auto& f : fields_)
    if (FieldByName(f.Name) != f.Number) Raise(qbgDuplicateField, {baseName_, f.Name});
  for (int32_t i = 1; i < IndexCount(); ++i)
    if (IndexByName(indexes_[i].Name) != i) Raise(qbgDuplicateIndex, {baseName_, indexes_[i].Name});
}

namespace {

// Names and descriptions are ignored; only the storage shape is compared.
bool SameShape(const TqbFieldDescriptor& a, const TqbFieldDescriptor& b) {
  return a.Length == b.Length && a.FieldType == b.FieldType && a.Units == b.Units &&
         a.Decimals == b.Decimals;
}

}  // namespace

// Compares fields by position. blobFields collects this dictionary's BLOB field numbers and may be
// partly filled when the result is false.
bool TqbDataDictionary::HasSameFields(const TqbDataDictionary& other,
                                      std::vector<int32_t>& blobFields) const {
  blobFields.clear();
  if (FieldCount() != other.FieldCount()) return false;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (!SameShape(fields_[i], other.fields_[i])) return false;
    if (QBIsBLOBFieldType(fields_[i].FieldType)) blobFields.push_back(i);
  }
  return true;
}

// fieldMap[i] names the field of other that matches field i here. count must equal this
// FieldCount, while other may have more fields. blobFields holds this dictionary's numbers.
bool TqbDataDictionary::HasSameFieldsEx(const TqbDataDictionary& other, const int32_t* fieldMap,
                                        std::vector<int32_t>& blobFields, int32_t count) const {
  blobFields.clear();
  if (count != FieldCount() || (count > 0 && !fieldMap)) return false;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t j = fieldMap[i];
    if (j < 0 || j >= other.FieldCount()) return false;
    if (!SameShape(fields_[i], other.fields_[j])) return false;
    if (QBIsBLOBFieldType(fields_[i].FieldType)) blobFields.push_back(i);
  }
  return true;
}

// Applies the rules of InsertIndex and CheckValid as a true/false answer without raising. A user
// index needs only a positive key length, and duplicate names are not checked.
bool QBIsValidIndexDescriptor(const TqbDataDictionary& dictionary,
                              const TqbIndexDescriptor& index) {
  if (index.Name.empty()) return false;
  if (index.FileNumber < 0 || index.FileNumber >= dictionary.FileCount()) return false;
  if (index.FieldCount == -1) return index.KeyLength > 0;
  if (index.FieldCount <= 0 || index.FieldCount > qbMaxIndexFields) return false;
  int32_t length = 0;
  for (int32_t i = 0; i < index.FieldCount; ++i) {
    const int32_t f = index.FieldNumbers[i];
    if (f < 0 || f >= dictionary.FieldCount()) return false;
    length += dictionary.FieldLength(f);
  }
  return length + (index.FieldCount + 7) / 8 <= qbMaxKeyLength;
}

// --- Index helpers --------------------------------------------------------

void TqbDataDictionary::BindIndexHelpers() {
  // Each row is cleared first, so indexes without composite fields (index 0, user indexes) keep
  // all-null rows. Helpers are looked up by name and the type of the field they serve.
  for (int32_t i = 0; i < IndexCount(); ++i) {
    auto& slots = indexHelpers_[i];
    slots.fill(nullptr);
    const auto& index = indexes_[i];
    for (int32_t j = 0; j < index.FieldCount; ++j)
      slots[j] = &QBFindIndexHelper(index.HelperNames[j], FieldType(index.FieldNumbers[j]));
  }
}

// Returns null for out-of-range numbers instead of raising. Slots past the index's field count are
// null as well.
const TqbSrIndexHelper* TqbDataDictionary::IndexHelper(int32_t indexNo, int32_t keyField) const {
  if (indexNo < 0 || indexNo >= IndexCount() || keyField < 0 || keyField >= qbMaxIndexFields)
    return nullptr;
  return indexHelpers_[indexNo][keyField];
}
