#pragma once
// Comparison of two field values by field type, as keys and records order
// them. Values are in the field's physical form.
#include <cstdint>

// -1, 0 or 1 for value1 against value2. `length` is the field's Length (or a
// partial length, see the string rules below). BLOB types raise 178; an
// unknown type raises 325.
//
//   qbtShortString   at most length - 1 characters of each, byte by byte
//                    (a-z folded when caseInsensitive), then the shorter first
//   qbtShortAnsiStr  locale comparison of at most length - 1 characters
//   qbtNullString    zero-terminated, at most length characters, byte by byte
//   qbtNullAnsiStr   locale comparison of at most length characters
//   qbtWideString    locale comparison of at most length / 2 UTF-16 units
//
// Floating-point types (Single, Double, DateTime, Extended) are in a total
// order so that index trees stay sorted: -0 equals +0, and every NaN sorts
// after +Inf and equals every other NaN. The stored bytes are unchanged.
int QBCompareFieldValues(const void* value1, const void* value2, int fieldType,
                         bool caseInsensitive, int32_t length);
