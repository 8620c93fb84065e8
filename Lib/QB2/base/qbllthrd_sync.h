#pragma once
// The operating-system style synchronisation objects the foundation pools:
// a counting semaphore with a maximum count and an auto-reset event, both
// with waits that may carry a time limit.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

enum class TqbWaitResult { Signaled, TimedOut, Failed };

// Invariant: 0 <= count_ <= maximum_ + waiters_ (a release that would leave
// more than maximum_ permits unclaimed by current waiters is refused).
class TqbSemaphore {
 public:
  explicit TqbSemaphore(int32_t maximum, int32_t initial = 0);
  TqbSemaphore(const TqbSemaphore&) = delete;
  TqbSemaphore& operator=(const TqbSemaphore&) = delete;

  // Takes one permit; nothing (no limit) waits for ever.
  TqbWaitResult Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Adds `count` permits; false (and no change) when that would pass the
  // maximum.
  bool Release(int32_t count = 1);

  int32_t Maximum() const { return maximum_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  const int32_t maximum_;
  int32_t count_;
  int32_t waiters_ = 0;
};

// An auto-reset event: a signal releases one waiter (or the next one to
// come) and then resets itself.
class TqbEventObject {
 public:
  TqbEventObject() = default;
  TqbEventObject(const TqbEventObject&) = delete;
  TqbEventObject& operator=(const TqbEventObject&) = delete;

  void Set();
  void Reset();
  TqbWaitResult Wait(std::optional<std::chrono::milliseconds> limit = std::nullopt);

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signaled_ = false;
};
