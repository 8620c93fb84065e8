// Bottom-up index builds: for each size and kind of index the bulk-built
// tree must pass the tree check (fill, levels, order, counters), walk the
// same entries as a tree built by inserts, take later inserts and deletes,
// refuse a duplicate where the index allows none, and leave nothing behind
// when abandoned, before or after a rollback to its last commit.
#include <algorithm>
#include <random>

#include "qbtbindx_fixture.h"
#include "storage/qbtbindx_bulk.h"

using namespace index_test;

namespace {

struct BulkCase {
  const char* What;
  int32_t KeyLength;  // 0: the sequential index
  bool Dups;
  int32_t Count;
};

// Sorted entries: with duplicates allowed, keys repeat with rising
// references; references are scattered so that their order is not the keys'.
std::vector<Entry> SortedEntries(const BulkCase& c) {
  std::vector<Entry> entries;
  for (int32_t i = 0; i < c.Count; ++i) {
    const uint32_t key = c.Dups ? static_cast<uint32_t>(i / 3) : static_cast<uint32_t>(i * 2 + 1);
    const uint64_t ref = (static_cast<uint64_t>(i) * 7919u % 100003u) * 64u + 64u;
    entries.emplace_back(c.KeyLength == 0 ? 0 : key, ref);
  }
  if (c.KeyLength == 0)
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.second < b.second; });
  else
    std::sort(entries.begin(), entries.end());
  return entries;
}

class BulkBuild : public ::testing::TestWithParam<BulkCase> {};

TEST_P(BulkBuild, MatchesTheInsertBuiltTreeAndPassesTheCheck) {
  const BulkCase& c = GetParam();
  IndexFile f;
  const std::vector<Entry> entries = SortedEntries(c);
  const bool sequential = c.KeyLength == 0;
  const int32_t bulkNo = sequential ? 0 : 2, insertedNo = 3;
  TqbIndexData bulk = f.AddIndex(bulkNo, c.KeyLength, c.Dups);
  // The same entries inserted one by one in random order (the sequential
  // index has one slot, so its build is compared with the entries alone).
  TqbIndexData inserted;
  if (!sequential) {
    inserted = f.AddIndex(insertedNo, c.KeyLength, c.Dups);
    std::mt19937 rng(7);
    std::vector<Entry> shuffled = entries;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const Entry& e : shuffled) ASSERT_TRUE(f.Insert(inserted, e.first, e.second));
  }

  TqbIndexBulkLoader loader(bulk, f.T(), static_cast<int64_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::vector<uint8_t> key = MakeKey(entries[i].first, sequential ? 8 : c.KeyLength);
    ASSERT_TRUE(loader.Add(f.T(), sequential ? nullptr : key.data(), Ref(entries[i].second)));
    // Nothing is held between entries: a commit may fall anywhere.
    if (i % 97 == 96) {
      f.CommitAndBegin();
      loader.Committed();
    }
  }
  loader.Finish(f.T());
  f.CommitAndBegin();

  const auto problems = f.Check(bulk);
  ASSERT_TRUE(problems.empty()) << QBFormatCheckProblem(problems.front());
  EXPECT_EQ(f.Keys(bulkNo), c.Count);
  EXPECT_EQ(f.Root(bulkNo) == -1, c.Count == 0);
  const std::vector<Entry> walked = f.Walk(bulk);
  EXPECT_EQ(walked, entries);
  EXPECT_EQ(f.Walk(bulk, false), entries) << "backwards too";
  if (!sequential) {
    EXPECT_EQ(walked, f.Walk(inserted));
    // Never more pages than the insert-built tree needs.
    EXPECT_LE(f.Pages(bulkNo), f.Pages(insertedNo));
  }
  EXPECT_EQ(f.CheckFile(), "");

  // The tree keeps working: inserts into full pages, then deletes of half.
  if (!sequential) {
    for (uint32_t n = 0; n < 50; ++n) ASSERT_TRUE(f.Insert(bulk, n * 2, 1000000 + n));
    for (size_t i = 0; i < entries.size(); i += 2) ASSERT_TRUE(f.Delete(bulk, entries[i].first, entries[i].second));
    const auto after = f.Check(bulk);
    EXPECT_TRUE(after.empty()) << QBFormatCheckProblem(after.front());
    EXPECT_EQ(f.Keys(bulkNo), c.Count + 50 - static_cast<int32_t>((entries.size() + 1) / 2));
    EXPECT_EQ(f.CheckFile(), "");
  }
}

// Key length 800 gives five entries a page, so a few hundred entries make
// trees of four and five levels; 26 gives 119 a leaf and 105 an interior
// page, the sizes around one full leaf.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BulkBuild,
    ::testing::Values(BulkCase{"Empty", 26, false, 0}, BulkCase{"One", 26, false, 1},
                      BulkCase{"OneLeafFull", 26, false, 119}, BulkCase{"OneLeafAndOne", 26, false, 120},
                      BulkCase{"TwoFullLeavesAndSeparator", 26, false, 239},
                      BulkCase{"ThreeLevels", 26, true, 13000}, BulkCase{"ManyLevels", 800, false, 3000},
                      BulkCase{"ManyLevelsDuplicates", 800, true, 2000}, BulkCase{"SmallPagesEdge", 800, false, 6},
                      BulkCase{"SequentialIndex", 0, false, 5000}),
    [](const ::testing::TestParamInfo<BulkCase>& info) { return std::string(info.param.What); });

TEST(BulkBuildRefusals, ADuplicateKeyOfAUniqueIndexIsRefusedAndChangesNothing) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 26, false);
  TqbIndexBulkLoader loader(d, f.T(), 3);
  ASSERT_TRUE(loader.Add(f.T(), MakeKey(1, 26).data(), Ref(64)));
  EXPECT_FALSE(loader.Add(f.T(), MakeKey(1, 26).data(), Ref(128)));
  EXPECT_EQ(loader.Added(), 1);
  ASSERT_TRUE(loader.Add(f.T(), MakeKey(2, 26).data(), Ref(128)));
  ASSERT_TRUE(loader.Add(f.T(), MakeKey(3, 26).data(), Ref(192)));
  loader.Finish(f.T());
  EXPECT_EQ(f.Walk(d), (std::vector<Entry>{{1, 64}, {2, 128}, {3, 192}}));
}

// An abandoned build frees its pages: nothing leaks and the index is empty
// and usable, whether the pages were only written or also committed, and
// after a rollback that took back the uncommitted ones.
TEST(BulkBuildRefusals, AnAbandonedBuildLeavesAnEmptyIndexAndNoPages) {
  for (const bool rollback : {false, true}) {
    SCOPED_TRACE(rollback ? "after a rollback" : "in the transaction");
    IndexFile f;
    TqbIndexData d = f.AddIndex(1, 800, false);
    f.CommitAndBegin();
    TqbIndexBulkLoader loader(d, f.T(), 400);
    for (uint32_t n = 0; n < 300; ++n) {
      ASSERT_TRUE(loader.Add(f.T(), MakeKey(n, 800).data(), Ref(64 + n)));
      if (n == 150) {
        f.CommitAndBegin();
        loader.Committed();
      }
    }
    if (rollback) {
      f.RollbackAndBegin();
    }
    loader.Abandon(f.T(), rollback);
    f.CommitAndBegin();
    EXPECT_EQ(f.Root(1), -1);
    EXPECT_EQ(f.Pages(1), 0);
    EXPECT_EQ(f.Keys(1), 0);
    EXPECT_EQ(f.CheckFile(), "");
    ASSERT_TRUE(f.Insert(d, 5, 64));
    EXPECT_EQ(f.Walk(d), (std::vector<Entry>{{5, 64}}));
  }
}

}  // namespace
