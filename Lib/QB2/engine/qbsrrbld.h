#pragma once
// Rebuild support: the threads that run packs and other rebuilds beside the
// client's requests, and the temporary table names they use.
//
// TqbSrRebuildThreads is owned by the engine, which stops and joins every
// thread before it frees the tables and folders they use. Thread-safe.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/qbresult.h"

// The status of a rebuild that a client cancelled.
constexpr TqbResultCode qbrcRebuildCancelled = 0x3CE0;  // "The rebuild was cancelled."
// The rebuild ID a failed start answers.
constexpr uint32_t qbNoRebuildID = 0xFFFFFFFF;

// prefix + the smallest n >= 1 for which the folder has no data file of
// that name ("_PACK1", "_PACK2", ...).
std::string QBRebuildTemporaryName(const std::string& folder, const std::string& prefix);

class TqbSrRebuildThreads {
 public:
  TqbSrRebuildThreads() = default;
  ~TqbSrRebuildThreads() { StopAll(); }
  TqbSrRebuildThreads(const TqbSrRebuildThreads&) = delete;
  TqbSrRebuildThreads& operator=(const TqbSrRebuildThreads&) = delete;

  // Runs body on a thread of its own; body polls `stopping` and ends early
  // when it is set. Threads that ended are joined here.
  void Start(std::function<void(const std::atomic<bool>& stopping)> body);
  // Tells every thread to stop and waits for all of them.
  void StopAll();
  size_t Running();

 private:
  struct TItem {
    std::thread Thread;
    std::atomic<bool> Done{false};
  };
  void JoinDone();  // under lock_

  std::mutex lock_;
  std::list<std::unique_ptr<TItem>> items_;  // lock_
  std::atomic<bool> stopping_{false};
};
