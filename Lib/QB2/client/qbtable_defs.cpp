/*
 * Turns a table's data dictionary into the dataset framework's field and index definitions.
 * QBDataSetFieldDef maps one dictionary field to a field kind and size by its engine type.
 * QBFillFieldDefs uses it for each field in dictionary order. QBFillIndexDefs builds each index's
 * field list and option flags. Both fill functions clear their target first and mark it updated
 * only after every entry was added, so a raise partway leaves it not updated.
 */
#include "client/qbtable_defs.h"

#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

using dataset::FieldType;

namespace {

// The error number passed to the engine error raiser when a field's type has no mapping.
constexpr int32_t kInvalidParameter = 1008;

[[noreturn]] void RaiseInvalidParameter() {
  RaiseEngineErrorNoArgs<EqbClientException>(QBClientStrings(), kInvalidParameter);
}

}  // namespace

dataset::FieldDef QBDataSetFieldDef(const TqbDataDictionary& dictionary, int32_t fieldNo) {
  const TqbFieldDescriptor& f = dictionary.Field(fieldNo);
  dataset::FieldDef def;
  def.Name = f.Name;
  def.Required = f.Required;
  // The dictionary counts fields from 0 and the definitions from 1: dictionary field 0 becomes
  // FieldNo 1.
  def.FieldNo = fieldNo + 1;
  const int32_t length = f.Length;
  switch (static_cast<int>(f.FieldType)) {
    case qbtBoolean: def.DataType = FieldType::Boolean; break;
    // Single-character types become String fields of size 1.
    case qbtChar:
    case qbtWideChar:
      def.DataType = FieldType::String;
      def.Size = 1;
      break;
    case qbtByte:
    case qbtWord16: def.DataType = FieldType::Word; break;
    case qbtWord32:
    case qbtInt32: def.DataType = FieldType::Integer; break;
    case qbtInt8:
    case qbtInt16: def.DataType = FieldType::Smallint; break;
    case qbtAutoInc: def.DataType = FieldType::AutoInc; break;
    case qbtSingle:
      def.DataType = FieldType::Float;
      def.SinglePrecision = true;
      break;
    case qbtDouble:
    case qbtExtended:
    case qbtComp: def.DataType = FieldType::Float; break;
    case qbtCurrency: def.DataType = FieldType::Currency; break;
    case qbtStDate: def.DataType = FieldType::Date; break;
    case qbtStTime: def.DataType = FieldType::Time; break;
    case qbtDateTime: def.DataType = FieldType::DateTime; break;
    case qbtBLOB:
    case qbtBLOBFile: def.DataType = FieldType::Blob; break;
    case qbtBLOBMemo: def.DataType = FieldType::Memo; break;
    case qbtBLOBFmtMemo: def.DataType = FieldType::FmtMemo; break;
    case qbtBLOBOLEObj: def.DataType = FieldType::ParadoxOle; break;
    case qbtBLOBGraphic: def.DataType = FieldType::Graphic; break;
    case qbtBLOBDBSOLEObj: def.DataType = FieldType::DBaseOle; break;
    case qbtBLOBTypedBin: def.DataType = FieldType::TypedBinary; break;
    case qbtByteArray:
      def.DataType = FieldType::Bytes;
      def.Size = length;
      break;
    case qbtShortString:
    case qbtShortAnsiStr:
      def.DataType = FieldType::String;
      // Size is one less than the stored length: a stored length of 21 gives a String of size 20.
      def.Size = length - 1;
      break;
    case qbtNullString:
    case qbtNullAnsiStr:
    case qbtWideString:
      // Only these three types can turn into memos: a length of 8193 gives a Memo with no size,
      // while 8192 gives a String of size 8191.
      if (length > qbMaxStringFieldLength) {
        def.DataType = FieldType::Memo;
      } else {
        def.DataType = FieldType::String;
        def.Size = length - 1;
      }
      break;
    // Any type not listed above raises rather than returning a definition.
    default: RaiseInvalidParameter();
  }
  return def;
}

void QBFillFieldDefs(const TqbDataDictionary& dictionary, dataset::FieldDefs& defs) {
  defs.Clear();
  for (int32_t i = 0; i < dictionary.FieldCount(); ++i) {
    dataset::FieldDef def = QBDataSetFieldDef(dictionary, i);
    // Add takes only name, type, size and required, so FieldNo and SinglePrecision are copied onto
    // the added definition afterwards.
    dataset::FieldDef& added = defs.Add(def.Name, def.DataType, def.Size, def.Required);
    added.FieldNo = def.FieldNo;
    added.SinglePrecision = def.SinglePrecision;
  }
  defs.Updated = true;
}

void QBFillIndexDefs(const TqbDataDictionary& dictionary, dataset::IndexDefs& defs) {
  defs.Clear();
  for (int32_t i = 0; i < dictionary.IndexCount(); ++i) {
    const TqbIndexDescriptor& ix = dictionary.Index(i);
    std::string fields;
    for (int32_t k = 0; k < ix.FieldCount; ++k) {
      if (k > 0) fields += ';';
      // The dictionary's field numbers are turned into names, joined as "NAME;CITY".
      fields += dictionary.FieldName(ix.FieldNumbers[k]);
    }
    uint32_t options = 0;
    if (!ix.AllowDups) options |= dataset::ixUnique;
    if (!ix.Ascend) options |= dataset::ixDescending;
    if (ix.CaseInsensitive) options |= dataset::ixCaseInsensitive;
    // An index with no key fields has an empty field list, so it is marked expression, as is a
    // user-defined key.
    if (ix.IsUserDefined() || ix.FieldCount <= 0) options |= dataset::ixExpression;
    defs.Add(ix.Name, fields, options);
  }
  defs.Updated = true;
}
