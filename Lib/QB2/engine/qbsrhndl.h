#pragma once
// TqbHandleRegistry: the live server objects of one engine, each named by a
// 32-bit handle that is never an address.
//
// Handles come from a counter; a handle's slot is its low bits (the table
// size is a power of two), and a new object takes the next counter value
// whose slot is free. So every handle is distinct from every other handle
// issued until the counter wraps (2^32 issues), a lookup is one slot read,
// and a handle that is 0, freed, reused, of another class or made up is
// refused without touching anything it might have named. Growing the table
// keeps every live handle in a slot of its own: two handles that agree in
// more low bits agree in fewer.
//
// Thread-safe: the table is guarded by a reader/writer lock; objects are
// shared, so a lookup keeps its object alive after the lock is dropped
// even when another thread frees the handle meanwhile.
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "engine/qblleng_types.h"

class TqbServerObject;

class TqbHandleRegistry {
 public:
  TqbHandleRegistry();
  TqbHandleRegistry(const TqbHandleRegistry&) = delete;
  TqbHandleRegistry& operator=(const TqbHandleRegistry&) = delete;

  // Registers the object and returns its new handle (also stored in it).
  uint32_t Add(const std::shared_ptr<TqbServerObject>& object);
  // The live object of that class named by the handle, or nothing.
  std::shared_ptr<TqbServerObject> Find(uint32_t handle, TqbServerObjectClass objectClass) const;
  template <class T>
  std::shared_ptr<T> FindAs(uint32_t handle, TqbServerObjectClass objectClass) const {
    return std::static_pointer_cast<T>(Find(handle, objectClass));
  }
  // Forgets the handle; false when it named nothing.
  bool Remove(uint32_t handle);
  // The live objects of a class (all classes for None), in slot order.
  std::vector<std::shared_ptr<TqbServerObject>> Objects(TqbServerObjectClass objectClass) const;
  size_t Count(TqbServerObjectClass objectClass) const;

  // For tests: where the counter stands, so that wrapping can be tried.
  void SetNextHandle(uint32_t next);

 private:
  struct TSlot {
    uint32_t Handle = 0;  // 0: free
    std::shared_ptr<TqbServerObject> Object;
  };
  void Grow();  // under the write lock

  mutable std::shared_mutex lock_;
  std::vector<TSlot> slots_;  // under lock_; size a power of two
  uint32_t next_ = 1;         // under lock_
  size_t live_ = 0;           // under lock_
};
