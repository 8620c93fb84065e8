#pragma once
// Field definitions: what the concrete dataset reports about the fields of
// its records (name, kind, size, required, field number). Default field
// objects are created from them when the dataset opens.
#include <string>
#include <string_view>
#include <vector>

#include "DataSet/dstypes.h"

namespace dataset {

struct FieldDef {
  std::string Name;
  FieldType DataType = FieldType::Unknown;
  int Size = 0;  // characters of a String, bytes of Bytes; 0 for the others
  bool Required = false;
  int FieldNo = 0;  // 1-based position in the record
  // A Float whose stored value is single precision (the dataset hands it
  // over widened to a double).
  bool SinglePrecision = false;
};

class FieldDefs {
 public:
  FieldDef& Add(std::string name, FieldType type, int size = 0, bool required = false);
  void Clear() { defs_.clear(); }
  int Count() const { return static_cast<int>(defs_.size()); }
  const FieldDef& operator[](int i) const { return defs_.at(i); }
  FieldDef& operator[](int i) { return defs_.at(i); }
  // Names compare without regard to case; nullptr / -1 when absent.
  const FieldDef* Find(std::string_view name) const;
  int IndexOf(std::string_view name) const;

  // Kept by the dataset: false until the definitions were read.
  bool Updated = false;

 private:
  std::vector<FieldDef> defs_;
};

bool SameText(std::string_view a, std::string_view b);

}  // namespace dataset
