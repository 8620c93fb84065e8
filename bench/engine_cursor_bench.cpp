// One table of 1 000 000 records through the engine's interface, beside
// SQLite through its C API doing the same with the same rows and indexes:
//   - insert every record in one explicit transaction, both indexes present
//     (a unique index on id and a composite one on (city, name));
//   - read every record in (city, name) order, all fields, record by record;
//   - 100 000 point look-ups by id, in random order;
//   - the record count of the whole table, asked 1000 times.
// Both sides get a 256 MB cache, prepared statements on SQLite's side, and
// one transaction per phase, reads included. Rows: id Int32, name (up to 15
// characters), city (one of 500), amount Double, born date, note of 0 to 200
// characters. The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "bench_folder.h"
#include "engine/qbsreng.h"
#include "people_table.h"
#include "sqlite_db.h"
#include "storage/qbtbdict.h"

namespace {

using bench::Folder;

// ROWLENS_BENCH_ROWS shrinks the table (and the look-ups with it) for
// counting instructions under callgrind.
int RowCountFromEnv() {
  // Any set value is raised to at least 10, so a text that atoi reads as 0 still gives a 10-row
  // table; unset means 1 000 000 rows.
  const char* env = std::getenv("ROWLENS_BENCH_ROWS");
  return env ? std::max(10, std::atoi(env)) : 1000000;
}
const int kRows = RowCountFromEnv();
// One look-up per ten rows, at least one: 100 000 at the default size, 1 with a 10-row table.
const int kLookups = std::max(1, kRows / 10);
// SQLite's count phase makes only kCounts / 100 of these calls, and the printed per-call times
// divide each side's total by its own call count.
constexpr int kCounts = 1000;
constexpr int kCacheMB = 256;
constexpr int kId = bench::kPersonId, kAmount = bench::kPersonAmount;

// Seconds of each phase, keyed by the phase's name; a function-local static, so it exists before
// any benchmark runs and still holds every figure when PrintRatios reads it after the runs.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

using Row = bench::TPersonRow;

// The rows in insertion order (ids shuffled), and the ids to look up.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = bench::MakePeopleRows(kRows, 700000);
  return rows;
}

// Ids are drawn from 1..kRows with a fixed seed, so every run looks up the same sequence, and an
// id can come up more than once. Every drawn id has to exist in both tables, since a missing one
// makes either side's look-up phase fail.
const std::vector<int32_t>& LookupIds() {
  static const std::vector<int32_t> ids = [] {
    std::mt19937 rng(99);
    std::vector<int32_t> v(kLookups);
    for (int32_t& id : v) id = 1 + static_cast<int32_t>(rng() % kRows);
    return v;
  }();
  return ids;
}

// Starts on the steady clock when constructed, so Elapsed gives wall seconds since the Timer was
// made, unaffected by changes to the system clock.
struct Timer {
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
};

// Any non-zero engine result code becomes an exception naming the call and the code, which ends
// the run instead of timing a failed phase.
void Check(TqbResultCode rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " answered " + std::to_string(rc));
}

// Owns one engine with one client, one database in the scratch folder's data directory, and two
// cursors on the PEOPLE table: ById_ for inserts and look-ups, ByCity_ for the ordered walk and
// the counts. Phases after Insert rely on the rows Insert left behind.
class EngineSide {
 public:
  EngineSide() {
    const std::string data = Folder().File("data");
    std::filesystem::create_directories(data);
    Engine_.ConfigDir = Folder().Path();
    Engine_.SetNoAutoSaveCfg(true);
    Engine_.SetMaxRAM(kCacheMB);
    // The engine is started only after its settings are in place, and the client and database are
    // added only after that.
    Engine_.SetState(TqbEngineState::Started);
    uint32_t hash = 0;
    Check(Engine_.ClientAdd(Client_, "bench", "", 600000, hash), "ClientAdd");
    Check(Engine_.DatabaseOpenNoAlias(Client_, data, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 600000, Db_),
          "DatabaseOpenNoAlias");
    // The dictionary holds the field layout and both indexes; TableBuild creates the table from
    // it, and the same Dict_ later gives record lengths and field offsets.
    bench::FillPeopleDictionary(Dict_);
    Check(Engine_.TableBuild(Db_, false, "PEOPLE", false, Dict_), "TableBuild");
    // Both cursors open on the same table, each naming the index it follows.
    Check(Engine_.TableOpen(Db_, "PEOPLE", false, "ById", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 600000,
                            ById_, nullptr),
          "TableOpen");
    Check(Engine_.TableOpen(Db_, "PEOPLE", false, "ByCityName", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared,
                            600000, ByCity_, nullptr),
          "TableOpen");
  }

  void Insert() {
    // Records are made before the clock starts, as SQLite's bindings point
    // at ready strings.
    std::vector<uint8_t> records(static_cast<size_t>(kRows) * RecordLength());
    // Each record gets its own RecordLength-sized slot in one buffer: 1 000 000 slots at the
    // default size.
    for (int i = 0; i < kRows; ++i)
      bench::FillPersonRecord(Dict_, Rows()[static_cast<size_t>(i)], records.data() + i * RecordLength());
    Timer t;
    Check(Engine_.TransactionStart(Db_, false), "TransactionStart");
    for (int i = 0; i < kRows; ++i)
      Check(Engine_.RecordInsert(ById_, TqbLockType::NoLock, records.data() + i * RecordLength()), "RecordInsert");
    Check(Engine_.TransactionCommit(Db_), "TransactionCommit");
    // Stored here so that Phase, finding the key already present, keeps this figure instead of its
    // own, which would include filling the buffers.
    Seconds()["engine insert"] = t.Elapsed();
  }

  void ReadAll() {
    std::vector<uint8_t> record(RecordLength());
    Check(Engine_.TransactionStart(Db_, false), "TransactionStart");
    Check(Engine_.CursorSetToBegin(ByCity_), "CursorSetToBegin");
    int n = 0;
    double sum = 0;
    TqbResultCode rc;
    // Walks ByCity_ from its start until RecordGetNext answers non-zero. The whole record is
    // copied each step, and the amount is read from its field offset with memcpy, so the Double
    // needs no alignment in the buffer.
    while ((rc = Engine_.RecordGetNext(ByCity_, TqbLockType::NoLock, record.data())) == 0) {
      double amount;
      std::memcpy(&amount, record.data() + Dict_.FieldOffset(kAmount), sizeof amount);
      sum += amount;
      ++n;
    }
    // Keeps the summed amounts live so the reads are not optimised away.
    benchmark::DoNotOptimize(sum);
    // The walk must stop on end-of-table and must have seen every inserted record; any other code
    // or a short count throws.
    if (rc != qbrcEndOfTable || n != kRows) throw std::runtime_error("engine walk lost records");
    Check(Engine_.TransactionCommit(Db_), "TransactionCommit");
  }

  void Lookups() {
    std::vector<uint8_t> key(RecordLength()), record(RecordLength());
    // The key buffer is initialised once; only its id field changes per look-up.
    Dict_.InitRecord(key.data());
    Check(Engine_.TransactionStart(Db_, false), "TransactionStart");
    for (int32_t id : LookupIds()) {
      Dict_.SetRecordField(kId, key.data(), &id);
      // Positions ById_ at the key equal to the id, then RecordGetNext fetches that record; both
      // calls must answer 0 for every id.
      Check(Engine_.CursorSetToKey(ById_, qbsaEqual, false, 0, 0, key.data()), "CursorSetToKey");
      Check(Engine_.RecordGetNext(ById_, TqbLockType::NoLock, record.data()), "RecordGetNext");
    }
    Check(Engine_.TransactionCommit(Db_), "TransactionCommit");
  }

  void Count() {
    int32_t count = 0;
    // No transaction here; only the last answer is checked against kRows.
    for (int i = 0; i < kCounts; ++i) Check(Engine_.TableGetRecCount(ByCity_, count), "TableGetRecCount");
    if (count != kRows) throw std::runtime_error("engine count wrong");
  }

 private:
  size_t RecordLength() const { return static_cast<size_t>(Dict_.RecordLength()); }

  TqbServerEngine Engine_;
  TqbClientID Client_ = 0;
  TqbDatabaseID Db_ = 0;
  TqbServerDataDict Dict_;
  TqbCursorID ById_ = 0, ByCity_ = 0;
};

class SQLiteSide {
 public:
  // FreshPath runs before Db_ is constructed, so the old database file is gone and SQLite starts
  // on an empty file.
  SQLiteSide() : Db_(FreshPath()) { bench::CreatePeopleSqlite(Db_, kCacheMB); }

  void Insert() {
    Timer t;
    bench::InsertPeopleSqlite(Db_, Rows());
    Seconds()["sqlite insert"] = t.Elapsed();
  }

  void ReadAll() {
    Db_.Exec("BEGIN");
    int n = 0;
    double sum = 0;
    {
      // The statement lives in its own block, so it is destroyed before COMMIT runs.
      bench::TSqliteStatement s(Db_, "SELECT id, name, city, amount, born, note FROM people ORDER BY city, name");
      while (sqlite3_step(s) == SQLITE_ROW) {
        // Every column is fetched, so SQLite does the same per-row work as the engine's
        // full-record copy; only amount is summed, as in the engine's walk.
        benchmark::DoNotOptimize(sqlite3_column_int(s, 0));
        benchmark::DoNotOptimize(sqlite3_column_text(s, 1));
        benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
        sum += sqlite3_column_double(s, 3);
        benchmark::DoNotOptimize(sqlite3_column_int(s, 4));
        benchmark::DoNotOptimize(sqlite3_column_text(s, 5));
        ++n;
      }
    }
    benchmark::DoNotOptimize(sum);
    Db_.Exec("COMMIT");
    if (n != kRows) throw std::runtime_error("sqlite walk lost rows");
  }

  void Lookups() {
    Db_.Exec("BEGIN");
    {
      bench::TSqliteStatement s(Db_, "SELECT id, name, city, amount, born, note FROM people WHERE id = ?");
      for (int32_t id : LookupIds()) {
        sqlite3_bind_int(s, 1, id);
        // Each id must give a row. The reset afterwards lets the same prepared statement be bound
        // and stepped again for the next id.
        if (sqlite3_step(s) != SQLITE_ROW) Db_.Fail();
        benchmark::DoNotOptimize(sqlite3_column_text(s, 5));
        sqlite3_reset(s);
      }
    }
    Db_.Exec("COMMIT");
  }

  void Count() {
    bench::TSqliteStatement s(Db_, "SELECT count(*) FROM people");
    // Ten calls at the default kCounts of 1000; PrintRatios divides SQLite's time by the same
    // kCounts / 100.
    for (int i = 0; i < kCounts / 100; ++i) s.StepOnce(SQLITE_ROW);
  }

 private:
  // Static so it can run in the member-initialiser list, before Db_ exists.
  static std::string FreshPath() {
    const std::string path = Folder().File("bench.sqlite");
    std::filesystem::remove(path);
    return path;
  }
  bench::TSqliteDb Db_;
};

// One side of each kind per process, built on the first Phase call of that kind and kept for every
// later phase. The read, look-up and count phases therefore act on the table that side's insert
// phase filled, and benchmarks run in registration order, insert first.
template <class Side>
Side& Instance() {
  static std::unique_ptr<Side> side = std::make_unique<Side>();
  return *side;
}

// A phase timed as a whole, unless it timed itself (the engine's insert
// leaves out making its record buffers).
template <class Side>
void Phase(benchmark::State& state, const char* name, void (Side::*phase)(), int items) {
  // Building the rows and the look-up ids here keeps their cost out of every timing.
  Rows();
  LookupIds();
  for (auto _ : state) {
    // On the first call this timer also covers building the side. The insert phases, which are the
    // first to use each side, store their own figure, so that cost never reaches a recorded time.
    Timer t;
    (Instance<Side>().*phase)();
    if (Seconds().count(name) == 0) Seconds()[name] = t.Elapsed();
    // With UseManualTime and one iteration, the reported time is exactly the figure in Seconds.
    state.SetIterationTime(Seconds()[name]);
  }
  // items/s is the item count divided by that manual time: 1 000 000 rows inserted in 2 s shows
  // 500 000/s.
  state.counters["items/s"] = benchmark::Counter(items, benchmark::Counter::kIsRate);
}

void BM_Engine_Insert(benchmark::State& s) { Phase<EngineSide>(s, "engine insert", &EngineSide::Insert, kRows); }
void BM_SQLite_Insert(benchmark::State& s) { Phase<SQLiteSide>(s, "sqlite insert", &SQLiteSide::Insert, kRows); }
void BM_Engine_ReadAll(benchmark::State& s) { Phase<EngineSide>(s, "engine read", &EngineSide::ReadAll, kRows); }
void BM_SQLite_ReadAll(benchmark::State& s) { Phase<SQLiteSide>(s, "sqlite read", &SQLiteSide::ReadAll, kRows); }
void BM_Engine_Lookups(benchmark::State& s) {
  Phase<EngineSide>(s, "engine lookups", &EngineSide::Lookups, kLookups);
}
void BM_SQLite_Lookups(benchmark::State& s) {
  Phase<SQLiteSide>(s, "sqlite lookups", &SQLiteSide::Lookups, kLookups);
}
void BM_Engine_Count(benchmark::State& s) { Phase<EngineSide>(s, "engine count", &EngineSide::Count, kCounts); }
void BM_SQLite_Count(benchmark::State& s) {
  Phase<SQLiteSide>(s, "sqlite count", &SQLiteSide::Count, kCounts / 100);
}

// One iteration each, since a second insert would repeat every id. They run in this order: each
// side's insert before its reads.
BENCHMARK(BM_Engine_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Insert)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_ReadAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_ReadAll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Lookups)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Lookups)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Engine_Count)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Count)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintRatios() {
  const auto& s = Seconds();
  // A phase that did not run reads as 0 seconds.
  auto get = [&](const char* name) {
    auto it = s.find(name);
    return it == s.end() ? 0.0 : it->second;
  };
  std::printf("\n");
  auto line = [&](const char* what, const char* ours, const char* theirs, double items, const char* aim) {
    const double a = get(ours), b = get(theirs);
    // A line is left out when either side's time is missing or zero.
    if (a <= 0 || b <= 0) return;
    // A time ratio a/b below 1 means the engine was faster: 2 s against 4 s gives 0.50, which
    // meets an aim of <= 0.50.
    std::printf("%-34s ours %9.3f s (%10.0f/s) | SQLite %9.3f s (%10.0f/s) | ours/SQLite time %.2f  (aim %s)\n",
                what, a, items / a, b, items / b, a / b, aim);
  };
  line("insert 1M, one transaction", "engine insert", "sqlite insert", kRows, "<= 0.50");
  line("read 1M in (city, name) order", "engine read", "sqlite read", kRows, "<= 0.67");
  line("100k look-ups by id", "engine lookups", "sqlite lookups", kLookups, "<= 0.50");
  // Per-call times: an engine total of 0.001 s over 1000 calls prints as 1000 ns, and a SQLite
  // total of 0.05 s over 10 calls prints as 5000 us.
  if (get("engine count") > 0)
    std::printf("TableGetRecCount at 1M records: %.0f ns a call (SQLite count(*): %.0f us a call)\n",
                get("engine count") / kCounts * 1e9, get("sqlite count") / (kCounts / 100) * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Unknown arguments end the process with 1 before any table is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  // The ratios are printed only after every benchmark has run and stored its figure.
  PrintRatios();
  benchmark::Shutdown();
  return 0;
}
