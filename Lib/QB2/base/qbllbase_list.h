#pragma once
// TqbList: an array of list items, kept sorted by key (the default) or in
// insertion order. A sorted list holds each key once.
#include "base/qbllbase_array.h"
#include "base/qbllbase_listitem.h"

class TqbList {
 public:
  explicit TqbList(bool sorted = true) : sorted_(sorted) {}
  // firstCapacity: slots taken at the first insertion (see TqbPoolArray).
  TqbList(bool sorted, int firstCapacity) : sorted_(sorted), items_(firstCapacity) {}
  // Deletes every entry, as Clear does.
  virtual ~TqbList();
  TqbList(const TqbList&) = delete;
  TqbList& operator=(const TqbList&) = delete;

  bool Sorted() const { return sorted_; }
  // Switching to sorted is only allowed while the list is empty; raises
  // std::logic_error otherwise.
  void SetSorted(bool sorted);

  int Count() const { return items_.Count(); }
  int Capacity() const { return items_.Capacity(); }
  // The item at `index`, nullptr when the index is out of range.
  TqbListItem* Items(int index) const;
  TqbListItem* operator[](int index) const { return Items(index); }

  // Binary search when sorted, else the first match from the start; -1
  // when absent.
  int IndexOf(const TqbListKey& key) const;
  TqbListItem* Find(const TqbListKey& key) const { return Items(IndexOf(key)); }
  // The index of this very item, -1 when absent.
  int IndexOfItem(const TqbListItem* item) const;

  // Sorted: at the key's place, or false (nothing inserted, the caller keeps
  // the item) when the key is present. Insertion order: at the end.
  bool Insert(TqbListItem* item);

  // Take the entry out and free the item when no other list holds it.
  virtual bool Delete(const TqbListKey& key);
  bool DeleteAt(int index);
  // Take the entry out without freeing the item; nullptr when absent.
  TqbListItem* Remove(const TqbListKey& key);
  TqbListItem* RemoveAt(int index);
  bool RemoveItem(TqbListItem* item);
  // Deletes every entry from the last to the first.
  void Clear();

  class Iterator {
   public:
    Iterator(const TqbList* list, int index) : list_(list), index_(index) {}
    TqbListItem* operator*() const { return list_->Items(index_); }
    Iterator& operator++() { ++index_; return *this; }
    bool operator==(const Iterator& other) const { return index_ == other.index_; }

   private:
    const TqbList* list_;
    int index_;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, Count()); }

 private:
  // Sorted lists: the first index whose key is not below `key`, and whether
  // it is equal.
  int LowerBound(const TqbListKey& key, bool& found) const;

  bool sorted_;
  TqbPoolArray<TqbListItem*> items_;
};
