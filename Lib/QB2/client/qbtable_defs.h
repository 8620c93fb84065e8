#pragma once
// Field and index definitions of a table dataset, read from the table's
// data dictionary: each engine field type maps to the dataset field kind
// its values are shown as, and each index of the dictionary (the
// sequential access index 0 first) to an index definition.
#include <cstdint>

#include "DataSet/dsfielddefs.h"
#include "DataSet/dsindexdefs.h"
#include "storage/qblldict.h"

// Longest string that stays a String field; longer ones are memos.
constexpr int32_t qbMaxStringFieldLength = 8192;

// The definition of dictionary field `fieldNo` (0-based; the definition's
// FieldNo is 1-based). A reserved engine type raises EqbClientException
// 1008 "Invalid Parameter".
dataset::FieldDef QBDataSetFieldDef(const TqbDataDictionary& dictionary, int32_t fieldNo);
// Every field, in dictionary order.
void QBFillFieldDefs(const TqbDataDictionary& dictionary, dataset::FieldDefs& defs);
// Every index, index 0 first: its name, its key fields joined by ";",
// unique / descending / case-insensitive from the index, expression for a
// user-defined key or no fields; never primary.
void QBFillIndexDefs(const TqbDataDictionary& dictionary, dataset::IndexDefs& defs);
