#pragma once
// The engine's dictionary: a data dictionary that lives in file 0 of its
// table as a "DICT" stream (qbtbstrm.h), found through the file header's
// DictionaryBlock.
#include "storage/qblldict.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbtbbase_fileinfo.h"

class TqbServerDataDict : public TqbDataDictionary {
 public:
  using TqbDataDictionary::TqbDataDictionary;

  // Checks the dictionary and stores it in the file: in the stream the
  // header names, or in a new stream recorded in the header. A dictionary
  // whose block size is not the file's raises 327.
  void WriteToFile(TbtdFileInfo* fileInfo, const TqbTransInfo* trans);
  // Reads the stored dictionary (329 when the file has none), takes file 0's
  // block size from the file, checks the result and locks it against
  // changes.
  void ReadFromFile(TbtdFileInfo* fileInfo, const TqbTransInfo* trans);
};
