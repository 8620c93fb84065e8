#pragma once
// The data dictionary: the files, fields and indexes of one table, and so
// the layout of its records. The client side builds one to create a table;
// the engine reads one from every table it opens (qbtbdict.h).
//
// Record layout: fields in field order without padding (field 0 at offset 0,
// each next one at the previous Offset + Length); at FieldsLength the
// null-bit area of (FieldCount + 7) / 8 bytes, bit i % 8 of byte i / 8 set =
// field i is null. A record is max(FieldsLength, 8) + null bytes long, so a
// deleted slot always has room for its 8-byte link.
//
// Invariants kept by every change: field i has Number i and sits at the
// offset above; FieldsLength is the sum of the field lengths; file 0 and
// index 0 always exist (file 0 unless ClearAll(true) removed it); index and
// file i have Number i; names are unique without regard to ASCII case.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/Persistent.h"
#include "storage/qblldict_descr.h"
#include "storage/qblldict_fieldtype.h"
#include "storage/qbtbstrm_memory.h"

class TqbSrIndexHelper;

class TqbDataDictionary : public TPersistent {
 public:
  // Raises 339 for a block size other than 4, 8, 16, 32 or 64 KB.
  explicit TqbDataDictionary(int32_t blockSize = 4096);
  TqbDataDictionary(const TqbDataDictionary& other);
  TqbDataDictionary& operator=(const TqbDataDictionary&) = delete;
  ~TqbDataDictionary() override;

  static bool IsValidBlockSize(int32_t size);

  // Copies IsEncrypted, files, fields with their checks and indexes from a
  // dictionary (322 otherwise, 328 while locked). On failure the dictionary
  // is left cleared, file 0 removed, and the error propagates.
  void Assign(const TPersistent& source) override;
  // Drops every field and every index but 0, and every file but 0 unless
  // removeFile0 is set.
  void ClearAll(bool removeFile0);

  // --- Building. Each returns the new entry's number; on failure the
  // dictionary is unchanged.
  int32_t AddFile(std::string_view description, std::string_view extension, uint8_t fileType,
                  int32_t blockSize);
  // Only the default value of `validityCheck` is taken, and only when it has
  // one; a default for a field longer than the 256-byte value buffers is
  // refused (338).
  int32_t AddField(std::string_view name, std::string_view description, int fieldType,
                   int32_t units, int32_t decimals, bool required,
                   const TqbValidityCheck* validityCheck = nullptr);
  // Composite index over fieldCount fields (at most 16; more raises 338).
  // helperNames may be null (default comparison for every field). KeyLength
  // is filled in by CheckValid.
  int32_t AddIndex(std::string_view name, std::string_view description, int32_t fileNumber,
                   int32_t fieldCount, const int32_t* fieldNumbers,
                   const std::string* helperNames, bool allowDups, bool ascend,
                   bool caseInsensitive);
  int32_t AddUserIndex(std::string_view name, std::string_view description, int32_t fileNumber,
                       int32_t keyLength, bool allowDups, bool ascend, bool caseInsensitive);
  // Out-of-range numbers (and index 0) are ignored.
  void RemoveIndex(int32_t indexNo);

  void SetBaseName(std::string_view name) { baseName_ = QBCutText(name, qbMaxNameLength); }
  void SetIsEncrypted(bool value);
  void SetBlockSize(int32_t size);
  void ClearLocked() { isLocked_ = false; }

  // --- Queries. A bad field, index or file number raises 320.
  const std::string& BaseName() const { return baseName_; }
  bool IsEncrypted() const { return isEncrypted_; }
  bool IsLocked() const { return isLocked_; }
  int32_t FieldCount() const { return static_cast<int32_t>(fields_.size()); }
  int32_t IndexCount() const { return static_cast<int32_t>(indexes_.size()); }
  int32_t FileCount() const { return static_cast<int32_t>(files_.size()); }
  int32_t FieldsLength() const { return fieldsLength_; }
  int32_t BLOBFileNumber() const { return blobFileNumber_; }

  const TqbFieldDescriptor& Field(int32_t fieldNo) const;
  const TqbIndexDescriptor& Index(int32_t indexNo) const;
  const TqbFileDescriptor& File(int32_t fileNo) const;

  const std::string& FieldName(int32_t fieldNo) const { return Field(fieldNo).Name; }
  const std::string& FieldDescription(int32_t fieldNo) const { return Field(fieldNo).Description; }
  int32_t FieldUnits(int32_t fieldNo) const { return Field(fieldNo).Units; }
  int32_t FieldDecimals(int32_t fieldNo) const { return Field(fieldNo).Decimals; }
  int32_t FieldOffset(int32_t fieldNo) const { return Field(fieldNo).Offset; }
  int32_t FieldLength(int32_t fieldNo) const { return Field(fieldNo).Length; }
  TqbFieldType FieldType(int32_t fieldNo) const { return Field(fieldNo).FieldType; }
  bool FieldRequired(int32_t fieldNo) const { return Field(fieldNo).Required; }
  // Null when the field has no validity check.
  const TqbValidityCheck* FieldValidityCheck(int32_t fieldNo) const;

  const std::string& IndexName(int32_t indexNo) const { return Index(indexNo).Name; }
  int32_t IndexFileNumber(int32_t indexNo) const { return Index(indexNo).FileNumber; }
  int32_t IndexKeyLength(int32_t indexNo) const { return Index(indexNo).KeyLength; }
  int32_t IndexFieldCount(int32_t indexNo) const { return Index(indexNo).FieldCount; }
  bool IndexIsUserDefined(int32_t indexNo) const { return Index(indexNo).IsUserDefined(); }
  bool IndexAllowDups(int32_t indexNo) const { return Index(indexNo).AllowDups; }
  bool IndexAscend(int32_t indexNo) const { return Index(indexNo).Ascend; }
  bool IndexCaseInsensitive(int32_t indexNo) const { return Index(indexNo).CaseInsensitive; }

  int32_t FileBlockSize(int32_t fileNo) const { return File(fileNo).BlockSize; }
  const std::string& FileExtension(int32_t fileNo) const { return File(fileNo).Extension; }
  uint8_t FileType(int32_t fileNo) const { return File(fileNo).FileType; }

  // ASCII case-insensitive; -1 when absent.
  int32_t FieldByName(std::string_view name) const;
  int32_t IndexByName(std::string_view name) const;
  // File 0's block size; 4096 when there are no files.
  int32_t BlockSize() const;
  int32_t RecordLength() const;
  int32_t NullBytes() const { return (FieldCount() + 7) / 8; }
  // The first field of type qbtAutoInc, if any.
  bool HasAutoIncField(int32_t& fieldNo) const;
  bool HasBLOBFields() const;
  int32_t DefaultFieldCount() const { return static_cast<int32_t>(defaultFields_.size()); }
  const std::vector<int32_t>& DefaultFields() const { return defaultFields_; }
  // Size of a cursor bookmark on the index: its key plus 24 bytes.
  int32_t GetBookmarkSize(int32_t indexNo) const { return IndexKeyLength(indexNo) + 24; }

  // --- Record helpers; `record` is RecordLength() bytes.
  void InitRecord(void* record) const;
  // A null record counts as all fields null.
  bool IsRecordFieldNull(int32_t fieldNo, const void* record) const;
  // Copies the field's Length bytes into buffer when the field is not null
  // and a buffer is given.
  void GetRecordField(int32_t fieldNo, const void* record, bool& isNull, void* buffer) const;
  // With a buffer: copies Length bytes in and clears the null bit; without:
  // sets the null bit and zeroes the field.
  void SetRecordField(int32_t fieldNo, void* record, const void* buffer) const;
  // Sets or clears the null bit; the field's bytes are zeroed either way.
  void SetRecordFieldNull(int32_t fieldNo, void* record, bool isNull) const;
  // False for a null record or when a required field is null.
  bool CheckRequiredFields(const void* record) const;
  // Fills every null field of DefaultFields with its default value.
  void SetDefaultFieldValues(void* record) const;

  // --- Checks and comparison.
  // Validates the whole dictionary and computes the composite key lengths.
  void CheckValid();
  // Same field count and, field by field, equal Length, FieldType, Units and
  // Decimals. blobFields receives the numbers of the BLOB fields.
  bool HasSameFields(const TqbDataDictionary& other, std::vector<int32_t>& blobFields) const;
  // As HasSameFields for the first `count` fields of this dictionary, field i
  // matched against field fieldMap[i] of other; count must be this
  // dictionary's field count and every mapped number a field of other.
  bool HasSameFieldsEx(const TqbDataDictionary& other, const int32_t* fieldMap,
                       std::vector<int32_t>& blobFields, int32_t count) const;

  // --- Persistence: the tagged stream (qbtbstrm_tagged.h). WriteToStream
  // runs CheckValid first. ReadFromStream replaces fields, indexes and every
  // file but file 0 (which the stream never holds); a damaged stream raises
  // and leaves a partly filled dictionary for the caller to discard.
  void WriteToStream(TqbMemoryStream& stream);
  void ReadFromStream(TqbMemoryStream& stream);

  // --- Index helpers (qbsrixhl.h): looks up the helper of every key field of
  // every composite index. Raises 344 or 345 for a helper that is missing or
  // does not take the field's type.
  void BindIndexHelpers();
  // The helper bound to key field `keyField` of the index; null before
  // BindIndexHelpers or for an index without fields.
  const TqbSrIndexHelper* IndexHelper(int32_t indexNo, int32_t keyField) const;

 protected:
  void SetLocked() { isLocked_ = true; }
  // Raises 328 while the dictionary was read from a table file.
  void CheckNotLocked() const;
  // Gives file 0 this block size, without the checks of SetBlockSize; makes
  // file 0 again if ClearAll(true) removed it.
  void SetFile0BlockSize(int32_t size);

 private:
  void CopyFrom(const TqbDataDictionary& other);
  void ResetIndex0();
  int32_t InsertFile(TqbFileDescriptor file);
  int32_t InsertField(TqbFieldDescriptor field);
  int32_t InsertIndex(TqbIndexDescriptor index);
  int32_t CompositeKeyLength(const TqbIndexDescriptor& index) const;
  void ReadFiles(class TqbTaggedReader& reader);
  void ReadFields(class TqbTaggedReader& reader);
  void ReadIndexes(class TqbTaggedReader& reader);
  [[noreturn]] void RaiseBadNumber(int32_t number) const;

  int32_t blobFileNumber_ = 0;
  mutable uint8_t hasBLOBsCache_ = 0;  // 0 unknown, 1 has BLOB fields, 2 has none
  std::string baseName_;
  int32_t fieldsLength_ = 0;
  bool isEncrypted_ = false;
  bool isLocked_ = false;
  std::vector<TqbFileDescriptor> files_;
  std::vector<int32_t> defaultFields_;
  std::vector<TqbFieldDescriptor> fields_;
  std::vector<TqbIndexDescriptor> indexes_;
  // 16 slots per index, filled by BindIndexHelpers; helpers live in the
  // process-wide registry.
  std::vector<std::array<const TqbSrIndexHelper*, qbMaxIndexFields>> indexHelpers_;
};

// Whether an index descriptor could be added to the dictionary: a name, a
// file of the dictionary, and either a user-defined key length above 0 or
// 1..16 existing fields whose key fits in 1024 bytes.
bool QBIsValidIndexDescriptor(const TqbDataDictionary& dictionary,
                              const TqbIndexDescriptor& index);
