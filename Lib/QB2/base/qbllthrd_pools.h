#pragma once
// Pools of semaphores and events. Making a synchronisation object costs
// more than reusing one, so objects are taken from a pool (the most recently
// returned first) and given back when their user is done.
#include <cstddef>
#include <memory>
#include <vector>

#include "base/qbllbase_padlock.h"
#include "base/qbllthrd_sync.h"

template <class T>
class TqbSyncObjectPool {
 public:
  static constexpr size_t InitialCount = 250;
  static constexpr size_t TrimLimit = 2500;

  using Factory = std::unique_ptr<T> (*)();

  explicit TqbSyncObjectPool(Factory make) : make_(make) {
    spare_.reserve(InitialCount);
    for (size_t i = 0; i < InitialCount; ++i) spare_.push_back(make_());
  }
  TqbSyncObjectPool(const TqbSyncObjectPool&) = delete;
  TqbSyncObjectPool& operator=(const TqbSyncObjectPool&) = delete;


  // The most recently returned object, or a new one when none is spare.
  std::unique_ptr<T> Take() {
    {
      TqbPadlockGuard hold(padlock_);
      if (!spare_.empty()) {
        std::unique_ptr<T> object = std::move(spare_.back());
        spare_.pop_back();
        return object;
      }
    }
    return make_();
  }

  void Return(std::unique_ptr<T> object) {
    if (!object) return;
    TqbPadlockGuard hold(padlock_);
    spare_.push_back(std::move(object));
  }

  // Frees spare objects beyond TrimLimit.
  void Trim() {
    TqbPadlockGuard hold(padlock_);
    if (spare_.size() > TrimLimit) spare_.resize(TrimLimit);
  }

  size_t SpareCount() const {
    TqbPadlockGuard hold(padlock_);
    return spare_.size();
  }

 private:
  const Factory make_;
  mutable TqbPadlock padlock_;
  std::vector<std::unique_ptr<T>> spare_;
};

class TqbSemaphorePool : public TqbSyncObjectPool<TqbSemaphore> {
 public:
  static constexpr int32_t MaximumCount = 50;
  TqbSemaphorePool() : TqbSyncObjectPool([] { return std::make_unique<TqbSemaphore>(MaximumCount); }) {}
};

// Events are auto-reset and start non-signalled.
class TqbEventPool : public TqbSyncObjectPool<TqbEventObject> {
 public:
  TqbEventPool() : TqbSyncObjectPool([] { return std::make_unique<TqbEventObject>(); }) {}
};

// The process-wide pools; they live until the process ends, so objects that
// are destroyed late can still give their semaphores back.
TqbSemaphorePool& QBSemaphorePool();
TqbEventPool& QBEventPool();
