#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/qbllbase.h"

namespace {

TEST(MemoryPool, RequestSizeSelectsSizeClass) {
  struct Case {
    size_t request;
    int pool;
    size_t itemSize;
  };
  const Case cases[] = {
      {1, 0, 32},        {32, 0, 32},       {33, 1, 64},         {1023, 31, 1024},
      {1024, 31, 1024},  {1025, 32, 1280},  {1280, 32, 1280},    {1281, 33, 1536},
      {16383, 91, 16384}, {16384, 91, 16384},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(QBPoolIndex(c.request), c.pool);
    EXPECT_EQ(QBPoolItemSize(c.pool), c.itemSize);
    EXPECT_EQ(QBMemoryPool(c.pool).ItemSize(), c.itemSize);
  }
  EXPECT_EQ(QBPoolIndex(0), -1);
  EXPECT_EQ(QBPoolIndex(16385), -1);
}

TEST(MemoryPool, BlockGeometry) {
  struct Case {
    uint32_t itemSize, itemsPerBlock;
  };
  // 1024 items unless the item area would pass 65544 bytes.
  const Case cases[] = {{32, 1024}, {62, 1024}, {64, 993}, {1024, 63}, {1280, 51}, {16384, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.itemSize);
    TqbMemoryPool pool(c.itemSize);
    EXPECT_EQ(pool.ItemsPerBlock(), c.itemsPerBlock);
    EXPECT_EQ(pool.BlockSize(), c.itemsPerBlock * (c.itemSize + 2) + 12);
    EXPECT_LE(pool.BlockSize() - 12, 65544u);
  }
  EXPECT_EQ(TqbMemoryPool(3).ItemSize(), 8u) << "a free item must hold its link";
}

TEST(MemoryPool, ItemsOfOneBlockAreLaidOutBehindTheirOffsets) {
  TqbMemoryPool pool(16384);
  std::vector<std::byte*> items;
  for (int i = 0; i < 4; ++i) items.push_back(static_cast<std::byte*>(pool.Get()));
  EXPECT_EQ(pool.BlockCount(), 1u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(items[i] - items[i - 1], 16386);
  // Each item is preceded by the 16-bit distance from the block start to
  // that field; all four point back to one block start.
  for (int i = 0; i < 4; ++i) {
    uint16_t offset;
    std::memcpy(&offset, items[i] - 2, 2);
    EXPECT_EQ(offset, 12 + i * 16386);
    EXPECT_EQ(items[i] - 2 - offset, items[0] - 2 - 12);
  }
  // Items are usable in full and independent of each other.
  for (int i = 0; i < 4; ++i) std::memset(items[i], 'a' + i, 16384);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(items[i][16383], std::byte('a' + i));
  pool.Get();
  EXPECT_EQ(pool.BlockCount(), 2u) << "the fifth item needs a second block";
  for (std::byte* item : items) pool.Put(item);
}

TEST(MemoryPool, ReclaimFreesOnlyEmptyBlocks) {
  TqbMemoryPool pool(16384);
  std::vector<void*> items;
  for (int i = 0; i < 12; ++i) items.push_back(pool.Get());
  ASSERT_EQ(pool.BlockCount(), 3u);
  ASSERT_EQ(pool.ItemsInUse(), 12u);
  EXPECT_EQ(pool.Reclaim(), 0u) << "every block is in use";

  // Empty the first and last blocks completely, the middle one but for one
  // item.
  for (int i : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) pool.Put(items[i]);
  EXPECT_EQ(pool.Reclaim(), 2u);
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.ItemsInUse(), 1u);

  // The free items of the kept block are still handed out before a new
  // block is made, and none of them is the item still in use.
  std::vector<void*> again;
  for (int i = 0; i < 3; ++i) again.push_back(pool.Get());
  EXPECT_EQ(pool.BlockCount(), 1u);
  for (void* p : again) EXPECT_NE(p, items[6]);
  for (void* p : again) pool.Put(p);
  pool.Put(items[6]);
  EXPECT_EQ(pool.Reclaim(), 1u);
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.Reclaim(), 0u);
}

// A new block is handed out item by item in address order; items given
// back come before the block's unused ones, and reclaiming the newest block
// drops its unused items with it.
TEST(MemoryPool, UnusedItemsOfTheNewestBlockFollowReturnedOnes) {
  TqbMemoryPool pool(16384);  // 4 items a block
  auto get = [&] { return static_cast<std::byte*>(pool.Get()); };
  auto offsetOf = [](std::byte* item) {
    uint16_t offset;
    std::memcpy(&offset, item - 2, 2);
    return offset;
  };
  std::byte* a = get();
  std::byte* b = get();
  pool.Put(a);
  EXPECT_EQ(get(), a) << "a returned item comes first";
  std::byte* c = get();
  EXPECT_EQ(c - b, 16386) << "then the next unused item";
  std::byte* d = get();
  std::byte* e = get();
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(offsetOf(e), 12) << "first item of the second block";

  // The older block goes; the newest keeps handing out its unused items.
  for (std::byte* p : {a, b, c, d}) pool.Put(p);
  EXPECT_EQ(pool.Reclaim(), 1u);
  std::byte* f = get();
  EXPECT_EQ(f - e, 16386);
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.ItemsInUse(), 2u);

  // The newest block goes while an older one stays: the next item comes
  // from a new block, laid out from its start.
  std::byte* g = get();
  std::byte* h = get();
  std::byte* i = get();  // second block, first item
  EXPECT_EQ(pool.BlockCount(), 2u);
  pool.Put(i);
  EXPECT_EQ(pool.Reclaim(), 1u);
  std::byte* j = get();
  EXPECT_EQ(pool.BlockCount(), 2u);
  EXPECT_EQ(offsetOf(j), 12);
  std::memset(j, 0x11, 16384);
  EXPECT_EQ(pool.ItemsInUse(), 5u);
  for (std::byte* p : {e, f, g, h, j}) pool.Put(p);
  EXPECT_EQ(pool.Reclaim(), 2u);
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(offsetOf(get()), 12) << "a pool emptied by a reclaim starts over";
  EXPECT_EQ(pool.ItemsInUse(), 1u);
}

TEST(MemoryPool, AllocationEntryPoints) {
  TqbMemoryPool& pool32 = QBMemoryPool(32);
  const uint32_t before32 = pool32.ItemsInUse();
  void* p = qbPoolAlloc(1025);
  EXPECT_EQ(pool32.ItemsInUse(), before32 + 1);

  // Large requests leave every pool alone.
  TqbMemoryPool& pool91 = QBMemoryPool(91);
  const uint32_t before91 = pool91.ItemsInUse();
  void* large = qbPoolAlloc(16385);
  ASSERT_NE(large, nullptr);
  std::memset(large, 1, 16385);
  EXPECT_EQ(pool91.ItemsInUse(), before91);
  qbPoolFree(large, 16385);

  // A returned item comes back first; the zeroing entry point clears it.
  std::memset(p, 0x5A, 1025);
  qbPoolFree(p, 1025);
  EXPECT_EQ(pool32.ItemsInUse(), before32);
  auto* z = static_cast<unsigned char*>(qbPoolAllocZero(1025));
  EXPECT_EQ(static_cast<void*>(z), p);
  for (size_t i = 0; i < 1025; ++i) ASSERT_EQ(z[i], 0) << i;
  qbPoolFree(z, 1025);

  EXPECT_EQ(qbPoolAlloc(0), nullptr);
  qbPoolFree(nullptr, 10);
}

TEST(PoolBuffer, GivesItsBytesBackWhenItEnds) {
  TqbMemoryPool& pool = QBMemoryPool(QBPoolIndex(300));
  const uint32_t before = pool.ItemsInUse();
  {
    TqbPoolBuffer buffer(300, true);
    EXPECT_EQ(pool.ItemsInUse(), before + 1);
    EXPECT_EQ(buffer.Data()[299], 0);
    TqbPoolBuffer moved(std::move(buffer));
    EXPECT_TRUE(buffer.Empty());
    EXPECT_EQ(moved.Size(), 300u);
    moved.Reset(20000);  // the first one goes back, the new one is from the heap
    EXPECT_EQ(pool.ItemsInUse(), before);
    moved.Chars()[19999] = 'x';
  }
  EXPECT_EQ(pool.ItemsInUse(), before);
}

#if defined(__SANITIZE_ADDRESS__)
// Pooled memory must not hide faults from the sanitizer build: bytes past
// the request and items given back are off limits.
TEST(MemoryPoolDeathTest, SanitizerSeesOverrunAndUseAfterFree) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile char*>(qbPoolAlloc(100));
        p[100] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        auto* p = static_cast<volatile char*>(qbPoolAlloc(100));
        qbPoolFree(const_cast<char*>(p), 100);
        p[10] = 1;
      },
      "use-after-poison");
}
#endif

}  // namespace
