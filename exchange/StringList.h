#pragma once
// The list of texts that the delimited-text component exchanges with its owner:
// one field per entry, or for name/value layouts one entry "name=value".
//
// Clear() keeps the entries' storage so that filling the list again for the
// next record does not allocate; only the first Count() entries are live.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

class TStringList {
 public:
  using iterator = std::vector<std::string>::iterator;
  using const_iterator = std::vector<std::string>::const_iterator;

  TStringList() = default;
  TStringList(std::initializer_list<std::string_view> items);

  std::size_t Count() const { return count_; }
  bool Empty() const { return count_ == 0; }
  void Clear() { count_ = 0; }
  void Add(std::string_view text);
  void Delete(std::size_t index);

  // Checked access: an index at or past Count() throws std::out_of_range.
  std::string& operator[](std::size_t index);
  const std::string& operator[](std::size_t index) const;

  // Name/value access for entries of the form "name=value". An entry without
  // "=" has an empty name. Names compare without regard to ASCII case, as
  // every name in this system does.
  std::string Names(std::size_t index) const;
  std::string ValueFromIndex(std::size_t index) const;
  // The value of the first entry with that name, or empty when there is none.
  std::string Values(std::string_view name) const;
  // Index of the first entry with that name, or -1.
  long IndexOfName(std::string_view name) const;

  std::vector<std::string> ToVector() const;

  iterator begin() { return items_.begin(); }
  iterator end() { return items_.begin() + static_cast<std::ptrdiff_t>(count_); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.begin() + static_cast<std::ptrdiff_t>(count_); }

  static constexpr char NameValueSeparator = '=';

 private:
  void CheckIndex(std::size_t index) const;

  std::vector<std::string> items_;  // items_[0..count_) are live; the rest is spare storage
  std::size_t count_ = 0;
};
