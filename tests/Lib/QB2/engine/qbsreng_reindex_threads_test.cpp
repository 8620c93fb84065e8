// Reindexing through the engine: one index of a table emptied and built
// again from the records in a thread of its own, polled like a pack.
// Checked: a damaged index comes back whole (by name, by number, the
// sequential index), a duplicate in a unique index stops the rebuild with
// the keys before it, a cancelled reindex leaves a valid but partial tree,
// and a reindex is refused while the table is open elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrstat.h"
#include "engine_fixture.h"
#include "storage/qblldict_key.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"

namespace {

using engine_test::EngineTest;

constexpr int32_t kId = 0, kCity = 1, kName = 2;

class ReindexTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start();
    Client = AddClient();
    Db = OpenFolder(Client, DataFolder());
    Dict.AddField("ID", "", qbtInt32, 0, 0, false);
    Dict.AddField("CITY", "", qbtNullAnsiStr, 20, 0, false);
    Dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    const int32_t cityName[2] = {kCity, kName};
    const int32_t id = kId;
    Dict.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, true, true);  // 1
    Dict.AddIndex("ById", "", 0, 1, &id, nullptr, false, false, false);          // 2, unique, descending
    Dict.CheckValid();
    Dict.BindIndexHelpers();
    ASSERT_EQ(Engine->TableBuild(Db, false, "T", false, Dict), 0);
  }

  std::string Path() const { return DataFolder() + "/T.QB2"; }

  void MakeRecord(int32_t i, std::vector<uint8_t>& rec) {
    rec.assign(static_cast<size_t>(Dict.RecordLength()), 0);
    Dict.InitRecord(rec.data());
    Dict.SetRecordField(kId, rec.data(), &i);
    char text[21] = {};
    std::snprintf(text, sizeof text, "City %d", i % 37);
    Dict.SetRecordField(kCity, rec.data(), text);
    std::snprintf(text, sizeof text, "n%d", (i * 7919) % 1000);
    Dict.SetRecordField(kName, rec.data(), text);
  }

  void Fill(int32_t count) {
    TqbCursorID c = 0;
    ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c,
                                nullptr),
              0);
    std::vector<uint8_t> rec;
    ASSERT_EQ(Engine->TransactionStart(Db, false), 0);
    for (int32_t i = 1; i <= count; ++i) {
      MakeRecord(i, rec);
      ASSERT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
    }
    ASSERT_EQ(Engine->TransactionCommit(Db), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }

  // Works on the closed table's file in the storage layer.
  void InStorage(const std::function<void(TbtdFileInfo*, const TqbTransInfo*)>& body) {
    table_test::TableFile file(Path());
    file.Register();
    file.InTransaction([&](const TqbTransInfo* t) { body(file.Info, t); });
  }

  void ClearIndex(int32_t indexNo) {
    InStorage([&](TbtdFileInfo* info, const TqbTransInfo* t) {
      TqbIndexData data;
      data.FileInfo = info;
      data.IndexNo = indexNo;
      data.CompareRoutine = indexNo == 0 ? QBKeyCompareRefs : QBKeyCompareComposite;
      data.CompareData.KeyLength = indexNo == 0 ? 8 : Dict.IndexKeyLength(indexNo);
      data.CompareData.Dictionary = &Dict;
      data.CompareData.IndexNo = indexNo;
      data.CompareData.Ascend = Dict.IndexAscend(indexNo);
      data.CompareData.CaseInsensitive = Dict.IndexCaseInsensitive(indexNo);
      QBTblDeleteAllKeys(t, data);
    });
  }

  // Problems of the index's tree and its entries.
  std::vector<TqbCheckProblem> CheckIndex(int32_t indexNo, std::vector<TqbCheckEntry>& entries) {
    std::vector<TqbCheckProblem> problems;
    table_test::TableFile file(Path(), false);
    file.Register();
    file.Reading([&](const TqbTransInfo* t) { problems = QBTblCheckIndex(file.Info, t, indexNo, &Dict, &entries); });
    return problems;
  }

  TqbRebuildStatus WaitFinished(TqbRebuildID id) {
    TqbRebuildStatus status;
    for (int i = 0; i < 60000; ++i) {
      bool present = false;
      EXPECT_EQ(Engine->RebuildGetStatus(id, Client, present, status), 0);
      EXPECT_TRUE(present);
      if (!present || status.Finished) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the reindex never finished";
    return status;
  }

  TqbClientID Client = 0;
  TqbDatabaseID Db = 0;
  TqbServerDataDict Dict;
};

TEST_F(ReindexTest, AnEmptiedIndexComesBackWholeAndValid) {
  struct Case {
    const char* What;
    std::string Name;
    int32_t Number;
    int32_t IndexNo;
  };
  const std::vector<Case> cases = {
      {"composite, case-insensitive, by name", "ByCityName", 0, 1},
      {"unique descending, by number", "", 2, 2},
      {"the sequential index", "", 0, 0},
  };
  Fill(2500);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    ClearIndex(c.IndexNo);
    std::vector<TqbCheckEntry> entries;
    CheckIndex(c.IndexNo, entries);
    ASSERT_TRUE(entries.empty());

    TqbRebuildID id = 0;
    ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", c.Name, c.Number, id), 0);
    const TqbRebuildStatus status = WaitFinished(id);
    EXPECT_EQ(status.ErrorCode, 0);
    EXPECT_EQ(status.TotalRecords, 2500);
    EXPECT_EQ(status.RecordsRead, 2500);
    EXPECT_EQ(status.RecordsWritten, 2500);
    EXPECT_EQ(status.PercentDone, 100);
    bool present = true;
    TqbRebuildStatus again;
    EXPECT_EQ(Engine->RebuildGetStatus(id, Client, present, again), 0);
    EXPECT_FALSE(present) << "a finished reindex is reported once";

    EXPECT_TRUE(CheckIndex(c.IndexNo, entries).empty());
    EXPECT_EQ(entries.size(), 2500u);
    for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
  }
  // The rebuilt indexes serve the engine again: a key search finds its
  // record.
  TqbCursorID cur = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "T", false, "ById", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, cur,
                              nullptr),
            0);
  std::vector<uint8_t> rec;
  MakeRecord(1234, rec);
  std::vector<uint8_t> got(rec.size());
  ASSERT_EQ(Engine->CursorSetToKey(cur, qbsaEqual, false, 0, 0, rec.data()), 0);
  ASSERT_EQ(Engine->RecordGetNext(cur, TqbLockType::NoLock, got.data()), 0);
  EXPECT_EQ(got, rec);
  EXPECT_EQ(Engine->CursorClose(cur), 0);
}

TEST_F(ReindexTest, ADuplicateInAUniqueIndexStopsItWithTheKeysBefore) {
  Fill(100);
  // Two records with ID 50 behind the engine's back: the unique index
  // cannot take both.
  InStorage([&](TbtdFileInfo* info, const TqbTransInfo* t) {
    std::vector<uint8_t> rec;
    MakeRecord(50, rec);
    TqbInt64 ref;
    QBTblAddRecord(info, t, ref, rec.data());
  });
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ById", 0, id), 0);
  const TqbRebuildStatus status = WaitFinished(id);
  EXPECT_EQ(status.ErrorCode, qbrcKeyViolation);
  EXPECT_EQ(status.RecordsRead, 101);
  EXPECT_EQ(status.RecordsWritten, 100);
  std::vector<TqbCheckEntry> entries;
  EXPECT_TRUE(CheckIndex(2, entries).empty()) << "the keys before the duplicate form a valid tree";
  EXPECT_EQ(entries.size(), 100u);
}

TEST_F(ReindexTest, ACancelledReindexLeavesAValidPartialTree) {
  Fill(20000);
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id), 0);
  bool present = false;
  ASSERT_EQ(Engine->RebuildCancel(id, Client, present), 0);
  ASSERT_TRUE(present);
  const TqbRebuildStatus status = WaitFinished(id);
  EXPECT_EQ(status.ErrorCode, qbrcRebuildCancelled);
  std::vector<TqbCheckEntry> entries;
  EXPECT_TRUE(CheckIndex(1, entries).empty());
  EXPECT_EQ(static_cast<int32_t>(entries.size()), status.RecordsWritten);
  EXPECT_LT(entries.size(), 20000u);
}

TEST_F(ReindexTest, StartsAreRefusedWithoutLeavingAStatus) {
  TqbCursorID c = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c, nullptr),
            0);
  TqbRebuildID id = 0;
  EXPECT_NE(Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id), 0) << "the table is open elsewhere";
  EXPECT_EQ(id, qbNoRebuildID);
  EXPECT_EQ(Engine->CursorClose(c), 0);
  EXPECT_EQ(Engine->TableRebuildIndex(Db, "T", "NoSuchIndex", 0, id), qbrcNoSuchIndex);
  EXPECT_EQ(id, qbNoRebuildID);
  EXPECT_EQ(Engine->RebuildStatus().Count(), 0u);
}

}  // namespace
