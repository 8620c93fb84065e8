// B-tree indexes: page geometry, long random mixes of inserts and deletes
// against an ordered model, duplicates, the four search actions, cursor
// steps and stale paths, emptying a tree, removing an index slot, and
// damaged pages.
#include <map>
#include <random>
#include <set>

#include "qbtbindx_fixture.h"

using namespace index_test;

namespace {

// Entries a page of a real tree holds, seen through its pages.
TEST(IndexGeometry, PagesHoldWhatTheBlockAllows) {
  IndexFile f;
  TqbIndexData keys = f.AddIndex(1, 26, false);
  for (uint32_t n = 0; n < 119; ++n) ASSERT_TRUE(f.Insert(keys, n, n + 1));
  std::vector<uint8_t> store;
  TqbIndexPage leaf = f.PageCopy(f.Root(1), store);
  EXPECT_TRUE(leaf.IsLeaf());
  EXPECT_EQ(leaf.MaxKeys(), 119);
  EXPECT_EQ(leaf.KeyCount(), 119);
  ASSERT_TRUE(f.Insert(keys, 119, 120));  // the full root splits
  TqbIndexPage root = f.PageCopy(f.Root(1), store);
  EXPECT_FALSE(root.IsLeaf());
  EXPECT_EQ(root.Level(), 2);
  EXPECT_EQ(root.MaxKeys(), 105);  // 106 made odd
  EXPECT_EQ(f.Pages(1), 3);

  TqbIndexData refs = f.AddIndex(0, 8, false);
  for (uint64_t r = 1; r <= 507; ++r) ASSERT_TRUE(QBTblInsertKey(refs, Ref(r * 64), f.T(), nullptr));
  TqbIndexPage refLeaf = f.PageCopy(f.Root(0), store);
  EXPECT_EQ(refLeaf.MaxKeys(), 507);
  EXPECT_EQ(refLeaf.KeyCount(), 507);
  EXPECT_EQ(f.Pages(0), 1);
  EXPECT_EQ(f.HeaderField(QB_FH_HasSequentialIndex), 1);
  EXPECT_TRUE(f.Check(refs).empty());
}

TEST(IndexGeometry, HeaderBlockStartsEmpty) {
  IndexFile f;
  const int32_t ih = f.HeaderField(QB_FH_IndexHeaderBlock);
  ASSERT_GT(ih, 0);
  std::vector<uint8_t> b;
  f.PageCopy(ih, b);
  EXPECT_EQ(QBGetUInt32(b.data(), QB_BH_Signature), QB_SIG_INDEX);
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(QBGetInt32(b.data(), 20) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(QBGetInt32(b.data(), 32), -1);
  for (int32_t ix : {0, 1, 255}) {
    EXPECT_EQ(f.Root(ix), -1);
    EXPECT_EQ(f.Keys(ix), 0);
    EXPECT_EQ(f.Pages(ix), 0);
    EXPECT_EQ(f.Slot(QB_IH_KeyLength, ix), 0);
  }
}

// Long random mixes against an ordered model. Keys long enough for small
// pages make rotations, splits, borrows and merges happen all the time.
struct MixCase {
  int32_t KeyLength;
  bool Dups;
  int32_t MaxKeys;  // of a leaf, as a reminder of what the case exercises
};

class RandomMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(RandomMix, TreeMatchesOrderedModel) {
  const MixCase c = GetParam();
  IndexFile f;
  TqbIndexData d = f.AddIndex(3, c.KeyLength, c.Dups);
  ASSERT_EQ(QBIndexMaxKeys(4096, c.KeyLength, true, false), c.MaxKeys);
  std::mt19937_64 rng(20261216u + static_cast<unsigned>(c.KeyLength) + (c.Dups ? 1u : 0u));
  std::set<Entry> model;  // ordered by key number, then reference
  const uint32_t keySpace = c.Dups ? 60 : 600;
  auto modelHasKey = [&](uint32_t n) {
    auto it = model.lower_bound({n, 0});
    return it != model.end() && it->first == n;
  };
  auto verify = [&](int step) {
    SCOPED_TRACE(step);
    const std::vector<Entry> expected(model.begin(), model.end());
    ASSERT_EQ(f.Walk(d, true), expected);
    ASSERT_EQ(f.Walk(d, false), expected);
    const auto problems = f.Check(d);
    ASSERT_TRUE(problems.empty()) << QBFormatCheckProblem(problems.front());
    ASSERT_EQ(f.Keys(3), static_cast<int32_t>(model.size()));
  };
  const int steps = 2400;
  for (int step = 0; step < steps; ++step) {
    // Phases that grow and shrink the tree so that it both splits and merges.
    const bool growing = (step / 400) % 2 == 0;
    const uint64_t roll = rng() % 100;
    if (roll < (growing ? 70u : 30u) || model.empty()) {
      const uint32_t n = static_cast<uint32_t>(rng() % keySpace);
      const uint64_t ref = (rng() % 0xFFFFFFFFFFull) + 1;
      const bool fresh = c.Dups ? model.count({n, ref}) == 0 : !modelHasKey(n);
      ASSERT_EQ(f.Insert(d, n, ref), fresh) << "step " << step;
      if (fresh) model.insert({n, ref});
    } else if (roll < 95) {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const Entry e = *it;
      ASSERT_TRUE(f.Delete(d, e.first, e.second)) << "step " << step;
      model.erase(it);
    } else {
      // Something that is not there: a reference or a key never used.
      const uint32_t n = keySpace + static_cast<uint32_t>(rng() % 10);
      ASSERT_FALSE(f.Delete(d, n, 7)) << "step " << step;
    }
    if (step % 97 == 0) verify(step);
    if (step % 300 == 299) f.CommitAndBegin();
  }
  verify(steps);
  EXPECT_EQ(f.CheckFile(), "");
  // Emptied entry by entry, the tree goes back to nothing.
  std::vector<Entry> rest(model.begin(), model.end());
  std::shuffle(rest.begin(), rest.end(), rng);
  for (const Entry& e : rest) ASSERT_TRUE(f.Delete(d, e.first, e.second));
  EXPECT_EQ(f.Root(3), -1);
  EXPECT_EQ(f.Pages(3), 0);
  EXPECT_EQ(f.Keys(3), 0);
  EXPECT_TRUE(f.Walk(d).empty());
  EXPECT_EQ(f.CheckFile(), "");
}

INSTANTIATE_TEST_SUITE_P(Mixes, RandomMix,
                         ::testing::Values(MixCase{800, false, 5}, MixCase{800, true, 5},
                                           MixCase{1000, true, 3}, MixCase{1000, false, 3},
                                           MixCase{26, true, 119}),
                         [](const auto& info) {
                           return "Key" + std::to_string(info.param.KeyLength) +
                                  (info.param.Dups ? "Dups" : "Unique");
                         });

TEST(IndexInsert, AscendingKeysFillEveryPageBetweenHalfAndFull) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 800, false);  // MaxKeys 5
  for (uint32_t n = 0; n < 1000; ++n) ASSERT_TRUE(f.Insert(d, n, n + 1));
  const auto problems = f.Check(d);  // fill 2..5 below the root, order, counts
  EXPECT_TRUE(problems.empty()) << QBFormatCheckProblem(problems.front());
  EXPECT_EQ(f.Keys(1), 1000);
  f.CommitAndBegin();
  EXPECT_EQ(f.Walk(d).size(), 1000u);
  EXPECT_EQ(f.CheckFile(), "");
}

TEST(IndexInsert, DuplicatesRefusedOrOrderedByReference) {
  IndexFile f;
  TqbIndexData unique = f.AddIndex(1, 800, false);
  TqbIndexData dups = f.AddIndex(2, 800, true);
  for (uint32_t n = 0; n < 5; ++n) ASSERT_TRUE(f.Insert(unique, n * 10, n + 1));  // a full root
  const std::vector<Entry> before = f.Walk(unique);
  const int32_t pages = f.Pages(1), used = f.HeaderField(QB_FH_UsedBlocks);
  EXPECT_FALSE(f.Insert(unique, 20, 99));
  EXPECT_EQ(f.Walk(unique), before);
  EXPECT_EQ(f.Pages(1), pages) << "a refused insert splits nothing";
  EXPECT_EQ(f.HeaderField(QB_FH_UsedBlocks), used);
  EXPECT_EQ(f.Keys(1), 5);

  EXPECT_TRUE(f.Insert(dups, 7, 0x900000001ull));
  EXPECT_TRUE(f.Insert(dups, 7, 3));
  EXPECT_FALSE(f.Insert(dups, 7, 3)) << "the exact pair is there already";
  EXPECT_EQ(f.Walk(dups), (std::vector<Entry>{{7, 3}, {7, 0x900000001ull}}));
}

// The four search actions on a tree whose equal keys span several pages.
TEST(IndexFind, ActionsPositionThePath) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 800, true);
  TqbKeyPath path;
  TqbInt64 ref;
  std::vector<uint8_t> key = MakeKey(10, 800);
  EXPECT_FALSE(QBTblFindKey(d, ref, f.T(), qbsaEqual, path, key.data())) << "empty tree";
  EXPECT_TRUE(QBTblFindKey(d, ref, f.T(), qbsaGreaterEqual, path, key.data()));
  EXPECT_EQ(path.Status, qbkpEOF);

  std::vector<uint64_t> tens;
  for (uint64_t r = 1; r <= 20; ++r) tens.push_back(r * 1000);
  std::shuffle(tens.begin(), tens.end(), std::mt19937(5));
  for (uint64_t r : tens) ASSERT_TRUE(f.Insert(d, 10, r));
  for (uint32_t n : {5u, 20u, 30u}) ASSERT_TRUE(f.Insert(d, n, n));
  f.CommitAndBegin();

  struct Case {
    uint32_t Key;
    uint64_t Ref;
    TqbSearchKeyAction Action;
    bool Result;
    TqbKeyPathPosition Status;
    Entry Found;  // the entry the path stands on (when on a key)
    Entry Next;   // what QBTblNextKey returns from there ({0,0}: none)
  };
  const std::vector<Case> cases = {
      {10, 0, qbsaEqual, true, qbkpOnKey, {10, 1000}, {10, 2000}},
      {10, 7000, qbsaEqual, true, qbkpOnKey, {10, 7000}, {10, 8000}},
      {10, 7001, qbsaEqual, false, qbkpUnknown, {}, {5, 5}},
      {15, 0, qbsaEqual, false, qbkpUnknown, {}, {5, 5}},
      {15, 0, qbsaEqualCrack, true, qbkpOnCrackBefore, {}, {20, 20}},
      {10, 0, qbsaGreater, true, qbkpOnKey, {20, 20}, {30, 30}},
      {15, 0, qbsaGreaterEqual, true, qbkpOnKey, {20, 20}, {30, 30}},
      {10, 0, qbsaGreaterEqual, true, qbkpOnKey, {10, 1000}, {10, 2000}},
      {30, 0, qbsaGreater, true, qbkpEOF, {}, {}},
      {40, 0, qbsaGreaterEqual, true, qbkpEOF, {}, {}},
      {40, 0, qbsaEqualCrack, true, qbkpOnCrackAfter, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key " << c.Key << " ref " << c.Ref << " action "
                                      << int(c.Action));
    key = MakeKey(c.Key, 800);
    ref = Ref(c.Ref);
    EXPECT_EQ(QBTblFindKey(d, ref, f.T(), c.Action, path, key.data()), c.Result);
    EXPECT_EQ(path.Status, c.Status);
    if (c.Status == qbkpOnKey) {
      EXPECT_EQ(Entry(KeyNumber(key.data()), ref.AsU64()), c.Found);
    }
    const bool more = QBTblNextKey(d, ref, f.T(), path, key.data());
    EXPECT_EQ(more, c.Next != Entry{});
    if (more) {
      EXPECT_EQ(Entry(KeyNumber(key.data()), ref.AsU64()), c.Next);
    }
  }
  // Below every key, a step back finds nothing; from the crack above every
  // key it finds the last one.
  key = MakeKey(1, 800);
  ASSERT_TRUE(QBTblFindKey(d, ref, f.T(), qbsaEqualCrack, path, key.data()));
  EXPECT_FALSE(QBTblPrevKey(d, ref, f.T(), path, key.data()));
  EXPECT_EQ(path.Status, qbkpBOF);
  key = MakeKey(40, 800);
  ASSERT_TRUE(QBTblFindKey(d, ref, f.T(), qbsaEqualCrack, path, key.data()));
  ASSERT_TRUE(QBTblPrevKey(d, ref, f.T(), path, key.data()));
  EXPECT_EQ(KeyNumber(key.data()), 30u);
}

TEST(IndexStep, DirectionsMixAtEveryPosition) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 1000, false);  // MaxKeys 3: deep trees
  for (uint32_t n = 0; n < 200; ++n) ASSERT_TRUE(f.Insert(d, (n * 37) % 200, n + 1));
  TqbKeyPath path;
  QBTblKeyPathInit(path);
  std::vector<uint8_t> key(1000);
  TqbInt64 ref;
  for (uint32_t n = 0; n < 200; ++n) {
    ASSERT_TRUE(QBTblNextKey(d, ref, f.T(), path, key.data()));
    ASSERT_EQ(KeyNumber(key.data()), n);
    if (n > 0) {  // one step back and forward again lands on the same entry
      ASSERT_TRUE(QBTblPrevKey(d, ref, f.T(), path, key.data()));
      ASSERT_EQ(KeyNumber(key.data()), n - 1);
      ASSERT_TRUE(QBTblNextKey(d, ref, f.T(), path, key.data()));
      ASSERT_EQ(KeyNumber(key.data()), n);
    }
  }
  EXPECT_FALSE(QBTblNextKey(d, ref, f.T(), path, key.data()));
  EXPECT_EQ(path.Status, qbkpEOF);
  EXPECT_FALSE(QBTblNextKey(d, ref, f.T(), path, key.data()));
  ASSERT_TRUE(QBTblPrevKey(d, ref, f.T(), path, key.data()));
  EXPECT_EQ(KeyNumber(key.data()), 199u);
}

// A path made before another transaction committed an insert is found again
// by its key: the step returns the next greater key, not the entry that
// moved into the path's old position.
TEST(IndexStep, StalePathIsRepositionedAfterCommittedInsert) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 26, false);
  for (uint32_t n : {10u, 20u, 30u}) ASSERT_TRUE(f.Insert(d, n, n));
  f.CommitAndBegin();

  storage_test::Trans reader(0);
  TqbKeyPath path;
  std::vector<uint8_t> key = MakeKey(10, 26);
  TqbInt64 ref;
  ASSERT_TRUE(QBTblFindKey(d, ref, &reader.Info, qbsaEqual, path, key.data()));
  const uint32_t before = path.LSN;
  EXPECT_NE(before, 0u);

  ASSERT_TRUE(f.Insert(d, 5, 5));
  ASSERT_TRUE(f.Insert(d, 15, 15));
  f.CommitAndBegin();

  ASSERT_TRUE(QBTblNextKey(d, ref, &reader.Info, path, key.data()));
  EXPECT_EQ(Entry(KeyNumber(key.data()), ref.AsU64()), Entry(15, 15));
  EXPECT_GT(path.LSN, before);
  ASSERT_TRUE(QBTblNextKey(d, ref, &reader.Info, path, key.data()));
  EXPECT_EQ(KeyNumber(key.data()), 20u);

  // The entry under the path deleted: the step goes on from where it was.
  ASSERT_TRUE(f.Delete(d, 20, 20));
  f.CommitAndBegin();
  ASSERT_TRUE(QBTblPrevKey(d, ref, &reader.Info, path, key.data()));
  EXPECT_EQ(KeyNumber(key.data()), 15u);
}

TEST(IndexDeleteAll, FreesEveryPage) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 800, true);
  for (uint32_t n = 0; n < 300; ++n) ASSERT_TRUE(f.Insert(d, n % 50, n + 1));
  const int32_t pages = f.Pages(1);
  const int32_t freeBefore = f.HeaderField(QB_FH_FreeBlockCount);
  ASSERT_GT(pages, 10);
  QBTblDeleteAllKeys(f.T(), d);
  EXPECT_EQ(f.Root(1), -1);
  EXPECT_EQ(f.Pages(1), 0);
  EXPECT_EQ(f.Keys(1), 0);
  EXPECT_EQ(f.HeaderField(QB_FH_FreeBlockCount), freeBefore + pages);
  EXPECT_TRUE(f.Walk(d).empty());
  // Freed pages are reused by the next tree.
  const int32_t used = f.HeaderField(QB_FH_UsedBlocks);
  for (uint32_t n = 0; n < 100; ++n) ASSERT_TRUE(f.Insert(d, n, n + 1));
  EXPECT_EQ(f.HeaderField(QB_FH_UsedBlocks), used);
  EXPECT_TRUE(f.Check(d).empty());
  EXPECT_EQ(f.CheckFile(), "");
}

TEST(IndexSlots, DeleteIndexMovesHigherSlotsDown) {
  IndexFile f;
  TqbIndexData a = f.AddIndex(1, 26, false);
  TqbIndexData b = f.AddIndex(2, 800, true);
  for (uint32_t n = 0; n < 40; ++n) {
    ASSERT_TRUE(f.Insert(a, n, n + 1));
    ASSERT_TRUE(f.Insert(b, n, n + 1));
  }
  const int32_t root = f.Root(2), pages = f.Pages(2);
  QBTblDeleteAllKeys(f.T(), a);
  QBTblDeleteIndex(f.Table->Info, f.T(), 1);
  EXPECT_EQ(f.Slot(QB_IH_KeyLength, 1), 800);
  EXPECT_EQ(f.Slot(QB_IH_Flags, 1), QB_IX_FLAG_DUPS);
  EXPECT_EQ(f.Root(1), root);
  EXPECT_EQ(f.Pages(1), pages);
  EXPECT_EQ(f.Keys(1), 40);
  EXPECT_EQ(f.Slot(QB_IH_KeyLength, 2), 0);
  EXPECT_EQ(f.Root(255), -1);
  TqbIndexData moved = f.Data(1, 800);
  EXPECT_EQ(f.Walk(moved).size(), 40u);
  EXPECT_TRUE(f.Check(moved).empty());
  EXPECT_TRUE(f.Insert(moved, 99, 99));
  EXPECT_EQ(f.CheckFile(), "");
}

// Damaged pages raise code 80 or 33 from every routine that meets them and
// are reported by the check; nothing loops or reads past a block.
TEST(IndexDamage, BadPagesRaiseAndAreReported) {
  struct Case {
    const char* What;
    int Code;
    std::function<void(IndexFile&, int32_t root, int32_t firstLeaf, uint8_t* block)> Damage;
    bool OnRoot;
  };
  const std::vector<Case> cases = {
      {"signature", 80, [](auto&, auto, auto, uint8_t* b) { std::memcpy(b, "XXXX", 4); }, true},
      {"page type", 80, [](auto&, auto, auto, uint8_t* b) { b[QB_IP_PageType] = 0; }, true},
      {"leaf level", 80, [](auto&, auto, auto, uint8_t* b) { b[QB_IP_Level] = 2; }, false},
      {"key count", 80, [](auto&, auto, auto, uint8_t* b) { QBSetInt32(b, QB_IP_KeyCount, 120); }, false},
      {"max keys", 80, [](auto&, auto, auto, uint8_t* b) { QBSetInt32(b, QB_IP_MaxKeys, 4000); }, false},
      {"child outside", 33, [](auto&, auto, auto, uint8_t* b) { QBSetInt32(b, QB_IP_Child0, 9999); }, true},
      {"cycle", 80, [](auto&, int32_t root, auto, uint8_t* b) { QBSetInt32(b, QB_IP_Child0, root); }, true},
      {"another index", 80, [](auto&, auto, auto, uint8_t* b) { b[QB_IP_IndexNo] = 7; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    IndexFile f;
    TqbIndexData d = f.AddIndex(1, 26, false);
    for (uint32_t n = 0; n < 300; ++n) ASSERT_TRUE(f.Insert(d, n, n + 1));
    f.CommitAndBegin();
    const int32_t root = f.Root(1);
    std::vector<uint8_t> store;
    const int32_t firstLeaf = f.PageCopy(root, store).Child(0);
    f.Patch(c.OnRoot ? root : firstLeaf, [&](uint8_t* b) { c.Damage(f, root, firstLeaf, b); });
    std::vector<uint8_t> key = MakeKey(0, 26);
    TqbInt64 ref;
    TqbKeyPath path;
    EXPECT_EQ(ErrorCodeOf([&] { QBTblFindKey(d, ref, f.T(), qbsaEqual, path, key.data()); }), c.Code);
    EXPECT_EQ(ErrorCodeOf([&] { f.Insert(d, 0, 77777); }), c.Code);
    EXPECT_EQ(ErrorCodeOf([&] { f.Walk(d); }), c.Code);
    EXPECT_EQ(ErrorCodeOf([&] { f.Delete(d, 0, 1); }), c.Code);
    EXPECT_FALSE(f.Check(d).empty());
  }
}

TEST(IndexDamage, MergeOfPagesNotHalfFullRaises83) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 800, false);  // MaxKeys 5, h = 2
  for (uint32_t n = 1; n <= 6; ++n) ASSERT_TRUE(f.Insert(d, n * 10, n));
  ASSERT_TRUE(f.Delete(d, 60, 6));  // root [30], leaves [10 20] [40 50]
  std::vector<uint8_t> store;
  TqbIndexPage root = f.PageCopy(f.Root(1), store);
  ASSERT_EQ(root.KeyCount(), 1);
  const int32_t left = root.Child(0);
  f.Patch(left, [](uint8_t* b) { QBSetInt32(b, QB_IP_KeyCount, 1); });
  try {
    f.Delete(d, 30, 3);
    FAIL() << "no error";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, 83);
    EXPECT_NE(std::string(e.what()).find("left " + std::to_string(left)), std::string::npos);
  }
}

TEST(IndexDamage, TreeDeeperThanAPathIsRefused) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 1000, false);  // MaxKeys 3
  uint32_t n = 0;
  std::vector<uint8_t> store;
  while (true) {  // until the root is an interior page and full
    ASSERT_TRUE(f.Insert(d, n, n + 1));
    ++n;
    TqbIndexPage root = f.PageCopy(f.Root(1), store);
    if (!root.IsLeaf() && root.IsFull()) break;
  }
  f.Patch(f.Root(1), [](uint8_t* b) { b[QB_IP_Level] = QB_MAX_KEY_PATH; });
  try {
    f.Insert(d, n, n + 1);
    FAIL() << "no error";
  } catch (const EqbException& e) {
    EXPECT_NE(std::string(e.what()).find("deeper than 32 levels"), std::string::npos) << e.what();
  }
}

}  // namespace
