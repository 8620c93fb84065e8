#pragma once
// TqbQueue: a list in insertion order used first in, first out.
// TqbThreadQueue adds a portal whose write side users take around each use.
#include "base/qbllbase_list.h"
#include "base/qbllbase_portal.h"

class TqbQueue {
 public:
  TqbQueue() : list_(false) {}

  int Count() const { return list_.Count(); }
  bool Empty() const { return list_.Count() == 0; }
  void Enqueue(TqbListItem* item) { list_.Insert(item); }
  // Takes the first entry out (the caller then owns it); nullptr when empty.
  TqbListItem* Dequeue() { return list_.RemoveAt(0); }
  // The first entry, left in place.
  TqbListItem* Peek() const { return list_.Items(0); }
  // Frees every queued item.
  void Clear() { list_.Clear(); }

 private:
  TqbList list_;
};

class TqbThreadQueue : public TqbQueue {
 public:
  void BeginRead() { portal_.BeginRead(); }
  void EndRead() { portal_.EndRead(); }
  void BeginWrite() { portal_.BeginWrite(); }
  void EndWrite() { portal_.EndWrite(); }

 private:
  TqbReadWritePortal portal_;
};
