// Crash harness for emptying a table: a killed Empty never costs a table.
//
// Simulates: a worker process (fork) that empties a table through the
// engine (with no cursor, and through a cursor that owns the table
// exclusively) and is killed with SIGKILL just before its n-th durable step
// (a file write, cut or sync, a folder sync, a rename, delete or intent
// write of the swap), for n = 1, 2, ... until an Empty runs to its end.
// Asserts, after every kill: once the folder is used again the table opens
// under its name with its dictionary (fields, indexes, the auto-increment
// field) and all its files with their extensions, holds every record or
// none, passes the check, and no temporary table, saved table or intent
// file is left. Both outcomes occur.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "crash_table.h"
#include "engine_fixture.h"
#include "rebuild_table.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbstrm_memory.h"

namespace {

namespace fs = std::filesystem;
using crash_test::TqbKillSwitch;

constexpr int32_t kRecords = 200;

class EmptyCrashTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    // Indexes and BLOBs in files of their own, so that a torn Empty would
    // show as a missing or mismatched file.
    const int32_t indexFile = Dict.AddFile("Indexes", "IX", qbftIndex, 4096);
    Dict.AddFile("Memos", "BL", qbftBLOB, 4096);
    Dict.AddField("ID", "", qbtAutoInc, 0, 0, false);
    Dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    Dict.AddField("MEMO", "", qbtBLOBMemo, 0, 0, false);
    const int32_t name = 1;
    Dict.AddIndex("ByName", "", indexFile, 1, &name, nullptr, true, true, false);
    ASSERT_EQ(BuildTable("T", Dict), 0);
    rebuild_test::InsertRecords(*Engine, Db, "T", kRecords, Dict.RecordLength(),
                                [&](int32_t i, std::vector<uint8_t>& rec) {
                                  Dict.InitRecord(rec.data());
                                  Dict.SetRecordFieldNull(0, rec.data(), true);
                                  char name[21] = {};
                                  std::snprintf(name, sizeof name, "name %d", i % 37);
                                  Dict.SetRecordField(1, rec.data(), name);
                                });
    fs::create_directories(Backup());
    for (const std::string& file : TableFiles()) fs::copy_file(DataFolder() + "/" + file, Backup() + "/" + file);
  }

  std::string Backup() const { return Scratch.Path() + "/backup"; }
  static std::vector<std::string> TableFiles() { return {"T.BL", "T.IX", "T.QB2"}; }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(DataFolder())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Restore() {
    for (const std::string& name : Entries()) fs::remove(DataFolder() + "/" + name);
    for (const std::string& file : TableFiles()) fs::copy_file(Backup() + "/" + file, DataFolder() + "/" + file);
  }

  // The worker: empties the table and is killed before step `killAt`, or
  // exits 0 when the Empty finished first (3 when it failed).
  [[noreturn]] void Worker(bool throughCursor, int killAt) {
    TqbCursorID cursor = 0;
    if (throughCursor && Engine->TableOpen(Db, "T", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Exclusive,
                                           1000, cursor, nullptr) != 0)
      ::_exit(2);
    TqbKillSwitch::Install(killAt);
    TqbKillSwitch::Counting = true;
    const TqbResultCode rc = Engine->TableEmpty(Db, cursor, "T");
    ::_exit(rc == 0 ? 0 : 3);
  }

  // What the next use of the folder finds: the number of records, or a
  // description of what is wrong.
  std::string Outcome(int32_t& records) {
    UseDataFolderAgain("T");
    const std::vector<std::string> entries = Entries();
    if (entries != TableFiles()) {
      std::string names;
      for (const std::string& name : entries) names += name + " ";
      return "the folder holds " + names;
    }
    TqbMemoryStream stream;
    if (Engine->TableGetDictionary(Db, "T", false, stream) != 0) return "no dictionary";
    stream.Seek(0);
    TqbServerDataDict found;
    found.ReadFromStream(stream);
    int32_t autoField = -1;
    if (found.FieldCount() != 3 || found.IndexCount() != 2 || found.FileCount() != 3 ||
        found.IndexName(1) != "ByName" || found.FileExtension(1) != "IX" || found.FileExtension(2) != "BL" ||
        !found.HasAutoIncField(autoField) || autoField != 0)
      return "the dictionary changed";
    TqbCursorID c = 0;
    if (Engine->TableOpen(Db, "T", false, "ByName", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c,
                          nullptr) != 0)
      return "the table does not open along its index";
    int32_t walked = 0;
    WalkRecords(c, true, found.RecordLength(), [&](const std::vector<uint8_t>&) { ++walked; });
    Engine->TableGetRecCount(c, records);
    Engine->CursorClose(c);
    if (walked != records) return "the index and the record count differ";
    std::string problems;
    for (const TqbCheckProblem& p : QBTblCheckTableFile(DataFolder() + "/T.QB2")) problems += QBFormatCheckProblem(p);
    return problems;
  }

  TqbServerDataDict Dict;
};

TEST_F(EmptyCrashTest, AKillAtEveryStepLeavesTheWholeTableOrTheEmptyOne) {
  for (bool throughCursor : {false, true}) {
    SCOPED_TRACE(throughCursor ? "through an exclusive cursor" : "without a cursor");
    int full = 0, empty = 0;
    bool finished = false;
    for (int n = 1; n <= 500 && !finished; ++n) {
      SCOPED_TRACE("killed before step " + std::to_string(n));
      Restore();
      std::fflush(nullptr);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) Worker(throughCursor, n);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "the worker failed";
      finished = !killed;
      int32_t records = -1;
      ASSERT_EQ(Outcome(records), "");
      ASSERT_TRUE(records == kRecords || records == 0) << records << " records";
      if (finished) {
        EXPECT_EQ(records, 0) << "a finished Empty leaves no record";
      }
      (records == 0 ? empty : full) += 1;
    }
    EXPECT_TRUE(finished) << "every step was tried";
    EXPECT_GT(full, 0);
    EXPECT_GT(empty, 1);
    std::printf("%s: %d kills left every record, %d kills and the finished Empty none\n",
                throughCursor ? "through a cursor" : "without a cursor", full, empty);
  }
}

}  // namespace
