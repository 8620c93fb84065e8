// Reading a table of 1 000 000 records in the order of a composite index
// (city, name), three ways in one run:
//   - the engine's RecordGetNext straight into a record buffer;
//   - the table dataset: First, then Next until Eof, every field read as
//     text (what the grid and the export wizard do);
//   - SQLite: the same rows and index, every column read as text.
// The dataset should keep at least half the engine's rate. Both stores get
// a 256 MB cache, SQLite's statement is prepared, and every walk runs in
// one transaction. Rows: id Int32, name (3 to 15 letters), city (one of
// 500), amount Double, born date, note of 0 to 200 letters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "bench_folder.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"
#include "people_table.h"
#include "ratio_reporter.h"
#include "sqlite_db.h"
#include "storage/qbtbdict.h"

namespace {

// Each walk checks that it read exactly this many rows, and each benchmark's items rate is its
// iterations times this count.
constexpr int kRows = 1000000;
// Both stores get this cache: the engine through SetMaxRAM, and SQLite through cache_size, which
// receives -(256 * 1024), that is, a size in KiB.
constexpr int kCacheMB = 256;

using Row = bench::TPersonRow;

// The people table's fixed seed makes these rows identical in every run, and the same rows are
// loaded into both stores.
std::vector<Row> MakeRows() { return bench::MakePeopleRows(kRows, 100000); }

// Any nonzero result code is thrown together with the call's name, so a failed setup or walk stops
// the run.
void Check(TqbResultCode rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " answered " + std::to_string(rc));
}

// The engine with the table, and the client objects a dataset binds to.
struct Store {
  // The engine is configured and started before ClientAdd, the database is opened before
  // TableBuild, and the cursor is opened on ByCityName, so RecordGetNext walks in (city, name)
  // order.
  Store() {
    const std::string data = bench::Folder().File("data");
    // The data folder must exist before DatabaseOpenNoAlias opens it.
    std::filesystem::create_directories(data);
    Engine.ConfigDir = bench::Folder().Path();
    Engine.SetNoAutoSaveCfg(true);
    Engine.SetMaxRAM(kCacheMB);
    Engine.SetState(TqbEngineState::Started);
    uint32_t hash = 0;
    Check(Engine.ClientAdd(Client, "loader", "", 600000, hash), "ClientAdd");
    Check(Engine.DatabaseOpenNoAlias(Client, data, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 600000, Db),
          "DatabaseOpenNoAlias");
    bench::FillPeopleDictionary(Dict);
    Check(Engine.TableBuild(Db, false, "PEOPLE", false, Dict), "TableBuild");
    Check(Engine.TableOpen(Db, "PEOPLE", false, "ByCityName", 0, TqbOpenMode::ReadWrite, TqbShareMode::Shared,
                           600000, Cursor, nullptr),
          "TableOpen");
    // The client objects carry the same client name, session name, database path, table and index
    // as the engine side, which lets the dataset reach this engine's table.
    client.SetClientName("bench");
    client.SetServerEngine(&Engine);
    session.SetClientName("bench");
    session.SetSessionName("benchsession");
    database.SetSessionName("benchsession");
    database.SetDatabaseName(data);
    table.SetSessionName("benchsession");
    table.SetDatabaseName(data);
    table.SetTableName("PEOPLE");
    table.SetIndexName("ByCityName");
  }

  // Every insert runs in one transaction through a single reused buffer of the dictionary's record
  // length; FillPersonRecord re-initialises the buffer for each row.
  void Load(const std::vector<Row>& rows) {
    std::vector<uint8_t> r(static_cast<size_t>(Dict.RecordLength()));
    Check(Engine.TransactionStart(Db, false), "TransactionStart");
    for (const Row& row : rows) {
      bench::FillPersonRecord(Dict, row, r.data());
      Check(Engine.RecordInsert(Cursor, TqbLockType::NoLock, r.data()), "RecordInsert");
    }
    Check(Engine.TransactionCommit(Db), "TransactionCommit");
  }

  TqbServerEngine Engine;
  TqbClientID Client = 0;
  TqbDatabaseID Db = 0;
  TqbCursorID Cursor = 0;
  TqbServerDataDict Dict;
  TqbClient client;
  TqbSession session;
  TqbDatabase database;
  TqbTable table;
};

struct Sqlite {
  Sqlite() : Db(bench::Folder().File("people.sqlite")) { bench::CreatePeopleSqlite(Db, kCacheMB); }
  void Load(const std::vector<Row>& rows) { bench::InsertPeopleSqlite(Db, rows); }
  bench::TSqliteDb Db;
};

// These are set in main's prepare step, after both loads finish, and RunWithRatios runs that step
// before any benchmark dereferences them.
Store* store = nullptr;
Sqlite* sqlite = nullptr;

void BM_EngineRecordGetNext(benchmark::State& state) {
  TqbServerEngine& e = store->Engine;
  std::vector<uint8_t> record(static_cast<size_t>(store->Dict.RecordLength()));
  for (auto _ : state) {
    Check(e.TransactionStart(store->Db, false), "TransactionStart");
    // The rewind happens inside each iteration, so each of the three iterations reads every row
    // again.
    Check(e.CursorSetToBegin(store->Cursor), "CursorSetToBegin");
    int n = 0;
    while (e.RecordGetNext(store->Cursor, TqbLockType::NoLock, record.data()) == 0) ++n;
    Check(e.TransactionCommit(store->Db), "TransactionCommit");
    if (n != kRows) throw std::runtime_error("engine walk lost records");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_DataSetWalkAsText(benchmark::State& state) {
  TqbTable& t = store->table;
  // The table is opened and its field pointers are gathered outside the timed loop, so only the
  // walk itself is measured.
  t.Open();
  std::vector<dataset::Field*> fields;
  for (int i = 0; i < t.FieldCount(); ++i) fields.push_back(&t.Fields(i));
  for (auto _ : state) {
    store->database.StartTransaction();
    int n = 0;
    size_t chars = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      // Summing the text lengths, then passing the total to DoNotOptimize, keeps every AsString
      // conversion from being optimised away.
      for (dataset::Field* f : fields) chars += f->AsString().size();
      ++n;
    }
    store->database.Commit();
    benchmark::DoNotOptimize(chars);
    if (n != kRows) throw std::runtime_error("dataset walk lost records");
  }
  t.Close();
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_SQLiteWalkAsText(benchmark::State& state) {
  for (auto _ : state) {
    sqlite->Db.Exec("BEGIN");
    int n = 0;
    size_t chars = 0;
    {
      // The inner scope finalises the statement before COMMIT runs, and the statement is prepared
      // again on each iteration.
      bench::TSqliteStatement s(sqlite->Db,
                                "SELECT id, name, city, amount, born, note FROM people ORDER BY city, name");
      while (sqlite3_step(s) == SQLITE_ROW) {
        for (int c = 0; c < 6; ++c) {
          // Asking for text converts each numeric column, matching the dataset's AsString; the
          // bytes call then gives the length of that text.
          sqlite3_column_text(s, c);
          chars += static_cast<size_t>(sqlite3_column_bytes(s, c));
        }
        ++n;
      }
    }
    sqlite->Db.Exec("COMMIT");
    benchmark::DoNotOptimize(chars);
    if (n != kRows) throw std::runtime_error("sqlite walk lost rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Three fixed iterations per benchmark, each one a full walk of the million rows.
BENCHMARK(BM_EngineRecordGetNext)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DataSetWalkAsText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SQLiteWalkAsText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  // These own both stores until main returns; the raw globals only point into them.
  std::unique_ptr<Store> s;
  std::unique_ptr<Sqlite> q;
  return bench::RunWithRatios(
      argc, argv, reporter,
      [](const bench::TRatioReporter& r) {
        // Rates returns an empty vector when any of the three did not run, so no ratio is printed.
        // Otherwise rates[0] is the dataset, rates[1] the engine and rates[2] SQLite. For example,
        // 2e6/s over 5e6/s prints 0.40, below the wanted 0.5.
        const auto rates = r.Rates({"BM_DataSetWalkAsText", "BM_EngineRecordGetNext", "BM_SQLiteWalkAsText"});
        if (rates.empty()) return;
        std::printf("\ndataset walk as text / engine RecordGetNext: %.2f (at least 0.5 wanted)\n",
                    rates[0] / rates[1]);
        std::printf("dataset walk as text / SQLite walk as text:  %.2f\n", rates[0] / rates[2]);
        std::printf("engine RecordGetNext / SQLite walk as text:  %.2f\n", rates[1] / rates[2]);
      },
      [&] {
        // The rows are built once and loaded into both stores here, outside every timing.
        const std::vector<Row> rows = MakeRows();
        s = std::make_unique<Store>();
        s->Load(rows);
        q = std::make_unique<Sqlite>();
        q->Load(rows);
        store = s.get();
        sqlite = q.get();
      });
}
