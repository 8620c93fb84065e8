/*
 * Maps resource keys to lock containers taken from QBLockContainerPool and gives them back when
 * keys are dropped. Callers hold the portal side each method names in the header. Every removal
 * ends in Shrink, so the bucket array follows the key count down.
 */
#include "storage/qbsrlock_hash.h"

#include "storage/qbsrlock_container.h"
#include "storage/qbsrlock_pool.h"

TqbLockHash::~TqbLockHash() {
  for (auto& [key, container] : map_) QBLockContainerPool().Put(container);
}

TqbLockContainer* TqbLockHash::Find(uint64_t key) const {
  const auto at = map_.find(key);
  return at == map_.end() ? nullptr : at->second;
}

TqbLockContainer* TqbLockHash::FindOrAdd(uint64_t key) {
  // try_emplace inserts a null placeholder first; if the pool throws, the key is erased so no
  // entry is left pointing at nothing.
  auto [at, added] = map_.try_emplace(key, nullptr);
  if (added) {
    try {
      at->second = QBLockContainerPool().Get();
    } catch (...) {
      map_.erase(at);
      throw;
    }
  }
  return at->second;
}

void TqbLockHash::DropIfEmpty(uint64_t key) {
  const auto at = map_.find(key);
  if (at == map_.end() || !at->second->IsEmpty()) return;
  TqbLockContainer* container = at->second;
  map_.erase(at);
  QBLockContainerPool().Put(container);
  Shrink();
}

void TqbLockHash::Drop(uint64_t key) {
  const auto at = map_.find(key);
  if (at == map_.end()) return;
  TqbLockContainer* container = at->second;
  map_.erase(at);
  QBLockContainerPool().Put(container);
  Shrink();
}

void TqbLockHash::Shrink() {
  // Shrinking to twice the keys only when they fall below an eighth keeps
  // the rehashing cost constant per dropped key.
  if (map_.bucket_count() > 64 && map_.size() * 8 < map_.bucket_count()) map_.rehash(map_.size() * 2);
}
