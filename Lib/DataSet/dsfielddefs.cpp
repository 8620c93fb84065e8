/*
 * Keeps field definitions in order of addition: Add numbers each one past the current count, and
 * Find and IndexOf match names through SameText, which compares byte by byte after tolower.
 */
#include "DataSet/dsfielddefs.h"

#include <cctype>

namespace dataset {

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

FieldDef& FieldDefs::Add(std::string name, FieldType type, int size, bool required) {
  FieldDef def;
  def.Name = std::move(name);
  def.DataType = type;
  def.Size = size;
  def.Required = required;
  def.FieldNo = Count() + 1;
  defs_.push_back(std::move(def));
  // The reference lasts only until the next Add, which may reallocate the vector.
  return defs_.back();
}

const FieldDef* FieldDefs::Find(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : &defs_[i];
}

int FieldDefs::IndexOf(std::string_view name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(defs_[i].Name, name)) return i;
  return -1;
}

}  // namespace dataset
