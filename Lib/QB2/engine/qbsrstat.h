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
#include <string>
#include <unordered_map>

#include "engine/qblleng_types.h"

// Percent done after `read` of `total` records (0 while the total is 0).
// Past 2^24 records read the product would overflow 32 bits, so both
// sides are scaled down by 128 first.
int32_t QBRebuildPercent(int32_t read, int32_t total);

class TqbSrRebuildStatusList {
 public:
  // A new record for the client; its ID is never 0 and not reused while
  // the counter lasts.
  TqbRebuildID Add(TqbClientID client, int32_t totalRecords);
  // Changes a record (nothing when it is gone).
  void Update(TqbRebuildID rebuild, const std::function<void(TqbRebuildStatus&)>& change);
  // Copies the record when present; a finished one is then forgotten, and
  // the words of its fault become the calling thread's error detail.
  bool Take(TqbRebuildID rebuild, TqbClientID client, TqbRebuildStatus& status);
  void RemoveForClient(TqbClientID client);
  size_t Count() const;

  // Progress of a running rebuild: records read and written and the error
  // so far; the percentage follows from the total (QBRebuildPercent). The
  // first error keeps the rebuild thread's error detail for its client.
  void Progress(TqbRebuildID rebuild, int32_t read, int32_t written, TqbResultCode error);
  void MarkFinished(TqbRebuildID rebuild);
  // Asks the client's running rebuild to stop; false when there is none.
  bool RequestCancel(TqbRebuildID rebuild, TqbClientID client);
  bool CancelRequested(TqbRebuildID rebuild) const;

 private:
  struct TEntry {
    TqbClientID Client;
    TqbRebuildStatus Status;
    bool Cancel = false;
    std::string Detail;  // the words of the fault behind Status.ErrorCode
  };
  mutable std::mutex lock_;
  std::unordered_map<TqbRebuildID, TEntry> entries_;  // lock_
  TqbRebuildID next_ = 1;                              // lock_
};
