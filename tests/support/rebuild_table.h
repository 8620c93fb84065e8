#pragma once
// Test support for the engine's rebuilds (pack, reindex): filling a table
// through the engine, working on its closed file in the storage layer,
// checking one index's tree, and polling a rebuild until it finishes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/qbsreng.h"
#include "storage/qbtbcheck.h"
#include "storage/qbtbswap.h"
#include "table_file.h"
#include "thread_journal.h"

namespace rebuild_test {

// Inserts `count` records made by makeRecord(i, record) for i = 1..count
// through a cursor of its own, in one transaction.
inline void InsertRecords(TqbServerEngine& engine, TqbDatabaseID db, const std::string& table, int32_t count,
                          int32_t recordLength, const std::function<void(int32_t, std::vector<uint8_t>&)>& makeRecord) {
  TqbCursorID c = 0;
  ASSERT_EQ(engine.TableOpen(db, table, false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c, nullptr),
            0);
  std::vector<uint8_t> rec(static_cast<size_t>(recordLength));
  ASSERT_EQ(engine.TransactionStart(db, false), 0);
  for (int32_t i = 1; i <= count; ++i) {
    makeRecord(i, rec);
    ASSERT_EQ(engine.RecordInsert(c, TqbLockType::NoLock, rec.data()), 0);
  }
  ASSERT_EQ(engine.TransactionCommit(db), 0);
  ASSERT_EQ(engine.CursorClose(c), 0);
}

// Works on the closed table's file in the storage layer, in a transaction
// that commits when body returns.
inline void InStorage(const std::string& path, const std::function<void(TbtdFileInfo*, const TqbTransInfo*)>& body) {
  table_test::TableFile file(path);
  file.Register();
  file.InTransaction([&](const TqbTransInfo* t) { body(file.Info, t); });
}

// Problems of one index's tree (ordered by the dictionary) and its entries
// in tree order.
inline std::vector<TqbCheckProblem> CheckIndex(const std::string& path, int32_t indexNo,
                                               const TqbDataDictionary& dict, std::vector<TqbCheckEntry>& entries) {
  std::vector<TqbCheckProblem> problems;
  table_test::TableFile file(path, false);
  file.Register();
  file.Reading([&](const TqbTransInfo* t) { problems = QBTblCheckIndex(file.Info, t, indexNo, &dict, &entries); });
  return problems;
}

// Polls the rebuild every millisecond until its status says finished (at
// most a minute); the status must stay present until then.
inline TqbRebuildStatus WaitFinished(TqbServerEngine& engine, TqbClientID client, TqbRebuildID id,
                                     const char* what = "the rebuild") {
  TqbRebuildStatus status;
  for (const thread_test::Deadline deadline; !deadline.Passed();) {
    bool present = false;
    EXPECT_EQ(engine.RebuildGetStatus(id, client, present, status), 0);
    EXPECT_TRUE(present);
    if (!present || status.Finished) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << what << " never finished";
  return status;
}

// How a rebuild run by RunKilledAtSwapStep ended.
enum class TKilledRun { DiedAtStep = 0, CouldNotStart = 2, Finished = 3, Failed = 4, TimedOut = 5, NoExit = -1 };

inline int32_t g_swapDieAt = 0;

// Runs a rebuild, started by `start`, in a child process that dies as its
// swap reaches step `dieAt`, as a killed program would: nothing of the
// child's engine is closed or flushed. When the swap has fewer steps the
// rebuild finishes and the child ends with its result. The parent's engine
// is left untouched; the caller then checks what the folder holds.
inline TKilledRun RunKilledAtSwapStep(std::unique_ptr<TqbServerEngine>& engine, TqbClientID client, int32_t dieAt,
                                      const std::function<TqbResultCode(TqbRebuildID&)>& start) {
  g_swapDieAt = dieAt;
  const pid_t child = ::fork();
  if (child < 0) return TKilledRun::NoExit;
  if (child == 0) {
    QBTblSwapStepHook = [](int32_t step) {
      if (step == g_swapDieAt) ::_exit(0);
    };
    TqbRebuildID id = 0;
    if (start(id) != 0) ::_exit(2);
    const thread_test::Deadline deadline;
    for (;;) {
      if (deadline.Passed()) {
        std::fprintf(stderr, "the rebuild in the child never finished\n");
        ::_exit(static_cast<int>(TKilledRun::TimedOut));
      }
      bool present = false;
      TqbRebuildStatus status;
      engine->RebuildGetStatus(id, client, present, status);
      if (!present || status.Finished) {
        engine.reset();  // joins the finished rebuild thread
        ::_exit(status.ErrorCode == 0 ? 3 : 4);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? static_cast<TKilledRun>(WEXITSTATUS(status)) : TKilledRun::NoExit;
}

}  // namespace rebuild_test
