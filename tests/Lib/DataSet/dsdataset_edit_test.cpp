// Editing through the base dataset: failed posts keep the state and the
// user's values, field write checks, calculated fields, events, data-link
// notifications, bookmarks, persistent fields and BLOB streams.
#include <gtest/gtest.h>

#include "mem_dataset.h"

namespace {

using namespace dataset_test;

// The what() text of a std::exception thrown by body, or "" when nothing is thrown; other
// exception types pass through.
std::string ErrorOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class EditFixture : public ::testing::Test {
 protected:
  // Fields are numbered from 1 in definition order, so ID is 1, NAME 2, QTY 3, PRICE 4 and NOTE 5,
  // and UniqueFieldNo below relies on that.
  void SetUp() override {
    ds.Define("ID", FieldType::AutoInc);
    ds.Define("NAME", FieldType::String, 10, /*required=*/true);
    ds.Define("QTY", FieldType::Integer);
    ds.Define("PRICE", FieldType::Currency);
    ds.Define("NOTE", FieldType::Memo);
  }
  // Each pair becomes one appended and posted row with NAME and QTY set, and the cursor ends on
  // the first row.
  void OpenWith(std::initializer_list<std::pair<const char*, int>> rows) {
    ds.Open();
    for (const auto& [name, qty] : rows) {
      ds.Append();
      ds.FieldByName("NAME").SetAsString(name);
      ds.FieldByName("QTY").SetAsInteger(qty);
      ds.Post();
    }
    ds.First();
  }
  std::string Name() { return ds.FieldByName("NAME").AsString(); }
  MemDataSet ds;
};

TEST_F(EditFixture, RequiredFieldFailsThePostAndKeepsTheInsert) {
  OpenWith({});
  ds.Insert();
  ds.FieldByName("QTY").SetAsInteger(5);
  // NAME is required, so the post fails while the insert and QTY's 5 survive, and no row reaches
  // the store until a NAME is given.
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.Post(); }), "Field 'NAME' must have a value"));
  EXPECT_EQ(ds.State(), DataSetState::Insert);
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 5);
  EXPECT_TRUE(ds.Rows.empty());
  ds.FieldByName("NAME").SetAsString("ok");
  ds.Post();
  EXPECT_EQ(ds.State(), DataSetState::Browse);
  ASSERT_EQ(ds.Rows.size(), 1u);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 1);  // the store assigned it
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 5);
}

TEST_F(EditFixture, KeyViolationKeepsTheEditAndCancelRestores) {
  ds.UniqueFieldNo = 3;  // QTY
  OpenWith({{"a", 1}, {"b", 2}});
  ds.Next();
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(1);
  ds.FieldByName("NAME").SetAsString("bb");
  // QTY 1 collides with row a, so the post fails and the edited values stay until Cancel restores
  // b's.
  EXPECT_EQ(ErrorOf([&] { ds.Post(); }), "Key violation");
  EXPECT_EQ(ds.State(), DataSetState::Edit);
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 1);
  EXPECT_EQ(Name(), "bb");
  ds.Cancel();
  EXPECT_EQ(ds.State(), DataSetState::Browse);
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 2);
  EXPECT_EQ(Name(), "b");
}

TEST_F(EditFixture, PostErrorEventRetriesOrAborts) {
  ds.UniqueFieldNo = 3;
  OpenWith({{"a", 1}});
  int calls = 0;
  ds.OnPostError = [&](DataSet& d, const std::exception& e, DataAction& action) {
    ++calls;
    EXPECT_STREQ(e.what(), "Key violation");
    d.FieldByName("QTY").SetAsInteger(100 + calls);  // fix the value, try again
    action = DataAction::Retry;
  };
  ds.Append();
  ds.FieldByName("NAME").SetAsString("x");
  ds.FieldByName("QTY").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(calls, 1);
  // The handler changed QTY from 1 to 101 and asked for a retry, which then posted.
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 101);
  ds.OnPostError = [](DataSet&, const std::exception&, DataAction& action) { action = DataAction::Abort; };
  ds.Append();
  ds.FieldByName("NAME").SetAsString("y");
  ds.FieldByName("QTY").SetAsInteger(1);
  // Abort raises AbortOperation, leaves the insert open and adds no row, so two rows remain.
  EXPECT_THROW(ds.Post(), AbortOperation);
  EXPECT_EQ(ds.State(), DataSetState::Insert);
  EXPECT_EQ(ds.Rows.size(), 2u);
}

TEST_F(EditFixture, WritesAreCheckedAgainstStateAndFlags) {
  OpenWith({{"a", 1}});
  // In browse state the write is refused.
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.FieldByName("QTY").SetAsInteger(3); }), "not in edit or insert mode"));
  ds.Edit();
  // ID is AutoInc and refuses writes even in edit state.
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.FieldByName("ID").SetAsInteger(9); }), "Field 'ID' cannot be modified"));
  ds.FieldByName("QTY").OnValidate = [](Field& f, const void* v) {
    if (v != nullptr && *static_cast<const int32_t*>(v) < 0) throw DataSetError("QTY must not be negative");
  };
  EXPECT_EQ(ErrorOf([&] { ds.FieldByName("QTY").SetAsInteger(-1); }), "QTY must not be negative");
  // A validation failure keeps the old value and does not mark the record modified.
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 1);
  EXPECT_FALSE(ds.Modified());
  ds.FieldByName("QTY").SetAsInteger(4);
  EXPECT_TRUE(ds.Modified());
  ds.Post();
  ds.Close();
  ds.ReadOnlyData = true;
  ds.Open();
  // With ReadOnlyData set, Edit and Append both refuse and the state stays Browse.
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.Edit(); }), "Cannot modify a read-only dataset"));
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.Append(); }), "Cannot modify a read-only dataset"));
  EXPECT_EQ(ds.State(), DataSetState::Browse);
}

TEST_F(EditFixture, EmptyDatasetEditInsertsAndDeleteRaises) {
  OpenWith({});
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.Delete(); }), "empty dataset"));
  // Edit on an empty dataset starts an insert instead.
  ds.Edit();
  EXPECT_EQ(ds.State(), DataSetState::Insert);
  ds.Cancel();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof() && ds.Eof());
}

TEST_F(EditFixture, CalculatedFieldsFollowTheRecord) {
  ds.AddField("TOTAL", FieldType::Float, 0, FieldKind::Calculated);
  int runs = 0;
  ds.OnCalcFields = [&](DataSet& d) {
    ++runs;
    d.FieldByName("TOTAL").SetAsFloat(d.FieldByName("QTY").AsFloat() * d.FieldByName("PRICE").AsFloat());
  };
  OpenWith({{"a", 2}, {"b", 3}});
  // PRICE was never set on the rows, so TOTAL shows 0 until an edit gives it a price.
  EXPECT_EQ(ds.FieldByName("TOTAL").AsFloat(), 0.0);
  ds.Edit();
  ds.FieldByName("PRICE").SetAsFloat(1.25);
  EXPECT_EQ(ds.FieldByName("TOTAL").AsFloat(), 2.5);  // recalculated on the change
  ds.Post();
  ds.Next();
  // Row b has no price, so its TOTAL is null or zero.
  EXPECT_TRUE(ds.FieldByName("TOTAL").IsNull() || ds.FieldByName("TOTAL").AsFloat() == 0.0);
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("TOTAL").AsFloat(), 2.5);
  EXPECT_GT(runs, 0);
  // Data fields are not written while calculating.
  ds.OnCalcFields = [](DataSet& d) { d.FieldByName("QTY").SetAsInteger(1); };
  // Refresh runs OnCalcFields, and that handler's write to a data field is refused as in browse
  // state.
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.Refresh(); }), "not in edit or insert mode"));
  ds.OnCalcFields = nullptr;
  // Calculated fields stay across a close; default data fields are rebuilt.
  ds.Close();
  // Only the calculated TOTAL remains; Open brings back the five defined data fields, with TOTAL
  // after them.
  EXPECT_EQ(ds.FieldCount(), 1);
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 6);
  EXPECT_EQ(ds.Fields(5).FieldName(), "TOTAL");
}

TEST_F(EditFixture, EventsRunInOrder) {
  std::vector<std::string> log;
  // note returns a handler that appends its own label to log.
  auto note = [&](const char* what) { return [&log, what](DataSet&) { log.push_back(what); }; };
  OpenWith({{"a", 1}});
  ds.BeforeInsert = note("BeforeInsert");
  ds.OnNewRecord = [&](DataSet& d) {
    log.push_back("OnNewRecord");
    d.FieldByName("QTY").SetAsInteger(42);  // a default value, not a modification
  };
  ds.AfterInsert = note("AfterInsert");
  ds.BeforePost = note("BeforePost");
  ds.AfterPost = note("AfterPost");
  ds.BeforeEdit = note("BeforeEdit");
  ds.AfterEdit = note("AfterEdit");
  ds.BeforeCancel = note("BeforeCancel");
  ds.AfterCancel = note("AfterCancel");
  ds.BeforeDelete = note("BeforeDelete");
  ds.AfterDelete = note("AfterDelete");
  ds.Insert();
  // The QTY set in OnNewRecord does not count as a modification.
  EXPECT_FALSE(ds.Modified());
  EXPECT_EQ(ds.FieldByName("QTY").AsInteger(), 42);
  ds.FieldByName("NAME").SetAsString("n");
  ds.Post();
  ds.Edit();
  ds.Cancel();
  ds.Delete();
  const std::vector<std::string> want = {"BeforeInsert", "OnNewRecord", "AfterInsert", "BeforePost", "AfterPost",
                                         "BeforeEdit",   "AfterEdit",   "BeforeCancel", "AfterCancel", "BeforeDelete",
                                         "AfterDelete"};
  EXPECT_EQ(log, want);
  // Moving away from an unmodified insert cancels it; from a modified one posts it.
  ds.Insert();
  // Next leaves this unmodified insert by cancelling it, so one row remains; First after setting
  // NAME posts the next one, making two.
  ds.Next();
  EXPECT_EQ(ds.Rows.size(), 1u);
  ds.Insert();
  ds.FieldByName("NAME").SetAsString("kept");
  ds.First();
  EXPECT_EQ(ds.Rows.size(), 2u);
}

class Recorder : public DataLink {
 public:
  std::vector<std::string> Log;

 protected:
  void ActiveChanged() override { Log.push_back("active"); }
  void RecordChanged(Field* f) override { Log.push_back(f ? "field " + f->FieldName() : "record"); }
  void DataSetScrolled(int d) override { Log.push_back("scrolled " + std::to_string(d)); }
  void DataSetChanged() override { Log.push_back("changed"); }
  void StateChanged() override { Log.push_back("state"); }
};

TEST_F(EditFixture, DataLinkHearsChangesAndDisableControlsHoldsThem) {
  Recorder view;
  // A buffer count of 2 gives the link a two-row window onto the dataset.
  view.SetBufferCount(2);
  view.SetDataSet(&ds);
  OpenWith({{"a", 1}, {"b", 2}, {"c", 3}});
  view.Log.clear();
  ds.Next();
  ds.Next();  // the two-row window moves down by one
  // The first Next moves within the window (0), and the second pushes the window down one row (1).
  EXPECT_EQ(view.Log, (std::vector<std::string>{"scrolled 0", "scrolled 1"}));
  EXPECT_EQ(view.ActiveRecord(), 1);
  view.Log.clear();
  ds.Edit();
  ds.FieldByName("QTY").SetAsInteger(9);
  // Edit reports the state change and then the record, and the field write then reports QTY by
  // name.
  EXPECT_EQ(view.Log, (std::vector<std::string>{"state", "record", "field QTY"}));
  ds.Cancel();
  view.Log.clear();
  ds.DisableControls();
  ds.First();
  ds.Next();
  ds.Last();
  EXPECT_TRUE(view.Log.empty());
  ds.EnableControls();
  // While controls are disabled the link hears nothing, and enabling them sends one "changed" in
  // place of the three moves.
  EXPECT_EQ(view.Log, (std::vector<std::string>{"changed"}));
  view.Log.clear();
  ds.Close();
  // Close tells the link of the state change, then of the lost activity.
  EXPECT_EQ(view.Log, (std::vector<std::string>{"state", "active"}));
  EXPECT_FALSE(view.Active());
}

TEST_F(EditFixture, LinkOutlivingItsDatasetAndDatasetOutlivingItsLink) {
  auto view = std::make_unique<Recorder>();
  {
    MemDataSet other;
    other.Define("X", FieldType::Integer);
    view->SetDataSet(&other);
    other.Open();
  }
  // Destroying the dataset detached the link.
  EXPECT_EQ(view->GetDataSet(), nullptr);
  view->SetBufferCount(5);
  view->SetDataSet(&ds);
  OpenWith({{"a", 1}});
  EXPECT_EQ(ds.BufferCount(), 5);
  view.reset();
  // The dataset's buffer count follows the linked view's and goes back to 1 when the link is
  // destroyed.
  EXPECT_EQ(ds.BufferCount(), 1);
  ds.Next();  // no dangling link is told
}

TEST_F(EditFixture, BookmarksCompareAndGoBack) {
  OpenWith({{"a", 1}, {"b", 2}, {"c", 3}});
  const Bookmark a = ds.GetBookmark();
  ds.Last();
  const Bookmark c = ds.GetBookmark();
  // Empty bookmarks equal each other and sort after any real one; real ones compare by row order.
  EXPECT_EQ(ds.CompareBookmarks({}, {}), 0);
  EXPECT_EQ(ds.CompareBookmarks(a, {}), -1);
  EXPECT_EQ(ds.CompareBookmarks({}, a), 1);
  EXPECT_EQ(ds.CompareBookmarks(a, c), -1);
  EXPECT_EQ(ds.CompareBookmarks(c, a), 1);
  EXPECT_EQ(ds.CompareBookmarks(a, a), 0);
  ds.GotoBookmark(a);
  EXPECT_EQ(Name(), "a");
  ds.GotoBookmark({});  // no bookmark: stays
  EXPECT_EQ(Name(), "a");
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(a));
  EXPECT_TRUE(ds.BookmarkValid(c));
  EXPECT_TRUE(Contains(ErrorOf([&] { ds.GotoBookmark(a); }), "Record not found"));
  // The failed GotoBookmark leaves the cursor on b, where the delete of a put it.
  EXPECT_EQ(Name(), "b");
  ds.Insert();
  EXPECT_TRUE(ds.GetBookmark().empty());  // a record being inserted has none yet
  ds.Cancel();
}

TEST_F(EditFixture, PersistentFieldsBindByName) {
  // Persistent fields bind to data fields by name without regard to case ("qty" to QTY), and only
  // these two become the dataset's fields.
  Field& qty = ds.AddField("qty", FieldType::Integer);
  ds.AddField("NAME", FieldType::String, 10);
  qty.SetDisplayLabel("Quantity");
  OpenWith({{"a", 7}});
  EXPECT_FALSE(ds.DefaultFields());
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(qty.FieldNo(), 3);
  EXPECT_EQ(qty.AsInteger(), 7);
  EXPECT_EQ(ds.FindField("PRICE"), nullptr);
  EXPECT_THROW(ds.AddField("X", FieldType::Integer), DataSetError);  // open
  ds.Close();
  EXPECT_EQ(&ds.FieldByName("QTY"), &qty);  // kept across close

  MemDataSet wrong;
  wrong.Define("QTY", FieldType::String, 4);
  wrong.AddField("QTY", FieldType::Integer);
  // A persistent field whose type differs from the defined one fails Open and leaves the dataset
  // closed.
  EXPECT_TRUE(Contains(ErrorOf([&] { wrong.Open(); }), "Type mismatch for field 'QTY'"));
  EXPECT_FALSE(wrong.Active());
  MemDataSet missing;
  missing.Define("A", FieldType::Integer);
  missing.AddField("B", FieldType::Integer);
  // A persistent field with no defined field of that name also fails Open.
  EXPECT_TRUE(Contains(ErrorOf([&] { missing.Open(); }), "Field 'B' not found"));
}

TEST_F(EditFixture, CloseWhileEditingDropsTheChange) {
  OpenWith({{"a", 1}});
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("changed");
  ds.Close();
  ds.Open();
  // Closing while editing dropped the unposted change.
  EXPECT_EQ(Name(), "a");
}

TEST_F(EditFixture, BlobStreamReadsAndWritesInPlace) {
  OpenWith({{"a", 1}});
  Field& note = ds.FieldByName("NOTE");
  EXPECT_THROW(note.CreateBlobStream(BlobMode::Write), DataSetError);  // browse
  // A write stream needs edit or insert state, while a read stream works in browse and is empty
  // for a null memo.
  EXPECT_EQ(note.CreateBlobStream(BlobMode::Read)->Size(), 0);
  ds.Edit();
  {
    auto s = note.CreateBlobStream(BlobMode::Write);
    EXPECT_EQ(s->Write("hello world", 11), 11);
    // The stream edits in place: "hello world" becomes "hello there", and Truncate at offset 5
    // then cuts it to "hello".
    s->Seek(-5, SeekOrigin::End);
    EXPECT_EQ(s->Write("there", 5), 5);
    s->Seek(5, SeekOrigin::Begin);
    s->Truncate();
  }
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(note.AsString(), "hello");
  {
    auto s = note.CreateBlobStream(BlobMode::Read);
    char buf[100];
    // Reading from offset 1 returns the four remaining bytes, then 0 once at the end.
    s->Seek(1, SeekOrigin::Begin);
    EXPECT_EQ(s->Read(buf, 100), 4);  // up to the end, no error
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_EQ(s->Read(buf, 100), 0);
  }
  ds.Post();
  ds.Edit();
  note.SetAsString("second");
  ds.Cancel();
  // Cancel restored the posted text.
  EXPECT_EQ(note.AsString(), "hello");
  ds.Edit();
  note.Clear();
  ds.Post();
  // Clear followed by a post leaves the memo null.
  EXPECT_TRUE(note.IsNull());
}

}  // namespace
