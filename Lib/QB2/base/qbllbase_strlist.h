#pragma once
// TqbStringList: texts kept as items of a TqbList, in insertion order by
// default; a sorted string list holds each text once. Texts are cut to 255
// bytes like every text item.
#include <string>
#include <string_view>
#include <vector>

#include "base/qbllbase_list.h"

class TqbStringList {
 public:
  explicit TqbStringList(bool sorted = false, bool caseSensitive = true)
      : list_(sorted), caseSensitive_(caseSensitive) {}

  int Count() const { return list_.Count(); }
  // An empty text when the index is out of range.
  std::string Strings(int index) const;
  int IndexOf(std::string_view text) const { return list_.IndexOf(text); }

  // False when a sorted list already holds the text.
  bool Add(std::string_view text);
  bool Delete(int index) { return list_.DeleteAt(index); }
  void Clear() { list_.Clear(); }

  // Replaces the contents with `texts` (a sorted list drops repeats).
  void Assign(const std::vector<std::string>& texts);
  std::vector<std::string> ToVector() const;

 private:
  TqbList list_;
  bool caseSensitive_;
};
