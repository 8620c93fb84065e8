#pragma once
// Index definitions: the orders a dataset can present its records in, with
// the key fields of each as a ";"-separated list of field names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DataSet/dstypes.h"

namespace dataset {

enum IndexOption : uint32_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
};

struct IndexDef {
  std::string Name;
  std::string Fields;  // "NAME;CITY"; empty for an index without key fields
  uint32_t Options = 0;
  bool Has(IndexOption o) const { return (Options & o) != 0; }
};

class IndexDefs {
 public:
  IndexDef& Add(std::string name, std::string fields, uint32_t options = 0);
  void Clear() { defs_.clear(); }
  int Count() const { return static_cast<int>(defs_.size()); }
  const IndexDef& operator[](int i) const { return defs_.at(i); }
  // Names compare without regard to case; nullptr when absent.
  const IndexDef* Find(std::string_view name) const;
  // The index whose key fields are `fields` exactly, else the first whose
  // key fields start with them; expression indexes never qualify, and a
  // case-insensitive search takes only case-insensitive indexes. Raises
  // DataSetError when none fits.
  const IndexDef& GetIndexForFields(std::string_view fields, bool caseInsensitive = false) const;

  bool Updated = false;

 private:
  std::vector<IndexDef> defs_;
};

// Splits "A; B;C" into {"A","B","C"} (spaces around names dropped).
std::vector<std::string> SplitFieldList(std::string_view fields);

}  // namespace dataset
