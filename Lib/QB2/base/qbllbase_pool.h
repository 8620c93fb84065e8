#pragma once
// Size-class memory pools. Small blocks (1 to 16384 bytes) come from 92
// pools, one per size class: pools 0-31 hold items of 32, 64, ..., 1024
// bytes, pools 32-91 items of 1280, 1536, ..., 16384 bytes. Larger requests
// go to the general heap. Pool blocks go back to the heap only through an
// explicit reclaim.
//
// Block layout (64-bit):
//   offset 0   next-block pointer (8 bytes)
//   offset 8   items in use (4 bytes)
//   offset 12  per item: a 16-bit offset from the block start to this offset
//              field, then the item itself
// A free item's first 8 bytes link to the next free item. Items of the
// newest block that were never handed out are on no list and untouched: an
// item's offset field is written when it is first handed out, so a new
// block's memory is touched only as far as it is used.
//
// Alignment: items follow each other at item size + 2 bytes, so an item is
// only 2-byte aligned. Treat pool memory as bytes: copy multi-byte values
// in and out with memcpy and do not construct objects in it.
#include <cstddef>
#include <cstdint>

#include "base/qbllbase_padlock.h"

constexpr int qbPoolCount = 92;
constexpr size_t qbPoolLargestItem = 16384;
constexpr size_t qbPoolBlockHeader = 12;
// The item area of one block never exceeds this many bytes.
constexpr size_t qbPoolItemArea = 65544;

// The pool that serves a request of n bytes, or -1 when n is 0 or the
// request goes to the heap.
constexpr int QBPoolIndex(size_t n) {
  if (n == 0 || n > qbPoolLargestItem) return -1;
  return n <= 1024 ? static_cast<int>((n - 1) / 32) : static_cast<int>((n - 1) / 256 + 28);
}

// The item size of pool `index` (0 <= index < qbPoolCount).
constexpr size_t QBPoolItemSize(int index) {
  return index < 32 ? static_cast<size_t>(index + 1) * 32 : static_cast<size_t>(index - 28 + 1) * 256;
}

class TqbMemoryPool {
 public:
  // itemSize is raised to 8 so that a free item can hold its link.
  explicit TqbMemoryPool(uint32_t itemSize);
  // Frees every block, in use or not.
  ~TqbMemoryPool();
  TqbMemoryPool(const TqbMemoryPool&) = delete;
  TqbMemoryPool& operator=(const TqbMemoryPool&) = delete;

  // One item of ItemSize() bytes (contents undefined). Raises
  // std::bad_alloc when a new block cannot be had.
  void* Get();
  // Gives back an item obtained from this pool's Get.
  void Put(void* item);
  // Frees every block with no item in use; returns the number freed.
  uint32_t Reclaim();

  uint32_t ItemSize() const { return itemSize_; }
  uint32_t ItemsPerBlock() const { return itemsPerBlock_; }
  uint32_t BlockSize() const { return blockSize_; }
  uint32_t BlockCount() const;
  uint32_t ItemsInUse() const;

 private:
  std::byte* NewBlock();

  const uint32_t itemSize_;
  const uint32_t itemsPerBlock_;
  const uint32_t blockSize_;
  mutable TqbPadlock padlock_;
  // Invariants (under padlock_): blocks_ chains every block through its
  // first 8 bytes; free_ chains every item that was handed out and given
  // back; items fresh_ to itemsPerBlock_ - 1 of the newest block (blocks_)
  // were never handed out (fresh_ == itemsPerBlock_ when there are none, and
  // only then may a new block be made); a block's in-use count is the number
  // of its items handed out minus its items on the free list.
  std::byte* blocks_ = nullptr;
  std::byte* free_ = nullptr;
  uint32_t fresh_ = 0;
  uint32_t blockCount_ = 0;
  uint32_t inUse_ = 0;
};

// The process-wide pool `index` (0 <= index < qbPoolCount). The pools live
// until the process ends, so objects destroyed late may still free into them.
TqbMemoryPool& QBMemoryPool(int index);

// n bytes from the pool of their size class, or from the heap above 16384
// bytes; nullptr for 0 bytes. Raises std::bad_alloc when memory runs out.
void* qbPoolAlloc(size_t n);
// The same with the n bytes cleared.
void* qbPoolAllocZero(size_t n);
// Gives back p, obtained from qbPoolAlloc(n) with the same n; nullptr is
// ignored.
void qbPoolFree(void* p, size_t n);
// Reclaims every pool; returns the number of blocks freed.
uint32_t qbPoolReclaimAll();
