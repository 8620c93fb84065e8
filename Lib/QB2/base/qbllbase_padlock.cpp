#include "base/qbllbase_padlock.h"

void TqbPadlock::Lock() {
  const std::thread::id me = std::this_thread::get_id();
  // Only this thread can have stored its own id, so a relaxed read that
  // matches is a re-entry; any other value means we must wait.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++count_;
    return;
  }
  mutex_.lock();
  owner_.store(me, std::memory_order_relaxed);
  count_ = 1;
}

bool TqbPadlock::TryLock() {
  const std::thread::id me = std::this_thread::get_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++count_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(me, std::memory_order_relaxed);
  count_ = 1;
  return true;
}

void TqbPadlock::Unlock() {
  if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--count_ > 0) return;
  owner_.store(std::thread::id(), std::memory_order_relaxed);
  mutex_.unlock();
}
