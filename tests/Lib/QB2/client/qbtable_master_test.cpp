// Master/detail: a table dataset that shows only the records of its
// master's current record (its range follows the master as it moves, opens
// and closes, and survives an index switch), gives a record it inserts the
// master's values, and lets go when unlinked. The master is PEOPLE of the
// fixture or any dataset (an in-memory one).
#include "qbtable_fixture.h"

#include "mem_dataset.h"

namespace {

using dataset::DataSetState;
using table_test::CodeOf;
using table_test::TableTest;

using Orders = std::vector<int64_t>;

// The fixture adds ORDERS. ByPerson starts with PERSON, so a detail on it can be limited to the
// master's ID.
class TableMasterTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // ORDERS: ORDERNO, PERSON (the PEOPLE ID), ITEM.
    TqbServerDataDict d;
    d.AddField("ORDERNO", "", qbtInt32, 0, 0, true);
    d.AddField("PERSON", "", qbtInt32, 0, 0, false);
    d.AddField("ITEM", "", qbtNullAnsiStr, 20, 0, false);
    // Field positions: ByPerson is PERSON then ORDERNO, ByPersonItem is PERSON then ITEM, and
    // ByItem is ITEM alone.
    const int32_t byPerson[] = {1, 0}, byPersonItem[] = {1, 2}, byItem[] = {2};
    d.AddIndex("ByPerson", "", 0, 2, byPerson, nullptr, false, true, false);
    d.AddIndex("ByPersonItem", "", 0, 2, byPersonItem, nullptr, true, true, false);
    d.AddIndex("ByItem", "", 0, 1, byItem, nullptr, true, true, false);
    Build("ORDERS", d);

    // The masters are Ann (1), Bob (2, who gets no orders) and Cid (3).
    table->Open();
    Add(*table, 1, "Ann", "1");
    Add(*table, 2, "Bob", "2");
    Add(*table, 3, "Cid", "3");
    table->SetIndexName("ById");
    table->First();

    detail = MakeTable("Detail", "ORDERS");
    detail->Open();
    const struct {
      int order, person;
      const char* item;
    } rows[] = {{10, 1, "pen"}, {11, 1, "ink"}, {30, 3, "cup"}, {31, 3, "box"}, {32, 3, "axe"}, {90, 4, "odd"}};
    for (const auto& r : rows) AddOrder(r.order, r.person, r.item);
    // The detail is left closed with ByPerson set, so each test links the master before opening
    // it.
    detail->Close();
    detail->SetIndexName("ByPerson");
  }
  void TearDown() override {
    detail.reset();
    TableTest::TearDown();
  }

  void AddOrder(int order, int person, const char* item) {
    detail->Append();
    detail->FieldByName("ORDERNO").SetAsInteger(order);
    detail->FieldByName("PERSON").SetAsInteger(person);
    detail->FieldByName("ITEM").SetAsString(item);
    detail->Post();
  }
  // The order numbers the detail shows, in its order; it stays on its first.
  Orders Shown() {
    Orders out;
    for (detail->First(); !detail->Eof(); detail->Next()) out.push_back(detail->FieldByName("ORDERNO").AsInteger());
    // Returning to the first record means checks made after Shown read the detail's first record.
    detail->First();
    return out;
  }

  std::unique_ptr<TqbTable> detail;
};

TEST_F(TableMasterTest, TheDetailShowsTheOrdersOfTheMastersCurrentRecordWhereverItMoves) {
  detail->SetMasterSource(table.get());
  detail->SetMasterFields("ID");
  detail->Open();
  EXPECT_EQ(detail->MasterSource(), table.get());
  // The first order shows at once, without the detail being moved.
  EXPECT_EQ(detail->FieldByName("ORDERNO").AsInteger(), 10);
  const struct {
    const char* how;
    std::function<void()> move;
    int64_t person;
    Orders orders;
  } steps[] = {
      {"Next", [&] { table->Next(); }, 2, {}},
      {"Next", [&] { table->Next(); }, 3, {30, 31, 32}},
      {"First", [&] { table->First(); }, 1, {10, 11}},
      {"Last", [&] { table->Last(); }, 3, {30, 31, 32}},
      {"Prior", [&] { table->Prior(); }, 2, {}},
      {"FindKey", [&] { table->FindKey({"1"}); }, 1, {10, 11}},
      {"Locate", [&] { table->Locate("NAME", {"Cid"}); }, 3, {30, 31, 32}},
      {"posted key change", [&] {
         table->Edit();
         table->FieldByName("ID").SetAsInteger(4);
         EXPECT_EQ(Shown(), (Orders{30, 31, 32})) << "an unposted change is not followed";
         table->Post();
       }, 4, {90}},
  };
  // Each step moves the master, then compares the detail's records. For example, after Next from
  // Ann, Bob (2) must show no orders and report IsEmpty.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.how);
    s.move();
    ASSERT_EQ(table->FieldByName("ID").AsInteger(), s.person);
    EXPECT_EQ(Shown(), s.orders);
    EXPECT_EQ(detail->IsEmpty(), s.orders.empty());
  }
}

TEST_F(TableMasterTest, ARecordInsertedInTheDetailTakesTheMastersValues) {
  detail->SetMasterSource(table.get());
  detail->SetMasterFields("ID");
  detail->Open();
  table->Next();  // Bob, no orders yet
  ASSERT_TRUE(detail->IsEmpty());
  for (int order : {20, 21}) {
    // Append presets PERSON from the master's current ID 2 before any value is typed.
    detail->Append();
    EXPECT_EQ(detail->FieldByName("PERSON").AsInteger(), 2);
    detail->FieldByName("ORDERNO").SetAsInteger(order);
    detail->FieldByName("ITEM").SetAsString("new");
    detail->Post();
  }
  detail->Insert();
  EXPECT_EQ(detail->FieldByName("PERSON").AsInteger(), 2);
  detail->Cancel();
  EXPECT_EQ(Shown(), (Orders{20, 21}));

  // A dataset with no master confirms that the preset PERSON reached the engine.
  auto all = MakeTable("All", "ORDERS");
  all->SetIndexName("ByPerson");
  all->Open();
  ASSERT_TRUE(all->Locate("ORDERNO", {"21"}));
  EXPECT_EQ(all->FieldByName("PERSON").AsInteger(), 2);
}

TEST_F(TableMasterTest, TheDetailFollowsTheMasterOpeningAndClosingAndKeepsItAcrossAnIndexSwitch) {
  table->Close();
  detail->SetMasterSource(table.get());
  detail->SetMasterFields("ID");
  detail->Open();
  EXPECT_TRUE(detail->IsEmpty()) << "a closed master has no record to show orders of";
  table->Open();
  EXPECT_EQ(Shown(), (Orders{10, 11}));
  table->Last();
  EXPECT_EQ(Shown(), (Orders{30, 31, 32}));

  // Within a person, ByPersonItem sorts by item, so Cid's orders come out 32, 31, 30.
  detail->SetIndexName("ByPersonItem");
  EXPECT_EQ(Shown(), (Orders{32, 31, 30})) << "axe, box, cup";
  // Naming the fields PERSON;ORDERNO selects the index with those fields and restores order-number
  // order while keeping the link.
  detail->SetIndexFieldNames("PERSON;ORDERNO");
  EXPECT_EQ(Shown(), (Orders{30, 31, 32}));
  table->First();
  EXPECT_EQ(Shown(), (Orders{10, 11}));

  // Closing the master empties the detail, as it did when the detail opened against a closed
  // master.
  table->Close();
  EXPECT_TRUE(detail->IsEmpty());
}

TEST_F(TableMasterTest, UnlinkingShowsEveryRecordAgainAndAnIndexTooShortIsRefused) {
  detail->SetMasterSource(table.get());
  detail->SetMasterFields("ID");
  detail->Open();
  table->Last();
  ASSERT_EQ(Shown(), (Orders{30, 31, 32}));
  // Empty master fields drop the limit while the master source stays set.
  detail->SetMasterFields("");
  EXPECT_EQ(Shown(), (Orders{10, 11, 30, 31, 32, 90}));
  detail->SetMasterFields("ID");
  EXPECT_EQ(Shown(), (Orders{30, 31, 32}));
  detail->SetMasterSource(nullptr);
  EXPECT_EQ(detail->MasterSource(), nullptr);
  EXPECT_EQ(Shown(), (Orders{10, 11, 30, 31, 32, 90}));
  table->First();
  EXPECT_EQ(Shown(), (Orders{10, 11, 30, 31, 32, 90})) << "no longer follows";

  // Three master fields for an index of two.
  detail->SetMasterSource(table.get());
  // Three master fields for ByPerson's two fields raise this client error code.
  EXPECT_EQ(CodeOf([&] { detail->SetMasterFields("ID;NAME;AMOUNT"); }), 0xD52D);
  // A dataset cannot be its own master.
  EXPECT_THROW(detail->SetMasterSource(detail.get()), std::exception);

  // A master that is destroyed first leaves the detail unlinked.
  detail->SetMasterFields("ID");
  // Destroying the master clears the detail's link instead of leaving it pointing at the freed
  // dataset.
  table.reset();
  EXPECT_EQ(detail->MasterSource(), nullptr);
}

// The detail's unposted "quill" is posted when the master moves: the detail returns to browse, and
// the value is found after moving back.
TEST_F(TableMasterTest, AMoveOfTheMasterPostsTheDetailsEdit) {
  detail->SetMasterSource(table.get());
  detail->SetMasterFields("ID");
  detail->Open();
  detail->Edit();
  detail->FieldByName("ITEM").SetAsString("quill");
  table->Next();
  EXPECT_EQ(detail->State(), DataSetState::Browse);
  table->First();
  ASSERT_TRUE(detail->Locate("ORDERNO", {"10"}));
  EXPECT_EQ(detail->FieldByName("ITEM").AsString(), "quill");
}

TEST_F(TableMasterTest, AnyDatasetCanBeTheMaster) {
  // An in-memory master whose WHO values are 3, then 1. The detail follows WHO, and Append presets
  // PERSON to 1, so order 12 shows among Ann's orders.
  dataset_test::MemDataSet people;
  people.Define("WHO", dataset::FieldType::Integer);
  people.Open();
  for (int who : {3, 1}) {
    people.Append();
    people.FieldByName("WHO").SetAsInteger(who);
    people.Post();
  }
  people.First();
  detail->SetMasterSource(&people);
  detail->SetMasterFields("WHO");
  detail->Open();
  EXPECT_EQ(Shown(), (Orders{30, 31, 32}));
  people.Next();
  EXPECT_EQ(Shown(), (Orders{10, 11}));
  detail->Append();
  detail->FieldByName("ORDERNO").SetAsInteger(12);
  detail->Post();
  EXPECT_EQ(Shown(), (Orders{10, 11, 12}));
  detail->Close();
}

}  // namespace
