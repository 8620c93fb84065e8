// Packing tables through the engine: the pack runs in a thread of its own
// while the client polls its status. Checked: the live records and their
// BLOBs survive into valid files, the auto-increment seed follows the
// records that remain, a finished status is reported once, progress moves
// in steps of ten records, a pack is refused while the table is open
// elsewhere, and a cancelled pack leaves the old table as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <source_location>
#include <string>
#include <thread>
#include <vector>

#include "base/qbsrbde.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrstat.h"
#include "engine_fixture.h"
#include "full_disk.h"
#include "rebuild_table.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbblob.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbdata_block.h"
#include "storage/qbtbdict.h"
#include "thread_journal.h"

namespace {

using engine_test::EngineTest;
namespace fs = std::filesystem;

constexpr int32_t kId = 0, kName = 1, kMemo = 2;

struct Row {
  int32_t Id = 0;
  std::string Name;
  std::string Memo;  // empty: null
};

class PackTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    Dict.AddField("ID", "", qbtAutoInc, 0, 0, false);
    Dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    Dict.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
    const int32_t name = kName;
    Dict.AddIndex("ByName", "", 0, 1, &name, nullptr, true, true, false);
    ASSERT_EQ(BuildTable("T", Dict), 0);
  }

  std::string Path(const std::string& table = "T") const { return DataFolder() + "/" + table + ".QB2"; }

  // Inserts `count` records through the engine (IDs 1..count from the
  // seed), then, with the table closed, gives every record whose ID
  // `withMemo` accepts a memo and deletes those `keep` refuses, in the
  // storage layer.
  void Fill(int32_t count, const std::function<bool(int32_t)>& keep,
            const std::function<bool(int32_t)>& withMemo = [](int32_t) { return false; }) {
    rebuild_test::InsertRecords(*Engine, Db, "T", count, Dict.RecordLength(),
                                [&](int32_t i, std::vector<uint8_t>& rec) {
                                  Dict.InitRecord(rec.data());
                                  Dict.SetRecordFieldNull(kId, rec.data(), true);
                                  char name[21] = {};
                                  std::snprintf(name, sizeof name, "name %d", i % 97);
                                  Dict.SetRecordField(kName, rec.data(), name);
                                });
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
    rebuild_test::InStorage(Path(), [&](TbtdFileInfo* info, const TqbTransInfo* t) {
      TqbInt64 ref, next;
      for (;;) {
        QBTblNextRecord(info, t, ref, next, rec.data());
        if (next.AsU64() == 0) break;
        ref = next;
        int32_t id = 0;
        bool isNull = false;
        Dict.GetRecordField(kId, rec.data(), isNull, &id);
        if (!keep(id)) {
          QBTblDeleteRecord(info, t, ref);
          continue;
        }
        if (!withMemo(id)) continue;
        const std::string memo = MemoOf(id);
        TqbInt64 blob;
        QBTblAddBLOB(info, t, blob);
        QBTblUpdateBLOB(info, t, blob, 0, static_cast<int32_t>(memo.size()), memo.data());
        Dict.SetRecordField(kMemo, rec.data(), &blob);
        QBTblUpdateRecord(info, t, ref, rec.data());
      }
    });
  }

  static std::string MemoOf(int32_t id) { return std::string(static_cast<size_t>(100 + id % 5000), 'a' + id % 26); }

  // The table's live records in physical order, its seed, and the problems
  // the consistency check finds.
  std::vector<Row> Contents(int32_t* seed = nullptr) {
    std::vector<Row> rows;
    table_test::TableFile file(Path());
    file.Register();
    std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
    file.Reading([&](const TqbTransInfo* t) {
      TqbInt64 ref, next;
      for (;;) {
        QBTblNextRecord(file.Info, t, ref, next, rec.data());
        if (next.AsU64() == 0) break;
        ref = next;
        Row row;
        bool isNull = false;
        Dict.GetRecordField(kId, rec.data(), isNull, &row.Id);
        char name[21] = {};
        Dict.GetRecordField(kName, rec.data(), isNull, name);
        row.Name = name;
        if (!Dict.IsRecordFieldNull(kMemo, rec.data())) {
          TqbInt64 blob;
          Dict.GetRecordField(kMemo, rec.data(), isNull, &blob);
          TqbResultCode error = 0;
          const int32_t length = QBTblGetBLOBLength(file.Info, t, blob, error);
          row.Memo.resize(static_cast<size_t>(length));
          int32_t got = 0;
          QBTblReadBLOB(file.Info, t, blob, 0, length, nullptr, nullptr, got, row.Memo.data(), error);
        }
        rows.push_back(row);
      }
      if (seed) *seed = QBTblReadAutoIncValue(file.Info, t);
    });
    return rows;
  }

  TqbRebuildStatus WaitFinished(TqbRebuildID id) {
    return rebuild_test::WaitFinished(*Engine, Client, id, "the pack");
  }

  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TqbServerDataDict Dict;
};

TEST_F(PackTest, LiveRecordsAndTheirBLOBsSurviveIntoValidFiles) {
  Fill(3000, [](int32_t id) { return id % 2 == 0; }, [](int32_t id) { return id % 3 == 0; });
  const std::vector<Row> before = Contents();
  ASSERT_EQ(before.size(), 1500u);
  const auto sizeBefore = fs::file_size(Path());

  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  const TqbRebuildStatus status = WaitFinished(id);
  EXPECT_EQ(status.ErrorCode, 0);
  EXPECT_EQ(status.TotalRecords, 1500);
  EXPECT_EQ(status.RecordsRead, 1500);
  EXPECT_EQ(status.RecordsWritten, 1500);
  EXPECT_EQ(status.PercentDone, 100);

  const std::vector<Row> after = Contents();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].Id, before[i].Id);
    EXPECT_EQ(after[i].Name, before[i].Name);
    ASSERT_EQ(after[i].Memo, after[i].Id % 3 == 0 ? MemoOf(after[i].Id) : "") << after[i].Id;
  }
  for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
  // The new table's indexes are built after the copy: each holds every record, in order.
  for (int32_t index = 0; index < Dict.IndexCount(); ++index) {
    std::vector<TqbCheckEntry> entries;
    for (const TqbCheckProblem& p : rebuild_test::CheckIndex(Path(), index, Dict, entries))
      ADD_FAILURE() << "index " << index << ": " << QBFormatCheckProblem(p);
    EXPECT_EQ(entries.size(), before.size()) << "index " << index;
  }
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"}) << "no temporary table, no intent file";
  EXPECT_LT(fs::file_size(Path()), sizeBefore) << "the deleted slots are gone";
}

TEST_F(PackTest, AnEmptyTablePacksToAnEmptyTableWithSeedZero) {
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  const TqbRebuildStatus status = WaitFinished(id);
  EXPECT_EQ(status.TotalRecords, 0);
  EXPECT_EQ(status.PercentDone, 0);
  EXPECT_TRUE(status.Finished);
  EXPECT_EQ(status.ErrorCode, 0);
  int32_t seed = -1;
  EXPECT_TRUE(Contents(&seed).empty());
  EXPECT_EQ(seed, 0);

  // Reported finished once; then it is gone.
  bool present = true;
  TqbRebuildStatus again;
  EXPECT_EQ(Engine->RebuildGetStatus(id, Client, present, again), 0);
  EXPECT_FALSE(present);
}

TEST_F(PackTest, TheSeedFollowsTheHighestValueLeft) {
  Fill(10, [](int32_t id) { return id <= 7; });
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  ASSERT_EQ(WaitFinished(id).ErrorCode, 0);
  int32_t seed = 0;
  EXPECT_EQ(Contents(&seed).size(), 7u);
  EXPECT_EQ(seed, 7);

  // The next insert gets 8.
  TqbCursorID c = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c, nullptr),
            0);
  std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
  Dict.InitRecord(rec.data());
  Dict.SetRecordFieldNull(kId, rec.data(), true);
  ASSERT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
  ASSERT_EQ(Engine->CursorClose(c), 0);
  EXPECT_EQ(Contents().back().Id, 8);
}

TEST_F(PackTest, ProgressMovesInStepsOfTenRecords) {
  Fill(100, [](int32_t) { return true; });
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  TqbRebuildStatus status;
  bool present = true;
  const thread_test::Deadline deadline;
  do {
    ASSERT_EQ(Engine->RebuildGetStatus(id, Client, present, status), 0);
    ASSERT_TRUE(present);
    EXPECT_EQ(status.RecordsRead % 10, 0) << status.RecordsRead;
    EXPECT_EQ(status.PercentDone, status.RecordsRead) << "100 records: one percent each";
    if (deadline.Passed()) thread_test::GiveUpWaiting("the pack", std::source_location::current());
  } while (!status.Finished);
  EXPECT_EQ(status.PercentDone, 100);
}

TEST(RebuildPercentTest, BothFormulas) {
  struct Case {
    int32_t Read, Total, Percent;
  };
  const Case cases[] = {
      {0, 0, 0},          {5, 0, 0},   {0, 100, 0}, {10, 100, 10}, {90, 100, 90}, {100, 100, 100},
      {1, 3, 33},         {2, 3, 66},
      // Below 2^24 read the exact product fits 32 bits.
      {16777215, 16777216 * 2, 49},
      // From 2^24 on both sides are scaled by 128 first.
      {16777216, 16777216 * 2, 50}, {16777216 + 127, 16777216 * 2, 50}, {30000000, 30000000, 100},
      {2000000000, 2100000000, 95},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QBRebuildPercent(c.Read, c.Total), c.Percent) << c.Read << " of " << c.Total;
}

TEST_F(PackTest, APackIsRefusedWhileTheTableIsOpen) {
  TqbCursorID c = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c, nullptr),
            0);
  TqbRebuildID id = 0;
  EXPECT_NE(Engine->TablePack(Db, "T", id), 0);
  EXPECT_EQ(id, qbNoRebuildID);
  EXPECT_EQ(Engine->RebuildStatus().Count(), 0u) << "a failed start leaves no status";
  EXPECT_EQ(Engine->CursorClose(c), 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
}

TEST_F(PackTest, TemporaryNamesSkipTablesThatExist) {
  EXPECT_EQ(QBRebuildTemporaryName(DataFolder(), "_PACK"), "_PACK1");
  ASSERT_EQ(Engine->TableBuild(Db, false, "_PACK1", false, Dict), 0);
  EXPECT_EQ(QBRebuildTemporaryName(DataFolder(), "_PACK"), "_PACK2");
  Fill(20, [](int32_t) { return true; });
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  EXPECT_EQ(WaitFinished(id).ErrorCode, 0);
  EXPECT_EQ(Contents().size(), 20u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"T.QB2", "_PACK1.QB2"})) << "the other table is left alone";
}

// Table names compare without regard to case, but the files keep their
// spelling: a pack or an empty asked for in other letters leaves "T.QB2".
TEST_F(PackTest, ARebuildAskedForInOtherLettersKeepsTheFileNames) {
  Fill(20, [](int32_t id) { return id % 2 == 0; });
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "t", id), 0);
  EXPECT_EQ(WaitFinished(id).ErrorCode, 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
  EXPECT_EQ(Contents().size(), 10u);
  ASSERT_EQ(Engine->TableEmpty(Db, 0, "t"), 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
  EXPECT_TRUE(Contents().empty());
}

TEST_F(PackTest, ACancelledPackLeavesTheOldTable) {
  Fill(20000, [](int32_t id) { return id % 2 == 1; });
  const auto sizeBefore = fs::file_size(Path());
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  bool present = false;
  ASSERT_EQ(Engine->RebuildCancel(id, Client, present), 0);
  ASSERT_TRUE(present);
  const TqbRebuildStatus status = WaitFinished(id);
  EXPECT_EQ(status.ErrorCode, qbrcRebuildCancelled);
  EXPECT_EQ(fs::file_size(Path()), sizeBefore);
  EXPECT_EQ(Contents().size(), 10000u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"}) << "the new table is removed";
  EXPECT_EQ(Engine->RebuildCancel(id, Client, present), 0);
  EXPECT_FALSE(present) << "nothing left to cancel";
}

TEST_F(PackTest, EmptyingWithoutACursorRebuildsTheTableFromItsDictionary) {
  Fill(50, [](int32_t id) { return id != 3; }, [](int32_t id) { return id % 2 == 0; });
  TqbCursorID c = 0;
  ASSERT_EQ(Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c, nullptr),
            0);
  EXPECT_EQ(Engine->TableEmpty(Db, 0, "T"), qbrcTableOpen) << "open elsewhere: refused";
  ASSERT_EQ(Engine->CursorClose(c), 0);
  EXPECT_EQ(Contents().size(), 49u);

  ASSERT_EQ(Engine->TableEmpty(Db, 0, "T"), 0);
  int32_t seed = -1;
  EXPECT_TRUE(Contents(&seed).empty());
  EXPECT_EQ(seed, 0);
  for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
  TqbCursorID byName = 0;
  EXPECT_EQ(Engine->TableOpen(Db, "T", false, "ByName", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, byName,
                              nullptr),
            0)
      << "the dictionary with its indexes is kept";
  EXPECT_EQ(Engine->CursorClose(byName), 0);
  EXPECT_EQ(Engine->TableEmpty(Db, 0, "MISSING"), qbrcNoSuchTable);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A table that may not be written is never emptied: a file without write
// permission (checked by its permission bits, so also for root), a
// read-only database or a read-only engine gives the code every writing
// command gives, with or without a cursor, and the table stays as it was.
TEST_F(PackTest, EmptyingATableThatMayNotBeWrittenIsRefusedAndChangesNothing) {
  Fill(30, [](int32_t) { return true; });
  const std::string before = FileBytes(Path());
  enum class Via { NoCursor, ExclusiveCursor };
  struct Case {
    const char* What;
    bool FileReadOnly, DatabaseReadOnly, EngineReadOnly;
    Via How;
    TqbResultCode Code;
  };
  const Case cases[] = {
      {"file without write permission", true, false, false, Via::NoCursor, qbrcReadOnlyTable},
      {"file without write permission, its cursor", true, false, false, Via::ExclusiveCursor, qbrcReadOnlyTable},
      {"read-only database", false, true, false, Via::NoCursor, qbrcReadOnlyDatabase},
      {"read-only database, its cursor", false, true, false, Via::ExclusiveCursor, qbrcReadOnlyTable},
      {"read-only engine", false, false, true, Via::NoCursor, qbrcReadOnlyTable},
      {"read-only engine, a cursor opened before", false, false, true, Via::ExclusiveCursor, qbrcReadOnlyTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    if (c.FileReadOnly) fs::permissions(Path(), fs::perms::owner_write | fs::perms::group_write |
                                                    fs::perms::others_write, fs::perm_options::remove);
    TqbDatabaseID db = Db;
    if (c.DatabaseReadOnly) {
      ASSERT_EQ(Engine->DatabaseOpenNoAlias(Client, DataFolder(), TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000,
                                            db),
                0);
    }
    TqbCursorID cursor = 0;
    if (c.How == Via::ExclusiveCursor) {
      // A writable cursor where it may be opened: the refusal is Empty's own.
      const bool writable = !c.FileReadOnly && !c.DatabaseReadOnly;
      ASSERT_EQ(Engine->TableOpen(db, "T", false, "", 0, writable ? TqbOpenMode::ReadWrite : TqbOpenMode::ReadOnly,
                                  TqbShareMode::Exclusive, 1000, cursor, nullptr),
                0);
    }
    if (c.EngineReadOnly) Engine->SetIsReadOnly(true);
    EXPECT_EQ(Engine->TableEmpty(db, cursor, "T"), c.Code);
    Engine->SetIsReadOnly(false);
    if (cursor != 0) {
      EXPECT_EQ(Engine->CursorClose(cursor), 0);
    }
    if (db != Db) {
      EXPECT_EQ(Engine->DatabaseClose(db), 0);
    }
    fs::permissions(Path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_TRUE(FileBytes(Path()) == before) << "the table file changed";
    EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
  }
}

// A pack killed at every step of its swap: once the folder is used again
// the table is whole under its name, either as it was or packed, and no
// saved table, temporary table or intent file is left.
TEST_F(PackTest, AKilledPackLeavesTheTableWholeOnceTheFolderIsUsedAgain) {
  Fill(400, [](int32_t id) { return id % 4 != 0; }, [](int32_t id) { return id % 5 == 0; });
  const std::vector<Row> before = Contents();
  ASSERT_EQ(before.size(), 300u);
  const std::string backup = Scratch.Path() + "/backup.QB2";
  fs::copy_file(Path(), backup);

  bool completed = false;
  for (int32_t n = 1; n <= 12 && !completed; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    fs::copy_file(backup, Path(), fs::copy_options::overwrite_existing);
    const rebuild_test::TKilledRun run = rebuild_test::RunKilledAtSwapStep(
        Engine, Client, n, [&](TqbRebuildID& id) { return Engine->TablePack(Db, "T", id); });
    ASSERT_TRUE(run == rebuild_test::TKilledRun::DiedAtStep || run == rebuild_test::TKilledRun::Finished)
        << "exit " << static_cast<int>(run);
    // A new use of the folder settles the swap.
    ASSERT_NO_FATAL_FAILURE(UseDataFolderAgain("T"));
    const std::vector<Row> after = Contents();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(after[i].Id, before[i].Id);
      ASSERT_EQ(after[i].Memo, before[i].Memo);
    }
    // Either the old file byte for byte (its indexes still name the slots
    // Fill deleted behind them) or a packed file that passes the check.
    if (FileBytes(Path()) != FileBytes(backup))
      for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
    // Even the new table a kill before the intent left behind is gone.
    EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
    completed = run == rebuild_test::TKilledRun::Finished;  // the swap ran to its end without reaching step n
  }
  EXPECT_TRUE(completed) << "every step of the swap was tried";
}

// A pack of a table whose data block chain is damaged stops with the
// storage error at the damage, and the table stays as it was.
TEST_F(PackTest, ADamagedTableStopsThePackAndStaysAsItWas) {
  enum class Damage { Signature, Circle };
  for (Damage damage : {Damage::Signature, Damage::Circle}) {
    SCOPED_TRACE(damage == Damage::Signature ? "signature" : "circle");
    fs::remove(Path());
    ASSERT_EQ(Engine->TableBuild(Db, false, "T", false, Dict), 0);
    Fill(3000, [](int32_t) { return true; });
    {
      std::fstream file(Path(), std::ios::binary | std::ios::in | std::ios::out);
      auto readInt = [&](std::streamoff at) {
        uint8_t b[4];
        file.seekg(at);
        file.read(reinterpret_cast<char*>(b), 4);
        return QBGetInt32(b, 0);
      };
      auto writeInt = [&](std::streamoff at, int32_t value) {
        uint8_t b[4];
        QBSetInt32(b, 0, value);
        file.seekp(at);
        file.write(reinterpret_cast<const char*>(b), 4);
      };
      const int32_t blockSize = readInt(QB_FH_BlockSize);
      const int32_t first = readInt(QB_FH_FirstDataBlock);
      const int32_t second = readInt(std::streamoff{first} * blockSize + QB_DB_NextDataBlock);
      ASSERT_GT(second, 0);
      const std::streamoff at = std::streamoff{second} * blockSize;
      if (damage == Damage::Signature) writeInt(at + QB_BH_Signature, 0);
      else writeInt(at + QB_DB_NextDataBlock, first);  // back to the start
    }
    const std::string before = FileBytes(Path());
    TqbRebuildID id = 0;
    ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
    const TqbRebuildStatus status = WaitFinished(id);
    EXPECT_NE(status.ErrorCode, 0);
    EXPECT_LT(status.RecordsWritten, 3000);
    EXPECT_EQ(FileBytes(Path()), before) << "the table is untouched";
    EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"}) << "no new table left";
  }
}

// Out of disk space at the start, while copying and at the final commit:
// the pack ends with the error, the old table intact and nothing left of
// the new one.
TEST_F(PackTest, RunningOutOfDiskSpaceLeavesTheOldTableAndNoLeftovers) {
  Fill(6000, [](int32_t id) { return id % 3 != 0; }, [](int32_t id) { return id % 7 == 0; });
  const std::string before = FileBytes(Path());
  for (int32_t writes : {0, 1, 2, 4}) {
    SCOPED_TRACE(writes);
    full_disk_test::TFullDiskAfter full(writes);
    TqbRebuildID id = 0;
    const TqbResultCode started = Engine->TablePack(Db, "T", id);
    if (started == 0) {
      const TqbRebuildStatus status = WaitFinished(id);
      EXPECT_NE(status.ErrorCode, 0);
    } else {
      EXPECT_EQ(id, qbNoRebuildID);
      EXPECT_EQ(Engine->RebuildStatus().Count(), 0u);
    }
    QBRestoreFilePrims();
    EXPECT_EQ(FileBytes(Path()), before);
    EXPECT_EQ(Entries(), std::vector<std::string>{"T.QB2"});
  }
  // With space again the pack goes through.
  TqbRebuildID id = 0;
  ASSERT_EQ(Engine->TablePack(Db, "T", id), 0);
  EXPECT_EQ(WaitFinished(id).ErrorCode, 0);
  EXPECT_EQ(Contents().size(), 4000u);
}

TEST_F(PackTest, EmptyingThroughAnExclusiveCursorKeepsTheCursorUsable) {
  Fill(300, [](int32_t id) { return id % 5 != 0; }, [](int32_t id) { return id % 2 == 0; });
  const auto open = [&](TqbOpenMode mode, TqbShareMode share, const std::string& index) {
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "T", false, index, 0, mode, share, 1000, c, nullptr), 0);
    return c;
  };
  TqbCursorID shared = open(TqbOpenMode::ReadWrite, TqbShareMode::Shared, "");
  EXPECT_EQ(Engine->TableEmpty(Db, shared, "T"), qbrcNeedExclusive);
  ASSERT_EQ(Engine->CursorClose(shared), 0);
  TqbCursorID readOnly = open(TqbOpenMode::ReadOnly, TqbShareMode::Exclusive, "");
  EXPECT_EQ(Engine->TableEmpty(Db, readOnly, "T"), qbrcReadOnlyTable);
  ASSERT_EQ(Engine->CursorClose(readOnly), 0);
  EXPECT_EQ(Contents().size(), 240u) << "refusals change nothing";

  TqbCursorID c = open(TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, "ByName");
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  std::vector<uint8_t> rec(static_cast<size_t>(Dict.RecordLength()));
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, rec.data()), 0);
  ASSERT_EQ(Engine->TableEmpty(Db, c, "T"), 0);
  int32_t count = -1;
  EXPECT_EQ(Engine->TableGetRecCount(c, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_NE(Engine->RecordGetNext(c, TqbLockType::NoLock, rec.data()), 0) << "nothing left to read";
  // The same cursor writes to the new files, the seed starting again.
  Dict.InitRecord(rec.data());
  Dict.SetRecordFieldNull(kId, rec.data(), true);
  char name[21] = "after";
  Dict.SetRecordField(kName, rec.data(), name);
  ASSERT_EQ(Engine->RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
  ASSERT_EQ(Engine->CursorSetToBegin(c), 0);
  ASSERT_EQ(Engine->RecordGetNext(c, TqbLockType::NoLock, rec.data()), 0);
  ASSERT_EQ(Engine->CursorClose(c), 0);
  int32_t seed = -1;
  const std::vector<Row> rows = Contents(&seed);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Id, 1);
  EXPECT_EQ(rows[0].Name, "after");
  EXPECT_EQ(seed, 1);
  for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
}

}  // namespace
