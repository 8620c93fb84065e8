// Throughput of the delimited-text component on a CSV file of 1 000 000
// lines (6 fields, about 100 bytes a line), beside the same bytes read and
// written with plain buffered stdio (the limit) and beside SQLite importing
// the rows into an index-free table and exporting them again. Every figure is
// MB/s; the ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

#include "ExpImpComp.h"

namespace {

constexpr int kRows = 1000000;
constexpr std::size_t kStdioBuffer = 64 * 1024;
const char* const kSourceCsv = "/tmp/rowlens-expimp-bench-source.csv";
const char* const kOutputCsv = "/tmp/rowlens-expimp-bench-output.csv";
const char* const kDatabase = "/tmp/rowlens-expimp-bench.sqlite";

// The six field texts of row i; the same rows for every writer.
class TRowMaker {
 public:
  void Make(int i) {
    static const char* const kCities[] = {"Aarhus", "Odense", "Copenhagen", "Aalborg",
                                          "Esbjerg", "Randers", "Kolding", "Horsens"};
    Put(0, "", i, 7, "");
    Put(1, "Customer ", i * 7 + 3, 8, "");
    Set(2, kCities[i % 8]);
    Put(3, "", i % 99991, 1, "");
    std::memcpy(buf_[3] + len_[3], ".50", 3);
    len_[3] += 3;
    Put(4, "2024-", 1 + i % 12, 2, "-15");
    Put(5, "delivered by road to the customer order ", i, 1, " ok");
  }
  std::string_view Field(int f) const { return {buf_[f], len_[f]}; }

 private:
  void Set(int f, const char* text) {
    len_[f] = std::strlen(text);
    std::memcpy(buf_[f], text, len_[f]);
  }
  void Put(int f, const char* head, int number, int width, const char* tail) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    int n = static_cast<int>(end - digits);
    std::size_t len = 0;
    std::size_t headLen = std::strlen(head);
    std::memcpy(buf_[f], head, headLen);
    len += headLen;
    for (int pad = n; pad < width; ++pad) buf_[f][len++] = '0';
    std::memcpy(buf_[f] + len, digits, static_cast<std::size_t>(n));
    len += static_cast<std::size_t>(n);
    std::size_t tailLen = std::strlen(tail);
    std::memcpy(buf_[f] + len, tail, tailLen);
    len_[f] = len + tailLen;
  }
  char buf_[6][64];
  std::size_t len_[6] = {};
};

struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

TFilePtr OpenStdio(const char* path, const char* mode) {
  TFilePtr f(std::fopen(path, mode));
  if (!f) throw std::runtime_error(std::string("cannot open ") + path);
  std::setvbuf(f.get(), nullptr, _IOFBF, kStdioBuffer);
  return f;
}

// Writes the rows as CSV with stdio, a block of lines per fwrite; returns the
// byte count. The rows hold no separator or surrounder, so no field needs
// surrounding.
std::size_t WritePlainCsv(const char* path) {
  TFilePtr f = OpenStdio(path, "wb");
  TRowMaker row;
  std::unique_ptr<char[]> block(new char[kStdioBuffer]);
  std::size_t used = 0, bytes = 0;
  for (int i = 0; i < kRows; ++i) {
    row.Make(i);
    if (kStdioBuffer - used < 512) {
      std::fwrite(block.get(), 1, used, f.get());
      bytes += used;
      used = 0;
    }
    for (int c = 0; c < 6; ++c) {
      std::string_view field = row.Field(c);
      std::memcpy(block.get() + used, field.data(), field.size());
      used += field.size();
      block[used++] = ',';
    }
    std::memcpy(block.get() + used - 1, "\r\n", 2);
    ++used;
  }
  std::fwrite(block.get(), 1, used, f.get());
  return bytes + used;
}

std::size_t SourceBytes() {
  static std::size_t bytes = WritePlainCsv(kSourceCsv);
  return bytes;
}

// ---- reading -------------------------------------------------------------

void BM_Read_ExpImp(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  TExpImp comp;
  comp.SetFileType(eitCSV);
  comp.SetFilePath(kSourceCsv);
  std::size_t fields = 0, chars = 0;
  comp.OnRead = [&](TExpImp&, TStringList& list, bool&) {
    fields += list.Count();
    for (const std::string& f : list) chars += f.size();
  };
  for (auto _ : state) {
    comp.Read();
    benchmark::DoNotOptimize(chars);
  }
  if (fields != 6u * kRows * static_cast<std::size_t>(state.iterations())) state.SkipWithError("wrong field count");
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Read_PlainBuffered(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  std::unique_ptr<char[]> buf(new char[kStdioBuffer]);
  std::size_t lines = 0;
  for (auto _ : state) {
    TFilePtr f = OpenStdio(kSourceCsv, "rb");
    std::size_t n;
    while ((n = std::fread(buf.get(), 1, kStdioBuffer, f.get())) > 0) {
      const char* p = buf.get();
      const char* end = p + n;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++lines;
        ++p;
      }
    }
  }
  if (lines != static_cast<std::size_t>(kRows) * state.iterations()) state.SkipWithError("wrong line count");
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

struct TDbCloser {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using TDbPtr = std::unique_ptr<sqlite3, TDbCloser>;

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string text = err ? err : "?";
    sqlite3_free(err);
    throw std::runtime_error(text);
  }
}

TDbPtr OpenFreshDatabase() {
  ::unlink(kDatabase);
  sqlite3* raw = nullptr;
  if (sqlite3_open(kDatabase, &raw) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  TDbPtr db(raw);
  Exec(db.get(), "CREATE TABLE rows(id TEXT, name TEXT, city TEXT, amount TEXT, day TEXT, note TEXT)");
  return db;
}

// The CSV read with stdio, split at the separator and inserted in one
// transaction with a prepared statement.
void ImportWithSqlite(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO rows VALUES(?,?,?,?,?,?)", -1, &stmt, nullptr) != SQLITE_OK)
    throw std::runtime_error("prepare");
  Exec(db, "BEGIN");
  TFilePtr f = OpenStdio(kSourceCsv, "rb");
  char line[4096];
  while (std::fgets(line, sizeof line, f.get())) {
    std::size_t len = std::strcspn(line, "\r\n");
    const char* p = line;
    const char* end = line + len;
    for (int c = 1; c <= 6; ++c) {
      const char* sep = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      const char* stop = sep ? sep : end;
      sqlite3_bind_text(stmt, c, p, static_cast<int>(stop - p), SQLITE_STATIC);
      p = sep ? sep + 1 : end;
    }
    if (sqlite3_step(stmt) != SQLITE_DONE) throw std::runtime_error("insert");
    sqlite3_reset(stmt);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(stmt);
}

void BM_Read_SqliteImport(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  for (auto _ : state) {
    state.PauseTiming();
    TDbPtr db = OpenFreshDatabase();
    state.ResumeTiming();
    ImportWithSqlite(db.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// ---- writing -------------------------------------------------------------

void BM_Write_ExpImp(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  TExpImp comp;
  comp.SetFileType(eitCSV);
  comp.SetFilePath(kOutputCsv);
  TRowMaker row;
  int next = 0;
  comp.OnWrite = [&](TExpImp&, TStringList& list, bool& stop) {
    list.Clear();
    row.Make(next);
    for (int c = 0; c < 6; ++c) list.Add(row.Field(c));
    stop = ++next == kRows;
  };
  for (auto _ : state) {
    next = 0;
    comp.Write();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Write_PlainBuffered(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  for (auto _ : state) benchmark::DoNotOptimize(WritePlainCsv(kOutputCsv));
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Write_SqliteExport(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  TDbPtr db = OpenFreshDatabase();
  ImportWithSqlite(db.get());
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "SELECT id, name, city, amount, day, note FROM rows", -1, &stmt, nullptr) !=
      SQLITE_OK)
    throw std::runtime_error("prepare");
  for (auto _ : state) {
    TFilePtr f = OpenStdio(kOutputCsv, "wb");
    auto col = [&](int c) { return reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)); };
    while (sqlite3_step(stmt) == SQLITE_ROW)
      std::fprintf(f.get(), "%s,%s,%s,%s,%s,%s\r\n", col(0), col(1), col(2), col(3), col(4), col(5));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

BENCHMARK(BM_Read_ExpImp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_PlainBuffered)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_SqliteImport)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_ExpImp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_PlainBuffered)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_SqliteExport)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the usual table and keeps each benchmark's MB/s for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value / 1e6;
    }
  }
  void PrintRatios() const {
    auto rate = [&](const char* name) {
      for (const auto& [key, value] : rates_)
        if (key.rfind(name, 0) == 0) return value;
      return 0.0;
    };
    auto line = [&](const char* what, const char* ours, const char* limit, const char* sqlite) {
      double a = rate(ours), b = rate(limit), c = rate(sqlite);
      if (a <= 0 || b <= 0 || c <= 0) return;
      std::printf("%-6s TExpImp %7.1f MB/s | plain stdio %7.1f MB/s (ratio %.2f) | SQLite %7.1f MB/s (ratio %.2f)\n",
                  what, a, b, a / b, c, a / c);
    };
    std::printf("\n");
    line("read", "BM_Read_ExpImp", "BM_Read_PlainBuffered", "BM_Read_SqliteImport");
    line("write", "BM_Write_ExpImp", "BM_Write_PlainBuffered", "BM_Write_SqliteExport");
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  ::unlink(kSourceCsv);
  ::unlink(kOutputCsv);
  ::unlink(kDatabase);
  return 0;
}
