// Deleting while walking: after a delete the cursor stands on the crack the
// record left and steps on from there (the delete hands it the place in the
// index instead of a search from the root). Walks along every kind of
// index, both directions, with deletes dense enough that pages borrow and
// merge on the way, so both the kept place and the search again are used.
#include <gtest/gtest.h>

#include <random>

#include "records_fixture.h"

namespace {

using namespace records_test;

class DeleteWalkTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    StartWithDataFolder();
    BuildItems({.NameUnique = false, .NameAscend = false, .NameCaseInsensitive = true}, Db);
  }

  // Items of shuffled ids, names with duplicates in both cases, few cities.
  void Fill(TqbCursorID c, int32_t count) {
    std::vector<int32_t> ids(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) ids[static_cast<size_t>(i)] = i + 1;
    std::mt19937 rng(5);
    std::shuffle(ids.begin(), ids.end(), rng);
    const char* cities[] = {"Oslo", "lima", "Rome", "\xC9vora", "Kyiv"};
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    for (int32_t id : ids) {
      std::string name = "n" + std::to_string(rng() % (static_cast<uint32_t>(count) / 3));
      if (rng() % 2) name[0] = 'N';
      ASSERT_EQ(Insert(c, {.Id = id, .Name = name, .City = cities[rng() % 5]}), 0);
    }
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  }

};

TEST_F(DeleteWalkTest, StepsGoOnFromTheCrackADeleteLeaves) {
  struct Case {
    int32_t Index;
    bool Forward;
    int Stride;  // every Stride-th record visited is deleted
  };
  const Case cases[] = {
      {kById, true, 2}, {kById, false, 2}, {kByName, true, 3}, {kByName, false, 2},
      {kByCityName, true, 2}, {kByCityName, false, 1}, {kById, true, 1},
  };
  const TqbCursorID loader = Open(Db, kById);
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "index " << k.Index << (k.Forward ? " forward" : " backward")
                                    << " every " << k.Stride);
    Fill(loader, 2500);
    const TqbCursorID c = Open(Db, k.Index);
    std::vector<int32_t> order = Ids(c, k.Forward);
    if (!k.Forward) std::reverse(order.begin(), order.end());  // in walk order
    ASSERT_EQ(order.size(), 2500u);
    auto step = [&](bool forward, Item& item) { return forward ? Next(c, item) : Prior(c, item); };

    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    ASSERT_EQ(k.Forward ? Engine->CursorSetToBegin(c) : Engine->CursorSetToEnd(c), 0);
    std::vector<int32_t> kept;
    Item item;
    size_t i = 0;
    int deletes = 0;
    TqbResultCode rc = step(k.Forward, item);
    while (rc == 0) {
      ASSERT_LT(i, order.size());
      ASSERT_EQ(item.Id, order[i]) << "step " << i;
      if (static_cast<int>(i % static_cast<size_t>(k.Stride)) != k.Stride - 1) {
        kept.push_back(order[i]);
      } else {
        ASSERT_EQ(Engine->RecordDelete(c, nullptr), 0) << "step " << i;
        ASSERT_EQ(Get(c, item), qbrcRecordKeyDeleted);
        // Now and then back across the crack and forward again.
        if (++deletes % 7 == 0 && !kept.empty()) {
          ASSERT_EQ(step(!k.Forward, item), 0);
          ASSERT_EQ(item.Id, kept.back()) << "back from step " << i;
        }
      }
      rc = step(k.Forward, item);
      ++i;
    }
    EXPECT_EQ(rc, k.Forward ? qbrcEndOfTable : qbrcBeginOfTable);
    EXPECT_EQ(i, order.size());
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);

    std::vector<int32_t> after = Ids(c, k.Forward);
    if (!k.Forward) std::reverse(after.begin(), after.end());
    EXPECT_EQ(after, kept);
    EXPECT_EQ(Count(c), static_cast<int32_t>(kept.size()));
    ASSERT_EQ(Engine->CursorClose(c), 0);
    // Empty the table for the next case.
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    ASSERT_EQ(Engine->CursorSetToBegin(loader), 0);
    while (Next(loader, item) == 0) ASSERT_EQ(Engine->RecordDelete(loader, nullptr), 0);
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);
  }
}

}  // namespace
