#pragma once
// TqbPointerList: a growable array of untyped pointers; the list owns
// nothing they point to.
#include "base/qbllbase_array.h"

class TqbPointerList {
 public:
  int Count() const { return items_.Count(); }
  // nullptr when the index is out of range.
  void* Items(int index) const { return InRange(index) ? items_.Get(index) : nullptr; }
  void* operator[](int index) const { return Items(index); }
  // False when the index is out of range.
  bool SetItem(int index, void* p) {
    if (!InRange(index)) return false;
    items_.Set(index, p);
    return true;
  }

  // Appends; returns the new entry's index.
  int Add(void* p) {
    items_.Append(p);
    return items_.Count() - 1;
  }
  // Inserts before `index` (0..Count()); false when out of range.
  bool Insert(int index, void* p) {
    if (index < 0 || index > Count()) return false;
    items_.Insert(index, p);
    return true;
  }
  bool Delete(int index) {
    if (!InRange(index)) return false;
    items_.Erase(index);
    return true;
  }
  // Deletes the first entry equal to p; its former index, or -1.
  int Remove(const void* p) {
    const int at = IndexOf(p);
    Delete(at);
    return at;
  }
  int IndexOf(const void* p) const {
    for (int i = 0; i < Count(); ++i)
      if (items_.Get(i) == p) return i;
    return -1;
  }
  void Clear() { items_.Clear(); }

 private:
  bool InRange(int index) const { return index >= 0 && index < Count(); }

  TqbPoolArray<void*> items_;
};
