/*
 * Keeps list items in a pooled pointer array. Sorted lists place and find items with the binary
 * search LowerBound; other lists scan from the start. Every insertion and removal tells the item
 * through Joined or Left. DeleteAt frees an item only when it is untracked or no list still holds
 * it.
 */
#include "base/qbllbase_list.h"

#include <stdexcept>

TqbList::~TqbList() { Clear(); }

void TqbList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  // Existing entries are in no particular order, and sorting them could
  // meet duplicate keys.
  if (sorted && Count() > 0) throw std::logic_error("qbllbase: a list can only be made sorted while empty");
  sorted_ = sorted;
}

TqbListItem* TqbList::Items(int index) const {
  if (index < 0 || index >= items_.Count()) return nullptr;
  return items_.Get(index);
}

int TqbList::LowerBound(const TqbListKey& key, bool& found) const {
  int low = 0, high = items_.Count();
  found = false;
  // For example, with keys 10, 20, 30 and a search for 20: mid 1 compares equal, so found is set
  // and high becomes 1. Then mid 0 is below, so low becomes 1 and 1 is returned.
  while (low < high) {
    const int mid = low + (high - low) / 2;
    const int c = items_.Get(mid)->CompareKey(key);
    if (c < 0) {
      low = mid + 1;
    } else {
      if (c == 0) found = true;
      high = mid;
    }
  }
  return low;
}

int TqbList::IndexOf(const TqbListKey& key) const {
  if (sorted_) {
    bool found;
    const int at = LowerBound(key, found);
    return found ? at : -1;
  }
  for (int i = 0; i < items_.Count(); ++i)
    if (items_.Get(i)->CompareKey(key) == 0) return i;
  return -1;
}

int TqbList::IndexOfItem(const TqbListItem* item) const {
  for (int i = 0; i < items_.Count(); ++i)
    if (items_.Get(i) == item) return i;
  return -1;
}

bool TqbList::Insert(TqbListItem* item) {
  if (item == nullptr) return false;
  int at = items_.Count();
  if (sorted_) {
    bool found;
    at = LowerBound(item->Key(), found);
    // A duplicate key leaves the item untouched and unjoined, so the caller still owns it.
    if (found) return false;
  }
  items_.Insert(at, item);
  item->Joined(this);
  return true;
}

bool TqbList::Delete(const TqbListKey& key) { return DeleteAt(IndexOf(key)); }

bool TqbList::DeleteAt(int index) {
  TqbListItem* item = RemoveAt(index);
  if (item == nullptr) return false;
  // Left() has already been told by RemoveAt; free when nobody else holds it.
  if (!item->Tracked() || item->ListCount() == 0) delete item;
  return true;
}

TqbListItem* TqbList::Remove(const TqbListKey& key) { return RemoveAt(IndexOf(key)); }

TqbListItem* TqbList::RemoveAt(int index) {
  TqbListItem* item = Items(index);
  if (item == nullptr) return nullptr;
  items_.Erase(index);
  item->Left(this);
  return item;
}

bool TqbList::RemoveItem(TqbListItem* item) { return RemoveAt(IndexOfItem(item)) != nullptr; }

void TqbList::Clear() {
  // Going from the end means each erase moves no later entries, and the indices still to visit
  // stay valid.
  for (int i = items_.Count() - 1; i >= 0; --i) DeleteAt(i);
}
