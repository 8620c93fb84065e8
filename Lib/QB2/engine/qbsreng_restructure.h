#pragma once
// A restructure's record conversion: the field map resolved against the
// old and the new dictionary, and the conversion of one old record into a
// record of the new dictionary.
#include <cstdint>
#include <functional>
#include <vector>

#include "base/qbllbase_strlist.h"
#include "base/qbresult.h"
#include "storage/qblldict.h"
#include "storage/qbtbbase_int64.h"

class TqbRecordConverter {
 public:
  struct TEntry {
    int32_t NewField = 0;
    int32_t OldField = 0;
  };

  // The entries of a field map: each text "NEW=OLD", or "NEW" (and "NEW=")
  // for a field kept under its name. 10038 for a name either dictionary
  // does not have, 10002 for a pair of types without conversion. Without a
  // map, every new field whose name the old dictionary has.
  static TqbResultCode Resolve(const TqbDataDictionary& oldDict, const TqbDataDictionary& newDict,
                               const TqbStringList* fieldMap, std::vector<TEntry>& entries);

  // Both dictionaries are copied.
  TqbRecordConverter(const TqbDataDictionary& oldDict, const TqbDataDictionary& newDict, std::vector<TEntry> entries);

  // The new record from the old one: fields the map does not fill stay
  // null, except that a required field gets an empty value (a required
  // BLOB field a new empty BLOB from `newBLOB`). A BLOB field's value is
  // copied by `copyBLOB`, which answers the new BLOB's number. A value the
  // new type cannot hold raises engine error 179 (result 10019) naming
  // both fields.
  void Convert(const void* oldRecord, void* newRecord, const std::function<TqbInt64(TqbInt64)>& copyBLOB,
               const std::function<TqbInt64()>& newBLOB) const;

  const TqbDataDictionary& NewDictionary() const { return new_; }

 private:
  TqbDataDictionary old_;
  TqbDataDictionary new_;
  std::vector<TEntry> entries_;
  // One converted value; the converter serves one thread.
  mutable std::vector<uint8_t> value_;
};
