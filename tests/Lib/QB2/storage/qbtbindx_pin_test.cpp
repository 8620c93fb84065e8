// Cursor steps through a pinned leaf: a step inside the leaf trusts the
// held page only while the tree is unchanged for the stepping transaction,
// and an idle or copied cursor keeps no page.
#include <functional>

#include "qbtbindx_fixture.h"

using namespace index_test;

namespace {

constexpr int32_t kKeyLength = 26;

// A committed tree of the even keys 0..598 (several leaves).
void FillEven(IndexFile& f, TqbIndexData& d) {
  for (uint32_t n = 0; n < 600; n += 2) ASSERT_TRUE(f.Insert(d, n, n + 1));
  f.Commit();
}

// A cursor on one index: its path and the entry it stands on (which a step
// needs to find its place again after a change).
struct Walker {
  TqbKeyPath Path;
  std::vector<uint8_t> Key = std::vector<uint8_t>(kKeyLength);
  TqbInt64 Ref;
  Walker() { QBTblKeyPathInit(Path); }
  // The key number stepped to; UINT32_MAX at either end.
  uint32_t Step(TqbIndexData& d, const TqbTransInfo* t, bool forward) {
    const bool ok = forward ? QBTblNextKey(d, Ref, t, Path, Key.data()) : QBTblPrevKey(d, Ref, t, Path, Key.data());
    return ok ? KeyNumber(Key.data()) : UINT32_MAX;
  }
};

// The walking cursor stands on key 20 with its leaf pinned; then the tree
// changes (or not) in the way each case says, and the next steps must see
// the tree as the walking transaction sees it now.
TEST(IndexPinnedLeaf, StepsSeeEveryChangeMadeSinceThePin) {
  struct Case {
    const char* What;
    // Changes the tree; `walker` is the walking transaction, `other` a
    // second one. Returns after any commit.
    std::function<void(IndexFile&, TqbIndexData&, storage_test::Trans& walker, storage_test::Trans& other)> Change;
    uint32_t Next;  // the key after 20 now
  };
  auto insert = [](TqbIndexData& d, storage_test::Trans& t, uint32_t n) {
    ASSERT_TRUE(QBTblInsertKey(d, Ref(n + 1), &t.Info, MakeKey(n, kKeyLength).data()));
  };
  auto erase = [](TqbIndexData& d, storage_test::Trans& t, uint32_t n) {
    bool changed = false;
    ASSERT_TRUE(QBTblDeleteKey(&t.Info, MakeKey(n, kKeyLength).data(), Ref(n + 1), changed, d));
  };
  const std::vector<Case> cases = {
      {"nothing changes", [](auto&, auto&, auto&, auto&) {}, 22},
      {"another transaction commits an insert into the leaf",
       [&](IndexFile& f, TqbIndexData& w, auto&, storage_test::Trans& other) {
         insert(w, other, 21);
         f.Manager.CommitTransaction(&other.T);
       },
       21},
      {"another transaction commits a delete of the next entry",
       [&](IndexFile& f, TqbIndexData& w, auto&, storage_test::Trans& other) {
         erase(w, other, 22);
         f.Manager.CommitTransaction(&other.T);
       },
       24},
      {"another transaction inserts without committing",
       [&](IndexFile&, TqbIndexData& w, auto&, storage_test::Trans& other) { insert(w, other, 21); }, 22},
      {"the walking transaction inserts through another cursor",
       [&](IndexFile&, TqbIndexData& w, storage_test::Trans& walker, auto&) { insert(w, walker, 21); }, 21},
      {"the walking transaction deletes through another cursor",
       [&](IndexFile&, TqbIndexData& w, storage_test::Trans& walker, auto&) { erase(w, walker, 22); }, 24},
      {"the walking transaction's nested insert is rolled back",
       [&](IndexFile& f, TqbIndexData& w, storage_test::Trans& walker, auto&) {
         walker.T.TransLevel = 1;
         insert(w, walker, 21);
         f.Manager.RollbackTransaction(&walker.T);
         walker.T.TransLevel = 0;
       },
       22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    IndexFile f;
    TqbIndexData d = f.AddIndex(1, kKeyLength, false);
    FillEven(f, d);
    TqbIndexData writer = f.Data(1, kKeyLength);
    storage_test::Trans walker(50), other(51);
    Walker cursor;
    for (uint32_t n = 0; n <= 20; n += 2) ASSERT_EQ(cursor.Step(d, &walker.Info, true), n);
    ASSERT_TRUE(d.Leaf.Held()) << "the walk stands in a pinned leaf";

    c.Change(f, writer, walker, other);
    EXPECT_EQ(cursor.Step(d, &walker.Info, true), c.Next);
    EXPECT_EQ(cursor.Step(d, &walker.Info, false), 20u);
    EXPECT_EQ(cursor.Step(d, &walker.Info, false), 18u);
    if (walker.T.FirstModifiedPage) f.Manager.RollbackTransaction(&walker.T);
    if (other.T.FirstModifiedPage) f.Manager.RollbackTransaction(&other.T);
  }
}

// The pin belongs to the transaction that took it: another one stepping
// with the same index data under the same version reads its own view.
TEST(IndexPinnedLeaf, AnotherTransactionDoesNotStepThroughThePin) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, kKeyLength, false);
  FillEven(f, d);
  storage_test::Trans reader(50), writer(51);
  TqbIndexData w = f.Data(1, kKeyLength);
  ASSERT_TRUE(QBTblInsertKey(w, Ref(22), &writer.Info, MakeKey(21, kKeyLength).data()));
  Walker cursor;
  for (uint32_t n = 0; n <= 20; n += 2) ASSERT_EQ(cursor.Step(d, &reader.Info, true), n);
  ASSERT_TRUE(d.Leaf.Held());
  Walker mine = cursor;
  ASSERT_EQ(mine.Path.Version, d.Leaf.Version) << "the same version for both";
  EXPECT_EQ(mine.Step(d, &writer.Info, true), 21u);
  EXPECT_EQ(mine.Step(d, &writer.Info, true), 22u);
  EXPECT_EQ(cursor.Step(d, &reader.Info, true), 22u);
  f.Manager.RollbackTransaction(&writer.T);
}

// Reads outside a transaction each run in a reading transaction of their
// own: all of them see the committed images, so one pin serves them all,
// and a writer's uncommitted change stays out of their view.
TEST(IndexPinnedLeaf, ReadingTransactionsShareThePin) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, kKeyLength, false);
  FillEven(f, d);
  storage_test::Trans writer(51);
  TqbIndexData w = f.Data(1, kKeyLength);
  Walker cursor;
  for (uint32_t n = 0; n <= 20; n += 2) {
    storage_test::Trans read(60 + n);
    read.T.ReadOnly = true;
    ASSERT_EQ(cursor.Step(d, &read.Info, true), n);
  }
  ASSERT_TRUE(d.Leaf.Held());
  EXPECT_EQ(d.Leaf.Transaction, nullptr) << "the pin shows the committed view";
  const int32_t pinned = d.Leaf.Number;
  {
    storage_test::Trans read(90);
    read.T.ReadOnly = true;
    EXPECT_EQ(cursor.Step(d, &read.Info, true), 22u);
    EXPECT_EQ(d.Leaf.Number, pinned);
  }
  // A writer's own view never goes through the readers' pin.
  ASSERT_TRUE(QBTblInsertKey(w, Ref(24), &writer.Info, MakeKey(23, kKeyLength).data()));
  Walker mine = cursor;
  EXPECT_EQ(mine.Step(d, &writer.Info, true), 23u);
  {
    storage_test::Trans read(91);
    read.T.ReadOnly = true;
    EXPECT_EQ(cursor.Step(d, &read.Info, true), 24u);
  }
  f.Manager.RollbackTransaction(&writer.T);
}

// A cursor at either end holds no page, and a copy of a cursor's index data
// starts without the pin (it would otherwise be released twice).
TEST(IndexPinnedLeaf, SpentOrCopiedCursorsHoldNoPage) {
  IndexFile f;
  TqbIndexData d = f.AddIndex(1, kKeyLength, false);
  FillEven(f, d);
  storage_test::Trans reader(50);
  for (bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "forward" : "backward");
    Walker cursor;
    uint32_t steps = 0;
    while (cursor.Step(d, &reader.Info, forward) != UINT32_MAX) {
      ++steps;
      if (steps == 5) {
        ASSERT_TRUE(d.Leaf.Held());
        TqbIndexData copy = d;
        EXPECT_FALSE(copy.Leaf.Held());
        Walker other = cursor;
        EXPECT_EQ(other.Step(copy, &reader.Info, forward), forward ? 10u : 588u);
        EXPECT_TRUE(copy.Leaf.Held());
      }
    }
    EXPECT_EQ(steps, 300u);
    EXPECT_FALSE(d.Leaf.Held());
  }
}

}  // namespace
