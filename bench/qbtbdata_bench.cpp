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
#include <string>
#include <vector>

#include "../tests/support/table_file.h"
#include "bench_folder.h"
#include "storage/qbtbdata.h"
#include "ratio_reporter.h"
#include "sqlite_db.h"

namespace {

using bench::Folder;

constexpr int kRecords = 1000000;

// Names of the files in the scratch folder on the disk under test.
const char* const kTable = "BENCH.QB2";
const char* const kDatabase = "bench.sqlite";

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

void BM_Add_Records(benchmark::State& state) {
  TqbServerDataDict d = Dictionary();
  std::vector<uint8_t> record(static_cast<size_t>(d.RecordLength()));
  const std::vector<TRow>& rows = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    ::unlink(Folder().File(kTable).c_str());
    {
      TqbServerDataDict fresh = Dictionary();
      table_test::CreateTableFile(Folder().File(kTable), fresh);
    }
    state.ResumeTiming();
    // The table opens as the engine opens a table for a desktop user: no
    // write-through, so the commit's fsync makes it durable.
    table_test::TableFile table(Folder().File(kTable));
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
    table_test::TableFile table(Folder().File(kTable), false);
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
    ::unlink(Folder().File(kDatabase).c_str());
    state.ResumeTiming();
    bench::TSqliteDb db(Folder().File(kDatabase));
    db.Exec("CREATE TABLE bench(id INTEGER, name TEXT, city TEXT, amount REAL, note TEXT)");
    db.Exec("BEGIN");
    {
      bench::TSqliteStatement insert(db, "INSERT INTO bench VALUES(?,?,?,?,?)");
      for (int i = 0; i < kRecords; ++i) {
        const TRow& row = rows[static_cast<size_t>(i)];
        sqlite3_bind_int(insert, 1, row.id);
        sqlite3_bind_text(insert, 2, row.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 3, row.city, -1, SQLITE_STATIC);
        sqlite3_bind_double(insert, 4, row.amount);
        sqlite3_bind_text(insert, 5, row.note, -1, SQLITE_STATIC);
        insert.StepOnce(SQLITE_DONE);
      }
    }
    db.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_Walk_Sqlite(benchmark::State& state) {
  int64_t sum = 0;
  for (auto _ : state) {
    bench::TSqliteDb db(Folder().File(kDatabase), SQLITE_OPEN_READONLY);
    bench::TSqliteStatement select(db, "SELECT id, name, city, amount, note FROM bench");
    int count = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      sum += sqlite3_column_int(select, 0);
      // Every column is fetched, as the record walk copies every field.
      for (int c = 1; c <= 4; ++c) benchmark::DoNotOptimize(sqlite3_column_blob(select, c));
      ++count;
    }
    if (count != kRecords) state.SkipWithError("scan missed rows");
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kRecords);
}

BENCHMARK(BM_Add_Records)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add_Sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk_Records)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk_Sqlite)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each ratio is ours / SQLite's: records per second.
void PrintRatios(const bench::TRatioReporter& reporter) {
  auto line = [&](const char* what, const char* ours, const char* sqlite) {
    if (const std::vector<double> r = reporter.Rates({ours, sqlite}); !r.empty())
      std::printf("%-5s records %9.0f/s | SQLite %9.0f/s | ratio %.2f\n", what, r[0], r[1], r[0] / r[1]);
  };
  std::printf("\n");
  line("add", "BM_Add_Records", "BM_Add_Sqlite");
  line("walk", "BM_Walk_Records", "BM_Walk_Sqlite");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  return bench::RunWithRatios(argc, argv, reporter, PrintRatios, [] { Rows(); });
}
