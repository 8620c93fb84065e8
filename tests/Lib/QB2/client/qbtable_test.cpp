// The table dataset on a real engine: names, opening and its errors, field
// definitions, reading and writing every field kind, inserting with the
// engine's refusals reaching the caller, bookmarks, record counts, index
// selection and GotoCurrent.
#include "qbtable_fixture.h"

#include <filesystem>

#include "client/qbfilter.h"
#include "client/qbtable_translate.h"
#include "engine/qbsreng.h"

namespace {

using table_test::CodeOf;
using table_test::TableTest;
using dataset::DataSetState;

// Each case pairs a name as set with the name read back. Directory parts go for either separator
// style, and only the last extension goes, so A.B.C keeps A.B. A bare trailing dot is dropped too.
// The 36-character name keeps its first 31.
TEST(TqbTableNames, TableNameKeepsTheBaseNameCutTo31Characters) {
  const struct {
    const char* given;
    const char* stored;
  } cases[] = {
      {"CUSTOMER", "CUSTOMER"},
      {"CUSTOMER.", "CUSTOMER"},
      {"CUSTOMER.QB2", "CUSTOMER"},
      {"D:\\DATA\\CUSTOMER.QB2", "CUSTOMER"},
      {"/home/me/data/ORDERS.QB2", "ORDERS"},
      {"A.B.C", "A.B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
  };
  for (const auto& c : cases) {
    // A fresh table for each case, so one case's name cannot carry into the next check.
    TqbTable t;
    t.SetTableName(c.given);
    EXPECT_EQ(t.TableName(), c.stored) << c.given;
  }
  // These are the values of a table that has only been named: the proxy name is the component name
  // with _Proxy appended, and the timeout, filter evaluation place, filter timeout and version are
  // left as they are.
  TqbTable t;
  t.SetName("Orders");
  EXPECT_EQ(t.Proxy().Name, "Orders_Proxy");
  EXPECT_EQ(t.Timeout(), -1);
  EXPECT_EQ(t.FilterEval(), qbeServer);
  EXPECT_EQ(t.FilterTimeout, 500u);
  EXPECT_EQ(t.Version(), "2.0500");
}

// Two opening failures: a table with no table name at all, and a table whose named file does not
// exist in the data folder.
TEST_F(TableTest, OpeningWithoutATableNameOrDatabaseRaisesItsMessage) {
  TqbTable unnamed;
  unnamed.SetSessionName("QBSTable");
  unnamed.SetDatabaseName(DataFolder());
  std::string message;
  // Open fails with its own code and message before any cursor exists. With nothing named,
  // GetFieldDefs then fails as well, with a different code.
  EXPECT_EQ(CodeOf([&] { unnamed.Open(); }, &message), 0xD529);
  EXPECT_NE(message.find("no table name specified"), std::string::npos) << message;
  EXPECT_FALSE(unnamed.Active());
  EXPECT_EQ(CodeOf([&] { unnamed.GetFieldDefs(); }), 0xD521);

  TqbTable missing;
  missing.SetSessionName("QBSTable");
  missing.SetTableName("NOSUCH");
  missing.SetDatabaseName(DataFolder());
  // Here the test only requires a code other than -1. The failed Open must also leave no cursor
  // behind, so CursorID stays 0.
  EXPECT_NE(CodeOf([&] { missing.Open(); }), -1);
  EXPECT_FALSE(missing.Active());
  EXPECT_EQ(missing.CursorID(), 0u);
}

// An engine that finds table files read-only: opening for writing answers
// "Table is read only." (always, when `always` is set).
class ReadOnlyFilesEngine : public TqbServerEngine {
 public:
  // When true, every TableOpen is refused, read-only ones included. When false, only opens that
  // are not read-only are refused.
  bool always = false;
  // Counts every TableOpen call, refused or passed on, so the test can check how many attempts the
  // table made.
  int opens = 0;
  TqbResultCode TableOpen(TqbDatabaseID database, const std::string& tableName, bool forServer,
                          const std::string& indexName, int32_t indexNumber, TqbOpenMode openMode,
                          TqbShareMode shareMode, int32_t timeout, TqbCursorID& cursor,
                          TqbMemoryStream* stream) override {
    ++opens;
    // A refused open returns qbrcReadOnlyTable to the caller. A read-only open reaches the real
    // engine unless always is set.
    if (always || openMode != TqbOpenMode::ReadOnly) return qbrcReadOnlyTable;
    return TqbServerEngine::TableOpen(database, tableName, forServer, indexName, indexNumber, openMode, shareMode,
                                      timeout, cursor, stream);
  }
};

// Runs once per mode. With read-only files, the table falls back to a read-only open and succeeds.
// With every open refused, that fallback fails as well and Open raises.
TEST_F(TableTest, ATableTheEngineFindsReadOnlyOpensReadOnlyOnce) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "always read-only" : "read-only files");
    ReadOnlyFilesEngine engine;
    engine.always = always;
    // Each mode gets its own config directory under ConfigFolder, so the two engines never share
    // one.
    engine.ConfigDir = ConfigFolder() + (always ? "/b" : "/a");
    std::filesystem::create_directories(engine.ConfigDir);
    engine.SetNoAutoSaveCfg(true);
    // Everything is linked by matching names. The client name RO ties the session to this client,
    // which carries the refusing engine, and ROSession ties the database and the table to that
    // session.
    TqbClient c;
    c.SetClientName("RO");
    c.SetServerEngine(&engine);
    TqbSession s;
    s.SetClientName("RO");
    s.SetSessionName("ROSession");
    TqbDatabase db;
    db.SetSessionName("ROSession");
    db.SetDatabaseName(DataFolder());
    TqbTable t;
    t.SetSessionName("ROSession");
    t.SetDatabaseName(DataFolder());
    t.SetTableName("PEOPLE");
    if (always) {
      EXPECT_EQ(CodeOf([&] { t.Open(); }), 0xD52C);
      EXPECT_FALSE(t.Active());
    } else {
      // The first open is refused because it is not read-only. The table then opens read-only, so
      // it is active but reports ReadOnly and not CanModify.
      t.Open();
      EXPECT_TRUE(t.Active());
      EXPECT_TRUE(t.ReadOnly());
      EXPECT_FALSE(t.CanModify());
    }
    // Both modes make exactly two TableOpen calls: the refused first attempt and one read-only
    // attempt, never a third.
    EXPECT_EQ(engine.opens, 2);
  }
}

TEST_F(TableTest, FieldAndIndexDefinitionsComeFromTheDictionaryWithoutOpening) {
  dataset::FieldDefs& defs = table->FieldDefs();
  ASSERT_EQ(defs.Count(), 5);
  EXPECT_EQ(defs[1].Name, "NAME");
  // A field definition's Size is one less than the dictionary's FieldLength for the same field.
  EXPECT_EQ(defs[1].Size, table->Dictionary().FieldLength(1) - 1);
  EXPECT_EQ(defs[4].DataType, dataset::FieldType::Memo);
  dataset::IndexDefs& ix = table->IndexDefs();
  ASSERT_EQ(ix.Count(), 4);
  // Index 0 has no fields, and the fourth index carries the descending option. The table is still
  // closed after reading all of this.
  EXPECT_EQ(ix[0].Fields, "");
  EXPECT_EQ(ix[1].Name, "ById");
  EXPECT_TRUE(ix[3].Has(dataset::ixDescending));
  EXPECT_FALSE(table->Active());
}

// Records go in out of ID order through one dataset. They are read back through a second dataset
// on the same table, opened on ByName.
TEST_F(TableTest, InsertedRecordsReadBackInIndexOrderInAnotherDataset) {
  table->Open();
  EXPECT_TRUE(table->IsEmpty());
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->RecNo(), -1);
  Add(*table, 3, "Cole", "12.5", "1970-05-01");
  Add(*table, 1, "adams", "-7.25", "1600-01-01");
  Add(*table, 2, "Baker", "1000000.0001");
  EXPECT_EQ(table->RecordCount(), 3);

  auto reader = MakeTable("Reader");
  reader->SetIndexName("ByName");  // the cursor opens on it
  reader->Open();
  EXPECT_EQ(reader->IndexName(), "ByName");
  // ByName is index number 2 of the four indexes the dictionary defines.
  EXPECT_EQ(reader->IndexNumber(), 2);
  std::vector<std::string> rows;
  for (reader->First(); !reader->Eof(); reader->Next())
    rows.push_back(reader->FieldByName("ID").AsString() + "|" + reader->FieldByName("NAME").AsString() + "|" +
                   reader->FieldByName("AMOUNT").AsString() + "|" + reader->FieldByName("BORN").AsString());
  // ByName ignores case, so adams sorts before Baker and Cole. AMOUNT reads 12.5 back as 12.50 and
  // keeps the digits of -7.25 and 1000000.0001. Baker's unset BORN reads as empty text.
  EXPECT_EQ(rows, (std::vector<std::string>{"1|adams|-7.25|1600-01-01", "2|Baker|1000000.0001|",
                                            "3|Cole|12.50|1970-05-01"}));
  reader->First();
  reader->Next();
  EXPECT_TRUE(reader->FieldByName("BORN").IsNull());  // Baker's was never set
  // Backwards along the same index.
  std::vector<int64_t> back;
  // Last followed by Prior until Bof walks the same ByName order backwards, giving IDs 3, 2, 1.
  for (reader->Last(); !reader->Bof(); reader->Prior()) back.push_back(reader->FieldByName("ID").AsInteger());
  EXPECT_EQ(back, (std::vector<int64_t>{3, 2, 1}));
}

TEST_F(TableTest, FailedPostsKeepTheUsersValuesAndRaiseTheEnginesMessage) {
  table->Open();
  Add(*table, 1, "Adams", "1");
  // A second ID 1 violates the unique index.
  table->Append();
  table->FieldByName("ID").SetAsInteger(1);
  table->FieldByName("NAME").SetAsString("Twin");
  std::string message;
  const int32_t code = CodeOf([&] { table->Post(); }, &message);
  EXPECT_EQ(code, 0x2601) << message;  // "Key violation." 
  // The refused Post leaves the state and the typed values untouched, so the user can correct the
  // ID and post the same record.
  EXPECT_EQ(table->State(), DataSetState::Insert);
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "Twin");
  // Corrected, the same record posts.
  table->FieldByName("ID").SetAsInteger(2);
  table->Post();
  EXPECT_EQ(table->State(), DataSetState::Browse);
  EXPECT_EQ(table->RecordCount(), 2);

  // A required field left null is refused before the engine is asked.
  table->Append();
  table->FieldByName("NAME").SetAsString("NoId");
  // This refusal is a thrown dataset::DataSetError rather than an engine code. The record again
  // stays in Insert with its NAME.
  EXPECT_THROW(table->Post(), dataset::DataSetError);
  EXPECT_EQ(table->State(), DataSetState::Insert);
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "NoId");
}

// Writes are refused outside editing and on read-only fields, each with its own code. Text that
// fails to convert throws FieldConvertError instead.
TEST_F(TableTest, FieldWritesOutsideEditingRaiseTheTablesMessages) {
  table->Open();
  // The table is open but neither inserting nor editing, so a write to NAME is refused.
  EXPECT_EQ(CodeOf([&] { table->FieldByName("NAME").SetAsString("x"); }), 0xD523);
  table->Append();
  table->FieldByName("NAME").SetAsString("x");
  // Clear during Insert makes the field null again.
  table->FieldByName("NAME").Clear();
  EXPECT_TRUE(table->FieldByName("NAME").IsNull());
  // ReadOnly is a flag on the field itself and is checked even while inserting. Its code differs
  // from the one for writing outside editing.
  table->FieldByName("NAME").ReadOnly = true;
  EXPECT_EQ(CodeOf([&] { table->FieldByName("NAME").SetAsString("y"); }), 0xD527);
  table->Cancel();
  // Text that does not convert names the field.
  table->Append();
  try {
    table->FieldByName("AMOUNT").SetAsString("12abc");
    // Reached only if SetAsString returned without throwing.
    ADD_FAILURE() << "no conversion error";
  } catch (const dataset::FieldConvertError& e) {
    EXPECT_EQ(e.FieldName, "AMOUNT");
  }
  table->Cancel();
}

// Bookmarks are taken on ById and compare in that order. An empty bookmark compares after any real
// one, and two empty ones compare equal.
TEST_F(TableTest, BookmarksReturnAndCompareInTheCursorsOrder) {
  table->Open();
  for (int i = 1; i <= 5; ++i) Add(*table, i, "N" + std::to_string(i), std::to_string(i));
  table->SetIndexName("ById");
  table->First();
  table->Next();
  const dataset::Bookmark second = table->GetBookmark();
  table->Last();
  const dataset::Bookmark last = table->GetBookmark();
  EXPECT_EQ(table->CompareBookmarks(second, last), -1);
  EXPECT_EQ(table->CompareBookmarks(last, second), 1);
  EXPECT_EQ(table->CompareBookmarks(second, second), 0);
  EXPECT_EQ(table->CompareBookmarks(second, {}), -1);
  EXPECT_EQ(table->CompareBookmarks({}, second), 1);
  EXPECT_EQ(table->CompareBookmarks({}, {}), 0);
  table->GotoBookmark(second);
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
  EXPECT_TRUE(table->BookmarkValid(last));
  // Dropping the last byte shortens the bookmark. BookmarkValid rejects it, and GotoBookmark
  // refuses it with qbrcBookmarkMismatch without moving, so ID 2 stays current.
  dataset::Bookmark damaged = second;
  damaged.pop_back();
  EXPECT_FALSE(table->BookmarkValid(damaged));
  EXPECT_EQ(CodeOf([&] { table->GotoBookmark(damaged); }), qbrcBookmarkMismatch);
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
}

// SetIndexFieldNames selects an index by its fields and leaves IndexName empty.
TEST_F(TableTest, IndexSwitchingKeepsTheCurrentRecordAndRefusesUnknownNames) {
  table->Open();
  Add(*table, 1, "Cole", "30");
  Add(*table, 2, "adams", "10");
  Add(*table, 3, "Baker", "20");
  table->SetIndexFieldNames("ID");
  EXPECT_EQ(table->IndexFieldNames(), "ID");
  EXPECT_EQ(table->IndexName(), "");
  table->First();
  table->Next();  // ID 2
  // Still on ID 2 (adams) after the switch to ByName. Next then follows name order, which gives
  // Baker.
  table->SetIndexName("ByName");
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
  table->Next();
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "Baker");
  EXPECT_EQ(table->IndexFieldCount(), 1);
  EXPECT_EQ(table->IndexFields(0).FieldName(), "NAME");
  // ByName has a single field, so field position 1 is out of range and raises.
  EXPECT_EQ(CodeOf([&] { table->IndexFields(1); }), 0xD52D);

  std::string message;
  EXPECT_EQ(CodeOf([&] { table->SetIndexName("NoSuch"); }, &message), qbrcNoSuchIndex);
  EXPECT_NE(message.find("Index does not exist."), std::string::npos) << message;
  // A refused SetIndexName changes neither the index in force nor the current record.
  EXPECT_EQ(table->IndexName(), "ByName");
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "Baker");

  // ByAmount runs from the largest amount down, so First lands on 30, which is ID 1.
  table->SetIndexName("ByAmount");  // descending
  table->First();
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 1);
  table->SetIndexName("");  // the sequential access index
  EXPECT_EQ(table->IndexNumber(), 0);
  EXPECT_EQ(table->IndexFieldCount(), 0);
  // Going back to the sequential index leaves the record count at 3.
  EXPECT_EQ(table->RecordCount(), 3);
}

// With no records, switching by field list and then by name must still work, and the dataset ends
// at Eof.
TEST_F(TableTest, IndexSwitchOnAnEmptyTableWorks) {
  table->Open();
  table->SetIndexFieldNames("NAME");
  EXPECT_EQ(table->IndexNumber(), 2);
  EXPECT_TRUE(table->IsEmpty());
  table->SetIndexName("ById");
  EXPECT_TRUE(table->Eof());
}

// FindKey lands only on an exact key and stays in Browse when there is none. FindNearest moves to
// the first key at or after the one given, or to the last record when every key is smaller: 25
// gives 30, and 99 gives 40.
TEST_F(TableTest, KeySearchFindsExactAndNearestKeys) {
  table->Open();
  for (int id : {10, 20, 30, 40}) Add(*table, id, "N" + std::to_string(id), std::to_string(id));
  table->SetIndexName("ById");
  EXPECT_TRUE(table->FindKey({"30"}));
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 30);
  EXPECT_FALSE(table->FindKey({"25"}));
  EXPECT_EQ(table->State(), DataSetState::Browse);
  table->FindNearest({"25"});
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 30);
  table->FindNearest({"99"});
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 40);
  // SetKey, write the key field, GotoKey.
  table->SetKey();
  // In SetKey state the key field of ById can be written, but NAME, which is not in ById's key, is
  // refused.
  EXPECT_EQ(table->State(), DataSetState::SetKey);
  table->FieldByName("ID").SetAsInteger(10);
  EXPECT_EQ(CodeOf([&] { table->FieldByName("NAME").SetAsString("x"); }), 0xD524);
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 10);
  // Cancelling the key state restores the key that was there.
  table->EditKey();
  table->FieldByName("ID").SetAsInteger(40);
  // Cancel discards the 40 typed under EditKey, so GotoKey still seeks 10.
  table->Cancel();
  EXPECT_TRUE(table->GotoKey());
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 10);
  // Case-insensitive index: partial keys compare whole fields.
  table->SetIndexName("ByName");
  // n20 matches the stored name N20, which belongs to ID 20.
  EXPECT_TRUE(table->FindKey({"n20"}));
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 20);
  table->SetIndexName("");
  // The sequential index has no key, so entering SetKey on it is refused with
  // qbrcInvalidIndexType.
  EXPECT_EQ(CodeOf([&] { table->SetKey(); }), qbrcInvalidIndexType);
}

// While filtering is on, OnFilterRecord decides which records are shown, and RecordCount counts
// only those.
TEST_F(TableTest, LocalFilterRecordEventSetsWhatIsReadAndCounted) {
  table->Open();
  for (int i = 1; i <= 9; ++i) Add(*table, i, "N" + std::to_string(i), std::to_string(i));
  table->SetIndexName("ById");
  table->OnFilterRecord = [](dataset::DataSet& ds, bool& accept) {
    // Keeps IDs divisible by 3, which leaves 3, 6 and 9 of 1 to 9.
    accept = ds.FieldByName("ID").AsInteger() % 3 == 0;
  };
  table->SetFiltered(true);
  std::vector<int64_t> ids;
  for (table->First(); !table->Eof(); table->Next()) ids.push_back(table->FieldByName("ID").AsInteger());
  EXPECT_EQ(ids, (std::vector<int64_t>{3, 6, 9}));
  EXPECT_EQ(table->RecordCount(), 3);
  // Counting leaves the dataset where it was.
  table->First();
  table->Next();
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 6);
  table->Next();
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 9);
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 9);
}

// The same filters evaluated here and by the engine; a pattern the engine's
// filter cannot say is evaluated here either way.
class TableFilterTest : public TableTest, public ::testing::WithParamInterface<TqbFilterEvaluationType> {};

// The filter text is set before Open, and all six records are stored whether they pass or not. A
// text that does not parse throws EqbFilterError and leaves the previous filter both readable
// through Filter() and in effect.
TEST_P(TableFilterTest, FilterTextSelectsRecordsAndABadTextKeepsTheOldFilter) {
  table->SetFilter("AMOUNT >= 3 AND NAME LIKE 'N%'");
  table->SetFilterEval(GetParam());
  table->SetFiltered(true);
  table->SetIndexName("ById");
  table->Open();
  // Records that do not pass are stored all the same.
  for (int i = 1; i <= 6; ++i) Add(*table, i, i == 5 ? "X5" : "N" + std::to_string(i), std::to_string(i));
  auto ids = [&] {
    std::vector<int64_t> out;
    for (table->First(); !table->Eof(); table->Next()) out.push_back(table->FieldByName("ID").AsInteger());
    return out;
  };
  // Records must have AMOUNT of at least 3 and a NAME starting with N. ID 5 is named X5, so 3, 4
  // and 6 remain.
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 4, 6}));
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_THROW(table->SetFilter("AMOUNT >= "), EqbFilterError);
  EXPECT_EQ(table->Filter(), "AMOUNT >= 3 AND NAME LIKE 'N%'");
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 4, 6}));
  // The event and the text both decide.
  table->OnFilterRecord = [](dataset::DataSet& ds, bool& accept) { accept = ds.FieldByName("ID").AsInteger() != 4; };
  // ID 4 fails the event, leaving 3 and 6.
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 6}));
  table->OnFilterRecord = nullptr;
  // With qbfoCaseInsensitive, 'n2' and 'x5' match N2 and X5.
  table->SetFilterOptions(qbfoCaseInsensitive);
  table->SetFilter("name = 'n2' OR name = 'x5'");
  EXPECT_EQ(ids(), (std::vector<int64_t>{2, 5}));
  table->SetFilterOptions(0);
  // Case counts again here. _ stands for exactly one character, so '_5' matches X5, and '%3%'
  // matches N3.
  table->SetFilter("NAME LIKE '_5' OR NAME = 'N6' OR NAME LIKE '%3%'");
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 5, 6}));
  EXPECT_EQ(table->RecordCount(), 3);
  // Turning filtering off shows all six records. Turning it back on applies the last filter text
  // again.
  table->SetFiltered(false);
  EXPECT_EQ(table->RecordCount(), 6);
  EXPECT_EQ(ids().size(), 6u);
  table->SetFiltered(true);
  EXPECT_EQ(ids(), (std::vector<int64_t>{3, 5, 6}));
}

// FilterResync: a changed filter re-reads the dataset at once, from its
// first record; without it the records shown stay until the next move.
TEST_P(TableFilterTest, AFilterChangeRereadsAtOnceOnlyWithFilterResync) {
  table->SetFilterEval(GetParam());
  table->SetIndexName("ById");
  table->Open();
  for (int i = 1; i <= 4; ++i) Add(*table, i, i == 2 ? "x2" : "N" + std::to_string(i), std::to_string(i));
  // Each change has a make step and an undo step. Every pass restores FilterResync, the text and
  // the filtering, so each change starts from the same state, standing on ID 3.
  const struct {
    const char* change;
    std::function<void()> make;
    std::function<void()> undo;
  } changes[] = {
      {"text", [&] { table->SetFilter("AMOUNT >= 4"); }, [&] { table->SetFilter("AMOUNT >= 1"); }},
      {"options", [&] { table->SetFilterOptions(qbfoCaseInsensitive); },
       [&] { table->SetFilterOptions(0); }},
      {"evaluation", [&] { table->SetFilterEval(GetParam() == qbeLocal ? qbeServer : qbeLocal); },
       [&] { table->SetFilterEval(GetParam()); }},
  };
  for (bool resync : {true, false}) {
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(c.change) + (resync ? " with" : " without") + " FilterResync");
      // Resync is forced on during setup, so the base filter takes effect before positioning.
      table->FilterResync = true;
      // The options change needs a text whose result depends on case. 'X2' matches x2 only when
      // case is ignored, so at first only 3 and 4 pass.
      table->SetFilter(std::string(c.change) == "options" ? "NAME = 'X2' OR AMOUNT >= 3" : "AMOUNT >= 1");
      table->SetFiltered(true);
      // Last followed by Prior stands on ID 3, the second-to-last record under either base filter.
      table->Last();
      table->Prior();
      ASSERT_EQ(table->FieldByName("ID").AsInteger(), 3);
      table->FilterResync = resync;
      c.make();
      // The first record the changed filter passes: 4 for the text; 2 once
      // texts compare without case; 1 when only the place of evaluation changed.
      const int64_t first = std::string(c.change) == "text" ? 4 : std::string(c.change) == "options" ? 2 : 1;
      // Without resync the dataset still shows ID 3, even when the new filter rejects it, as
      // AMOUNT >= 4 does.
      EXPECT_EQ(table->FieldByName("ID").AsInteger(), resync ? first : 3);
      table->First();
      EXPECT_EQ(table->FieldByName("ID").AsInteger(), first) << "the changed filter applies from the next read";
      // Resync is turned on for the undo, so the restored settings take effect at once, before the
      // next pass.
      table->FilterResync = true;
      c.undo();
      table->SetFiltered(false);
    }
  }
}

// Each instance's name ends in Local or Server, after its evaluation place.
INSTANTIATE_TEST_SUITE_P(Evaluation, TableFilterTest, ::testing::Values(qbeLocal, qbeServer),
                         [](const auto& info) { return info.param == qbeLocal ? "Local" : "Server"; });

TEST_F(TableTest, GotoCurrentFollowsAnotherDatasetOnTheSameTableOnly) {
  table->Open();
  // Names run opposite to IDs: ID i is named N(6-i). ByName therefore lists IDs 5, 4, 3, 2, 1.
  for (int i = 1; i <= 5; ++i) Add(*table, i, "N" + std::to_string(6 - i), std::to_string(i));
  table->SetIndexName("ById");
  table->First();
  table->MoveBy(3);  // ID 4
  auto copy = MakeTable("Copy");
  copy->SetIndexName("ByName");
  copy->Open();
  // copy is on ByName, yet it lands on ID 4, whose name is N2.
  copy->GotoCurrent(*table);
  EXPECT_EQ(copy->FieldByName("ID").AsInteger(), 4);
  copy->Next();  // along its own index: N1 (ID 5) follows N2
  EXPECT_EQ(copy->FieldByName("ID").AsInteger(), 3);

  // Another table of the same folder is refused.
  std::filesystem::copy_file(DataFolder() + "/PEOPLE.QB2", DataFolder() + "/OTHER.QB2");
  auto other = MakeTable("Other", "OTHER");
  other->Open();
  EXPECT_EQ(CodeOf([&] { other->GotoCurrent(*table); }), 0xD520);
}

// Closing the database makes its open table inactive and releases the table's cursor.
TEST_F(TableTest, ClosingTheDatabaseClosesTheDataset) {
  table->Open();
  ASSERT_NE(table->CursorID(), 0u);
  TqbDatabase* db = table->Database();
  ASSERT_NE(db, nullptr);
  db->Close();
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->CursorID(), 0u);
  table->Open();  // opens the chain again
  EXPECT_TRUE(table->Active());
}

// A date whose record value is -1 and whose null bit is clear cannot be translated. Reading it
// raises, while the other fields of the record still read.
TEST_F(TableTest, RecordDateOfMinusOneRaisesTheTranslationError) {
  table->Open();
  Add(*table, 1, "Adams", "1", "2000-02-29");
  EXPECT_EQ(table->FieldByName("BORN").AsString(), "2000-02-29");
  // Write the raw record value -1 with the null bit clear.
  std::vector<uint8_t> record(static_cast<size_t>(table->RecordSize()));
  const TqbDataDictionary& d = table->Dictionary();
  // The buffer is filled through the dictionary, not through the dataset's fields. Only fields 0
  // and 3 are set, and every other field keeps what InitRecord gave it.
  d.InitRecord(record.data());
  const int32_t id = 2, bad = -1;
  d.SetRecordField(0, record.data(), &id);
  d.SetRecordField(3, record.data(), &bad);
  // The record is inserted straight through the engine on the table's cursor, so the dataset never
  // sees the bad value on its way in.
  ASSERT_EQ(Engine->RecordInsert(table->CursorID(), TqbLockType::NoLock, record.data()), 0);
  table->SetIndexName("ById");
  // ById puts ID 2 last.
  table->Last();
  EXPECT_EQ(CodeOf([&] { table->FieldByName("BORN").AsString(); }), qbrcTranslateError);
  // The failed read leaves the same record current.
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
}

}  // namespace
