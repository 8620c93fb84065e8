#pragma once
// TqbThreadList: a TqbList with its own reader/writer portal. Users take
// the read or write side around every use (TqbReadGuard / TqbWriteGuard on
// the list); Delete by key takes the write side itself.
#include "base/qbllbase_list.h"
#include "base/qbllbase_portal.h"

class TqbThreadList : public TqbList {
 public:
  explicit TqbThreadList(bool sorted = true) : TqbList(sorted) {}

  void BeginRead() { portal_.BeginRead(); }
  void EndRead() { portal_.EndRead(); }
  void BeginWrite() { portal_.BeginWrite(); }
  void EndWrite() { portal_.EndWrite(); }
  TqbReadWritePortal& Portal() { return portal_; }

  bool Delete(const TqbListKey& key) override {
    TqbWriteGuard hold(portal_);
    return TqbList::Delete(key);
  }

 private:
  TqbReadWritePortal portal_;
};
