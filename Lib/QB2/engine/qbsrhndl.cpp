/*
 * Keeps shared server objects in an open-addressed table indexed by each handle's low bits. Add
 * issues the next nonzero counter value whose slot is free, growing the table first so that it
 * stays at most half full. Find and Remove read only that one slot and check the stored handle, so
 * a stale or foreign handle misses.
 */
#include "engine/qbsrhndl.h"

#include <mutex>

#include "engine/qbsrobj.h"

namespace {
constexpr size_t kInitialSlots = 64;
}

TqbHandleRegistry::TqbHandleRegistry() : slots_(kInitialSlots) {}

uint32_t TqbHandleRegistry::Add(const std::shared_ptr<TqbServerObject>& object) {
  std::unique_lock hold(lock_);
  // Keep at most half the slots in use, so that a free one is near.
  if ((live_ + 1) * 2 > slots_.size()) Grow();
  // The mask works because the size stays a power of two. The loop must end because fewer than
  // half the slots are taken. It skips counter value 0 after a wrap, and any value whose slot an
  // older handle holds.
  const uint32_t mask = static_cast<uint32_t>(slots_.size() - 1);
  for (;;) {
    const uint32_t handle = next_++;
    if (handle == 0) continue;
    TSlot& slot = slots_[handle & mask];
    if (slot.Handle != 0) continue;
    slot.Handle = handle;
    slot.Object = object;
    object->Handle = handle;
    ++live_;
    return handle;
  }
}

void TqbHandleRegistry::Grow() {
  // Each live handle moves to its slot under the wider mask. Two live handles already differed in
  // their low bits, so they still land in different slots.
  std::vector<TSlot> bigger(slots_.size() * 2);
  const uint32_t mask = static_cast<uint32_t>(bigger.size() - 1);
  for (TSlot& slot : slots_)
    if (slot.Handle != 0) bigger[slot.Handle & mask] = std::move(slot);
  slots_.swap(bigger);
}

std::shared_ptr<TqbServerObject> TqbHandleRegistry::Find(uint32_t handle, TqbServerObjectClass objectClass) const {
  if (handle == 0) return nullptr;
  std::shared_lock hold(lock_);
  const TSlot& slot = slots_[handle & (slots_.size() - 1)];
  // A freed slot has Handle 0, and handle 0 was refused above. So the handle check fails before
  // the empty Object of a freed slot is read.
  if (slot.Handle != handle || slot.Object->Class != objectClass) return nullptr;
  return slot.Object;
}

bool TqbHandleRegistry::Remove(uint32_t handle) {
  if (handle == 0) return false;
  std::shared_ptr<TqbServerObject> dropped;  // released after the lock
  std::unique_lock hold(lock_);
  TSlot& slot = slots_[handle & (slots_.size() - 1)];
  if (slot.Handle != handle) return false;
  dropped = std::move(slot.Object);
  slot.Handle = 0;
  --live_;
  hold.unlock();
  return true;
}

std::vector<std::shared_ptr<TqbServerObject>> TqbHandleRegistry::Objects(TqbServerObjectClass objectClass) const {
  std::vector<std::shared_ptr<TqbServerObject>> objects;
  std::shared_lock hold(lock_);
  for (const TSlot& slot : slots_)
    if (slot.Handle != 0 && (objectClass == TqbServerObjectClass::None || slot.Object->Class == objectClass))
      objects.push_back(slot.Object);
  return objects;
}

size_t TqbHandleRegistry::Count(TqbServerObjectClass objectClass) const {
  std::shared_lock hold(lock_);
  size_t count = 0;
  for (const TSlot& slot : slots_)
    if (slot.Handle != 0 && (objectClass == TqbServerObjectClass::None || slot.Object->Class == objectClass))
      ++count;
  return count;
}

void TqbHandleRegistry::SetNextHandle(uint32_t next) {
  std::unique_lock hold(lock_);
  next_ = next;
}
