// Changing records through the table dataset: editing under a record lock,
// posting and cancelling, deleting, a failed post keeping the user's
// values, BLOB streams across the engine's chunk size, ranges, and the
// maintenance calls with their progress followed.
#include "qbtable_fixture.h"

#include <chrono>
#include <numeric>
#include <thread>

#include "client/qbblobstrm.h"
#include "engine/qbsreng.h"

namespace {

using dataset::BlobMode;
using dataset::DataSetState;
using table_test::CodeOf;
using table_test::TableTest;

class TableEditTest : public TableTest {
 protected:
  void Fill(int n) {
    table->Open();
    for (int i = 1; i <= n; ++i) Add(*table, i, "N" + std::to_string(i), std::to_string(i));
    table->SetIndexName("ById");
    table->First();
  }
  std::vector<int64_t> Ids(TqbTable& t) {
    std::vector<int64_t> out;
    for (t.First(); !t.Eof(); t.Next()) out.push_back(t.FieldByName("ID").AsInteger());
    return out;
  }
};

TEST_F(TableEditTest, EditPostsThroughTheEngineAndCancelDropsTheChange) {
  Fill(3);
  table->Next();  // ID 2
  table->Edit();
  EXPECT_EQ(table->State(), DataSetState::Edit);
  table->FieldByName("NAME").SetAsString("Changed");
  table->FieldByName("AMOUNT").Clear();
  table->Post();
  EXPECT_EQ(table->State(), DataSetState::Browse);
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);

  auto reader = MakeTable("Reader");
  reader->SetIndexName("ById");
  reader->Open();
  reader->FindKey({"2"});
  EXPECT_EQ(reader->FieldByName("NAME").AsString(), "Changed");
  EXPECT_TRUE(reader->FieldByName("AMOUNT").IsNull());

  table->Edit();
  table->FieldByName("NAME").SetAsString("Dropped");
  table->Cancel();
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "Changed");
  reader->Refresh();
  EXPECT_EQ(reader->FieldByName("NAME").AsString(), "Changed");
}

TEST_F(TableEditTest, ALockedRecordRefusesASecondEditorUntilTheFirstCancels) {
  Fill(2);
  auto other = MakeTable("Other");
  other->SetIndexName("ById");
  other->SetTimeout(50);  // milliseconds to wait for a lock
  other->Open();
  table->Edit();  // record 1 under a write lock
  std::string message;
  const int32_t code = CodeOf([&] { other->Edit(); }, &message);
  EXPECT_EQ(code, qbrcRecordLocked) << message;
  EXPECT_EQ(other->State(), DataSetState::Browse);
  table->Cancel();
  other->Edit();
  EXPECT_EQ(other->State(), DataSetState::Edit);
  other->Cancel();
}

TEST_F(TableEditTest, AKeyViolationOnEditKeepsTheEditAndItsValues) {
  Fill(3);
  table->Edit();
  table->FieldByName("ID").SetAsInteger(3);  // taken by another record
  table->FieldByName("NAME").SetAsString("Twin");
  const int32_t code = CodeOf([&] { table->Post(); });
  EXPECT_EQ(code, 0x2601);
  EXPECT_EQ(table->State(), DataSetState::Edit);
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 3);
  EXPECT_EQ(table->FieldByName("NAME").AsString(), "Twin");
  table->Cancel();
  EXPECT_EQ(Ids(*table), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(TableEditTest, DeletingARecordAnotherDatasetAlreadyDeletedRaisesNothing) {
  Fill(3);
  table->Last();
  auto other = MakeTable("Other");
  other->SetIndexName("ById");
  other->Open();
  other->Last();
  other->Delete();
  EXPECT_EQ(Ids(*other), (std::vector<int64_t>{1, 2}));
  table->Delete();  // already gone: the engine's navigation answer is ignored
  EXPECT_EQ(Ids(*table), (std::vector<int64_t>{1, 2}));
  table->First();
  table->Delete();
  EXPECT_EQ(table->FieldByName("ID").AsInteger(), 2);
  EXPECT_EQ(table->RecordCount(), 1);
}

TEST_F(TableEditTest, AReadOnlyDatasetRefusesChanges) {
  Fill(1);
  table->Close();
  table->SetReadOnly(true);
  table->Open();
  EXPECT_FALSE(table->CanModify());
  EXPECT_ANY_THROW(table->Edit());
  EXPECT_EQ(table->State(), DataSetState::Browse);
  EXPECT_ANY_THROW(table->Append());
}

TEST_F(TableEditTest, BlobStreamsWriteAndReadAcrossTheChunkSize) {
  Fill(1);
  dataset::Field& note = table->FieldByName("NOTE");
  EXPECT_TRUE(note.IsNull());
  // Writing needs the edit state; reading does not.
  EXPECT_EQ(CodeOf([&] { note.CreateBlobStream(BlobMode::Write); }), 0xD533);
  EXPECT_EQ(note.CreateBlobStream(BlobMode::Read)->Read(nullptr, 0), 0);

  for (size_t size : {size_t{0}, size_t{100}, size_t{64000}, size_t{64001}, size_t{2 * 64000 + 17}}) {
    SCOPED_TRACE("size " + std::to_string(size));
    std::string value(size, '\0');
    for (size_t i = 0; i < size; ++i) value[i] = static_cast<char>('a' + i * 7 % 26);
    table->Edit();
    {
      auto s = note.CreateBlobStream(BlobMode::Write);
      EXPECT_EQ(s->Write(value.data(), static_cast<int64_t>(value.size())), static_cast<int64_t>(size));
    }
    table->Post();
    auto s = note.CreateBlobStream(BlobMode::Read);
    EXPECT_EQ(s->Size(), static_cast<int64_t>(size));
    EXPECT_EQ(s->ReadAll(), value);
    // Asking for more than there is gives what there is.
    s->Seek(0, dataset::SeekOrigin::Begin);
    std::string buffer(size + 1000, '\0');
    EXPECT_EQ(s->Read(buffer.data(), static_cast<int64_t>(buffer.size())), static_cast<int64_t>(size));
    EXPECT_EQ(s->Seek(0, dataset::SeekOrigin::Current), static_cast<int64_t>(size));
    EXPECT_EQ(s->Read(buffer.data(), 10), 0);  // past the end: nothing, no error
  }
  // Another dataset reads what was posted.
  auto reader = MakeTable("Reader");
  reader->Open();
  EXPECT_EQ(reader->FieldByName("NOTE").AsString().size(), 2 * 64000 + 17u);
  // A cancelled write leaves the stored value.
  table->Edit();
  note.SetAsString("scratch");
  table->Cancel();
  EXPECT_EQ(note.AsString().size(), 2 * 64000 + 17u);
}

// A memo's text goes in and out of the field in the table's code page, as
// every other reader of the table (qbtool, the wizards) takes it; a memo an
// earlier version stored as UTF-8 still reads as its text, and a character
// the code page lacks is refused with the stored text kept.
TEST_F(TableEditTest, MemoTextIsStoredInTheCodePage) {
  Fill(1);
  dataset::Field& note = table->FieldByName("NOTE");
  const auto stored = [&] { return note.CreateBlobStream(BlobMode::Read)->ReadAll(); };
  table->Edit();
  note.SetAsString("Grüße æøå €");
  table->Post();
  EXPECT_EQ(stored(), "Gr\xFC\xDF" "e \xE6\xF8\xE5 \x80");
  EXPECT_EQ(note.AsString(), "Grüße æøå €");
  EXPECT_EQ(note.DisplayText(), "Grüße æøå €");

  // Bytes put there as they are: the code page, and UTF-8 as stored before.
  for (const auto& [bytes, text] : {std::pair<std::string, std::string>{"\xE6\xF8\xE5", "æøå"},
                                    {"Gr\xC3\xBC\xC3\x9F" "e", "Grüße"}}) {
    table->Edit();
    note.CreateBlobStream(BlobMode::Write)->WriteAll(bytes);
    table->Post();
    EXPECT_EQ(note.AsString(), text);
  }

  table->Edit();
  EXPECT_THROW(note.SetAsString("Łódź"), dataset::FieldConvertError);
  table->Post();
  EXPECT_EQ(note.AsString(), "Grüße");
}

TEST_F(TableEditTest, RangesLimitTheRecordsAndCancelRestoresThem) {
  Fill(9);
  table->SetRange({"3"}, {"6"});
  EXPECT_EQ(Ids(*table), (std::vector<int64_t>{3, 4, 5, 6}));
  EXPECT_TRUE(table->RangeStack().HasCurrent());
  // Exclusive bounds.
  table->SetRangeStart();
  table->FieldByName("ID").SetAsInteger(3);
  table->SetKeyExclusive(true);
  table->Post();
  table->SetRangeEnd();
  table->FieldByName("ID").SetAsInteger(6);
  table->SetKeyExclusive(true);
  table->Post();
  table->ApplyRange();
  EXPECT_EQ(Ids(*table), (std::vector<int64_t>{4, 5}));
  // An open end.
  table->SetRangeStart();
  table->FieldByName("ID").SetAsInteger(8);
  table->Post();
  table->SetRangeEnd();
  table->Post();
  table->ApplyRange();
  EXPECT_EQ(Ids(*table), (std::vector<int64_t>{8, 9}));
  table->CancelRange();
  EXPECT_FALSE(table->RangeStack().HasCurrent());
  EXPECT_EQ(Ids(*table).size(), 9u);
  // Switching the index drops the range.
  table->SetRange({"2"}, {"4"});
  table->SetIndexName("ByName");
  EXPECT_FALSE(table->RangeStack().HasCurrent());
  EXPECT_EQ(table->RecordCount(), 9);
}

TEST_F(TableEditTest, PackAndReindexRunWhileClosedAndReportProgress) {
  Fill(20);
  for (int i = 0; i < 5; ++i) table->Delete();
  table->Close();
  {
    TqbRebuildID rebuild = kNoRebuild;
    ASSERT_EQ(table->PackTable(rebuild), 0);
    ASSERT_NE(rebuild, kNoRebuild);
    bool finished = false;
    TqbRebuildStatus status;
    for (int polls = 0; !finished && polls < 10000; ++polls) {
      ASSERT_EQ(table->PollRebuildStatus(rebuild, finished, status), 0);
      if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(finished);
    EXPECT_EQ(status.ErrorCode, 0);
  }
  // A reindex is asked for by the index's position (0: the sequential
  // index); the answer is the engine's, and a refused start names no rebuild.
  for (int32_t index : {0, 2}) {
    TqbRebuildID rebuild = 0;
    const TqbResultCode started = table->ReindexTable(index, rebuild);
    if (started != 0) EXPECT_EQ(rebuild, kNoRebuild);
  }
  table->Open();
  EXPECT_EQ(table->RecordCount(), 15);
  EXPECT_EQ(Ids(*table).front(), 6);
  // A rebuild that could not start ends the progress loop at once.
  bool finished = false;
  TqbRebuildStatus status;
  table->PollRebuildStatus(kNoRebuild, finished, status);
  EXPECT_TRUE(finished);
}

// The program's Empty command: the datasets on the table closed, one call
// removes every record and keeps the indexes; while a dataset of the
// program still has the table open, the call is refused and nothing goes.
TEST_F(TableEditTest, EmptyTableRemovesEveryRecordWhileTheDatasetsAreClosed) {
  Fill(20);
  EXPECT_EQ(table->EmptyTable(), qbrcTableOpen);
  table->Close();
  auto reader = MakeTable("Reader");
  reader->Open();
  EXPECT_EQ(reader->RecordCount(), 20) << "the refusal removed nothing";
  reader->Close();
  ASSERT_EQ(table->EmptyTable(), 0);
  table->SetIndexName("ByName");
  table->Open();
  EXPECT_EQ(table->RecordCount(), 0);
  Add(*table, 1, "After", "1");
  EXPECT_EQ(Ids(*table), (std::vector<int64_t>{1}));
}

}  // namespace
