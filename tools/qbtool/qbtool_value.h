#pragma once
// Field values of a record as text for qbtool's output.
//
// Text values are quoted and escaped (\" \\ \t \n \r \xHH), so that an
// empty text, a text that reads NULL and a null field all look different;
// narrow text is converted from the table's code page to UTF-8. Numbers
// print bare, BLOB fields by their BLOB number "BLOB high:low", byte arrays
// in hexadecimal "0x...", a null field as NULL.
#include <string>

#include "storage/qblldict.h"
#include "storage/qbtbbase_int64.h"

std::string QbtoolFieldText(const TqbDataDictionary& dictionary, int32_t fieldNo,
                            const uint8_t* record);

// A reference or BLOB number as "high:low".
std::string QbtoolInt64Text(TqbInt64 value);
