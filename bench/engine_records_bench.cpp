// Deleting every second record of a large table in one transaction,
// through the engine's cursor (step, delete, step...) and through SQLite
// beside it on the same rows and indexes with the same cache size:
//   rows: id Int32, name, city, amount Double, born date, note of 0-200
//   characters; a unique index on id and a composite index on (city, name).
// SQLite runs the phase twice: as one DELETE statement (its strongest form)
// and as a prepared point delete per record, as a client deleting record by
// record would.
//
// Loading the tables is kept out of every timing. ROWLENS_BENCH_ROWS sets the
// row count (1 000 000 by default). Each phase runs once: it changes its
// table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "engine/qbsreng.h"
#include "ratio_reporter.h"
#include "sqlite_db.h"
#include "storage/qbtbdict.h"

namespace {

// The scratch folder that holds every database file, made on first call.
bench::BenchFolder& Folder() {
  static bench::BenchFolder folder;
  return folder;
}

int32_t RowCount() {
  const char* env = std::getenv("ROWLENS_BENCH_ROWS");
  // A set value is raised to at least 2, so there is always one record to delete; unset means 1
  // 000 000.
  return env ? std::max(2, std::atoi(env)) : 1000000;
}

// Field numbers in the order FillDictionary adds the fields; the record setters in Prepare depend
// on that match.
constexpr int kId = 0, kName = 1, kCity = 2, kAmount = 3, kBorn = 4, kNote = 5;

struct Row {
  int32_t Id;
  std::string Name, City;
  double Amount;
  int32_t Born;
  std::string Note;
};

// The same rows for both, in a shuffled order of ids.
Row MakeRow(std::mt19937& rng, int32_t id) {
  // Each call takes the next values from the shared generator, so the row contents follow from the
  // seed and the id order.
  static const char* cities[] = {"Oslo", "Lima", "Rome", "Kyiv", "Pune", "Perth", "Quito", "Turin"};
  Row row;
  row.Id = id;
  row.Name = "name" + std::to_string(rng() % 100000);
  row.City = cities[rng() % 8];
  // rng() % 1000000 / 100 gives 0.00 to 9999.99; born lies in 700000..729999; the note repeats one
  // letter 0 to 200 times.
  row.Amount = static_cast<double>(rng() % 1000000) / 100.0;
  row.Born = 700000 + static_cast<int32_t>(rng() % 30000);
  row.Note.assign(rng() % 201, static_cast<char>('a' + rng() % 26));
  return row;
}

void FillDictionary(TqbServerDataDict& d) {
  // SetText copies at most one byte less than each text field's size, so a 200-character note
  // still fits in NOTE's 201 bytes with its terminating zero.
  d.AddField("ID", "", qbtInt32, 0, 0, true);
  d.AddField("NAME", "", qbtNullAnsiStr, 24, 0, false);
  d.AddField("CITY", "", qbtNullAnsiStr, 16, 0, false);
  d.AddField("AMOUNT", "", qbtDouble, 0, 0, false);
  d.AddField("BORN", "", qbtStDate, 0, 0, false);
  d.AddField("NOTE", "", qbtNullAnsiStr, 201, 0, false);
  const int32_t id = kId, cityName[] = {kCity, kName};
  // ById covers id alone and ByCityName covers city then name; the list of field numbers gives the
  // key order.
  d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
  d.AddIndex("ByCityName", "", 0, 2, cityName, nullptr, true, true, false);
  d.CheckValid();
}

// Everything the engine side needs in one object, so main can free it at a chosen point.
struct TEngineTable {
  TqbServerEngine Engine;
  TqbClientID Client = 0;
  TqbDatabaseID Database = 0;
  TqbCursorID Cursor = 0;
  TqbServerDataDict Dict;
};

// Ours exists from construction; the two SQLite databases are made by Prepare.
struct TSetup {
  // Freed at the end of main, while everything the engine uses still lives.
  std::unique_ptr<TEngineTable> Ours = std::make_unique<TEngineTable>();
  std::unique_ptr<bench::TSqliteDb> Sqlite, SqliteByRow;
  int32_t Rows = 0;
};

TSetup& Setup() {
  // The folder first, so that it outlives the tables in it.
  Folder();
  // Function-local statics are destroyed in reverse order of construction, so calling Folder first
  // makes the folder outlive setup.
  static TSetup setup;
  return setup;
}

void Check(TqbResultCode rc, const char* what) {
  if (rc != 0) throw std::runtime_error(std::string(what) + " answered " + std::to_string(rc));
}

// A zeroed buffer of the field's full length takes at most length - 1 bytes of text, so the stored
// text is always zero-terminated and longer text is cut: "Perth" in the 16-byte CITY gives 5
// letters and 11 zeros.
void SetText(const TqbServerDataDict& d, int field, uint8_t* record, const std::string& text) {
  std::vector<char> buffer(static_cast<size_t>(d.FieldLength(field)), 0);
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), buffer.size() - 1));
  d.SetRecordField(field, record, buffer.data());
}

std::unique_ptr<bench::TSqliteDb> LoadSqlite(const std::string& file, const std::vector<Row>& rows) {
  auto db = std::make_unique<bench::TSqliteDb>(Folder().File(file));
  // A negative cache_size counts KiB, so -10240 is 10 MB.
  db->Exec("PRAGMA cache_size=-10240");  // the engine's 10 MB
  db->Exec("CREATE TABLE people(id INTEGER NOT NULL, name TEXT, city TEXT, amount REAL, born INTEGER, note TEXT)");
  // The indexes exist before the load, so they are filled during it, as the engine's are.
  db->Exec("CREATE UNIQUE INDEX by_id ON people(id)");
  db->Exec("CREATE INDEX by_city_name ON people(city, name)");
  bench::TSqliteStatement insert(*db, "INSERT INTO people VALUES(?,?,?,?,?,?)");
  db->Exec("BEGIN");
  for (const Row& r : rows) {
    sqlite3_bind_int(insert, 1, r.Id);
    // SQLITE_STATIC lets SQLite use the row's text without copying; the strings belong to rows,
    // which outlives every step.
    sqlite3_bind_text(insert, 2, r.Name.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, r.City.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 4, r.Amount);
    sqlite3_bind_int(insert, 5, r.Born);
    sqlite3_bind_text(insert, 6, r.Note.c_str(), -1, SQLITE_STATIC);
    insert.StepOnce(SQLITE_DONE);
  }
  db->Exec("COMMIT");
  return db;
}

void Prepare() {
  TSetup& s = Setup();
  s.Rows = RowCount();
  // Ids 1..Rows are shuffled with seed 42, and the same generator then makes the row contents, so
  // every run gets identical rows in identical order.
  std::vector<int32_t> ids(static_cast<size_t>(s.Rows));
  for (int32_t i = 0; i < s.Rows; ++i) ids[static_cast<size_t>(i)] = i + 1;
  std::mt19937 rng(42);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (int32_t id : ids) rows.push_back(MakeRow(rng, id));

  TEngineTable& e = *s.Ours;
  e.Engine.ConfigDir = Folder().Path();
  e.Engine.SetNoAutoSaveCfg(true);
  e.Engine.SetState(TqbEngineState::Started);
  uint32_t hash = 0;
  Check(e.Engine.ClientAdd(e.Client, "bench", "", 600000, hash), "ClientAdd");
  Check(e.Engine.DatabaseOpenNoAlias(e.Client, Folder().Path(), TqbOpenMode::ReadWrite, TqbShareMode::Shared, 600000,
                                     e.Database),
        "DatabaseOpenNoAlias");
  FillDictionary(e.Dict);
  Check(e.Engine.TableBuild(e.Database, false, "PEOPLE", false, e.Dict), "TableBuild");
  Check(e.Engine.TableOpen(e.Database, "PEOPLE", false, "", 1, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 600000,
                           e.Cursor, nullptr),
        "TableOpen");
  std::vector<uint8_t> record(static_cast<size_t>(e.Dict.RecordLength()));
  Check(e.Engine.TransactionStart(e.Database, false), "TransactionStart");
  for (const Row& r : rows) {
    // Each record starts from InitRecord, so nothing of the previous row survives in bytes the
    // setters leave alone.
    e.Dict.InitRecord(record.data());
    e.Dict.SetRecordField(kId, record.data(), &r.Id);
    SetText(e.Dict, kName, record.data(), r.Name);
    SetText(e.Dict, kCity, record.data(), r.City);
    e.Dict.SetRecordField(kAmount, record.data(), &r.Amount);
    e.Dict.SetRecordField(kBorn, record.data(), &r.Born);
    SetText(e.Dict, kNote, record.data(), r.Note);
    Check(e.Engine.RecordInsert(e.Cursor, TqbLockType::NoLock, record.data()), "RecordInsert");
  }
  // The whole engine load is one transaction.
  Check(e.Engine.TransactionCommit(e.Database), "TransactionCommit");

  // Two SQLite files hold the same rows because each delete phase removes half of its table, and
  // both SQLite forms must start full.
  s.Sqlite = LoadSqlite("people.db", rows);
  s.SqliteByRow = LoadSqlite("people_by_row.db", rows);
}

// Walks the table along ById and deletes the records of even id: every
// second record.
void BM_DeleteEverySecond_Engine(benchmark::State& state) {
  // Runs once: the table it halves is not restored.
  TSetup& s = Setup();
  TEngineTable& e = *s.Ours;
  std::vector<uint8_t> record(static_cast<size_t>(e.Dict.RecordLength()));
  int64_t deleted = 0;
  for (auto _ : state) {
    Check(e.Engine.TransactionStart(e.Database, false), "TransactionStart");
    Check(e.Engine.CursorSetToBegin(e.Cursor), "CursorSetToBegin");
    // n counts records read in cursor order, and odd n means the 2nd, 4th, ... record, which along
    // ids 1..Rows is every even id. With 4 rows, ids 2 and 4 go and deleted ends at 2.
    for (int32_t n = 0; e.Engine.RecordGetNext(e.Cursor, TqbLockType::NoLock, record.data()) == 0; ++n) {
      if (n % 2 == 0) continue;
      Check(e.Engine.RecordDelete(e.Cursor, nullptr), "RecordDelete");
      ++deleted;
    }
    Check(e.Engine.TransactionCommit(e.Database), "TransactionCommit");
  }
  // Items are records deleted: Rows / 2 rounded down with one iteration.
  state.SetItemsProcessed(deleted);
}

void BM_DeleteEverySecond_SqliteStatement(benchmark::State& state) {
  TSetup& s = Setup();
  // BEGIN, DELETE and COMMIT are prepared before the loop, so preparing them is not timed.
  bench::TSqliteStatement begin(*s.Sqlite, "BEGIN");
  bench::TSqliteStatement remove(*s.Sqlite, "DELETE FROM people WHERE id % 2 = 0");
  bench::TSqliteStatement commit(*s.Sqlite, "COMMIT");
  int64_t deleted = 0;
  for (auto _ : state) {
    begin.StepOnce(SQLITE_DONE);
    remove.StepOnce(SQLITE_DONE);
    // sqlite3_changes reports the rows the DELETE just removed; it is read before COMMIT runs
    // another statement.
    deleted += sqlite3_changes(s.Sqlite->get());
    commit.StepOnce(SQLITE_DONE);
  }
  state.SetItemsProcessed(deleted);
}

void BM_DeleteEverySecond_SqliteByRow(benchmark::State& state) {
  TSetup& s = Setup();
  bench::TSqliteStatement begin(*s.SqliteByRow, "BEGIN");
  bench::TSqliteStatement remove(*s.SqliteByRow, "DELETE FROM people WHERE id = ?");
  bench::TSqliteStatement commit(*s.SqliteByRow, "COMMIT");
  int64_t deleted = 0;
  for (auto _ : state) {
    begin.StepOnce(SQLITE_DONE);
    // Even ids 2, 4, ... up to Rows, one bound point delete each: with Rows = 5 that is ids 2 and
    // 4. deleted counts statements, not sqlite3_changes.
    for (int32_t id = 2; id <= s.Rows; id += 2) {
      sqlite3_bind_int(remove, 1, id);
      remove.StepOnce(SQLITE_DONE);
      ++deleted;
    }
    commit.StepOnce(SQLITE_DONE);
  }
  state.SetItemsProcessed(deleted);
}

// One iteration each, since a second pass would find its table already halved.
BENCHMARK(BM_DeleteEverySecond_Engine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteEverySecond_SqliteStatement)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteEverySecond_SqliteByRow)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintRatios(const bench::TRatioReporter& reporter) {
  auto line = [&](const char* other) {
    // Rates is empty when either benchmark is missing, and the line is then skipped. For the same
    // row count, theirs/ours in rows per second equals ours/theirs in time: 400 000 against 200
    // 000 rows/s gives 0.50.
    if (const std::vector<double> r = reporter.Rates({"BM_DeleteEverySecond_Engine", other}); !r.empty())
      std::printf("delete every second record: %.0f rows/s | %-38s %.0f rows/s | time ratio (ours/theirs) %.2f\n",
                  r[0], other, r[1], r[1] / r[0]);
  };
  std::printf("\n%d rows\n", Setup().Rows);
  line("BM_DeleteEverySecond_SqliteStatement");
  line("BM_DeleteEverySecond_SqliteByRow");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  const int rc = bench::RunWithRatios(argc, argv, reporter, PrintRatios, Prepare);
  // Frees the engine and both SQLite databases at the end of main, while the folder and the other
  // statics are still alive.
  Setup().Ours.reset();
  Setup().Sqlite.reset();
  Setup().SqliteByRow.reset();
  return rc;
}
