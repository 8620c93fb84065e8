// The merge sort engine beside SQLite: one million records sorted on an
// unindexed text column. SQLite writes the sorted rows into a temporary
// table (CREATE TEMP TABLE ... AS SELECT ... ORDER BY); the engine puts
// the records into a merge sort and gets them back in order. Both have the
// same cache: SQLite's cache_size is the buffer manager's RAM limit.
// The rows come from memory on our side and from SQLite's own table on
// its side, which favours us slightly; the figure is a ratio of one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "bench_folder.h"
#include "engine/qbsreng.h"
#include "engine/qbsrsort.h"
#include "open_table.h"
#include "process_memory.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbdict.h"
#include "ratio_reporter.h"
#include "sqlite_db.h"
#include "storage/qblldict.h"
#include "storage/qbsrbase.h"

namespace {

// ROWLENS_BENCH_ROWS shrinks the tables for counting instructions under
// callgrind.
int32_t RowCountFromEnv() {
  const char* env = std::getenv("ROWLENS_BENCH_ROWS");
  return env ? std::max(10, std::atoi(env)) : 1000000;
}
const int32_t kRows = RowCountFromEnv();
constexpr int32_t kRAMMegabytes = 10;

std::vector<std::string> Names() {
  static std::vector<std::string> names = [] {
    std::mt19937 rng(42);
    std::vector<std::string> v(kRows);
    for (std::string& s : v) {
      const size_t length = 8 + rng() % 9;
      for (size_t k = 0; k < length; ++k) s += static_cast<char>('a' + rng() % 26);
    }
    return v;
  }();
  return names;
}

void BM_Sort1M_Engine(benchmark::State& state) {
  TqbBufferManager manager(bench::Folder().Path(), 512);
  manager.SetMaxRAM(kRAMMegabytes);
  TqbDataDictionary dict(4096);
  dict.AddField("ID", "", qbtInt32, 0, 0, false);
  dict.AddField("NAME", "", qbtShortString, 20, 0, false);
  dict.CheckValid();
  const std::vector<std::string> names = Names();
  std::vector<uint8_t> records(static_cast<size_t>(kRows) * static_cast<size_t>(dict.RecordLength()));
  for (int32_t i = 0; i < kRows; ++i) {
    uint8_t* rec = records.data() + static_cast<size_t>(i) * static_cast<size_t>(dict.RecordLength());
    dict.InitRecord(rec);
    dict.SetRecordField(0, rec, &i);
    uint8_t name[21] = {};
    name[0] = static_cast<uint8_t>(names[static_cast<size_t>(i)].size());
    std::memcpy(name + 1, names[static_cast<size_t>(i)].data(), name[0]);
    dict.SetRecordField(1, rec, name);
  }
  const int32_t field = 1;
  std::vector<uint8_t> out(static_cast<size_t>(dict.RecordLength()));
  for (auto _ : state) {
    TqbSrMergeSortEngine engine(&manager, -1, dict, 1, &field, nullptr);
    for (int32_t i = 0; i < kRows; ++i)
      engine.Put(records.data() + static_cast<size_t>(i) * static_cast<size_t>(dict.RecordLength()));
    int32_t got = 0;
    while (engine.Get(out.data())) ++got;
    if (got != kRows) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Sort1M_SqliteOrderBy(benchmark::State& state) {
  const std::string path = bench::Folder().File("sort.db");
  bench::TSqliteDb db(path);
  db.Exec("PRAGMA cache_size=-" + std::to_string(kRAMMegabytes * 1024));
  db.Exec("DROP TABLE IF EXISTS t");
  db.Exec("CREATE TABLE t(id INTEGER, name TEXT)");
  {
    const std::vector<std::string> names = Names();
    db.Exec("BEGIN");
    bench::TSqliteStatement insert(db, "INSERT INTO t VALUES(?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, names[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
      insert.StepOnce(SQLITE_DONE);
    }
    db.Exec("COMMIT");
  }
  for (auto _ : state) {
    db.Exec("BEGIN");
    db.Exec("CREATE TEMP TABLE s AS SELECT id, name FROM t ORDER BY name");
    db.Exec("DROP TABLE s");
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// A pack of a table of kPackRows (ID, CITY, NAME; index on CITY, NAME)
// with every second record deleted, beside SQLite's VACUUM of the same
// rows. Built once per benchmark, outside the timing.
const int32_t kPackRows = kRows;

std::string City(int32_t i) { return "city " + std::to_string(i % 500); }

// An engine with a table of kPackRows (ID, CITY, NAME; index on CITY,
// NAME) in its own folder, every second record deleted in the storage layer
// (a pack reads only the data file, a reindex only the live records).
struct TCityNameTable {
  explicit TCityNameTable(const std::string& folderName, benchmark::State& state) {
    const std::string folder = bench::Folder().File(folderName);
    std::filesystem::create_directories(folder + "/config");
    engine.ConfigDir = folder + "/config";
    engine.SetNoAutoSaveCfg(true);
    engine.SetState(TqbEngineState::Started);
    engine.SetMaxRAM(kRAMMegabytes);
    uint32_t hash = 0;
    engine.ClientAdd(client, "B", "", 1000, hash);
    engine.DatabaseOpenNoAlias(client, folder, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, db);
    TqbServerDataDict dict;
    dict.AddField("ID", "", qbtInt32, 0, 0, false);
    dict.AddField("CITY", "", qbtNullAnsiStr, 20, 0, false);
    dict.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    const int32_t fields[2] = {1, 2};
    dict.AddIndex("ByCityName", "", 0, 2, fields, nullptr, true, true, false);
    dict.CheckValid();
    if (engine.TableBuild(db, true, "P", false, dict) != 0) state.SkipWithError("build");
    TqbCursorID c = 0;
    engine.TableOpen(db, "P", false, "", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, c, nullptr);
    const std::vector<std::string> names = Names();
    std::vector<uint8_t> rec(static_cast<size_t>(dict.RecordLength()));
    engine.TransactionStart(db, false);
    for (int32_t i = 0; i < kPackRows; ++i) {
      dict.InitRecord(rec.data());
      dict.SetRecordField(0, rec.data(), &i);
      char text[21] = {};
      std::strncpy(text, City(i).c_str(), 20);
      dict.SetRecordField(1, rec.data(), text);
      std::memset(text, 0, sizeof text);
      std::strncpy(text, names[static_cast<size_t>(i)].c_str(), 20);
      dict.SetRecordField(2, rec.data(), text);
      engine.RecordInsert(c, TqbLockType::NoLock, rec.data());
    }
    engine.TransactionCommit(db);
    engine.CursorClose(c);
    {
      // Every second record goes in the storage layer: a pack reads only
      // the data file, a reindex builds its index from the live records.
      TqbBufferManager manager(folder, 64);
      bench::OpenTable table(manager, folder + "/P.QB2", false);
      TqbSrTransaction trans;
      trans.LSN = 1;
      TqbTransInfo info;
      info.Transaction = &trans;
      TqbInt64 ref, next;
      for (int32_t k = 0;; ++k) {
        QBTblNextRecord(table.Info, &info, ref, next, nullptr);
        if (next.AsU64() == 0) break;
        ref = next;
        if (k % 2 == 1) QBTblDeleteRecord(table.Info, &info, ref);
        // Bounded memory: the changes go out every so often.
        if (k % 50000 == 49999) manager.CommitTransactionSubset(&trans);
      }
      manager.CommitTransaction(&trans);
    }
  }
  ~TCityNameTable() { engine.ClientRemove(client); }

  // Starts a rebuild and waits for its end, sampling the resident memory.
  void RunRebuild(benchmark::State& state, const std::function<TqbResultCode(TqbRebuildID&)>& start,
                  int64_t& peak) {
    TqbRebuildID id = 0;
    if (start(id) != 0) state.SkipWithError("rebuild refused");
    TqbRebuildStatus status;
    bool present = true;
    do {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      peak = std::max(peak, bench::ResidentBytes());
      engine.RebuildGetStatus(id, client, present, status);
    } while (present && !status.Finished);
    if (status.ErrorCode != 0) state.SkipWithError("rebuild failed");
  }

  TqbServerEngine engine;
  TqbClientID client = 0;
  TqbDatabaseID db = 0;
};

void BM_Pack_Engine(benchmark::State& state) {
  TCityNameTable table("pack", state);
  TqbServerEngine& engine = table.engine;
  // The cache is already full from the inserts: what the pack adds on
  // top of it is its own memory.
  const int64_t before = bench::ResidentBytes();
  int64_t peak = before;
  for (auto _ : state)
    table.RunRebuild(state, [&](TqbRebuildID& id) { return engine.TablePack(table.db, "P", id); }, peak);
  // Resident memory the pack added at its peak, beside the cache's limit.
  state.counters["peak_growth_MB"] = static_cast<double>(peak - before) / 1048576.0;
  state.counters["before_MB"] = static_cast<double>(before) / 1048576.0;
  state.counters["cache_limit_MB"] = kRAMMegabytes;
  state.SetItemsProcessed(state.iterations() * kPackRows / 2);
}

void BM_Reindex_Engine(benchmark::State& state) {
  TCityNameTable table("reindex", state);
  int64_t peak = 0;
  for (auto _ : state)
    table.RunRebuild(
        state, [&](TqbRebuildID& id) { return table.engine.TableRebuildIndex(table.db, "P", "ByCityName", 0, id); },
        peak);
  state.SetItemsProcessed(state.iterations() * kPackRows / 2);
}

// SQLite's copy of the same rows, every second one deleted.
void FillSqliteCityName(bench::TSqliteDb& db) {
  db.Exec("PRAGMA cache_size=-" + std::to_string(kRAMMegabytes * 1024));
  db.Exec("DROP TABLE IF EXISTS p");
  db.Exec("CREATE TABLE p(id INTEGER, city TEXT, name TEXT)");
  db.Exec("CREATE INDEX p_city_name ON p(city, name)");
  const std::vector<std::string> names = Names();
  db.Exec("BEGIN");
  bench::TSqliteStatement insert(db, "INSERT INTO p VALUES(?, ?, ?)");
  for (int32_t i = 0; i < kPackRows; ++i) {
    const std::string city = City(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, city.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, names[static_cast<size_t>(i)].c_str(), -1, SQLITE_STATIC);
    insert.StepOnce(SQLITE_DONE);
  }
  db.Exec("DELETE FROM p WHERE id % 2 = 1");
  db.Exec("COMMIT");
}

void BM_Pack_SqliteVacuum(benchmark::State& state) {
  bench::TSqliteDb db(bench::Folder().File("pack.db"));
  FillSqliteCityName(db);
  for (auto _ : state) db.Exec("VACUUM");
  state.SetItemsProcessed(state.iterations() * kPackRows / 2);
}

void BM_Reindex_SqliteReindex(benchmark::State& state) {
  bench::TSqliteDb db(bench::Folder().File("reindex.db"));
  FillSqliteCityName(db);
  for (auto _ : state) db.Exec("REINDEX p_city_name");
  state.SetItemsProcessed(state.iterations() * kPackRows / 2);
}

BENCHMARK(BM_Pack_Engine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Pack_SqliteVacuum)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Reindex_Engine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Reindex_SqliteReindex)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Sort1M_Engine)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Sort1M_SqliteOrderBy)->Unit(benchmark::kMillisecond)->Iterations(3);

void PrintRatios(const bench::TRatioReporter& reporter) {
  if (const std::vector<double> r = reporter.Rates({"BM_Sort1M_Engine/iterations:3", "BM_Sort1M_SqliteOrderBy/iterations:3"}); !r.empty())
    std::printf("\nsort of 1M records on a text column: engine %.0f ms | SQLite ORDER BY into a temp table %.0f ms | "
                "ratio (ours/theirs, time) %.2f\n",
                1e3 * kRows / r[0], 1e3 * kRows / r[1], r[1] / r[0]);
  if (const std::vector<double> r = reporter.Rates({"BM_Pack_Engine/iterations:1/real_time",
                                                    "BM_Pack_SqliteVacuum/iterations:1/real_time"});
      !r.empty())
    std::printf("pack of %d rows with every second deleted: engine %.0f ms | SQLite VACUUM %.0f ms | "
                "ratio (ours/theirs, time) %.2f\n",
                kPackRows, 1e3 * kPackRows / 2 / r[0], 1e3 * kPackRows / 2 / r[1], r[1] / r[0]);
  if (const std::vector<double> r = reporter.Rates({"BM_Reindex_Engine/iterations:1/real_time",
                                                    "BM_Reindex_SqliteReindex/iterations:1/real_time"});
      !r.empty())
    std::printf("reindex of (city, name) over %d live rows: engine %.0f ms | SQLite REINDEX %.0f ms | "
                "ratio (ours/theirs, time) %.2f\n",
                kPackRows / 2, 1e3 * kPackRows / 2 / r[0], 1e3 * kPackRows / 2 / r[1], r[1] / r[0]);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  return bench::RunWithRatios(argc, argv, reporter, PrintRatios);
}
