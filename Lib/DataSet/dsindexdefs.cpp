/*
 * Splits ';'-separated key field lists and looks up index definitions by name or by key fields,
 * with names compared without regard to case through SameText.
 */
#include "DataSet/dsindexdefs.h"

#include "DataSet/dsfielddefs.h"

namespace dataset {

std::vector<std::string> SplitFieldList(std::string_view fields) {
  std::vector<std::string> out;
  size_t start = 0;
  // The <= lets the segment after the last ';' be read: "A;;B " yields {"A","B"}, the empty middle
  // name being dropped, and an empty string yields nothing.
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view name = fields.substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) out.emplace_back(name);
    start = end + 1;
  }
  return out;
}

IndexDef& IndexDefs::Add(std::string name, std::string fields, uint32_t options) {
  defs_.push_back({std::move(name), std::move(fields), options});
  return defs_.back();
}

const IndexDef* IndexDefs::Find(std::string_view name) const {
  for (const auto& d : defs_)
    if (SameText(d.Name, name)) return &d;
  return nullptr;
}

const IndexDef& IndexDefs::GetIndexForFields(std::string_view fields, bool caseInsensitive) const {
  const std::vector<std::string> wanted = SplitFieldList(fields);
  const IndexDef* prefix = nullptr;
  if (!wanted.empty()) {
    for (const auto& d : defs_) {
      // A case-insensitive search needs such an index; any index serves the
      // ordinary one.
      if (d.Has(ixExpression) || (caseInsensitive && !d.Has(ixCaseInsensitive))) continue;
      const std::vector<std::string> have = SplitFieldList(d.Fields);
      if (have.size() < wanted.size()) continue;
      bool match = true;
      for (size_t i = 0; i < wanted.size() && match; ++i) match = SameText(have[i], wanted[i]);
      if (!match) continue;
      // An exact match returns at once, while a longer match is kept only if it is the first, so
      // with indexes "A;B" then "A" a search for "A" still returns "A".
      if (have.size() == wanted.size()) return d;
      if (prefix == nullptr) prefix = &d;
    }
  }
  if (prefix != nullptr) return *prefix;
  // An empty or all-blank field list skips the search, so it always ends here with the error.
  throw DataSetError("No index for fields '" + std::string(fields) + "'");
}

}  // namespace dataset
