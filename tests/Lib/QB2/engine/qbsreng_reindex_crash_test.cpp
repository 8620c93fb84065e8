// Crash harness for a reindex: a killed process never costs an index.
//
// Simulates: a process (fork) that reindexes one index of a table through
// the engine and is killed with SIGKILL just before the n-th file operation
// (write, cut, sync, folder sync) of the reindex: the commit journal's
// records, its Complete mark, the table blocks, the neutralising. Once
// with the default cache, for every n until the reindex runs to its end;
// once with a cache of 1 MB, so that the reindex's changes spill to
// temporary storage before they are committed, for n spread over the run.
// Asserts, after every kill: the next use of the folder recovers (no
// journal is left), the table checks clean, the index holds exactly the
// entries it held before (the old tree and the rebuilt one hold the same),
// and the engine reads every record along it; both the old file (kills
// before the journal was complete) and a rebuilt one (kills after) occur.
//
// ROWLENS_REINDEX_SPILL_KILLS sets the number of kills of the second case
// (default 6).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "crash_table.h"
#include "engine_fixture.h"
#include "rebuild_table.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbcheck.h"
#include "thread_journal.h"

namespace {

using crash_test::TqbKillSwitch;
using engine_test::EngineTest;

constexpr int32_t kId = 0, kCity = 1, kName = 2;
constexpr int32_t kByCityName = 1;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How one reindex in a child process ended.
struct TRun {
  bool Killed = false;
  int32_t Counted = -1;  // file operations of a reindex that ran to its end
  int64_t Spilled = -1;  // pages it spilled to temporary storage
};

class ReindexCrashTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWithDataFolder();
    Dict.AddField("ID", "", qbtInt32, 0, 0, false);
    Dict.AddField("CITY", "", qbtNullAnsiStr, 20, 0, false);
    Dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    const int32_t cityName[2] = {kCity, kName};
    Dict.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, true, true);
    Dict.CheckValid();
    Dict.BindIndexHelpers();
    ASSERT_EQ(Engine->TableBuild(Db, false, "T", false, Dict), 0);
  }

  std::string Path() const { return DataFolder() + "/T.QB2"; }

  void Fill(int32_t count) {
    rebuild_test::InsertRecords(*Engine, Db, "T", count, Dict.RecordLength(), [&](int32_t i, std::vector<uint8_t>& rec) {
      rec.assign(static_cast<size_t>(Dict.RecordLength()), 0);
      Dict.InitRecord(rec.data());
      Dict.SetRecordField(kId, rec.data(), &i);
      char text[21] = {};
      std::snprintf(text, sizeof text, "City %d", i % 37);
      Dict.SetRecordField(kCity, rec.data(), text);
      std::snprintf(text, sizeof text, "n%d", (i * 7919) % 1000);
      Dict.SetRecordField(kName, rec.data(), text);
    });
  }

  std::vector<TqbCheckEntry> Entries() {
    std::vector<TqbCheckEntry> entries;
    const auto problems = rebuild_test::CheckIndex(Path(), kByCityName, Dict, entries);
    EXPECT_TRUE(problems.empty()) << QBFormatCheckProblem(problems.front());
    return entries;
  }

  // Reindexes ByCityName in a child process that dies just before its
  // killAt-th file operation (killAt 0: never); the parent's engine is
  // left as it was.
  TRun RunKilledAt(int killAt, int32_t maxRAM) {
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipeFds[0]);
      if (maxRAM > 0) Engine->SetMaxRAM(maxRAM);
      TqbKillSwitch::Install(killAt);
      TqbKillSwitch::Counting = true;
      TqbRebuildID id = 0;
      if (Engine->TableRebuildIndex(Db, "T", "ByCityName", 0, id) != 0) std::_Exit(2);
      const thread_test::Deadline deadline;
      for (;;) {
        if (deadline.Passed()) {
          std::fprintf(stderr, "the reindex in the child never finished\n");
          std::_Exit(5);
        }
        bool present = false;
        TqbRebuildStatus status;
        Engine->RebuildGetStatus(id, Client, present, status);
        if (!present || status.Finished) {
          TqbKillSwitch::Counting = false;
          const int64_t counts[2] = {TqbKillSwitch::Counted, Engine->BufferManager()->SpillCount()};
          if (::write(pipeFds[1], counts, sizeof counts) != sizeof counts) std::_Exit(3);
          std::_Exit(status.ErrorCode == 0 ? 0 : 4);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    ::close(pipeFds[1]);
    TRun run;
    int64_t counts[2] = {-1, -1};
    if (::read(pipeFds[0], counts, sizeof counts) == sizeof counts) {
      run.Counted = static_cast<int32_t>(counts[0]);
      run.Spilled = counts[1];
    }
    ::close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    run.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(run.Killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "child status " << status;
    return run;
  }

  // After a run from `backup`: the folder's next use recovers; the index is
  // whole and as it was. Answers whether the file is still the old one.
  bool CheckAfterRun(const std::string& backup, const std::vector<TqbCheckEntry>& before, int32_t rows) {
    UseDataFolderAgain("T");
    EXPECT_TRUE(crash_test::JournalsIn(DataFolder()).empty());
    for (const TqbCheckProblem& p : QBTblCheckTableFile(Path())) ADD_FAILURE() << QBFormatCheckProblem(p);
    const std::vector<TqbCheckEntry> after = Entries();
    EXPECT_EQ(after.size(), before.size());
    const size_t same = std::min(after.size(), before.size());
    for (size_t k = 0; k < same; ++k) {
      if (after[k].Ref.AsU64() != before[k].Ref.AsU64() || after[k].Key != before[k].Key) {
        ADD_FAILURE() << "entry " << k << " differs";
        break;
      }
    }
    TqbCursorID c = 0;
    EXPECT_EQ(Engine->TableOpen(Db, "T", false, "ByCityName", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000,
                                c, nullptr),
              0);
    int32_t count = 0;
    WalkRecords(c, true, Dict.RecordLength(), [&](const std::vector<uint8_t>&) { ++count; });
    EXPECT_EQ(Engine->CursorClose(c), 0);
    EXPECT_EQ(count, rows);
    return FileBytes(Path()) == FileBytes(backup);
  }

  // The table as it was before each run, and the folder used afresh.
  void Restore(const std::string& backup) {
    std::filesystem::copy_file(backup, Path(), std::filesystem::copy_options::overwrite_existing);
    UseDataFolderAgain("T");
  }

  TqbServerDataDict Dict;
};

TEST_F(ReindexCrashTest, AKillAtEveryStepLeavesTheIndexWhole) {
  constexpr int32_t kRows = 3000;
  Fill(kRows);
  const std::vector<TqbCheckEntry> before = Entries();
  ASSERT_EQ(before.size(), static_cast<size_t>(kRows));
  const std::string backup = Scratch.Path() + "/backup.QB2";
  std::filesystem::copy_file(Path(), backup);

  int atOld = 0, atNew = 0;
  bool finished = false;
  for (int n = 1; n <= 500 && !finished; ++n) {
    SCOPED_TRACE("killed at operation " + std::to_string(n));
    ASSERT_NO_FATAL_FAILURE(Restore(backup));
    const TRun run = RunKilledAt(n, 0);
    finished = !run.Killed;
    const bool old = CheckAfterRun(backup, before, kRows);
    if (run.Killed) (old ? atOld : atNew) += 1;
    if (HasFailure()) return;
  }
  EXPECT_TRUE(finished) << "the reindex never ran to its end";
  EXPECT_GT(atOld, 0) << "a kill before the journal was complete";
  EXPECT_GT(atNew, 0) << "a kill after it";
  std::printf("%d kills: %d at the old index, %d at the rebuilt one\n", atOld + atNew, atOld, atNew);
}

TEST_F(ReindexCrashTest, AKilledReindexThatSpilledLeavesTheIndexWhole) {
  constexpr int32_t kRows = 30000;
  constexpr int32_t kCacheMegabytes = 1;
  Fill(kRows);
  const std::vector<TqbCheckEntry> before = Entries();
  const std::string backup = Scratch.Path() + "/backup.QB2";
  std::filesystem::copy_file(Path(), backup);

  // A whole run first, to learn how many file operations one takes.
  ASSERT_NO_FATAL_FAILURE(Restore(backup));
  const TRun whole = RunKilledAt(0, kCacheMegabytes);
  ASSERT_FALSE(whole.Killed);
  ASSERT_GT(whole.Spilled, 0) << "the reindex never left RAM";
  ASSERT_GT(whole.Counted, 4);
  EXPECT_FALSE(CheckAfterRun(backup, before, kRows)) << "the index was rebuilt";

  const int kills = crash_test::RoundsFromEnvironment("ROWLENS_REINDEX_SPILL_KILLS", 6);
  int atOld = 0, atNew = 0;
  for (int round = 0; round < kills; ++round) {
    // From the first operation to the last, evenly.
    const int killAt = 1 + round * (whole.Counted - 1) / std::max(1, kills - 1);
    SCOPED_TRACE("killed at operation " + std::to_string(killAt) + " of " + std::to_string(whole.Counted));
    ASSERT_NO_FATAL_FAILURE(Restore(backup));
    const TRun run = RunKilledAt(killAt, kCacheMegabytes);
    ASSERT_TRUE(run.Killed);
    (CheckAfterRun(backup, before, kRows) ? atOld : atNew) += 1;
    if (HasFailure()) return;
  }
  if (kills >= 2) {
    EXPECT_GT(atOld, 0) << "a kill before the journal was complete";
    EXPECT_GT(atNew, 0) << "a kill after it";
  }
  std::printf("%lld pages spilled, %d file operations; %d kills: %d at the old index, %d at the rebuilt one\n",
              static_cast<long long>(whole.Spilled), whole.Counted, atOld + atNew, atOld, atNew);
}

}  // namespace
