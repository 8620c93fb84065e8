#pragma once
// TqbLockContainerPool: spare lock containers. A resource takes a container
// on its first lock and gives it back when nothing is granted or waiting on
// it any more; recycling spares the cost of making the container's portal
// and lists each time a record is locked.
#include <cstddef>
#include <vector>

#include "base/qbllbase_padlock.h"

class TqbLockContainer;

class TqbLockContainerPool {
 public:
  static constexpr size_t InitialCount = 250;
  static constexpr size_t RetainCount = 1000;

  explicit TqbLockContainerPool(size_t initialCount = InitialCount, size_t retainCount = RetainCount);
  ~TqbLockContainerPool();
  TqbLockContainerPool(const TqbLockContainerPool&) = delete;
  TqbLockContainerPool& operator=(const TqbLockContainerPool&) = delete;

  // A spare container, or a new one when none is left.
  TqbLockContainer* Get();
  // Takes a container back after freeing its items, or frees it when the
  // pool already keeps its retain count: the memory of a million record
  // locks goes when they are released. Nobody may reference it any more;
  // nullptr is ignored.
  void Put(TqbLockContainer* container);
  // Frees the spares beyond the retain count.
  void Flush();

  size_t SpareCount() const;

 private:
  const size_t retainCount_;
  mutable TqbPadlock padlock_;
  std::vector<TqbLockContainer*> spare_;  // under padlock_
};

// The process-wide pool; it lives until the process ends, so containers of
// objects destroyed late can still be given back.
TqbLockContainerPool& QBLockContainerPool();

// The lock manager's part of the engine's deep garbage collection: the
// container pool and the event pool give back their surplus, then the
// general memory pools return blocks that no longer hold anything (where
// released lock items and lists went).
void QBCollectLockGarbage();
