#pragma once
// A consistency check of one table file, in the manner of a database's own
// integrity check. It only reads: the header against the file's size, the
// free chain, the data block chain in both directions, the record counters
// against the slots, every index tree (page headers, levels, order inside
// and across pages, fill, counters) and that each live record has exactly
// one entry, with the key built from the record, in index 0 and in each
// composite index of the file. Problems are collected with their place; the
// check never raises for damage it finds and never follows a chain twice.
// It keeps no records and no keys: records and entries are compared as sums
// of hashes, and only when those differ are the faults looked for, one
// record and one entry at a time; so its memory does not grow with the
// table beyond a byte per block and the BLOB numbers the records name.
// BLOB storage is checked by its own part (qbtbcheck_blob.h).
#include <cstdint>
#include <string>
#include <vector>

#include "storage/qblldict_key.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"
#include "storage/qbtbbase_int64.h"

class TqbDataDictionary;
class TqbBufferManager;

struct TqbCheckProblem {
  int32_t Block = -1;     // -1: the file as a whole
  int32_t Position = -1;  // entry or slot inside the block, -1: the block
  std::string Text;
};

// One index entry as the tree check collects it.
struct TqbCheckEntry {
  TqbInt64 Ref;
  std::vector<uint8_t> Key;
};

// Checks the tree of index `indexNo` of a registered file; `dictionary`
// gives the order of composite indexes (null: only index 0's order is
// checked). The entries found are appended to `entries` in tree order when
// it is given.
std::vector<TqbCheckProblem> QBTblCheckIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                             int32_t indexNo, const TqbDataDictionary* dictionary,
                                             std::vector<TqbCheckEntry>* entries = nullptr);

// The same with the index's own compare routine (null: order not checked).
std::vector<TqbCheckProblem> QBTblCheckIndex(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                             int32_t indexNo, TqbKeyCompareFunc compare,
                                             const TqbKeyCompareData& compareData,
                                             std::vector<TqbCheckEntry>* entries = nullptr);

// Checks a registered file; `dictionary` (bound to its helpers) may be null,
// in which case composite keys are not compared with the records.
std::vector<TqbCheckProblem> QBTblCheckFile(TbtdFileInfo* fileInfo, const TqbTransInfo* trans,
                                            const TqbDataDictionary* dictionary);

// Opens the table file at `path` read-only, reads its stored dictionary when
// it has one, and checks it. A file that cannot be opened or registered is
// reported as one problem.
std::vector<TqbCheckProblem> QBTblCheckTableFile(const std::string& path);

// "block 12, position 3: text" and the like.
std::string QBFormatCheckProblem(const TqbCheckProblem& problem);
