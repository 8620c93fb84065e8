// Data records: 1 000 000 records of 101 bytes added in one transaction and
// committed, then walked in physical order, beside SQLite inserting the same
// rows into an index-free table in one transaction (prepared statement) and
// scanning it. Both sides make their commit durable (fsync). Figures are
// records per second; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/table_file.h"
#include "qbtbdata.h"

namespace {

constexpr int kRecords = 1000000;
const char* const kTable = "/tmp/rowlens-qbtbdata-bench.QB2";
const char* const kDatabase = "/tmp/rowlens-qbtbdata-bench.sqlite";

// The fields of row i, the same for both sides: an id, a name of 40
// characters, a city of up to 20, an amount and a note of 25.
struct TRow {
  int32_t id;
  char name[41];
  char city[21];
  double amount;
  char note[26];

  void Make(int i) {
    static const char* const kCities[] = {"Aarhus", "Odense", "Copenhagen", "Aalborg",
                                          "Esbjerg", "Randers", "Kolding", "Horsens"};
    id = i;
    std::snprintf(name, sizeof name, "Customer %031d", i);
    std::snprintf(city, sizeof city, "%s", kCities[i % 8]);
    amount = (i % 99991) + 0.5;
    std::snprintf(note, sizeof note, "order %019d", i * 7);
  }
};

// Rows are made once, before any timing, so that both sides are timed on
// storing and reading alone.
const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::vector<TRow> made(kRecords);
    for (int i = 0; i < kRecords; ++i) made[static_cast<size_t>(i)].Make(i);
    return made;
  }();
  return rows;
}

TqbServerDataDict Dictionary() {
  TqbServerDataDict d(4096);
  d.SetBaseName("BENCH");
  d.AddField("Id", "", qbtInt32, 0, 0, false);
  d.AddField("Name", "", qbtShortString, 40, 0, false);
  d.AddField("City", "", qbtShortString, 20, 0, false);
  d.AddField("Amount", "", qbtDouble, 0, 0, false);
  d.AddField("Note", "", qbtShortString, 25, 0, false);
  return d;  // 100 bytes of fields and one null byte
}

void PutShort(const TqbDataDictionary& d, int32_t field, uint8_t* record, const char* text) {
  uint8_t* p = record + d.FieldOffset(field);
  const size_t n = std::strlen(text);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text, n);
}

void MakeRecord(const TqbDataDictionary& d, const TRow& row, uint8_t* record) {
  std::memset(record, 0, static_cast<size_t>(d.RecordLength()));
  std::memcpy(record + d.FieldOffset(0), &row.id, 4);
  PutShort(d, 1, record, row.name);
  PutShort(d, 2, record, row.city);
  std::memcpy(record + d.FieldOffset(3), &row.amount, 8);
  PutShort(d, 4, record, row.note);
}

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_Add_Records(benchmark::State& state) {
  TqbServerDataDict d = Dictionary();
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
  const std::vector<TRow>& rows = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(kTable);
    {
      TqbServerDataDict fresh = Dictionary();
      table_test::CreateTableFile(kTable, fresh);
    }
    state.ResumeTiming();
    // The table opens as the engine opens a table for a desktop user: no
    // write-through, so the commit's fsync makes it durable.
    table_test::TableFile table(kTable);
    table.Register();
    table.Manager().SetMaxRAM(256);
    table.InTransaction([&](const TqbTransInfo* t) {
      TqbInt64 ref;
      for (int i = 0; i < kRecords; ++i) {
        MakeRecord(d, rows[static_cast<size_t>(i)], record.data());
        QBTblAddRecord(table.Info, t, ref, record.data());
      }
    });
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Walk_Records(benchmark::State& state) {
  TqbServerDataDict d = Dictionary();
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
  int64_t sum = 0;
  for (auto _ : state) {
    table_test::TableFile table(kTable, false);
    table.Register();
    int count = 0;
    table.Reading([&](const TqbTransInfo* t) {
      TqbInt64 ref{};
      for (;;) {
        QBTblNextRecord(table.Info, t, ref, ref, record.data());
        if (ref.AsU64() == 0) break;
        int32_t id;
        std::memcpy(&id, record.data(), 4);
        sum += id;
        ++count;
      }
    });
    if (count != kRecords) state.SkipWithError("walk missed records");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Add_Sqlite(benchmark::State& state) {
  const std::vector<TRow>& rows = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(kDatabase);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    Check(sqlite3_open(kDatabase, &db), db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE bench(id INTEGER, name TEXT, city TEXT, amount REAL, note TEXT)",
                       nullptr, nullptr, nullptr),
          db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO bench VALUES(?,?,?,?,?)", -1, &insert, nullptr), db);
    for (int i = 0; i < kRecords; ++i) {
      const TRow& row = rows[static_cast<size_t>(i)];
      sqlite3_bind_int(insert, 1, row.id);
      sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, row.city, -1, SQLITE_STATIC);
      sqlite3_bind_double(insert, 4, row.amount);
      sqlite3_bind_text(insert, 5, row.note, -1, SQLITE_STATIC);
      Check(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Walk_Sqlite(benchmark::State& state) {
  int64_t sum = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(kDatabase, &db, SQLITE_OPEN_READONLY, nullptr), db);
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT id, name, city, amount, note FROM bench", -1, &select,
                             nullptr),
          db);
    int count = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      // Every column is fetched, as the record walk copies every field.
      for (int c = 1; c <= 4; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(select, c));
      ++count;
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    if (count != kRecords) state.SkipWithError("scan missed rows");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Add_Records)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add_Sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk_Records)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk_Sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
    }
  }
  void PrintRatios() const {
    auto rate = [&](const char* name) {
      for (const auto& [key, value] : rates_)
        if (key.rfind(name, 0) == 0) return value;
      return 0.0;
    };
    auto line = [&](const char* what, const char* ours, const char* sqlite) {
      const double a = rate(ours), b = rate(sqlite);
      if (a <= 0 || b <= 0) return;
      std::printf("%-5s records %9.0f/s | SQLite %9.0f/s | ratio %.2f\n", what, a, b, a / b);
    };
    std::printf("\n");
    line("add", "BM_Add_Records", "BM_Add_Sqlite");
    line("walk", "BM_Walk_Records", "BM_Walk_Sqlite");
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Rows();
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  ::unlink(kTable);
  ::unlink(kDatabase);
  return 0;
}
