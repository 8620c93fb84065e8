/*
 * Implements the semaphore and the auto-reset event on a mutex and a condition variable. Both
 * share one helper that waits without limit or until a steady-clock deadline.
 */
#include "base/qbllthrd_sync.h"

#include <algorithm>

namespace {

// Waits on `wake` until `ready()` holds, for ever or up to `limit`.
template <class Ready>
bool WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& hold,
               std::optional<std::chrono::milliseconds> limit, Ready ready) {
  if (!limit) {
    wake.wait(hold, ready);
    return true;
  }
  // wait_until with a predicate returns ready() as it stands at the deadline, so a signal that
  // arrives just as time runs out still counts.
  return wake.wait_until(hold, std::chrono::steady_clock::now() + *limit, ready);
}

}  // namespace

TqbSemaphore::TqbSemaphore(int32_t maximum, int32_t initial)
    : maximum_(std::max(maximum, 1)), count_(std::clamp(initial, 0, maximum_)) {}

TqbWaitResult TqbSemaphore::Wait(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock hold(mutex_);
  ++waiters_;
  const bool got = WaitUntil(wake_, hold, limit, [this] { return count_ > 0; });
  --waiters_;
  if (!got) return TqbWaitResult::TimedOut;
  --count_;
  return TqbWaitResult::Signaled;
}

bool TqbSemaphore::Release(int32_t count) {
  if (count <= 0) return false;
  {
    std::lock_guard hold(mutex_);
    const int64_t total = int64_t{count_} + count;
    // Permits taken up by threads already waiting do not count against the
    // maximum: they are as good as handed over.
    if (total - std::min<int64_t>(waiters_, total) > maximum_) return false;
    count_ = static_cast<int32_t>(total);
  }
  if (count == 1) wake_.notify_one(); else wake_.notify_all();
  return true;
}

void TqbEventObject::Set() {
  {
    std::lock_guard hold(mutex_);
    signaled_ = true;
  }
  wake_.notify_one();
}

void TqbEventObject::Reset() {
  std::lock_guard hold(mutex_);
  signaled_ = false;
}

TqbWaitResult TqbEventObject::Wait(std::optional<std::chrono::milliseconds> limit) {
  std::unique_lock hold(mutex_);
  // Clearing signaled_ under the lock makes the event reset itself, so each Set lets exactly one
  // waiter through.
  if (!WaitUntil(wake_, hold, limit, [this] { return signaled_; })) return TqbWaitResult::TimedOut;
  signaled_ = false;
  return TqbWaitResult::Signaled;
}
