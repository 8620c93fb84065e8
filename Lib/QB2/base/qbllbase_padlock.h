#pragma once
// TqbPadlock: a re-entrant critical section with a lock count.
//
// Invariant: owner_ is the thread that holds mutex_ (none when free) and
// count_ is that thread's nesting depth; both change only while mutex_ is
// held. An unlock from a thread that does not hold the padlock does nothing,
// so an unbalanced unlock cannot release another thread's hold.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

class TqbPadlock {
 public:
  TqbPadlock() = default;
  TqbPadlock(const TqbPadlock&) = delete;
  TqbPadlock& operator=(const TqbPadlock&) = delete;

  // Enters (waiting as long as another thread holds it) and counts up.
  void Lock();
  // Enters only when that needs no wait; true when entered.
  bool TryLock();
  // Counts down and leaves when the calling thread holds the padlock.
  void Unlock();

  // True when the calling thread holds the padlock.
  bool IsLockedByMe() const { return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
  // The calling thread's nesting depth (0 when it does not hold the padlock).
  uint32_t LockCount() const { return IsLockedByMe() ? count_ : 0; }

  // BasicLockable spelling, so std::unique_lock and
  // std::condition_variable_any accept a padlock.
  void lock() { Lock(); }
  bool try_lock() { return TryLock(); }
  void unlock() { Unlock(); }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  uint32_t count_ = 0;
};

// Holds a padlock for the guard's lifetime.
class TqbPadlockGuard {
 public:
  explicit TqbPadlockGuard(TqbPadlock& padlock) : padlock_(padlock) { padlock_.Lock(); }
  ~TqbPadlockGuard() { padlock_.Unlock(); }
  TqbPadlockGuard(const TqbPadlockGuard&) = delete;
  TqbPadlockGuard& operator=(const TqbPadlockGuard&) = delete;

 private:
  TqbPadlock& padlock_;
};
