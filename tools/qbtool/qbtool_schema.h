#pragma once
// A table's description as JSON, the form `create --schema` reads and
// `info --schema` writes:
//   {"blockSize": 4096,
//    "fields": [{"name": "ID", "type": "qbtInt32", "required": true}, ...],
//    "indexes": [{"name": "ById", "fields": ["ID"], "unique": true}, ...]}
// A field may also give "units", "decimals" and "description"; an index
// "caseInsensitive", "descending", "description" and, per field, the name
// of its key helper in "helpers"; an index with "keyLength" and no fields
// is a user-defined key. Omitted flags are false, omitted numbers 0, the
// block size 4096. Unknown members are refused, so that a misspelt option
// is never silently ignored; so is whatever the dictionary would change
// without a word: a name that is empty or longer than 31 bytes (63 for a
// description), units outside 0 to 65536, decimals on a type that keeps
// none (Single, Double, Extended and Comp keep up to 20, Currency 4), a
// second auto-increment field, and a block size other than 4, 8, 16 or
// 32 KB. Nesting deeper than a description ever goes is refused before
// the text is parsed.
#include <cstdint>
#include <string>

#include "storage/qbtbdict.h"

// Fills an empty dictionary from the text. A text that is not such a
// description raises std::runtime_error naming what is wrong; one that the
// dictionary refuses raises the dictionary's own error.
void QbtoolSchemaToDictionary(const std::string& json, TqbServerDataDict& dictionary);

// The description of a dictionary, indented, ending with a line end.
// blockSize is the table's: a dictionary read from a table does not hold
// it (its stream leaves file 0 out).
std::string QbtoolDictionaryToSchema(const TqbDataDictionary& dictionary, int32_t blockSize);

// The field type named as in the code ("qbtInt32"), or -1.
int QbtoolFieldTypeByName(const std::string& name);
