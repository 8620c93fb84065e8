/*
 * Keeps a padlock-guarded stack of spare lock containers. Get pops one, or makes a new one when
 * the stack is empty. Put resets a container and pushes it while fewer than the retain count are
 * kept, and deletes it otherwise. Flush trims the stack back to that count. Making and deleting
 * containers happen outside the padlock, so other threads never wait on them.
 */
#include "storage/qbsrlock_pool.h"

#include "base/qbllbase_pool.h"
#include "base/qbllthrd_pools.h"
#include "storage/qbsrlock_container.h"

TqbLockContainerPool::TqbLockContainerPool(size_t initialCount, size_t retainCount)
    : retainCount_(retainCount) {
  spare_.reserve(initialCount);
  for (size_t i = 0; i < initialCount; ++i) spare_.push_back(new TqbLockContainer());
}

TqbLockContainerPool::~TqbLockContainerPool() {
  for (TqbLockContainer* container : spare_) delete container;
}

TqbLockContainer* TqbLockContainerPool::Get() {
  {
    TqbPadlockGuard hold(padlock_);
    if (!spare_.empty()) {
      TqbLockContainer* container = spare_.back();
      spare_.pop_back();
      return container;
    }
  }
  return new TqbLockContainer();
}

void TqbLockContainerPool::Put(TqbLockContainer* container) {
  if (container == nullptr) return;
  // Reset runs before the padlock is taken, so clearing a container's items never holds up other
  // callers of the pool.
  container->Reset();
  {
    TqbPadlockGuard hold(padlock_);
    if (spare_.size() < retainCount_) {
      spare_.push_back(container);
      return;
    }
  }
  delete container;
}

void TqbLockContainerPool::Flush() {
  std::vector<TqbLockContainer*> surplus;
  {
    TqbPadlockGuard hold(padlock_);
    while (spare_.size() > retainCount_) {
      surplus.push_back(spare_.back());
      spare_.pop_back();
    }
  }
  for (TqbLockContainer* container : surplus) delete container;
}

size_t TqbLockContainerPool::SpareCount() const {
  TqbPadlockGuard hold(padlock_);
  return spare_.size();
}

TqbLockContainerPool& QBLockContainerPool() {
  // Allocated once and never deleted, so Put still works during static destruction.
  static TqbLockContainerPool* const pool = new TqbLockContainerPool();
  return *pool;
}

void QBCollectLockGarbage() {
  QBLockContainerPool().Flush();
  QBEventPool().Trim();
  qbPoolReclaimAll();
}
