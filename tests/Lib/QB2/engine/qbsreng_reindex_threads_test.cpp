// Reindexing through the engine: one index of a table built again from the
// records in a thread of its own, polled like a pack.
// Checked: a damaged index comes back whole (by name, by number, the
// sequential index); a duplicate in a unique index, a cancel, temporary
// storage that cannot be made and a disk that fills up each end the
// reindex with their own code and leave the old index as it was; a reindex
// is refused while the table is open elsewhere; and the bottom-up build
// walks like the insert-built tree for every kind of index.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrcur.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrstat.h"
#include "engine_fixture.h"
#include "full_disk.h"
#include "rebuild_table.h"
#include "storage/qbfile.h"
#include "storage/qblldict_key.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_page.h"

namespace {

using engine_test::EngineTest;

constexpr int32_t kId = 0, kCity = 1, kName = 2;

class ReindexTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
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
    rebuild_test::InsertRecords(*Engine, Db, "T", count, Dict.RecordLength(),
                                [&](int32_t i, std::vector<uint8_t>& rec) { MakeRecord(i, rec); });
  }

  // Works on the closed table's file in the storage layer.
  void InStorage(const std::function<void(TbtdFileInfo*, const TqbTransInfo*)>& body) {
    rebuild_test::InStorage(Path(), body);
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

  // Problems of the index's tree and its entries (which replace those
  // `entries` held).
  std::vector<TqbCheckProblem> CheckIndex(int32_t indexNo, std::vector<TqbCheckEntry>& entries) {
    entries.clear();
    return rebuild_test::CheckIndex(Path(), indexNo, Dict, entries);
  }

  TqbRebuildStatus WaitFinished(TqbRebuildID id) {
    return rebuild_test::WaitFinished(*Engine, Client, id, "the reindex");
  }

  static std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static bool SameEntries(const std::vector<TqbCheckEntry>& a, const std::vector<TqbCheckEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
      if (a[k].Ref.AsU64() != b[k].Ref.AsU64() || a[k].Key != b[k].Key) return false;
    return true;
  }

  // Index 1 as it was before a reindex that did not go through: the file
  // byte for byte, a clean tree with the same entries, and every record
  // found along it.
  void ExpectByCityNameAsBefore(const std::string& bytes, const std::vector<TqbCheckEntry>& before,
                                int32_t records) {
    std::vector<TqbCheckEntry> after;
    EXPECT_EQ(FileBytes(Path()), bytes);
    EXPECT_TRUE(CheckIndex(1, after).empty());
    EXPECT_TRUE(SameEntries(after, before));
    EXPECT_EQ(CountAlong("ByCityName"), records);
  }

  // Records the engine reads along the index, through a cursor of its own.
  int32_t CountAlong(const std::string& index) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "T", false, index, 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c,
                                nullptr),
              0);
    int32_t count = 0;
    WalkRecords(c, true, Dict.RecordLength(), [&](const std::vector<uint8_t>&) { ++count; });
    EXPECT_EQ(Engine->CursorClose(c), 0);
    return count;
  }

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

// Two records with the same ID, put behind the engine's back: the unique
// index cannot take both, so the reindex fails with 9729 and leaves the
// file exactly as it was, the index with it. Early in a small table, and
// late in the (descending) keys of a larger one, its new tree nearly built.
TEST_F(ReindexTest, ADuplicateInAUniqueIndexLeavesTheOldIndex) {
  const struct {
    int32_t Records, Repeated;
  } cases[] = {{100, 50}, {3000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Records);
    ASSERT_EQ(Engine->TableEmpty(Db, 0, "T"), 0);
    Fill(c.Records);
    InStorage([&](TbtdFileInfo* info, const TqbTransInfo* t) {
      std::vector<uint8_t> rec;
      MakeRecord(c.Repeated, rec);
      TqbInt64 ref;
      QBTblAddRecord(info, t, ref, rec.data());
    });
    std::vector<TqbCheckEntry> before, after;
    ASSERT_TRUE(CheckIndex(2, before).empty());
    const std::string bytes = FileBytes(Path());
    TqbRebuildID id = 0;
    ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ById", 0, id), 0);
    const TqbRebuildStatus status = WaitFinished(id);
    EXPECT_EQ(status.ErrorCode, qbrcKeyViolation);
    EXPECT_EQ(status.RecordsRead, c.Records + 1);
    // The keys placed in the new tree before the repeated one was met.
    EXPECT_EQ(status.RecordsWritten, c.Records - c.Repeated + 1);
    EXPECT_EQ(FileBytes(Path()), bytes);
    EXPECT_TRUE(CheckIndex(2, after).empty());
    EXPECT_TRUE(SameEntries(after, before));
    EXPECT_EQ(after.size(), static_cast<size_t>(c.Records));
  }
}

// A cancel before the index is touched (while the keys are sorted) and one
// while the new tree is built, the old one already freed in the reindex's
// transaction: either way the status says cancelled, the file is byte for
// byte as it was, and the engine walks the whole index again.
TEST_F(ReindexTest, ACancelledReindexLeavesTheIndexAsItWas) {
  Fill(25000);
  std::vector<TqbCheckEntry> before;
  ASSERT_TRUE(CheckIndex(1, before).empty());
  const std::string bytes = FileBytes(Path());
  enum class When { Sorting, Building };
  for (When when : {When::Sorting, When::Building}) {
    SCOPED_TRACE(when == When::Sorting ? "sorting" : "building");
    // A build may outrun the poll that looks for it: a few tries.
    bool cancelled = false;
    for (int attempt = 0; attempt < 3 && !cancelled; ++attempt) {
      TqbRebuildID id = 0;
      ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id), 0);
      if (when == When::Building) {
        for (;;) {
          bool present = false;
          TqbRebuildStatus status;
          ASSERT_EQ(Engine->RebuildGetStatus(id, Client, present, status), 0);
          ASSERT_TRUE(present);
          if (status.Finished || status.RecordsWritten > 0) break;
        }
      }
      bool present = false;
      ASSERT_EQ(Engine->RebuildCancel(id, Client, present), 0);
      const TqbRebuildStatus status = WaitFinished(id);
      if (status.ErrorCode == 0) continue;  // finished before the cancel
      cancelled = true;
      EXPECT_EQ(status.ErrorCode, qbrcRebuildCancelled);
      if (when == When::Building) EXPECT_GT(status.RecordsWritten, 0);
      ExpectByCityNameAsBefore(bytes, before, 25000);
    }
    EXPECT_TRUE(cancelled) << "every reindex finished before its cancel";
  }
}

// Every kind of index, rebuilt bottom-up, walks exactly as the tree the
// record inserts built: composite case-insensitive keys with NULLs and
// duplicates, a unique descending number, descending case-sensitive text,
// and the sequential index; for no record, one, one full leaf of the
// composite index, and enough for three levels.
TEST_F(ReindexTest, ARebuiltIndexWalksAsTheInsertBuiltOne) {
  TqbServerDataDict kinds;
  kinds.AddField("ID", "", qbtInt32, 0, 0, false);
  kinds.AddField("CITY", "", qbtNullAnsiStr, 20, 0, false);
  kinds.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
  const int32_t cityName[2] = {kCity, kName};
  const int32_t id = kId, name = kName;
  kinds.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, true, true);  // 1
  kinds.AddIndex("ById", "", 0, 1, &id, nullptr, false, false, false);          // 2
  kinds.AddIndex("ByNameDesc", "", 0, 1, &name, nullptr, true, false, false);   // 3
  kinds.CheckValid();
  kinds.BindIndexHelpers();
  const int32_t leafFull = QBIndexMaxKeys(4096, kinds.IndexKeyLength(1), true, false);
  // Cities repeat in changing case, every seventh is NULL; names repeat.
  auto makeRecord = [&](int32_t i, std::vector<uint8_t>& rec) {
    rec.assign(static_cast<size_t>(kinds.RecordLength()), 0);
    kinds.InitRecord(rec.data());
    const int32_t value = (i * 104729) % 1000003;
    kinds.SetRecordField(kId, rec.data(), &value);
    char text[21] = {};
    if (i % 7 != 0) {
      std::snprintf(text, sizeof text, i % 2 ? "city %d" : "CITY %d", i % 13);
      kinds.SetRecordField(kCity, rec.data(), text);
    }
    std::snprintf(text, sizeof text, "n%d", (i * 7919) % 500);
    kinds.SetRecordField(kName, rec.data(), text);
  };
  for (const int32_t count : {0, 1, leafFull, 9000}) {
    SCOPED_TRACE("records: " + std::to_string(count));
    const std::string table = "K" + std::to_string(count);
    const std::string path = DataFolder() + "/" + table + ".QB2";
    ASSERT_EQ(Engine->TableBuild(Db, false, table, false, kinds), 0);
    rebuild_test::InsertRecords(*Engine, Db, table, count, kinds.RecordLength(), makeRecord);
    for (int32_t indexNo = 0; indexNo <= 3; ++indexNo) {
      SCOPED_TRACE("index " + std::to_string(indexNo));
      std::vector<TqbCheckEntry> inserted, rebuilt;
      ASSERT_TRUE(rebuild_test::CheckIndex(path, indexNo, kinds, inserted).empty());
      ASSERT_EQ(inserted.size(), static_cast<size_t>(count));
      TqbRebuildID rebuild = 0;
      ASSERT_EQ(Engine->TableRebuildIndex(Db, table, "", indexNo, rebuild), 0);
      const TqbRebuildStatus status = WaitFinished(rebuild);
      EXPECT_EQ(status.ErrorCode, 0);
      EXPECT_EQ(status.RecordsWritten, count);
      const auto problems = rebuild_test::CheckIndex(path, indexNo, kinds, rebuilt);
      EXPECT_TRUE(problems.empty()) << QBFormatCheckProblem(problems.front());
      ASSERT_EQ(rebuilt.size(), inserted.size());
      for (size_t k = 0; k < rebuilt.size(); ++k) {
        ASSERT_EQ(rebuilt[k].Ref.AsU64(), inserted[k].Ref.AsU64()) << "entry " << k;
        ASSERT_EQ(rebuilt[k].Key, inserted[k].Key) << "entry " << k;
      }
    }
    for (const TqbCheckProblem& p : QBTblCheckTableFile(path)) ADD_FAILURE() << QBFormatCheckProblem(p);
  }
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

// Temporary storage that cannot be made (its folder is gone) while the
// sorted keys outgrow a small cache: the reindex ends with the storage's
// own code, not an unknown error, and the index stays as it was; with the
// folder back it goes through.
TEST_F(ReindexTest, TemporaryStorageThatCannotBeMadeLeavesTheOldIndex) {
  Fill(40000);
  std::vector<TqbCheckEntry> before, after;
  ASSERT_TRUE(CheckIndex(1, before).empty());
  const std::string bytes = FileBytes(Path());
  Engine->SetMaxRAM(1);
  std::filesystem::remove_all(ConfigFolder());
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id), 0);
  EXPECT_EQ(WaitFinished(id).ErrorCode, qbrcTempStorageCreate);
  ExpectByCityNameAsBefore(bytes, before, 40000);

  std::filesystem::create_directories(ConfigFolder());
  ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id), 0);
  EXPECT_EQ(WaitFinished(id).ErrorCode, 0);
  EXPECT_TRUE(CheckIndex(1, after).empty());
  EXPECT_TRUE(SameEntries(after, before));
}

// A disk that is full when the reindex commits: it ends with the write
// error's code (which says the disk may be full) and the file as it was.
TEST_F(ReindexTest, AFullDiskAtTheCommitLeavesTheOldIndex) {
  Fill(3000);
  std::vector<TqbCheckEntry> before;
  ASSERT_TRUE(CheckIndex(1, before).empty());
  const std::string bytes = FileBytes(Path());
  for (int32_t writes : {0, 1}) {
    SCOPED_TRACE(writes);
    {
      full_disk_test::TFullDiskAfter full(writes);
      TqbRebuildID id = 0;
      ASSERT_EQ(Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id), 0);
      EXPECT_EQ(WaitFinished(id).ErrorCode, qbrcFileWrite);
    }
    ExpectByCityNameAsBefore(bytes, before, 3000);
  }
}

}  // namespace
