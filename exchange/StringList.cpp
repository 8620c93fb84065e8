/*
 * Implements a list of strings whose live part is the first count_ entries of a vector, so Clear
 * and Delete leave strings behind as spare storage that Add overwrites instead of allocating anew.
 * Indexed access goes through CheckIndex. The name/value helpers all split an entry at its first
 * '=' through NameOf and compare names with an ASCII-only case fold.
 */
#include "StringList.h"

#include <stdexcept>

namespace {

// Equal only at equal length, and only a-z are folded to upper case, so bytes at or above 0x80
// must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Everything before the first '='; an entry with no '=' gives an empty name, and so does "=x".
std::string_view NameOf(std::string_view entry) {
  std::size_t eq = entry.find(TStringList::NameValueSeparator);
  return eq == std::string_view::npos ? std::string_view() : entry.substr(0, eq);
}

}  // namespace

TStringList::TStringList(std::initializer_list<std::string_view> items) {
  for (std::string_view s : items) Add(s);
}

void TStringList::Add(std::string_view text) {
  // A spare string left by Clear or Delete is overwritten in place, keeping its capacity; the
  // vector grows only when no spare one is left.
  if (count_ < items_.size())
    items_[count_].assign(text.data(), text.size());
  else
    items_.emplace_back(text);
  ++count_;
}

// Example: deleting index 0 of [a, b, c] swaps along to [b, c, a] and drops count_ to 2, leaving a
// as spare.
void TStringList::Delete(std::size_t index) {
  CheckIndex(index);
  // Rotate the removed entry into the spare area so its storage is reused.
  for (std::size_t i = index; i + 1 < count_; ++i) items_[i].swap(items_[i + 1]);
  --count_;
}

void TStringList::CheckIndex(std::size_t index) const {
  if (index >= count_)
    throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
}

std::string& TStringList::operator[](std::size_t index) {
  CheckIndex(index);
  return items_[index];
}

const std::string& TStringList::operator[](std::size_t index) const {
  CheckIndex(index);
  return items_[index];
}

std::string TStringList::Names(std::size_t index) const {
  return std::string(NameOf((*this)[index]));
}

std::string TStringList::ValueFromIndex(std::size_t index) const {
  const std::string& entry = (*this)[index];
  // Splits at the first '=', so "a=b=c" has the value "b=c"; an entry with no '=' gives an empty
  // value.
  std::size_t eq = entry.find(NameValueSeparator);
  return eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

long TStringList::IndexOfName(std::string_view name) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const std::string& entry = items_[i];
    // Entries without '=' are skipped, so an empty name finds only an entry such as "=x", never a
    // plain text.
    if (entry.find(NameValueSeparator) != std::string::npos && SameTextAscii(NameOf(entry), name))
      return static_cast<long>(i);
  }
  return -1;
}

std::string TStringList::Values(std::string_view name) const {
  long i = IndexOfName(name);
  // A missing name and a name with an empty value both give ""; IndexOfName tells them apart.
  return i < 0 ? std::string() : ValueFromIndex(static_cast<std::size_t>(i));
}

// Only the live entries are copied, never the spare storage past count_.
std::vector<std::string> TStringList::ToVector() const { return std::vector<std::string>(begin(), end()); }

