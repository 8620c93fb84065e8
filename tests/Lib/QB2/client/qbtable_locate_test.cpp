// Searching the table dataset by field values: Locate (by an index where one
// fits, else by reading the records; case-insensitive and partial; only
// what the dataset shows under its range and filters; the position kept
// when nothing matches) and Lookup (the values of a match without moving).
#include "qbtable_fixture.h"

#include <optional>

#include "engine/qbsreng.h"

namespace {

using dataset::DataSetState;
using table_test::CodeOf;
using table_test::TableTest;

// Adds the six PEOPLE records that the search cases rely on. The helpers move only with First and
// Next, so finding a record to start from never goes through Locate, the method under test.
class TableLocateTest : public TableTest {
 protected:
  // PEOPLE:  ID  NAME     AMOUNT
  //           1  Smith    10
  //           2  smith    20
  //           3  Smythe   30
  //           4  Jones    40
  //           5  (null)   50
  //           6  Smith    60
  void Fill(TqbTable& t) {
    // Fill opens the dataset itself and leaves the index unset, so each test chooses the current
    // index after filling.
    t.Open();
    // The nullopt entry makes ID 5 a record whose NAME is cleared to null, so the case that
    // searches for a null value has exactly one record to find.
    const std::optional<std::string> names[] = {"Smith", "smith", "Smythe", "Jones", std::nullopt, "Smith"};
    for (int i = 1; i <= 6; ++i) {
      t.Append();
      t.FieldByName("ID").SetAsInteger(i);
      if (names[i - 1])
        t.FieldByName("NAME").SetAsString(*names[i - 1]);
      else
        t.FieldByName("NAME").Clear();
      // Gives amounts 10, 20 … 60, one per record, so "30" and "30.00" both have the single match
      // ID 3.
      t.FieldByName("AMOUNT").SetAsInteger(10 * i);
      t.Post();
    }
  }
  static int64_t Id(TqbTable& t) { return t.FieldByName("ID").AsInteger(); }
  // Puts the dataset on the record with that ID.
  static void GoTo(TqbTable& t, int id) {
    // Walks from First, so it works under any current index or range. FAIL only records a failure
    // and returns from GoTo; the calling test keeps running from wherever the walk stopped.
    for (t.First(); !t.Eof(); t.Next())
      if (Id(t) == id) return;
    FAIL() << "no record " << id;
  }
};

TEST_F(TableLocateTest, LocateFindsByIndexOrByReadingAndStaysWhenNothingMatches) {
  Fill(*table);
  // Each case holds under every current index. found is the ID the dataset must end on, and 0
  // means Locate must answer false and stay put.
  const struct {
    const char* fields;
    TqbFieldValues values;
    uint32_t options;
    int found;  // 0: no match
  } cases[] = {
      {"ID", {"4"}, 0, 4},
      {"id", {"3"}, 0, 3},
      {"ID", {"99"}, 0, 0},
      {"NAME", {"Smythe"}, 0, 3},
      {"NAME", {"smith"}, 0, 2},  // no case-sensitive index: read through
      {"NAME", {"SMITH"}, 0, 0},
      {"NAME", {"SMYTHE"}, qbloCaseInsensitive, 3},
      {"NAME", {"Smy"}, 0, 0},
      {"NAME", {"Smy"}, qbloPartialKey, 3},
      {"NAME", {"smy"}, qbloPartialKey, 0},
      {"NAME", {"sMy"}, qbloPartialKey | qbloCaseInsensitive, 3},
      {"NAME", {"J"}, qbloPartialKey | qbloCaseInsensitive, 4},
      {"NAME", {"Smithers"}, qbloPartialKey, 0},
      {"NAME", {std::nullopt}, 0, 5},
      {"NAME;AMOUNT", {"Smith", "60"}, 0, 6},
      {"AMOUNT;NAME", {"60", "smith"}, qbloCaseInsensitive, 6},
      {"NAME;AMOUNT", {"Smith", "20"}, 0, 0},
      {"AMOUNT", {"30"}, 0, 3},
      {"AMOUNT", {"30.00"}, 0, 3},
  };
  // With each index current: the search may use it, another index or none.
  for (const char* index : {"ById", "ByName", "ByAmount", ""}) {
    table->SetIndexName(index);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(index) + ": " + c.fields + " = " + c.values[0].value_or("(null)") + " options " +
                   std::to_string(c.options));
      // The start is never the expected match, so a passing case must really move. For example,
      // {"ID","4"} starts at ID 1, and every other case starts at ID 4, which is also the "before"
      // position a failed search must keep.
      GoTo(*table, 4 == c.found ? 1 : 4);
      const int64_t before = Id(*table);
      const bool found = table->Locate(c.fields, c.values, c.options);
      EXPECT_EQ(found, c.found != 0);
      EXPECT_EQ(Id(*table), c.found != 0 ? c.found : before);
      EXPECT_EQ(table->State(), DataSetState::Browse);
      EXPECT_FALSE(table->Modified()) << "the values searched for changed no record";
      // Rereads the record after the search, so the position checked is the one the dataset keeps
      // after a refresh, not only the buffer Locate filled.
      table->Refresh();
      EXPECT_EQ(Id(*table), c.found != 0 ? c.found : before);
    }
  }
}

// "smith" without case matches IDs 1, 2 and 6, and "Smith" with case matches 1 and 6. Which one
// Locate lands on is left open, so either index path passes.
TEST_F(TableLocateTest, AMatchOfSeveralRecordsIsOneOfThem) {
  Fill(*table);
  table->SetIndexName("ById");
  ASSERT_TRUE(table->Locate("NAME", {"smith"}, qbloCaseInsensitive));
  EXPECT_TRUE(Id(*table) == 1 || Id(*table) == 2 || Id(*table) == 6) << Id(*table);
  ASSERT_TRUE(table->Locate("NAME", {"Smith"}, 0));
  EXPECT_TRUE(Id(*table) == 1 || Id(*table) == 6) << Id(*table);
}

// The engine's key search gives up at the first key whose record a filter
// refuses; the dataset's filters must be applied to every record with the
// key. A range keeps out records the dataset does not show.
TEST_F(TableLocateTest, LocateFindsOnlyWhatTheFilterAndRangeLetTheDatasetShow) {
  Fill(*table);
  // The same expectations must hold whether the filter is evaluated by the engine or by the
  // dataset.
  for (TqbFilterEvaluationType eval : {qbeServer, qbeLocal}) {
    SCOPED_TRACE(eval == qbeServer ? "engine filter" : "local filter");
    table->SetIndexName("ById");
    table->SetFilterEval(eval);
    table->SetFilter("AMOUNT > 15");
    table->SetFiltered(true);
    // AMOUNT > 15 hides ID 1 (amount 10), so the first record shown is ID 2.
    ASSERT_EQ(Id(*table), 2);
    table->Last();
    EXPECT_FALSE(table->Locate("ID", {"1"}));  // there, but filtered out
    EXPECT_EQ(Id(*table), 6);
    ASSERT_TRUE(table->Locate("NAME", {"SMITH"}, qbloCaseInsensitive));  // ID 1 comes first in ByName
    EXPECT_EQ(Id(*table), 2);
    // Case-sensitive "Smith" matches IDs 1 and 6; with ID 1 filtered out, only 6 is left.
    ASSERT_TRUE(table->Locate("NAME", {"Smith"}, 0));
    EXPECT_EQ(Id(*table), 6);
    table->SetFiltered(false);
  }

  // A record filter hides ID 2. Case-insensitive "smith" still has IDs 1 and 6, but case-sensitive
  // "smith" matches only ID 2, so that search must find nothing.
  table->OnFilterRecord = [](dataset::DataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() != 2; };
  table->SetFiltered(true);
  ASSERT_TRUE(table->Locate("NAME", {"smith"}, qbloCaseInsensitive));
  EXPECT_NE(Id(*table), 2);
  EXPECT_FALSE(table->Locate("NAME", {"smith"}, 0));
  table->SetFiltered(false);
  table->OnFilterRecord = nullptr;

  // ById range 3..5 shows IDs 3, 4 and 5. Every Smith (1, 2 and 6) lies outside it, so searches
  // for them fail even though the records exist.
  table->SetRange({"3"}, {"5"});
  table->Last();
  ASSERT_EQ(Id(*table), 5);
  EXPECT_FALSE(table->Locate("NAME", {"smith"}, qbloCaseInsensitive));
  EXPECT_FALSE(table->Locate("ID", {"6"}));
  EXPECT_EQ(Id(*table), 5);
  // Within the range, the partial "smy" still finds Smythe at ID 3. The AMOUNT search below finds
  // ID 4, whose amount is 40.
  ASSERT_TRUE(table->Locate("NAME", {"smy"}, qbloCaseInsensitive | qbloPartialKey));
  EXPECT_EQ(Id(*table), 3);
  ASSERT_TRUE(table->Locate("AMOUNT", {"40"}));
  EXPECT_EQ(Id(*table), 4);
}

// LookupCursorID is 0 while no second cursor is held. A search the current index can serve, such
// as ID under ById, opens none.
TEST_F(TableLocateTest, TheSecondCursorIsKeptForTheSameSearchAndGoesWithARangeOrTheClose) {
  Fill(*table);
  table->SetIndexName("ById");
  ASSERT_TRUE(table->Locate("ID", {"3"}));
  EXPECT_EQ(table->LookupCursorID(), 0u) << "the current index serves";
  // A NAME search under ById needs a second cursor, and its id is kept for the checks that follow.
  ASSERT_TRUE(table->Locate("NAME", {"jones"}, qbloCaseInsensitive));
  const TqbCursorID second = table->LookupCursorID();
  EXPECT_NE(second, 0u);
  ASSERT_TRUE(table->Locate("NAME", {"smythe"}, qbloCaseInsensitive));
  // Another search on the same field with the same options reuses the cursor already held.
  EXPECT_EQ(table->LookupCursorID(), second);
  // A search on a different field replaces the cursor with a new, nonzero one.
  ASSERT_TRUE(table->Locate("AMOUNT", {"50"}));
  EXPECT_NE(table->LookupCursorID(), second);
  EXPECT_NE(table->LookupCursorID(), 0u);
  // Setting a range releases the second cursor, as the zero id shows.
  table->SetRange({"1"}, {"4"});
  EXPECT_EQ(table->LookupCursorID(), 0u);
  table->CancelRange();
  ASSERT_TRUE(table->Locate("AMOUNT", {"50"}));
  const TqbCursorID third = table->LookupCursorID();
  ASSERT_NE(third, 0u);
  table->Close();
  EXPECT_EQ(table->LookupCursorID(), 0u);
  // Cloning the third cursor's id after Close must fail, which shows the engine cursor was closed
  // and not only forgotten by the dataset.
  TqbCursorID probe = 0;
  EXPECT_NE(Engine->CursorClone(third, TqbOpenMode::ReadOnly, probe), 0) << "closed with the dataset";
}

TEST_F(TableLocateTest, LocateOnAnIndexOfSeveralFieldsTakesThemInAnyOrderAndTheLastInPart) {
  TqbServerDataDict d;
  d.AddField("CITY", "", qbtNullAnsiStr, 20, 0, false);
  d.AddField("STREET", "", qbtShortString, 20, 0, false);
  d.AddField("NO", "", qbtInt32, 0, 0, false);
  const int32_t cityStreet[] = {0, 1};
  // ByCityStreet covers field positions 0 and 1, that is CITY then STREET.
  d.AddIndex("ByCityStreet", "", 0, 2, cityStreet, nullptr, true, true, false);
  Build("ADDR", d);
  auto addr = MakeTable("Addr", "ADDR");
  addr->Open();
  const struct {
    const char* city;
    const char* street;
    int no;
  } rows[] = {{"Berlin", "Main", 1}, {"Berlin", "Mill", 2}, {"Bern", "Main", 3}, {"Bonn", "Mainz", 4}};
  for (const auto& r : rows) {
    addr->Append();
    addr->FieldByName("CITY").SetAsString(r.city);
    addr->FieldByName("STREET").SetAsString(r.street);
    addr->FieldByName("NO").SetAsInteger(r.no);
    addr->Post();
  }
  const struct {
    const char* fields;
    TqbFieldValues values;
    uint32_t options;
    int found;
    bool byIndex;
  } cases[] = {
      {"CITY;STREET", {"Bern", "Main"}, 0, 3, true},
      {"STREET;CITY", {"Mill", "Berlin"}, 0, 2, true},
      {"CITY;STREET", {"Berlin", "Mi"}, qbloPartialKey, 2, true},
      {"CITY;STREET", {"Bonn", "Main"}, qbloPartialKey, 4, true},
      {"CITY;STREET", {"Bonn", "Main"}, 0, 0, true},
      {"CITY", {"Ber"}, qbloPartialKey, 1, true},
      {"STREET;CITY", {"Main", "Ber"}, qbloPartialKey, 1, false},  // the part is not the index's second field
      {"STREET", {"Mainz"}, 0, 4, false},
      {"CITY;STREET", {"berlin", "mill"}, qbloCaseInsensitive, 2, false},
  };
  for (const auto& c : cases) {
    // 1 % size picks the second value, or the first again when the case has one value, so "CITY" =
    // "Ber" prints without reading past the end.
    SCOPED_TRACE(std::string(c.fields) + " = " + *c.values[0] + ", " + *c.values[1 % c.values.size()]);
    // Reopening drops any second cursor held from the previous case, so the cursor check below
    // reflects this search alone.
    addr->Close();
    addr->Open();  // no second cursor yet
    const bool found = addr->Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.found != 0);
    if (found) {
      EXPECT_EQ(addr->FieldByName("NO").AsInteger(), c.found);
    }
    // byIndex says whether the search was served through a second cursor on ByCityStreet rather
    // than by reading the records.
    EXPECT_EQ(addr->LookupCursorID() != 0, c.byIndex);
  }
}

TEST_F(TableLocateTest, LookupAnswersTheValuesOfAMatchWithoutMovingEvenWhileEditing) {
  // The fields are declared by hand so that a calculated LABEL can sit beside the stored ones;
  // NAME is declared 19 wide.
  table->AddField("ID", dataset::FieldType::Integer);
  table->AddField("NAME", dataset::FieldType::String, 19);
  table->AddField("AMOUNT", dataset::FieldType::Currency);
  table->AddField("LABEL", dataset::FieldType::String, 30, dataset::FieldKind::Calculated);
  // LABEL is computed from ID and NAME, e.g. ID 4 Jones gives "#4 Jones", which a lookup must
  // return for the matched record.
  table->OnCalcFields = [](dataset::DataSet& ds) {
    ds.FieldByName("LABEL").SetAsString("#" + ds.FieldByName("ID").AsString() + " " + ds.FieldByName("NAME").AsString());
  };
  Fill(*table);
  table->SetIndexName("ById");
  GoTo(*table, 2);
  const struct {
    const char* fields;
    TqbFieldValues values;
    const char* results;
    // nullopt means Lookup answers "no match". An empty result list gives an empty list of values,
    // not a miss.
    std::optional<TqbFieldValues> want;
  } cases[] = {
      {"ID", {"3"}, "NAME;ID", TqbFieldValues{"Smythe", "3"}},
      {"NAME", {"Jones"}, "LABEL", TqbFieldValues{"#4 Jones"}},
      {"AMOUNT", {"50"}, "NAME;ID", TqbFieldValues{std::nullopt, "5"}},
      {"NAME", {"Nobody"}, "ID", std::nullopt},
      {"ID", {"6"}, "", TqbFieldValues{}},
  };
  // The second pass puts ID 2 in edit with NAME changed and repeats every lookup. None may move
  // the dataset off ID 2 or end its edit.
  for (bool editing : {false, true}) {
    SCOPED_TRACE(editing ? "editing" : "browsing");
    if (editing) {
      table->Edit();
      table->FieldByName("NAME").SetAsString("Edited");
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.fields) + " -> " + c.results);
      EXPECT_EQ(table->Lookup(c.fields, c.values, c.results), c.want);
      EXPECT_EQ(Id(*table), 2);
      EXPECT_EQ(table->State(), editing ? DataSetState::Edit : DataSetState::Browse);
    }
  }
  // The edit goes to the record being edited, not to one a lookup read.
  table->Post();
  // After Post, a lookup of ID 2 reads the posted "Edited", while ID 3 keeps its own name.
  EXPECT_EQ(table->Lookup("ID", {"2"}, "NAME"), (TqbFieldValues{"Edited"}));
  EXPECT_EQ(table->Lookup("ID", {"3"}, "NAME"), (TqbFieldValues{"Smythe"}));
  EXPECT_FALSE(table->Modified());
}

TEST_F(TableLocateTest, ASearchThatCannotBeMadeRaisesAndLeavesTheDatasetAsItWas) {
  Fill(*table);
  table->SetIndexName("ById");
  GoTo(*table, 3);
  const struct {
    const char* fields;
    TqbFieldValues values;
  } cases[] = {
      {"ID;NAME", {"1"}},           // a value short
      {"", {}},                     // no field
      {"NOSUCH", {"1"}},            // no such field
      {"NOTE", {"text"}},           // a BLOB
      {"ID", {"not a number"}},     // the field refuses the value
  };
  // Each bad search must throw from both Locate and Lookup and leave record 3 current, browsing
  // and unmodified.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    EXPECT_THROW(table->Locate(c.fields, c.values), std::exception);
    EXPECT_THROW(table->Lookup(c.fields, c.values, "ID"), std::exception);
    EXPECT_EQ(Id(*table), 3);
    EXPECT_EQ(table->State(), DataSetState::Browse);
    EXPECT_FALSE(table->Modified());
  }
  // A table never opened must raise rather than search.
  TqbTable closed;
  EXPECT_THROW(closed.Locate("ID", {"1"}), std::exception);
}

}  // namespace
