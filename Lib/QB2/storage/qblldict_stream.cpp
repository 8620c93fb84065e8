// The dictionary's stream form (qbtbstrm_tagged.h for the value encoding):
//
//   Boolean IsEncrypted
//   Integer FileCount (file 0 included); for files 1..FileCount-1:
//     String Description, String Extension, Integer BlockSize, Integer FileType
//   Integer FieldCount; per field:
//     String Name, String Description, Integer Units, Integer Decimals,
//     Integer Offset, Integer Length, Integer FieldType, Boolean Required,
//     Boolean HasValidityCheck; when set: String Picture, Boolean HasMinValue,
//     Boolean HasMaxValue, Boolean HasDefaultValue, then raw Length bytes of
//     MinValue, MaxValue, DefaultValue, each only when its flag is set
//   Integer FieldsLength
//   Integer IndexCount (index 0 included); for indexes 1..IndexCount-1:
//     String Name, String Description, Integer FileNumber, Integer KeyLength,
//     Integer FieldCount; per key field: Integer field number, then String
//     HelperName only when it is not empty; Boolean AllowDups, Boolean
//     Ascend, Boolean CaseInsensitive
//
// File 0 and index 0 are built in and never written.
#include "storage/qblldict.h"
#include "base/qbllexcp.h"
#include "storage/qbtbstrm_tagged.h"

namespace {

// The largest record any block size allows (a 64 KB block less its headers).
constexpr int32_t kMaxRecordBytes = 65536 - 36;

}  // namespace

void TqbDataDictionary::WriteToStream(TqbMemoryStream& stream) {
  CheckValid();
  TqbTaggedWriter out(stream);
  out.WriteBoolean(isEncrypted_);

  out.WriteInteger(FileCount());
  for (int32_t i = 1; i < FileCount(); ++i) {
    const auto& f = files_[i];
    out.WriteString(f.Description);
    out.WriteString(f.Extension);
    out.WriteInteger(f.BlockSize);
    out.WriteInteger(f.FileType);
  }

  out.WriteInteger(FieldCount());
  for (const auto& f : fields_) {
    out.WriteString(f.Name);
    out.WriteString(f.Description);
    out.WriteInteger(f.Units);
    out.WriteInteger(f.Decimals);
    out.WriteInteger(f.Offset);
    out.WriteInteger(f.Length);
    out.WriteInteger(f.FieldType);
    out.WriteBoolean(f.Required);
    out.WriteBoolean(f.ValidityCheck.has_value());
    if (!f.ValidityCheck) continue;
    const auto& check = *f.ValidityCheck;
    out.WriteString(check.Picture);
    out.WriteBoolean(check.HasMinValue);
    out.WriteBoolean(check.HasMaxValue);
    out.WriteBoolean(check.HasDefaultValue);
    // Values are kept in 256-byte buffers; AddField and the reader refuse a
    // check on a longer field, so Length never exceeds them here.
    const size_t n = static_cast<size_t>(f.Length);
    if (check.HasMinValue) out.WriteRaw(check.MinValue.data(), n);
    if (check.HasMaxValue) out.WriteRaw(check.MaxValue.data(), n);
    if (check.HasDefaultValue) out.WriteRaw(check.DefaultValue.data(), n);
  }

  out.WriteInteger(fieldsLength_);

  out.WriteInteger(IndexCount());
  for (int32_t i = 1; i < IndexCount(); ++i) {
    const auto& index = indexes_[i];
    out.WriteString(index.Name);
    out.WriteString(index.Description);
    out.WriteInteger(index.FileNumber);
    out.WriteInteger(index.KeyLength);
    out.WriteInteger(index.FieldCount);
    for (int32_t j = 0; j < index.FieldCount; ++j) {
      out.WriteInteger(index.FieldNumbers[j]);
      if (!index.HelperNames[j].empty()) out.WriteString(index.HelperNames[j]);
    }
    out.WriteBoolean(index.AllowDups);
    out.WriteBoolean(index.Ascend);
    out.WriteBoolean(index.CaseInsensitive);
  }
}

void TqbDataDictionary::ReadFromStream(TqbMemoryStream& stream) {
  // File 0 is not in the stream: keep the one this dictionary has (its block
  // size is the table's), or make the default one if it was removed.
  const int32_t file0BlockSize = BlockSize();
  ClearAll(false);
  if (files_.empty()) SetFile0BlockSize(file0BlockSize);
  TqbTaggedReader in(stream, baseName_.empty() ? "data dictionary" : baseName_ + " data dictionary");
  isEncrypted_ = in.ReadBoolean();
  ReadFiles(in);
  ReadFields(in);
  const int32_t fieldsLength = in.ReadInteger();
  if (fieldsLength != fieldsLength_)
    in.Damaged("FieldsLength " + std::to_string(fieldsLength) + " where the fields give " +
               std::to_string(fieldsLength_));
  ReadIndexes(in);
}

void TqbDataDictionary::ReadFiles(TqbTaggedReader& in) {
  const int32_t count = in.ReadInteger();
  // Besides file 0, only index files (one per index at most) and one BLOB
  // file have a use.
  if (count < 1 || count > qbMaxIndexCount + 1)
    in.Damaged("file count " + std::to_string(count));
  for (int32_t i = 1; i < count; ++i) {
    TqbFileDescriptor file;
    file.Description = QBCutText(in.ReadString(), qbMaxDescriptionLength);
    file.Extension = in.ReadString();
    file.BlockSize = in.ReadInteger();
    const int32_t type = in.ReadInteger();
    if (type < qbftData || type > qbftBLOB) in.Damaged("file type " + std::to_string(type));
    file.FileType = static_cast<uint8_t>(type);
    InsertFile(std::move(file));  // the checks of AddFile; a BLOB file becomes BLOBFileNumber
  }
}

void TqbDataDictionary::ReadFields(TqbTaggedReader& in) {
  const int32_t count = in.ReadInteger();
  // Every field takes at least a byte of a record, and no record exceeds
  // the largest block.
  if (count < 0 || count > kMaxRecordBytes) in.Damaged("field count " + std::to_string(count));
  for (int32_t i = 0; i < count; ++i) {
    TqbFieldDescriptor field;
    field.Name = QBCutText(in.ReadString(), qbMaxNameLength);
    field.Description = QBCutText(in.ReadString(), qbMaxDescriptionLength);
    field.Units = in.ReadInteger();
    field.Decimals = in.ReadInteger();
    const int32_t offset = in.ReadInteger();
    field.Length = in.ReadInteger();
    const int32_t type = in.ReadInteger();
    if (type < 0 || type > qbtLastFieldType) in.Damaged("field type " + std::to_string(type));
    field.FieldType = static_cast<TqbFieldType>(type);
    field.Required = in.ReadBoolean();
    if (type >= qbtByteArray && type <= qbtWideString &&
        (field.Units < 0 || field.Units > qbMaxFieldUnits))
      in.Damaged("field " + field.Name + " with " + std::to_string(field.Units) + " units");
    // The layout must be the one the type and units give, or records would
    // be read with the wrong shape.
    if (QBFieldShape(type, field.Units, field.Decimals, baseName_).Length != field.Length ||
        offset != fieldsLength_)
      in.Damaged("field " + field.Name + " laid out at " + std::to_string(offset) + "+" +
                 std::to_string(field.Length));
    if (in.ReadBoolean()) {
      TqbValidityCheck check;
      check.Picture = QBCutText(in.ReadString(), qbMaxPictureLength);
      check.HasMinValue = in.ReadBoolean();
      check.HasMaxValue = in.ReadBoolean();
      check.HasDefaultValue = in.ReadBoolean();
      const bool hasValue = check.HasMinValue || check.HasMaxValue || check.HasDefaultValue;
      if (hasValue && field.Length > static_cast<int32_t>(qbValidityValueSize))
        in.Damaged("validity values of field " + field.Name + " longer than 256 bytes");
      const size_t n = static_cast<size_t>(field.Length);
      if (check.HasMinValue) in.ReadRaw(check.MinValue.data(), n);
      if (check.HasMaxValue) in.ReadRaw(check.MaxValue.data(), n);
      if (check.HasDefaultValue) in.ReadRaw(check.DefaultValue.data(), n);
      field.ValidityCheck = std::move(check);
    }
    if (int64_t{fieldsLength_} + field.Length > kMaxRecordBytes)
      in.Damaged("fields longer than the largest record");
    const bool hasDefault = field.ValidityCheck && field.ValidityCheck->HasDefaultValue;
    const int32_t number = InsertField(std::move(field));
    if (hasDefault) defaultFields_.push_back(number);
  }
}

void TqbDataDictionary::ReadIndexes(TqbTaggedReader& in) {
  const int32_t count = in.ReadInteger();
  if (count < 1 || count > qbMaxIndexCount) in.Damaged("index count " + std::to_string(count));
  for (int32_t i = 1; i < count; ++i) {
    TqbIndexDescriptor index;
    index.Name = QBCutText(in.ReadString(), qbMaxNameLength);
    index.Description = QBCutText(in.ReadString(), qbMaxDescriptionLength);
    index.FileNumber = in.ReadInteger();
    index.KeyLength = in.ReadInteger();
    index.FieldCount = in.ReadInteger();
    if (index.FieldCount == 0 || index.FieldCount < -1)
      in.Damaged("index " + index.Name + " with " + std::to_string(index.FieldCount) + " fields");
    if (index.FieldCount > qbMaxIndexFields)
      in.Damaged("index " + index.Name + " with more than 16 fields");
    for (int32_t j = 0; j < index.FieldCount; ++j) {
      index.FieldNumbers[j] = in.ReadInteger();
      const int tag = in.PeekTag();
      if (tag == qbvtString || tag == qbvtLString)
        index.HelperNames[j] = QBCutText(in.ReadString(), qbMaxNameLength);
    }
    index.AllowDups = in.ReadBoolean();
    index.Ascend = in.ReadBoolean();
    index.CaseInsensitive = in.ReadBoolean();
    const std::string name = index.Name;
    const int32_t keyLength = index.KeyLength;
    const int32_t number = InsertIndex(std::move(index));  // name, file and field checks
    const auto& stored = indexes_[number];
    const int32_t expected = stored.IsUserDefined() ? keyLength : CompositeKeyLength(stored);
    // The key length sizes every key buffer of the index: it must be the one
    // the fields give, and fit the index pages.
    if (keyLength != expected || keyLength < 1 || keyLength > qbMaxKeyLength)
      in.Damaged("index " + name + " with key length " + std::to_string(keyLength));
  }
}
