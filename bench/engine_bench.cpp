// The engine's request frame and its transactions, beside SQLite and the
// platform:
//   - validating a handle and entering and leaving its object, per call,
//     against a bare mutex lock/unlock pair and against SQLite's cheapest
//     prepared statement (SELECT 1, one step and a reset);
//   - one full interface call that does nothing else (ClientSetTimeout);
//   - an empty transaction, start and commit, against SQLite's BEGIN and
//     COMMIT as prepared statements on a database file in the same folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "bench_folder.h"
#include "engine/qbsreng.h"
#include "ratio_reporter.h"
#include "sqlite_db.h"
#include "mutex_baseline.h"

namespace {

bench::BenchFolder& Folder() {
  static bench::BenchFolder folder;
  return folder;
}

// One started engine with one client and one database for every benchmark.
struct TEngineSetup {
  TEngineSetup() {
    Engine.ConfigDir = Folder().Path();
    Engine.SetNoAutoSaveCfg(true);
    Engine.SetState(TqbEngineState::Started);
    uint32_t hash = 0;
    if (Engine.ClientAdd(Client, "bench", "", 10000, hash) != 0) throw std::runtime_error("ClientAdd");
    if (Engine.DatabaseOpenNoAlias(Client, Folder().Path(), TqbOpenMode::ReadWrite, TqbShareMode::Shared, 10000,
                                   Database) != 0)
      throw std::runtime_error("DatabaseOpenNoAlias");
  }
  TqbServerEngine Engine;
  TqbClientID Client = 0;
  TqbDatabaseID Database = 0;
};

TEngineSetup& Setup() {
  static TEngineSetup setup;
  return setup;
}

void BM_EnterLeave_Engine(benchmark::State& state) {
  TEngineSetup& s = Setup();
  for (auto _ : state) {
    std::shared_ptr<TqbServerObject> object;
    if (s.Engine.EnterObject(s.Database, TqbServerObjectClass::Database, 1, object) != 0)
      state.SkipWithError("enter failed");
    s.Engine.LeaveObject(object);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EnterLeave_MutexPair(benchmark::State& state) { bench::MutexPairLoop(state); }

void BM_EnterLeave_SqliteSelect1(benchmark::State& state) {
  bench::TSqliteDb db(":memory:");
  bench::TSqliteStatement select(db, "SELECT 1");
  for (auto _ : state) select.StepOnce(SQLITE_ROW);
  state.SetItemsProcessed(state.iterations());
}

void BM_Call_EngineClientSetTimeout(benchmark::State& state) {
  TEngineSetup& s = Setup();
  for (auto _ : state)
    if (s.Engine.ClientSetTimeout(s.Client, 10000) != 0) state.SkipWithError("call failed");
  state.SetItemsProcessed(state.iterations());
}

void BM_EmptyTransaction_Engine(benchmark::State& state) {
  TEngineSetup& s = Setup();
  for (auto _ : state) {
    if (s.Engine.TransactionStart(s.Database, false) != 0 || s.Engine.TransactionCommit(s.Database) != 0)
      state.SkipWithError("transaction failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EmptyTransaction_Sqlite(benchmark::State& state) {
  bench::TSqliteDb db(Folder().File("empty.db"));
  db.Exec("PRAGMA cache_size=-10240");  // the engine's 10 MB
  db.Exec("CREATE TABLE IF NOT EXISTS t(x)");
  bench::TSqliteStatement begin(db, "BEGIN");
  bench::TSqliteStatement commit(db, "COMMIT");
  for (auto _ : state) {
    begin.StepOnce(SQLITE_DONE);
    commit.StepOnce(SQLITE_DONE);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EnterLeave_Engine);
BENCHMARK(BM_EnterLeave_MutexPair);
BENCHMARK(BM_EnterLeave_SqliteSelect1);
BENCHMARK(BM_Call_EngineClientSetTimeout);
BENCHMARK(BM_EmptyTransaction_Engine);
BENCHMARK(BM_EmptyTransaction_Sqlite);

void PrintRatios(const bench::TRatioReporter& reporter) {
  auto line = [&](const char* what, const char* ours, const char* other) {
    if (const std::vector<double> r = reporter.Rates({ours, other}); !r.empty())
      std::printf("%-44s %8.1f ns | %-30s %8.1f ns | ratio (ours/theirs, time) %.2f\n", what, 1e9 / r[0], other + 3,
                  1e9 / r[1], r[1] / r[0]);
  };
  std::printf("\n");
  line("handle check + enter + leave", "BM_EnterLeave_Engine", "BM_EnterLeave_MutexPair");
  line("handle check + enter + leave", "BM_EnterLeave_Engine", "BM_EnterLeave_SqliteSelect1");
  line("full call (ClientSetTimeout)", "BM_Call_EngineClientSetTimeout", "BM_EnterLeave_SqliteSelect1");
  line("empty transaction start + commit", "BM_EmptyTransaction_Engine", "BM_EmptyTransaction_Sqlite");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  return bench::RunWithRatios(argc, argv, reporter, PrintRatios);
}
