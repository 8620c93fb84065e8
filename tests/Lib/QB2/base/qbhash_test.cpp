/*
 * Exercises the integer-keyed hash tables. It covers how the bucket count steps through 59, 127
 * and 257 as entries are added and removed, the refusal of duplicate keys, the OnDispose callback
 * for each value that leaves, full 64-bit keys, and the thread-shared variant used under read and
 * write guards. Values are plain integers cast to pointers by V, so the tables own no memory here.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/qbhash.h"

namespace {

void* V(uintptr_t n) { return reinterpret_cast<void*>(n); }

TEST(Hash, GrowsPastFourEntriesPerBucketAndKeepsEveryEntry) {
  TqbHash hash(0);
  // Size index 0 starts at 59 buckets.
  EXPECT_EQ(hash.BucketCount(), 59u);
  for (uint32_t k = 1; k <= 236; ++k) ASSERT_TRUE(hash.Add(k * 59, V(k)));  // all in bucket 0
  // 236 = 4 x 59 entries still fit at the starting size.
  EXPECT_EQ(hash.BucketCount(), 59u);
  // The 237th entry passes four per bucket and moves the table to size index 1, with 127 buckets.
  // Every earlier key must still be found after the rehash.
  ASSERT_TRUE(hash.Add(237 * 59, V(237)));
  EXPECT_EQ(hash.BucketCount(), 127u);
  EXPECT_EQ(hash.SizeIndex(), 1);
  for (uint32_t k = 1; k <= 237; ++k) ASSERT_EQ(hash.Find(k * 59), V(k)) << k;

  EXPECT_FALSE(hash.Add(59, V(999))) << "a present key is refused";
  EXPECT_EQ(hash.Find(59), V(1));
  EXPECT_EQ(hash.Count(), 237u);
  EXPECT_FALSE(hash.Contains(60));
}

TEST(Hash, ShrinksBackButNotBelowItsInitialSize) {
  TqbHash hash(0);
  for (uint32_t k = 0; k < 237; ++k) hash.Add(k, V(k + 1));
  ASSERT_EQ(hash.BucketCount(), 127u);
  // 6 x count must fall below 127: the removal that leaves 21 entries.
  uint32_t k = 236;
  while (hash.Count() > 22) hash.Remove(k--);
  EXPECT_EQ(hash.BucketCount(), 127u);
  // This removal goes from 22 entries to 21. 6 x 22 = 132 is not below 127 but 6 x 21 = 126 is, so
  // the table shrinks to 59 here.
  hash.Remove(k--);
  EXPECT_EQ(hash.Count(), 21u);
  EXPECT_EQ(hash.BucketCount(), 59u);
  for (uint32_t i = 0; i < 21; ++i) ASSERT_EQ(hash.Find(i), V(i + 1));
  while (hash.Count() > 0) hash.Remove(k--);
  // 59 is the floor for a table made with size index 0, even once it is empty.
  EXPECT_EQ(hash.BucketCount(), 59u);

  TqbHash startsLarger(1);
  // 600 entries pass 4 x 127 = 508, so the table made at size index 1 grows to 257.
  for (uint32_t i = 0; i < 600; ++i) startsLarger.Add(i, V(1));
  EXPECT_EQ(startsLarger.BucketCount(), 257u);
  for (uint32_t i = 0; i < 600; ++i) startsLarger.Remove(i);
  EXPECT_EQ(startsLarger.BucketCount(), 127u) << "never below the size it was made with";

  // The second argument switches shrinking off; growth still happens, to 127.
  TqbHash fixed(0, false);
  for (uint32_t i = 0; i < 237; ++i) fixed.Add(i, V(1));
  for (uint32_t i = 0; i < 230; ++i) fixed.Remove(i);
  EXPECT_EQ(fixed.BucketCount(), 127u) << "shrinking not allowed";
}

TEST(Hash, BucketCountBeyondTheTable) {
  // 2 x count + 1, moved on by 2 when that is divisible by 3.
  EXPECT_EQ(TqbBaseHashTable::BucketsBeyondTable(101), 203u);
  // 2 x 100 + 1 = 201 is divisible by 3, so it moves on to 203. Likewise, 10 gives 21, which
  // becomes 23.
  EXPECT_EQ(TqbBaseHashTable::BucketsBeyondTable(100), 203u);
  EXPECT_EQ(TqbBaseHashTable::BucketsBeyondTable(10), 23u);
  EXPECT_EQ(TqbBaseHashTable::BucketsBeyondTable(8629349), 17258699u);
}

TEST(Hash, DisposeSeesEveryValueThatLeaves) {
  std::vector<void*> disposed;
  {
    TqbHash hash;
    // Called with each value that Remove, Clear or the destructor takes out. A refused Add does
    // not call it.
    hash.OnDispose = [&](void* value) { disposed.push_back(value); };
    hash.Add(1, V(10));
    hash.Add(2, V(20));
    hash.Add(3, V(30));
    EXPECT_FALSE(hash.Add(1, V(11)));
    EXPECT_TRUE(disposed.empty()) << "a refused value never entered";
    EXPECT_TRUE(hash.Remove(2));
    EXPECT_FALSE(hash.Remove(2));
    EXPECT_EQ(disposed, std::vector<void*>{V(20)});
    hash.Clear();
    // Clear disposed 10 and 30, adding to the 20 removed earlier.
    EXPECT_EQ(disposed.size(), 3u);
    EXPECT_EQ(hash.Count(), 0u);
    hash.Add(4, V(40));
  }
  EXPECT_EQ(disposed.back(), V(40)) << "destruction disposes too";
}

TEST(Hash, SixtyFourBitKeysUseAllTheirBits) {
  TqbHash64 hash;
  // high shares low's bottom 32 bits. Keeping both apart shows that the upper half of the key
  // takes part.
  const uint64_t low = 5, high = (uint64_t{1} << 32) + 5, top = ~uint64_t{0};
  EXPECT_TRUE(hash.Add(low, V(1)));
  EXPECT_TRUE(hash.Add(high, V(2)));
  EXPECT_TRUE(hash.Add(top, V(3)));
  EXPECT_EQ(hash.Find(low), V(1));
  EXPECT_EQ(hash.Find(high), V(2));
  EXPECT_EQ(hash.Find(top), V(3));
  size_t visited = 0;
  hash.ForEach([&](uint64_t key, void* value) {
    ++visited;
    EXPECT_EQ(hash.Find(key), value);
  });
  EXPECT_EQ(visited, 3u);
  EXPECT_TRUE(hash.Remove(high));
  EXPECT_FALSE(hash.Contains(high));
  EXPECT_TRUE(hash.Contains(low));

  // The shared variant adds under a write guard and looks up under a read guard.
  TqbThreadHash64 shared;
  {
    TqbWriteGuard w(shared);
    shared.Add(top, V(9));
  }
  TqbReadGuard r(shared);
  EXPECT_EQ(shared.Find(top), V(9));
}

}  // namespace
