/*
 * Builds composite index keys from records and orders keys for index searches. QBBuildCompositeKey
 * fills a key with the index's fields in index order and clears each field's null bit as it copies
 * a non-null value. QBMakeKeyComparePlan looks up each field's offset, length and non-default
 * helper once. QBKeyCompareComposite walks that plan when it has one, and otherwise, or for a
 * partial last field, walks the dictionary itself. QBKeyCompareRefs orders index 0's record
 * references.
 */
#include "storage/qblldict_key.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <typeinfo>

#include "base/qbconst.h"
#include "storage/qblldict.h"
#include "storage/qblldict_compare.h"
#include "base/qbllexcp.h"
#include "storage/qbsrixhl.h"
#include "base/qbsrmgr.h"

namespace {

// One null bit per field, rounded up to whole bytes: 8 fields take 1 byte, 9 take 2; a
// user-defined key (FieldCount -1) has none.
int32_t NullBytes(int32_t fieldCount) { return fieldCount > 0 ? (fieldCount + 7) / 8 : 0; }

uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// Bytes a partial length of n covers in a key field of the given type, never
// more than the field holds.
int32_t PartialBytes(const TqbFieldDescriptor& field, int32_t n) {
  // Example: for n = 5, a wide string covers 10 bytes and a short string 6 (its length byte plus 5
  // characters), each capped at the field's Length.
  int32_t bytes = n;
  if (field.FieldType == qbtWideString) bytes = 2 * n;
  if (field.FieldType == qbtShortString || field.FieldType == qbtShortAnsiStr) bytes = n + 1;
  return std::min(bytes, field.Length);
}

// The default helper compares as QBCompareFieldValues does: keys of such
// fields skip the virtual call, and the most common key types (exact text,
// integers) are compared here without the general switch. Index walks make
// this the engine's hottest comparison.
bool ComparesByDefault(const TqbSrIndexHelper* helper) {
  // Only an object whose dynamic type is exactly TqbSrIndexHelper counts as default; any derived
  // helper always takes the virtual call.
  return helper == nullptr || typeid(*helper) == typeid(TqbSrIndexHelper);
}

int CompareValues(const TqbSrIndexHelper* helper, const uint8_t* a, const uint8_t* b,
                  bool caseInsensitive, int32_t length, const TqbFieldDescriptor& field) {
  if (!ComparesByDefault(helper)) return helper->CompareField(a, b, caseInsensitive, length, field);
  // A negative length means the whole field.
  const int32_t n = length < 0 ? field.Length : length;
  // Byte-wise compare that stops at the first shared terminator: "AB\0" against "AC\0" differs at
  // byte 1 and gives -1, while "AB\0x" against "AB\0y" gives 0.
  if (field.FieldType == qbtNullString && !caseInsensitive) {
    for (int32_t i = 0; i < n; ++i) {
      const uint8_t x = a[i], y = b[i];
      if (x != y) return x < y ? -1 : 1;  // a terminator sorts below every character
      if (x == 0) return 0;
    }
    return 0;
  }
  // Key fields are packed without padding, so memcpy reads the signed 32-bit value from any
  // offset.
  if (field.FieldType == qbtInt32 || field.FieldType == qbtStDate || field.FieldType == qbtStTime) {
    int32_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (y < x ? 1 : 0);
  }
  return QBCompareFieldValues(a, b, field.FieldType, caseInsensitive, n);
}

// Reading bytes 7 down to 0 turns the two little-endian halves into one number: 01 00 00 00 02 00
// 00 00 gives 0x0000000200000001.
uint64_t LoadRef(const void* key) {
  const uint8_t* p = Bytes(key);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

// Bits past fieldCount in the last null byte are also set, but they are never tested.
void QBInitKey(void* key, int32_t keyLength, int32_t fieldCount) {
  std::memset(key, 0, static_cast<size_t>(keyLength));
  const int32_t n = NullBytes(fieldCount);
  std::memset(Bytes(key) + keyLength - n, 0xFF, static_cast<size_t>(n));
}

bool QBIsKeyFieldNull(const void* key, int32_t keyLength, int32_t fieldCount, int32_t i) {
  // Matches the all-null bits QBKeyCompareComposite uses for a missing key.
  if (!key) return true;
  const uint8_t* bits = Bytes(key) + keyLength - NullBytes(fieldCount);
  return (bits[i / 8] >> (i % 8)) & 1u;
}

void QBSetKeyFieldNotNull(void* key, int32_t keyLength, int32_t fieldCount, int32_t i) {
  uint8_t* bits = Bytes(key) + keyLength - NullBytes(fieldCount);
  bits[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
}

// Example with 3 fields: count 2 and length 4 give 2 whole fields plus a partial third; count 0
// and length 4 give 0 whole, so the first field is partial; both 0 give all 3; count 5 and length
// 0 give 3. The max keeps a field count of 0 from giving -1.
int32_t QBWholeKeyFields(int32_t fieldCount, int32_t partialFieldCount, int32_t partialLength) {
  int32_t whole;
  if (partialFieldCount != 0)
    whole = std::min(partialFieldCount, partialLength != 0 ? fieldCount - 1 : fieldCount);
  else
    whole = partialLength != 0 ? 0 : fieldCount;
  return std::max(whole, 0);
}

void QBBuildCompositeKey(const TqbDataDictionary& dictionary, int32_t indexNo, const void* record,
                         void* key, int32_t partialFieldCount, int32_t partialLength) {
  const TqbIndexDescriptor& index = dictionary.Index(indexNo);
  const int32_t count = index.FieldCount;
  // Parameters by position: 2 the index (one without fields builds no
  // key), 5 the partial field count, 6 the partial length.
  const int64_t badParameter =
      count < 1 ? 2 : (partialFieldCount < 0 ? 5 : (partialLength < 0 ? 6 : 0));
  if (badParameter)
    RaiseEngineError<EqbException>(QBGeneralStrings(), qbgBadParameter, {dictionary.BaseName(), badParameter});
  // The length is recomputed from the fields, in the layout the header describes, so the null
  // bytes land where the compare routines look for them.
  int32_t keyLength = NullBytes(count);
  for (int32_t i = 0; i < count; ++i) keyLength += dictionary.FieldLength(index.FieldNumbers[i]);

  // Initialising first leaves every field that is not filled below null, with zero bytes.
  QBInitKey(key, keyLength, count);
  const int32_t whole = QBWholeKeyFields(count, partialFieldCount, partialLength);
  int32_t offset = 0;
  for (int32_t i = 0; i < whole; ++i) {
    const TqbFieldDescriptor& field = dictionary.Field(index.FieldNumbers[i]);
    // A null record field keeps its key field null, but its bytes still count toward the next
    // offset.
    if (!dictionary.IsRecordFieldNull(field.Number, record)) {
      const uint8_t* source = Bytes(record) + field.Offset;
      // The -1 tells the helper to build the whole field.
      if (const TqbSrIndexHelper* helper = dictionary.IndexHelper(indexNo, i))
        helper->BuildKeyField(source, Bytes(key) + offset, -1, field);
      else
        std::memcpy(Bytes(key) + offset, source, static_cast<size_t>(field.Length));
      QBSetKeyFieldNotNull(key, keyLength, count, i);
    }
    offset += field.Length;
  }
  if (partialLength == 0 || whole >= count) return;

  const TqbFieldDescriptor& field = dictionary.Field(index.FieldNumbers[whole]);
  // Only text can be searched by a leading part.
  if (!QBIsStringFieldType(field.FieldType))
    RaiseEngineError<EqbException>(QBGeneralStrings(), qbgBadParameter, {dictionary.BaseName(), int64_t{6}});
  // A null record field leaves the partial key field null.
  if (dictionary.IsRecordFieldNull(field.Number, record)) return;
  // A partial length beyond the field would run past its bytes.
  const int32_t n = std::min(partialLength, field.Units);
  // Example: with n = 4, a wide string passes 8 to the helper and every other string type passes
  // 4.
  const int32_t helperLength = field.FieldType == qbtWideString ? 2 * n : n;
  const uint8_t* source = Bytes(record) + field.Offset;
  if (const TqbSrIndexHelper* helper = dictionary.IndexHelper(indexNo, whole)) {
    helper->BuildKeyField(source, Bytes(key) + offset, helperLength, field);
  } else {
    // For a short string the copy includes the record's length byte, which is then replaced with
    // the partial length, so the key holds exactly n characters.
    std::memcpy(Bytes(key) + offset, source, static_cast<size_t>(PartialBytes(field, n)));
    // A length byte counts at most 255 characters, however many units the
    // field has.
    if (field.FieldType == qbtShortString || field.FieldType == qbtShortAnsiStr)
      Bytes(key)[offset] = static_cast<uint8_t>(std::min(n, 255));
  }
  QBSetKeyFieldNotNull(key, keyLength, count, whole);
}

std::shared_ptr<const TqbKeyComparePlan> QBMakeKeyComparePlan(const TqbDataDictionary& dictionary,
                                                              int32_t indexNo, int32_t keyLength) {
  const TqbIndexDescriptor& index = dictionary.Index(indexNo);
  // User-defined indexes (FieldCount -1) get no plan, so their comparisons use the dictionary
  // path.
  if (index.FieldCount < 1 || index.FieldCount > qbMaxIndexFields) return nullptr;
  auto plan = std::make_shared<TqbKeyComparePlan>();
  plan->Count = index.FieldCount;
  // The null bytes start from the caller's key length, not from a sum of field lengths.
  plan->NullStart = keyLength - NullBytes(index.FieldCount);
  int32_t offset = 0;
  for (int32_t i = 0; i < index.FieldCount; ++i) {
    const TqbFieldDescriptor& field = dictionary.Field(index.FieldNumbers[i]);
    const TqbSrIndexHelper* helper = dictionary.IndexHelper(indexNo, i);
    // A default helper is stored as null, so CompareValues takes its fast path without a typeid
    // check.
    plan->Fields[static_cast<size_t>(i)] = {offset, field.Length, field.FieldType,
                                            ComparesByDefault(helper) ? nullptr : helper, &field};
    offset += field.Length;
  }
  return plan;
}

namespace {

// QBKeyCompareComposite along a plan: the same order, without a dictionary
// look-up per field.
int ComparePlanned(const uint8_t* a, const uint8_t* b, const TqbKeyComparePlan& plan, int32_t whole,
                   const TqbKeyCompareData& data) {
  const uint8_t* nulls1 = a + plan.NullStart;
  const uint8_t* nulls2 = b + plan.NullStart;
  for (int32_t i = 0; i < whole; ++i) {
    const TqbKeyComparePlan::TField& f = plan.Fields[static_cast<size_t>(i)];
    const bool null1 = (nulls1[i / 8] >> (i % 8)) & 1u;
    const bool null2 = (nulls2[i / 8] >> (i % 8)) & 1u;
    // A null/non-null mismatch returns before Ascend is applied, so nulls come first in either
    // direction.
    if (null1 != null2) return null1 ? -1 : 1;
    if (null1) continue;
    int r = CompareValues(f.Helper, a + f.Offset, b + f.Offset, data.CaseInsensitive, -1, *f.Field);
    if (r != 0) return data.Ascend ? r : -r;
  }
  return 0;
}

}  // namespace

int QBKeyCompareComposite(const void* key1, const void* key2, const TqbKeyCompareData& data) {
  // Two keys are needed because the plan reads null bits straight from each key; a missing key
  // goes to the general path, which uses the all-null bits.
  if (data.Plan && key1 && key2 && data.Plan->Count > 0) {
    const TqbKeyComparePlan& plan = *data.Plan;
    const int32_t whole = QBWholeKeyFields(plan.Count, data.PartialFieldCount, data.PartialLength);
    const int r = ComparePlanned(Bytes(key1), Bytes(key2), plan, whole, data);
    // Falling through re-walks the whole fields the plan already found equal, so the first
    // difference can only come from the partial field.
    if (r != 0 || data.PartialLength <= 0 || whole >= plan.Count) return r;
    // A partial last field: the general way below.
  }
  const TqbDataDictionary& dictionary = *data.Dictionary;
  const TqbIndexDescriptor& index = dictionary.Index(data.IndexNo);
  const int32_t count = index.FieldCount;
  const int32_t whole = QBWholeKeyFields(count, data.PartialFieldCount, data.PartialLength);
  const uint8_t* a = Bytes(key1);
  const uint8_t* b = Bytes(key2);

  // Nulls first in either direction; the first difference decides.
  const int32_t nullStart = data.KeyLength - NullBytes(count);
  // A missing key counts as all fields null.
  static constexpr std::array<uint8_t, (qbMaxIndexFields + 7) / 8> kAllNull = [] {
    std::array<uint8_t, (qbMaxIndexFields + 7) / 8> bits{};
    bits.fill(0xFF);
    return bits;
  }();
  // Two bytes of set bits cover the 16 fields an index may have.
  const uint8_t* nulls1 = a ? a + nullStart : kAllNull.data();
  const uint8_t* nulls2 = b ? b + nullStart : kAllNull.data();
  int32_t offset = 0;
  for (int32_t i = 0; i < whole; ++i) {
    const TqbFieldDescriptor& field = dictionary.Field(index.FieldNumbers[i]);
    const bool null1 = (nulls1[i / 8] >> (i % 8)) & 1u;
    const bool null2 = (nulls2[i / 8] >> (i % 8)) & 1u;
    if (null1 != null2) return null1 ? -1 : 1;
    if (!null1) {
      int r = CompareValues(dictionary.IndexHelper(data.IndexNo, i), a + offset, b + offset,
                            data.CaseInsensitive, -1, field);
      if (!data.Ascend) r = -r;
      if (r != 0) return r;
    }
    offset += field.Length;
  }
  if (data.PartialLength <= 0 || whole >= count) return 0;

  const TqbFieldDescriptor& field = dictionary.Field(index.FieldNumbers[whole]);
  // A partial length on a non-string field adds nothing to the order; building such a key raises
  // 338 instead.
  if (!QBIsStringFieldType(field.FieldType)) return 0;
  const bool null1 = QBIsKeyFieldNull(a, data.KeyLength, count, whole);
  const bool null2 = QBIsKeyFieldNull(b, data.KeyLength, count, whole);
  // Here too one null sorts first whatever the direction, and two nulls are equal.
  if (null1 || null2) return null1 == null2 ? 0 : (null1 ? -1 : 1);
  int r = CompareValues(dictionary.IndexHelper(data.IndexNo, whole), a + offset, b + offset,
                        data.CaseInsensitive, PartialBytes(field, data.PartialLength), field);
  return data.Ascend ? r : -r;
}

int QBKeyCompareRefs(const void* key1, const void* key2, const TqbKeyCompareData& data) {
  // The references are compared as unsigned numbers, so offsets at or above 2^63 still sort after
  // smaller ones.
  const uint64_t a = LoadRef(key1), b = LoadRef(key2);
  const int r = a < b ? -1 : (a > b ? 1 : 0);
  return data.Ascend ? r : -r;
}
