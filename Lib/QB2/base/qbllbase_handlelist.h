#pragma once
// TqbHandleList: a growable array of file descriptors. Deleting an entry
// closes its descriptor; Clear and destruction only forget the entries, so
// whoever opened them stays in charge of closing them.
#include "base/qbllbase_array.h"

class TqbHandleList {
 public:
  static constexpr int InvalidHandle = -1;

  int Count() const { return items_.Count(); }
  // InvalidHandle when the index is out of range.
  int Items(int index) const { return InRange(index) ? items_.Get(index) : InvalidHandle; }
  int operator[](int index) const { return Items(index); }

  int Add(int handle) {
    items_.Append(handle);
    return items_.Count() - 1;
  }
  int IndexOf(int handle) const;
  // Closes the descriptor and takes the entry out; false when out of range.
  bool Delete(int index);
  void Clear() { items_.Clear(); }

 private:
  bool InRange(int index) const { return index >= 0 && index < Count(); }

  TqbPoolArray<int> items_;
};
