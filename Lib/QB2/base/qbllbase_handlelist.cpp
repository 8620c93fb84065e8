/*
 * Finds descriptors by a linear scan. Delete is the only place that closes one, and it skips
 * negative entries.
 */
#include "base/qbllbase_handlelist.h"

#include <unistd.h>

int TqbHandleList::IndexOf(int handle) const {
  for (int i = 0; i < Count(); ++i)
    if (items_.Get(i) == handle) return i;
  return -1;
}

bool TqbHandleList::Delete(int index) {
  if (!InRange(index)) return false;
  const int handle = items_.Get(index);
  items_.Erase(index);
  if (handle >= 0) ::close(handle);
  return true;
}
