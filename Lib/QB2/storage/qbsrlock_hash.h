#pragma once
// TqbLockHash: a thread-safe map from a resource key (a table ID or a
// record reference) to the resource's lock container. Containers come from
// the pool when a key is first locked and go back when the key is dropped.
//
// Users take the portal's read side to find a container and work on it, and
// the write side to add or drop keys; since a container is dropped only
// under the write side and only when empty, a container found under the
// read side stays valid while that side is held, and a request queued in
// it keeps it alive after the side is given up.
#include <cstdint>
#include <unordered_map>

#include "base/qbllbase_portal.h"

class TqbLockContainer;

class TqbLockHash {
 public:
  TqbLockHash() = default;
  // Gives every container back to the pool. Nobody may be waiting.
  ~TqbLockHash();
  TqbLockHash(const TqbLockHash&) = delete;
  TqbLockHash& operator=(const TqbLockHash&) = delete;

  void BeginRead() { portal_.BeginRead(); }
  void EndRead() { portal_.EndRead(); }
  void BeginWrite() { portal_.BeginWrite(); }
  void EndWrite() { portal_.EndWrite(); }

  // Under either side: the key's container, nullptr when absent.
  TqbLockContainer* Find(uint64_t key) const;
  // Under the write side: the key's container, taken from the pool when
  // the key is new.
  TqbLockContainer* FindOrAdd(uint64_t key);
  // Under the write side: removes the key when its container is empty and
  // gives the container back.
  void DropIfEmpty(uint64_t key);
  // Under the write side, for a container the caller has just seen empty
  // while holding that side: removes the key and gives the container back.
  void Drop(uint64_t key);
  // Under either side.
  size_t Count() const { return map_.size(); }
  size_t BucketCount() const { return map_.bucket_count(); }

 private:
  TqbReadWritePortal portal_;
  // Gives buckets back once the map holds far fewer keys than it has room
  // for (an unordered_map never shrinks by itself).
  void Shrink();

  std::unordered_map<uint64_t, TqbLockContainer*> map_;
};
