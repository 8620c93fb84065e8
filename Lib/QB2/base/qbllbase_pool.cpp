#include "base/qbllbase_pool.h"

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free items are poisoned so that the sanitizer build still catches use
// after free and overruns in pooled memory. Every access of the pool's own
// to an item first unpoisons exactly the bytes it touches.
#define QB_POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define QB_POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define QB_POOL_POISON(p, n) ((void)(p), (void)(n))
#define QB_POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

constexpr size_t kLinkSize = sizeof(void*);

uint32_t ItemsPerBlockFor(uint32_t itemSize) {
  const uint32_t slot = itemSize + 2;
  return 1024u * slot > qbPoolItemArea ? static_cast<uint32_t>(qbPoolItemArea / slot) : 1024u;
}

// Header and free-list fields are unaligned: read and write them bytewise.
std::byte* LoadPtr(const std::byte* at) {
  std::byte* p;
  std::memcpy(&p, at, sizeof p);
  return p;
}
void StorePtr(std::byte* at, std::byte* p) { std::memcpy(at, &p, sizeof p); }

uint32_t LoadCount(const std::byte* block) {
  uint32_t n;
  std::memcpy(&n, block + sizeof(void*), sizeof n);
  return n;
}
void StoreCount(std::byte* block, uint32_t n) { std::memcpy(block + sizeof(void*), &n, sizeof n); }

std::byte* BlockOf(std::byte* item) {
  uint16_t offset;
  QB_POOL_UNPOISON(item - 2, 2);
  std::memcpy(&offset, item - 2, sizeof offset);
  return item - 2 - offset;
}

std::byte* NextFree(std::byte* item) {
  QB_POOL_UNPOISON(item, kLinkSize);
  std::byte* next = LoadPtr(item);
  QB_POOL_POISON(item, kLinkSize);
  return next;
}

void SetNextFree(std::byte* item, std::byte* next) {
  QB_POOL_UNPOISON(item, kLinkSize);
  StorePtr(item, next);
  QB_POOL_POISON(item, kLinkSize);
}

}  // namespace

TqbMemoryPool::TqbMemoryPool(uint32_t itemSize)
    : itemSize_(itemSize < kLinkSize ? static_cast<uint32_t>(kLinkSize) : itemSize),
      itemsPerBlock_(ItemsPerBlockFor(itemSize_)),
      blockSize_(itemsPerBlock_ * (itemSize_ + 2) + static_cast<uint32_t>(qbPoolBlockHeader)) {
  // Offsets are 16 bits wide; the largest is that of the last item.
  assert(qbPoolBlockHeader + (itemsPerBlock_ - 1) * size_t{itemSize_ + 2} <= 0xFFFF);
}

TqbMemoryPool::~TqbMemoryPool() {
  while (blocks_ != nullptr) {
    std::byte* next = LoadPtr(blocks_);
    QB_POOL_UNPOISON(blocks_, blockSize_);
    std::free(blocks_);
    blocks_ = next;
  }
}

std::byte* TqbMemoryPool::NewBlock() {
  auto* block = static_cast<std::byte*>(std::malloc(blockSize_));
  if (block == nullptr) throw std::bad_alloc();
  StorePtr(block, blocks_);
  StoreCount(block, 0);
  // The items are not threaded here: Get hands them out in address order
  // through fresh_, so pages of the block are first touched when used.
  QB_POOL_POISON(block + qbPoolBlockHeader, blockSize_ - qbPoolBlockHeader);
  blocks_ = block;
  fresh_ = 0;
  ++blockCount_;
  return block;
}

void* TqbMemoryPool::Get() {
  TqbPadlockGuard hold(padlock_);
  std::byte* item;
  std::byte* block;
  if (free_ != nullptr) {
    item = free_;
    free_ = NextFree(item);
    block = BlockOf(item);
  } else {
    if (blocks_ == nullptr || fresh_ == itemsPerBlock_) NewBlock();
    block = blocks_;
    const uint16_t offset = static_cast<uint16_t>(qbPoolBlockHeader + fresh_ * (itemSize_ + 2));
    ++fresh_;
    QB_POOL_UNPOISON(block + offset, 2);
    std::memcpy(block + offset, &offset, sizeof offset);
    item = block + offset + 2;
  }
  StoreCount(block, LoadCount(block) + 1);
  ++inUse_;
  QB_POOL_UNPOISON(item, itemSize_);
  return item;
}

void TqbMemoryPool::Put(void* p) {
  auto* item = static_cast<std::byte*>(p);
  TqbPadlockGuard hold(padlock_);
  std::byte* block = BlockOf(item);
  const uint32_t count = LoadCount(block);
  assert(count > 0 && "qbllbase: item returned to a pool it does not belong to");
  StoreCount(block, count - 1);
  --inUse_;
  QB_POOL_UNPOISON(item, itemSize_);
  StorePtr(item, free_);
  QB_POOL_POISON(item, itemSize_);
  free_ = item;
}

uint32_t TqbMemoryPool::Reclaim() {
  TqbPadlockGuard hold(padlock_);
  // First drop from the free list every item whose block is empty ...
  std::byte* kept = nullptr;
  std::byte* keptTail = nullptr;
  for (std::byte* item = free_; item != nullptr;) {
    std::byte* next = NextFree(item);
    if (LoadCount(BlockOf(item)) != 0) {
      if (keptTail == nullptr) kept = item; else SetNextFree(keptTail, item);
      keptTail = item;
    }
    item = next;
  }
  if (keptTail != nullptr) SetNextFree(keptTail, nullptr);
  free_ = kept;
  // ... then unchain and free those blocks.
  uint32_t freed = 0;
  std::byte* const newest = blocks_;
  std::byte* prev = nullptr;
  for (std::byte* block = blocks_; block != nullptr;) {
    std::byte* next = LoadPtr(block);
    if (LoadCount(block) == 0) {
      // Freeing the newest block drops its never-used items with it; the
      // next Get then makes a new block.
      if (block == newest) fresh_ = itemsPerBlock_;
      if (prev == nullptr) blocks_ = next; else StorePtr(prev, next);
      QB_POOL_UNPOISON(block, blockSize_);
      std::free(block);
      ++freed;
    } else {
      prev = block;
    }
    block = next;
  }
  blockCount_ -= freed;
  return freed;
}

uint32_t TqbMemoryPool::BlockCount() const {
  TqbPadlockGuard hold(padlock_);
  return blockCount_;
}

uint32_t TqbMemoryPool::ItemsInUse() const {
  TqbPadlockGuard hold(padlock_);
  return inUse_;
}

TqbMemoryPool& QBMemoryPool(int index) {
  assert(index >= 0 && index < qbPoolCount);
  // Never destroyed: blocks freed by static destructors must still find
  // their pool, whatever the order of destruction.
  static TqbMemoryPool* const pools = [] {
    auto* all = static_cast<TqbMemoryPool*>(::operator new(sizeof(TqbMemoryPool) * qbPoolCount));
    for (int i = 0; i < qbPoolCount; ++i) new (&all[i]) TqbMemoryPool(static_cast<uint32_t>(QBPoolItemSize(i)));
    return all;
  }();
  return pools[index];
}

void* qbPoolAlloc(size_t n) {
  if (n == 0) return nullptr;
  const int index = QBPoolIndex(n);
  if (index < 0) return ::operator new(n);
  TqbMemoryPool& pool = QBMemoryPool(index);
  auto* item = static_cast<std::byte*>(pool.Get());
  // Bytes past the request stay poisoned, so overruns are caught.
  QB_POOL_POISON(item + n, pool.ItemSize() - n);
  return item;
}

void* qbPoolAllocZero(size_t n) {
  void* p = qbPoolAlloc(n);
  if (p != nullptr) std::memset(p, 0, n);
  return p;
}

void qbPoolFree(void* p, size_t n) {
  if (p == nullptr) return;
  const int index = QBPoolIndex(n);
  if (index < 0) {
    ::operator delete(p);
    return;
  }
  QBMemoryPool(index).Put(p);
}

uint32_t qbPoolReclaimAll() {
  uint32_t freed = 0;
  for (int i = 0; i < qbPoolCount; ++i) freed += QBMemoryPool(i).Reclaim();
  return freed;
}
