// B-tree indexes: page geometry, long random mixes of inserts and deletes
// against an ordered model, duplicates, the four search actions, cursor
// steps and stale paths, emptying a tree, removing an index slot, and
// damaged pages.
#include <map>
#include <random>
#include <set>

#include <cmath>
#include <limits>

#include "qbtbindx_fixture.h"
#include "storage/qblldict_compare.h"
#include "storage/qblldict_fieldtype.h"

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

// Every page of the tree below `block`, each once.
void CollectPages(IndexFile& f, int32_t block, std::vector<int32_t>& out) {
  out.push_back(block);
  std::vector<uint8_t> store;
  const TqbIndexPage p = f.PageCopy(block, store);
  if (!p.IsLeaf())
    for (int32_t i = 0; i <= p.KeyCount(); ++i) CollectPages(f, p.Child(i), out);
}
uint16_t PageIndexNo(IndexFile& f, int32_t block) {
  std::vector<uint8_t> store;
  f.PageCopy(block, store);
  uint16_t ix;
  std::memcpy(&ix, store.data() + QB_IP_IndexNo, 2);
  return ix;
}

// Dropping an index moves the higher slots down and leaves their pages as
// they are: the trees stay usable under their new numbers and the file
// checks clean, although every page still names its old slot.
TEST(IndexSlots, DropLeavesThePagesOfHigherIndexesAlone) {
  IndexFile f;
  TqbIndexData a = f.AddIndex(1, 26, false);
  TqbIndexData b = f.AddIndex(2, 26, true);
  TqbIndexData c = f.AddIndex(3, 26, false);
  for (uint32_t n = 0; n < 400; ++n) {
    ASSERT_TRUE(f.Insert(a, n, n + 1));
    ASSERT_TRUE(f.Insert(b, n, n + 1));
    ASSERT_TRUE(f.Insert(c, n, n + 1));
  }
  f.CommitAndBegin();
  QBTblDeleteAllKeys(f.T(), a);
  QBTblDeleteIndex(f.Table->Info, f.T(), 1);
  for (int32_t ix : {1, 2}) {
    SCOPED_TRACE(ix);
    std::vector<int32_t> pages;
    CollectPages(f, f.Root(ix), pages);
    ASSERT_GT(pages.size(), 2u);
    for (int32_t page : pages) EXPECT_EQ(PageIndexNo(f, page), ix + 1);
    TqbIndexData d = f.Data(ix, 26);
    EXPECT_EQ(f.Walk(d).size(), 400u);
    EXPECT_EQ(f.Walk(d, false).size(), 400u);
    std::vector<uint8_t> key = MakeKey(123, 26);
    TqbInt64 ref;
    TqbKeyPath path;
    ASSERT_TRUE(QBTblFindKey(d, ref, f.T(), qbsaEqual, path, key.data()));
    EXPECT_EQ(ref.AsU64(), 124u);
    EXPECT_TRUE(f.Insert(d, 1000, 1001));
    EXPECT_TRUE(f.Delete(d, 5, 6));
    EXPECT_TRUE(f.Check(d).empty());
  }
  EXPECT_EQ(f.CheckFile(), "");
}

// Another writer may leave any slot number in the pages (it never rewrites
// them on a drop): find, walk, insert, delete and the check accept them.
TEST(IndexSlots, PagesNamingAnotherSlotAreAccepted) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 26, false);
  for (uint32_t n = 0; n < 300; ++n) ASSERT_TRUE(f.Insert(d, n, n + 1));
  f.CommitAndBegin();
  std::vector<int32_t> pages;
  CollectPages(f, f.Root(1), pages);
  for (int32_t page : pages) f.Patch(page, [](uint8_t* b) { b[QB_IP_IndexNo] = 7; });
  f.CommitAndBegin();
  std::vector<uint8_t> key = MakeKey(250, 26);
  TqbInt64 ref;
  TqbKeyPath path;
  ASSERT_TRUE(QBTblFindKey(d, ref, f.T(), qbsaEqual, path, key.data()));
  EXPECT_EQ(ref.AsU64(), 251u);
  EXPECT_EQ(f.Walk(d).size(), 300u);
  EXPECT_TRUE(f.Insert(d, 777, 778));
  EXPECT_TRUE(f.Delete(d, 0, 1));
  EXPECT_TRUE(f.Check(d).empty());
  EXPECT_EQ(f.CheckFile(), "");
}

int CompareDoubleKeys(const void* a, const void* b, const TqbKeyCompareData&) {
  return QBCompareFieldValues(a, b, qbtDouble, false, 8);
}

// A NaN key sorts after +Inf instead of equalling everything; -0 and +0 are
// one key.
TEST(IndexOrder, FloatingPointKeysWithNaNKeepTheirOrder) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 8, false);
  d.CompareRoutine = &CompareDoubleKeys;
  auto insert = [&](double v, uint64_t ref) { return QBTblInsertKey(d, Ref(ref), f.T(), &v); };
  ASSERT_TRUE(insert(std::numeric_limits<double>::quiet_NaN(), 9999));
  ASSERT_TRUE(insert(5.0, 5));  // refused as a duplicate of the NaN before
  for (uint64_t n = 1; n <= 200; ++n)
    if (n != 5) {
      ASSERT_TRUE(insert(static_cast<double>(n), n)) << n;
    }
  ASSERT_TRUE(insert(std::numeric_limits<double>::infinity(), 8888));
  ASSERT_TRUE(insert(0.0, 7777));
  EXPECT_FALSE(insert(-0.0, 7778));
  EXPECT_FALSE(insert(-std::numeric_limits<double>::quiet_NaN(), 9998));
  int wrong = 0;
  for (uint64_t n = 1; n <= 200; ++n) {
    double v = static_cast<double>(n);
    TqbInt64 ref;
    TqbKeyPath path;
    if (!QBTblFindKey(d, ref, f.T(), qbsaEqual, path, &v) || ref.AsU64() != n) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
  const std::vector<Entry> walk = f.Walk(d);
  ASSERT_EQ(walk.size(), 203u);
  EXPECT_EQ(walk.front().second, 7777u);
  EXPECT_EQ(walk[201].second, 8888u);
  EXPECT_EQ(walk.back().second, 9999u);
  EXPECT_TRUE(f.Check(d).empty());
}

// Paths positioned at every key, then the same transaction inserts between
// them (splitting and rotating pages under the paths): each path's next step
// returns the next greater key of the changed tree.
TEST(IndexStep, PathsSeeLaterChangesOfTheirOwnTransaction) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 1000, false);  // MaxKeys 3: every insert moves pages
  for (uint32_t n = 0; n < 132; n += 2) ASSERT_TRUE(f.Insert(d, n, n + 1));
  f.CommitAndBegin();
  ASSERT_TRUE(f.Insert(d, 1000, 1001));  // the paths below are made after a change
  std::vector<TqbKeyPath> paths;
  for (uint32_t n = 0; n < 132; n += 2) {
    std::vector<uint8_t> key = MakeKey(n, 1000);
    TqbInt64 ref;
    paths.emplace_back();
    ASSERT_TRUE(QBTblFindKey(d, ref, f.T(), qbsaEqual, paths.back(), key.data()));
  }
  for (uint32_t n = 1; n < 132; n += 2) ASSERT_TRUE(f.Insert(d, n, n + 1));
  int wrong = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(2 * i);
    std::vector<uint8_t> key = MakeKey(n, 1000);
    TqbInt64 ref = Ref(n + 1);
    TqbKeyPath forward = paths[i];
    if (!QBTblNextKey(d, ref, f.T(), forward, key.data()) || KeyNumber(key.data()) != n + 1) ++wrong;
    key = MakeKey(n, 1000);
    ref = Ref(n + 1);
    TqbKeyPath backward = paths[i];
    const bool back = QBTblPrevKey(d, ref, f.T(), backward, key.data());
    if (n == 0 ? back : (!back || KeyNumber(key.data()) != n - 1)) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// Paths stamped inside a transaction that is then rolled back (whole, or
// one nested level) are found again in the tree that remains.
TEST(IndexStep, PathsOfARolledBackTransactionReposition) {
  for (bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested level" : "outermost");
    IndexFile f;
    TqbIndexData d = f.AddIndex(1, 1000, false);
    for (uint32_t n = 0; n <= 100; n += 10) ASSERT_TRUE(f.Insert(d, n, n + 1));
    f.CommitAndBegin();
    storage_test::Trans t(50);
    if (nested) {  // level 0 changes a little, level 1 a lot
      ASSERT_TRUE(QBTblInsertKey(d, Ref(1000), &t.Info, MakeKey(1000, 1000).data()));
      t.T.TransLevel = 1;
    }
    for (uint32_t n = 1; n < 100; n += 2) ASSERT_TRUE(QBTblInsertKey(d, Ref(n + 1), &t.Info, MakeKey(n, 1000).data()));
    std::vector<uint8_t> key = MakeKey(45, 1000);
    TqbInt64 ref;
    TqbKeyPath path;
    ASSERT_TRUE(QBTblFindKey(d, ref, &t.Info, qbsaEqual, path, key.data()));
    f.Manager.RollbackTransaction(&t.T);
    const TqbTransInfo* reader = nested ? &t.Info : f.T();
    TqbKeyPath back = path;
    ASSERT_TRUE(QBTblNextKey(d, ref, reader, path, key.data()));
    EXPECT_EQ(KeyNumber(key.data()), 50u);
    key = MakeKey(45, 1000);
    ref = Ref(46);
    ASSERT_TRUE(QBTblPrevKey(d, ref, reader, back, key.data()));
    EXPECT_EQ(KeyNumber(key.data()), 40u);
    if (nested) {
      t.T.TransLevel = 0;
      f.Manager.RollbackTransaction(&t.T);
    }
  }
}

// After the LSN counter wraps (page LSNs reset to 1), a commit under a low
// LSN still makes older paths re-position.
TEST(IndexStep, ChangesAfterAnLSNResetAreSeen) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 26, false);
  for (uint32_t n : {10u, 20u, 30u}) ASSERT_TRUE(f.Insert(d, n, n));
  for (uint32_t n = 100; n < 105; ++n) {  // the index header's LSN climbs to 7
    ASSERT_TRUE(f.Insert(d, n, n));
    f.CommitAndBegin();
  }
  storage_test::Trans reader(0);
  std::vector<uint8_t> key = MakeKey(10, 26);
  TqbInt64 ref;
  TqbKeyPath path;
  ASSERT_TRUE(QBTblFindKey(d, ref, &reader.Info, qbsaEqual, path, key.data()));
  f.Commit();
  f.Manager.ResetPageLSNs();
  storage_test::Trans writer(2);
  for (uint32_t n : {5u, 15u}) ASSERT_TRUE(QBTblInsertKey(d, Ref(n), &writer.Info, MakeKey(n, 26).data()));
  f.Manager.CommitTransaction(&writer.T);
  ASSERT_TRUE(QBTblNextKey(d, ref, &reader.Info, path, key.data()));
  EXPECT_EQ(KeyNumber(key.data()), 15u);
  f.Begin();
}

// A step reads the leaf it moves in and nothing else while the tree is
// unchanged: with the index header block unreadable, a walk goes on.
TEST(IndexStep, StepsDoNotReadTheIndexHeader) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, 26, false);
  for (uint32_t n = 0; n < 300; ++n) ASSERT_TRUE(f.Insert(d, n, n + 1));
  f.CommitAndBegin();
  TqbKeyPath path;
  QBTblKeyPathInit(path);
  std::vector<uint8_t> key(26);
  TqbInt64 ref;
  ASSERT_TRUE(QBTblNextKey(d, ref, f.T(), path, key.data()));
  const int32_t ih = f.HeaderField(QB_FH_IndexHeaderBlock);
  f.Patch(ih, [](uint8_t* b) { std::memcpy(b, "XXXX", 4); });
  uint32_t n = 0;
  while (QBTblNextKey(d, ref, f.T(), path, key.data())) ASSERT_EQ(KeyNumber(key.data()), ++n);
  EXPECT_EQ(n, 299u);
  n = 300;  // from the end, back to the first
  while (QBTblPrevKey(d, ref, f.T(), path, key.data())) ASSERT_EQ(KeyNumber(key.data()), --n);
  EXPECT_EQ(n, 0u);
}

}  // namespace
