#pragma once
// Keys of the indexes of a table.
//
// A composite key is KeyLength bytes: the values of the index's fields in
// index order, each its field's Length bytes with no padding, then at the
// very end the key's own null bits: 1 byte for up to 8 fields, 2 for 9..16.
// Bit i % 8 of null byte i / 8 set = the i-th key field (by position in the
// index) is null; a null field's bytes are zero.
//
// Index 0's keys are record references: a 64-bit file offset stored as two
// little-endian 32-bit halves, low half first.
#include <array>
#include <cstdint>
#include <memory>

#include "storage/qblldict_descr.h"

class TqbDataDictionary;
class TqbSrIndexHelper;

// The fields of one composite index as its comparison walks them, looked up
// once instead of on every comparison. It points into the dictionary it was
// made from and lives no longer than the users of that dictionary.
struct TqbKeyComparePlan {
  struct TField {
    int32_t Offset = 0;  // in the key
    int32_t Length = 0;
    int32_t FieldType = 0;
    const TqbSrIndexHelper* Helper = nullptr;  // null: compared by QBCompareFieldValues
    const TqbFieldDescriptor* Field = nullptr;
  };
  int32_t Count = 0;
  int32_t NullStart = 0;  // offset of the null bytes in the key
  std::array<TField, qbMaxIndexFields> Fields{};
};

// What a compare routine needs besides the two keys. PartialFieldCount and
// PartialLength 0 compare whole keys; a search for a partial key sets them.
struct TqbKeyCompareData {
  int32_t KeyLength = 0;
  const TqbDataDictionary* Dictionary = nullptr;
  int32_t IndexNo = 0;
  int32_t PartialFieldCount = 0;
  int32_t PartialLength = 0;
  bool Ascend = true;
  bool CaseInsensitive = false;
  // Optional: made by QBMakeKeyComparePlan for Dictionary and IndexNo.
  std::shared_ptr<const TqbKeyComparePlan> Plan;
};

// The compare routine of an index: -1, 0 or 1.
using TqbKeyCompareFunc = int (*)(const void* key1, const void* key2,
                                  const TqbKeyCompareData& compareData);

// Zeroes the key, then marks its fieldCount fields null (the whole null
// bytes are set to 0xFF).
void QBInitKey(void* key, int32_t keyLength, int32_t fieldCount);
// A null key counts as all fields null.
bool QBIsKeyFieldNull(const void* key, int32_t keyLength, int32_t fieldCount, int32_t i);
void QBSetKeyFieldNotNull(void* key, int32_t keyLength, int32_t fieldCount, int32_t i);

// Fields of a key that take part whole, and whether one more takes part
// partially, for an index of fieldCount fields searched with the given
// partial field count and length.
int32_t QBWholeKeyFields(int32_t fieldCount, int32_t partialFieldCount, int32_t partialLength);

// Builds the key of a composite index from a record through the index's
// helpers (bound by TqbDataDictionary::BindIndexHelpers; the default copy
// where none is bound). With a partial field count or length, only the fields
// that take part are filled; the rest stay null. A partial length on a field
// that is not a string raises 338.
void QBBuildCompositeKey(const TqbDataDictionary& dictionary, int32_t indexNo,
                         const void* record, void* key, int32_t partialFieldCount = 0,
                         int32_t partialLength = 0);

// The plan of a composite index's comparison; null for an index without
// fields of its own.
std::shared_ptr<const TqbKeyComparePlan> QBMakeKeyComparePlan(const TqbDataDictionary& dictionary,
                                                              int32_t indexNo, int32_t keyLength);

// The compare routine of composite indexes. Nulls order first whatever the
// direction; a descending index reverses only the value comparisons.
int QBKeyCompareComposite(const void* key1, const void* key2, const TqbKeyCompareData& data);
// The compare routine of index 0: the references as unsigned 64-bit numbers.
int QBKeyCompareRefs(const void* key1, const void* key2, const TqbKeyCompareData& data);
