#include "storage/qblldict_fieldtype.h"

#include <algorithm>
#include <array>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

constexpr std::array<const char*, 26> kLowNames = {
    "qbtBoolean",  "qbtChar",      "qbtWideChar",    "qbtByte",         "qbtWord16",
    "qbtWord32",   "qbtInt8",      "qbtInt16",       "qbtInt32",        "qbtAutoInc",
    "qbtSingle",   "qbtDouble",    "qbtExtended",    "qbtComp",         "qbtCurrency",
    "qbtStDate",   "qbtStTime",    "qbtDateTime",    "qbtBLOB",         "qbtBLOBMemo",
    "qbtBLOBFmtMemo", "qbtBLOBOLEObj", "qbtBLOBGraphic", "qbtBLOBDBSOLEObj", "qbtBLOBTypedBin",
    "qbtBLOBFile"};

constexpr std::array<const char*, 6> kHighNames = {"qbtByteArray",   "qbtShortString",
                                                   "qbtShortAnsiStr", "qbtNullString",
                                                   "qbtNullAnsiStr", "qbtWideString"};

// Integer types keep the units asked for only within 0..limit; anything
// outside becomes the limit itself.
int32_t Clamp(int32_t units, int32_t limit) { return (units < 0 || units > limit) ? limit : units; }

[[noreturn]] void RaiseUnknownType(int type) {
  RaiseEngineError<EqbException>(QBGeneralStrings(), qbgUnknownFieldType, {int64_t{type}});
}

}  // namespace

std::string QBFieldTypeName(int type) {
  if (type >= 0 && type < static_cast<int>(kLowNames.size())) return kLowNames[type];
  if (type >= qbtReserved2 && type <= qbtReserved20)
    return "qbtReserved" + std::to_string(type - qbtReserved2 + 2);
  if (type >= qbtByteArray && type <= qbtWideString) return kHighNames[type - qbtByteArray];
  return std::to_string(type);
}

TqbFieldShape QBFieldShape(int type, int32_t units, int32_t decimals, const std::string& owner) {
  // Variable-size types: the units are the size. Any count from 0 up gives
  // a layout (an empty byte array, a string of only its length byte or
  // terminator); a short string may hold more units than its length byte
  // can count, the characters past 255 then go unused. Only counts that no
  // record could hold are refused.
  if (type >= qbtByteArray && type <= qbtWideString && (units < 0 || units > qbMaxFieldUnits))
    RaiseEngineError<EqbException>(QBGeneralStrings(), qbgBadParameter, {owner, int64_t{4}});
  switch (type) {
    case qbtBoolean: return {0, 0, 1};
    case qbtChar: return {1, 0, 1};
    case qbtWideChar: return {1, 0, 2};
    case qbtByte: return {Clamp(units, 3), 0, 1};
    case qbtWord16: return {Clamp(units, 5), 0, 2};
    case qbtWord32: return {Clamp(units, 10), 0, 4};
    case qbtInt8: return {Clamp(units, 3), 0, 1};
    case qbtInt16: return {Clamp(units, 5), 0, 2};
    case qbtInt32: return {Clamp(units, 10), 0, 4};
    case qbtAutoInc: return {10, 0, 4};
    case qbtSingle: return {units, decimals, 4};
    case qbtDouble: return {units, decimals, 8};
    case qbtExtended: return {units, decimals, 10};
    case qbtComp: return {units, decimals, 8};
    case qbtCurrency: return {units, decimals, 8};
    case qbtStDate: return {0, 0, 4};
    case qbtStTime: return {0, 0, 4};
    case qbtDateTime: return {0, 0, 8};
    case qbtBLOB:
    case qbtBLOBMemo:
    case qbtBLOBFmtMemo:
    case qbtBLOBOLEObj:
    case qbtBLOBGraphic:
    case qbtBLOBDBSOLEObj:
    case qbtBLOBTypedBin:
    case qbtBLOBFile: return {0, 0, 8};  // the BLOB number
    case qbtByteArray: return {units, 0, units};
    case qbtShortString:
    case qbtShortAnsiStr: return {units, 0, units + 1};  // length byte, then characters
    case qbtNullString:
    case qbtNullAnsiStr: return {units, 0, units + 1};   // characters, zero-terminated
    case qbtWideString: return {units, 0, 2 * units + 2};
    default: RaiseUnknownType(type);
  }
}
