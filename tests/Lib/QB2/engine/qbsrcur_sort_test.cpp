// Sorting a table's records in place through an exclusive cursor: the
// records come back in sort order along the sequential index, each whole,
// and every index is whole afterwards (a unique one too).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "records_fixture.h"
#include "storage/qbtbcheck.h"

namespace {

using namespace records_test;

// Each test gets a fresh data folder and a new ITEMS table; cursors used for sorting must be
// opened exclusively, because SortRecords refuses a shared one.
class SortRecordsTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    StartWithDataFolder();
    BuildItems({"plain"}, Db);
  }

  // EXPECT rather than ASSERT, because gtest's fatal assertions need a void function; on failure
  // the caller gets 0 as the cursor.
  TqbCursorID OpenExclusive(int32_t index) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "ITEMS", false, "", index, TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, 1000,
                                c, nullptr),
              0);
    return c;
  }

  // Items in physical order, the table's sequential index.
  std::vector<Item> Physical(TqbCursorID c) {
    std::vector<Item> items;
    // Index 0 is the sequential index, so this walk follows physical order. It leaves the cursor
    // on index 0, so callers switch back before any keyed walk.
    EXPECT_EQ(Engine->CursorSwitchToIndex(c, "", 0, false), 0);
    EXPECT_EQ(Engine->CursorSetToBegin(c), 0);
    Item item;
    while (Next(c, item) == 0) items.push_back(item);
    return items;
  }

  // Calls SortRecords on the engine's cursor object inside its own transaction, which is committed
  // whatever the sort answers. Descending holds one flag per field, nonzero for descending. Both
  // vectors are taken by value so callers can pass brace lists.
  TqbResultCode Sort(TqbCursorID c, std::vector<int32_t> fields, std::vector<uint8_t> descending) {
    TqbSrCursor& cursor = CursorObject(c);
    EXPECT_EQ(Engine->TransactionStart(Db, false), 0);
    const TqbResultCode rc = cursor.SortRecords(Engine->BufferManager(), cursor.Database->TransInfo(),
                                                static_cast<int32_t>(fields.size()), fields.data(), descending.data());
    EXPECT_EQ(Engine->TransactionCommit(Db), 0);
    return rc;
  }

};

// A null name maps to false, so nulls sort before every name when ascending and after them when
// descending, matching the case descriptions.
std::tuple<bool, std::string> NameKey(const Item& item) { return {!item.NameNull, item.Name}; }

TEST_F(SortRecordsTest, RecordsComeBackInSortOrderWithEveryIndexWhole) {
  struct Case {
    const char* What;
    std::vector<int32_t> Fields;
    std::vector<uint8_t> Descending;
  };
  const std::vector<Case> cases = {
      {"name ascending (nulls first), then ID descending", {kName, kId}, {0, 1}},
      {"city descending (nulls last), then name, then ID", {kCity, kName, kId}, {1, 0, 0}},
      {"ID ascending", {kId}, {0}},
  };
  TqbCursorID c = OpenExclusive(kById);
  std::mt19937 rng(7);
  ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
  for (int32_t i = 1; i <= 3000; ++i) {
    Item item;
    // For i up to 3000 the product stays below 23,757,001, so it cannot overflow int32_t before
    // the remainder is taken.
    item.Id = i * 7919 % 100003;  // distinct, in no order
    // Every 11th name and every 13th city is null; i = 143 has both null.
    item.NameNull = i % 11 == 0;
    item.Name = item.NameNull ? "" : "n" + std::to_string(rng() % 300);
    item.CityNull = i % 13 == 0;
    item.City = item.CityNull ? "" : "c" + std::to_string(rng() % 9);
    ASSERT_EQ(Insert(c, item), 0);
  }
  ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  std::vector<Item> before = Physical(c);
  ASSERT_EQ(before.size(), 3000u);

  // Each case sorts whatever physical order the previous case left, because before is replaced by
  // after at the end of the loop.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.What);
    ASSERT_EQ(Sort(c, k.Fields, k.Descending), 0);
    const std::vector<Item> after = Physical(c);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 1; i < after.size(); ++i) {
      const Item& a = after[i - 1];
      const Item& b = after[i];
      // Compares each adjacent pair field by field until one differs; a descending flag flips the
      // sign. order <= 0 allows ties, though each case ends on the distinct ID.
      int order = 0;
      for (size_t f = 0; f < k.Fields.size() && order == 0; ++f) {
        auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : y < x ? 1 : 0; };
        if (k.Fields[f] == kId) order = cmp(a.Id, b.Id);
        else if (k.Fields[f] == kName) order = cmp(NameKey(a), NameKey(b));
        else order = cmp(std::make_tuple(!a.CityNull, a.City), std::make_tuple(!b.CityNull, b.City));
        if (k.Descending[f]) order = -order;
      }
      ASSERT_LE(order, 0) << "records " << a.Id << " and " << b.Id << " out of order";
    }
    // The same records, each whole (its auto-increment value with it).
    auto byId = [](std::vector<Item> v) {
      std::sort(v.begin(), v.end(), [](const Item& x, const Item& y) { return x.Id < y.Id; });
      return v;
    };
    // Sorting both copies by the distinct ID pairs each record with itself. Seq must match too, so
    // the auto-increment value travels with its record.
    const std::vector<Item> sortedBefore = byId(before), sortedAfter = byId(after);
    for (size_t i = 0; i < sortedAfter.size(); ++i) {
      ASSERT_EQ(sortedAfter[i].Id, sortedBefore[i].Id);
      ASSERT_EQ(sortedAfter[i].Seq, sortedBefore[i].Seq);
      ASSERT_EQ(sortedAfter[i].Name, sortedBefore[i].Name);
      ASSERT_EQ(sortedAfter[i].City, sortedBefore[i].City);
    }
    // The other indexes follow the records: the unique ID index finds
    // each of them.
    ASSERT_EQ(Engine->CursorSwitchToIndex(c, "", kById, false), 0);
    std::vector<int32_t> ids = Ids(c);
    ASSERT_EQ(ids.size(), 3000u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    before = after;
  }
  ASSERT_EQ(Engine->CursorClose(c), 0);
  // Checks the closed table file on disk and reports each problem as a separate failure.
  for (const TqbCheckProblem& p : QBTblCheckTableFile(DataFolder() + "/ITEMS.QB2")) ADD_FAILURE() << QBFormatCheckProblem(p);
}

// A shared cursor is refused first, then a read-only exclusive one. An exclusive cursor on an
// empty table then sorts with 0 and still counts no records.
TEST_F(SortRecordsTest, NeedsTheTableExclusivelyAndWritable) {
  const int32_t field = kId;
  const uint8_t ascending = 0;
  TqbCursorID shared = Open(Db, kById);
  EXPECT_EQ(Sort(shared, {field}, {ascending}), qbrcNeedExclusive);
  ASSERT_EQ(Engine->CursorClose(shared), 0);
  TqbCursorID readOnly = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "ITEMS", false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Exclusive, 1000,
                              readOnly, nullptr),
            0);
  EXPECT_EQ(Sort(readOnly, {field}, {ascending}), qbrcReadOnlyTable);
  ASSERT_EQ(Engine->CursorClose(readOnly), 0);
  TqbCursorID empty = OpenExclusive(0);
  EXPECT_EQ(Sort(empty, {field}, {ascending}), 0) << "an empty table sorts to itself";
  EXPECT_EQ(Count(empty), 0);
  ASSERT_EQ(Engine->CursorClose(empty), 0);
}

}  // namespace
