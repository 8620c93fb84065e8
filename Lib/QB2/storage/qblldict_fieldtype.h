#pragma once
// The field types of a table and the physical shape each gives a field.
// A type is stored as one byte in the dictionary stream.
#include <cstdint>
#include <string>

enum TqbFieldType : uint8_t {
  qbtBoolean = 0,
  qbtChar = 1,
  qbtWideChar = 2,
  qbtByte = 3,
  qbtWord16 = 4,
  qbtWord32 = 5,
  qbtInt8 = 6,
  qbtInt16 = 7,
  qbtInt32 = 8,
  qbtAutoInc = 9,
  qbtSingle = 10,
  qbtDouble = 11,
  qbtExtended = 12,
  qbtComp = 13,
  qbtCurrency = 14,
  qbtStDate = 15,
  qbtStTime = 16,
  qbtDateTime = 17,
  qbtBLOB = 18,
  qbtBLOBMemo = 19,
  qbtBLOBFmtMemo = 20,
  qbtBLOBOLEObj = 21,
  qbtBLOBGraphic = 22,
  qbtBLOBDBSOLEObj = 23,
  qbtBLOBTypedBin = 24,
  qbtBLOBFile = 25,
  qbtReserved2 = 26,  // 26..44 are reserved (qbtReserved2 .. qbtReserved20)
  qbtReserved20 = 44,
  qbtByteArray = 45,
  qbtShortString = 46,
  qbtShortAnsiStr = 47,
  qbtNullString = 48,
  qbtNullAnsiStr = 49,
  qbtWideString = 50,
};

constexpr int qbtLastFieldType = qbtWideString;

// A set of field types, bit n standing for type n.
using TqbFieldTypeSet = uint64_t;

constexpr TqbFieldTypeSet QBFieldTypeBit(int type) {
  return (type >= 0 && type < 64) ? (TqbFieldTypeSet{1} << type) : 0;
}

constexpr bool QBIsBLOBFieldType(int type) { return type >= qbtBLOB && type <= qbtBLOBFile; }

// String types: the ones a partial key length applies to.
constexpr bool QBIsStringFieldType(int type) { return type >= qbtShortString && type <= qbtWideString; }

// The type's name as it is spelled in the code ("qbtBLOB"); for a value that
// names no type, the number in decimal.
std::string QBFieldTypeName(int type);

// What a field of a type looks like in a record once AddField has settled
// its Units and Decimals.
struct TqbFieldShape {
  int32_t Units;
  int32_t Decimals;
  int32_t Length;
};

// The shape for a type with the units and decimals asked for. Raises code 325
// for a reserved or unknown type, and code 338 (naming `owner`, parameter 4)
// for string and byte-array units that cannot be laid out: below 1, above 255
// for the types with a length byte, or so large that no record could hold them.
TqbFieldShape QBFieldShape(int type, int32_t units, int32_t decimals, const std::string& owner);

// Largest Units accepted for a byte array or a zero-terminated string; a
// record never exceeds a 64 KB block anyway.
constexpr int32_t qbMaxFieldUnits = 65536;
