#pragma once
// Converting a field value from one field type (and length) to another, as
// a restructure copies records into a new dictionary.
//
// Which pairs convert, by kind of type (Boolean; integers: Byte, Word16,
// Word32, Int8, Int16, Int32, AutoInc, Comp; floats: Single, Double,
// Extended; Currency; StDate; StTime; DateTime; text: Char, WideChar and the
// five string types; ByteArray; the BLOB types):
//   - a kind to itself always (lengths may differ);
//   - Boolean, integers, floats and Currency among each other (a Boolean is
//     1 or 0; a number becomes a Boolean by being non-zero; a float or
//     Currency becomes an integer rounded to the nearest, halves away from
//     zero);
//   - every kind but the BLOBs to text and back: numbers in decimal,
//     a Boolean "Y" or "N" (back from Y/N, T/F, TRUE/FALSE, YES/NO, 1/0 in
//     any case), dates "YYYY-MM-DD", times "HH:MM:SS", date-times
//     "YYYY-MM-DDTHH:MM:SS" with ".fff" when there are milliseconds (back
//     also with a space for the "T", or the date alone), byte arrays in
//     hexadecimal; narrow and wide text through the code page (a wide
//     character the code page lacks fails);
//   - StDate to DateTime (midnight) and DateTime to StDate and StTime (its
//     date or its time of day);
//   - a BLOB type to another BLOB type, except a file BLOB to or from any
//     other type (a file BLOB names a file, it holds no bytes); the BLOB
//     itself is copied by the caller.
// Every other pair has no conversion.
//
// A value converts only when the new type holds it whole: a number out of
// the new type's range, text longer than the new field, text that is not a
// value of the new type, a byte array whose dropped tail is not zero, all
// fail instead of being cut. Text that is empty (or only spaces) becomes
// null in a field that is not text.
#include <cstdint>

#include "storage/qblldict_descr.h"

enum class TqbFieldConversion : uint8_t {
  qbfcValue,  // converted into the new field
  qbfcNull,   // no value in the new type: the new field stays null
  qbfcFailed  // the value does not fit the new type
};

// Whether values of type `from` convert to type `to` at all.
bool QBCanConvertFieldType(int from, int to);

// Converts the value at `source` (the old field's Length bytes, not null)
// into the new field's physical form at `target` (its Length bytes, all
// written on qbfcValue). For a pair without conversion, and for BLOB
// types, the answer is qbfcFailed.
TqbFieldConversion QBConvertFieldValue(const TqbFieldDescriptor& from, const void* source,
                                       const TqbFieldDescriptor& to, void* target);
