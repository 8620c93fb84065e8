#pragma once
// TqbSrRebuildStatusList: the progress records of running and finished
// rebuilds, each named by a rebuild ID and owned by the client that started
// it. A finished rebuild is reported once and then forgotten.
//
// Thread-safe: rebuild threads update their records while clients poll; one
// mutex guards the list and every record in it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "engine/qblleng_types.h"

class TqbSrRebuildStatusList {
 public:
  // A new record for the client; its ID is never 0 and not reused while
  // the counter lasts.
  TqbRebuildID Add(TqbClientID client, int32_t totalRecords);
  // Changes a record (nothing when it is gone).
  void Update(TqbRebuildID rebuild, const std::function<void(TqbRebuildStatus&)>& change);
  // Copies the record when present; a finished one is then forgotten.
  bool Take(TqbRebuildID rebuild, TqbClientID client, TqbRebuildStatus& status);
  void RemoveForClient(TqbClientID client);
  size_t Count() const;

 private:
  struct TEntry {
    TqbClientID Client;
    TqbRebuildStatus Status;
  };
  mutable std::mutex lock_;
  std::unordered_map<TqbRebuildID, TEntry> entries_;  // lock_
  TqbRebuildID next_ = 1;                              // lock_
};
