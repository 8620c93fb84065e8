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
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

#include "ExpImpComp.h"
#include "bench_folder.h"
#include "ratio_reporter.h"
#include "sqlite_db.h"

namespace {

using bench::Folder;

constexpr int kRows = 1000000;
// Serves both as each stdio stream's buffer and as the block WritePlainCsv fills before each
// fwrite.
constexpr std::size_t kStdioBuffer = 64 * 1024;
// Names of the files in the scratch folder on the disk under test.
const char* const kSourceCsv = "source.csv";
const char* const kOutputCsv = "output.csv";
const char* const kDatabase = "expimp.sqlite";

// The six field texts of row i; the same rows for every writer.
class TRowMaker {
 public:
  // Builds row i into six fixed 64-byte field buffers; a Field view stays valid only until the
  // next Make. Field 0 is i in seven digits: i = 42 gives "0000042".
  void Make(int i) {
    static const char* const kCities[] = {"Aarhus", "Odense", "Copenhagen", "Aalborg",
                                          "Esbjerg", "Randers", "Kolding", "Horsens"};
    Put(0, "", i, 7, "");
    // Seven times i plus three, in eight digits: i = 1 gives "Customer 00000010".
    Put(1, "Customer ", i * 7 + 3, 8, "");
    Set(2, kCities[i % 8]);
    // i % 99991 without padding, then ".50": i = 5 gives "5.50".
    Put(3, "", i % 99991, 1, "");
    std::memcpy(buf_[3] + len_[3], ".50", 3);
    len_[3] += 3;
    Put(4, "2024-", 1 + i % 12, 2, "-15");
    // The longest field: 40 characters of text, up to six digits and three more, well under the 64
    // bytes of its buffer.
    Put(5, "delivered by road to the customer order ", i, 1, " ok");
  }
  std::string_view Field(int f) const { return {buf_[f], len_[f]}; }

 private:
  void Set(int f, const char* text) {
    len_[f] = std::strlen(text);
    std::memcpy(buf_[f], text, len_[f]);
  }
  // Writes head, then the number padded with leading zeros to width, then tail; a number already
  // wider than width is not cut.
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

// Closes the file when the owning TFilePtr goes out of scope.
struct TFileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using TFilePtr = std::unique_ptr<std::FILE, TFileCloser>;

TFilePtr OpenStdio(const std::string& path, const char* mode) {
  TFilePtr f(std::fopen(path.c_str(), mode));
  if (!f) throw std::runtime_error("cannot open " + path);
  // setvbuf comes before any read or write on the stream, where the C library allows it; each
  // stream gets full 64 KiB buffering.
  std::setvbuf(f.get(), nullptr, _IOFBF, kStdioBuffer);
  return f;
}

// Writes the rows as CSV with stdio, a block of lines per fwrite; returns the
// byte count. The rows hold no separator or surrounder, so no field needs
// surrounding.
std::size_t WritePlainCsv(const std::string& path) {
  TFilePtr f = OpenStdio(path, "wb");
  TRowMaker row;
  std::unique_ptr<char[]> block(new char[kStdioBuffer]);
  std::size_t used = 0, bytes = 0;
  for (int i = 0; i < kRows; ++i) {
    row.Make(i);
    // A row's six fields and commas take under 400 bytes, so when fewer than 512 bytes are free
    // the block is written out and emptied before the next line.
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
    // Each field is followed by a comma, and the last comma is overwritten by CR and LF, so the
    // line grows by one byte: "a,b," with used 4 becomes "a,b\r\n" with used 5.
    std::memcpy(block.get() + used - 1, "\r\n", 2);
    ++used;
  }
  std::fwrite(block.get(), 1, used, f.get());
  // The last, partly filled block plus the bytes already written gives the file's size.
  return bytes + used;
}

// The source file is written once, on the first call; benchmarks call this before their loop, so
// that writing stays out of their timing.
std::size_t SourceBytes() {
  static std::size_t bytes = WritePlainCsv(Folder().File(kSourceCsv));
  return bytes;
}

// ---- reading -------------------------------------------------------------

void BM_Read_ExpImp(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  TExpImp comp;
  comp.SetFileType(eitCSV);
  comp.SetFilePath(Folder().File(kSourceCsv));
  std::size_t fields = 0, chars = 0;
  // Called once per line with its fields; counting the fields and characters keeps every field in
  // use.
  comp.OnRead = [&](TExpImp&, TStringList& list, bool&) {
    fields += list.Count();
    for (const std::string& f : list) chars += f.size();
  };
  for (auto _ : state) {
    comp.Read();
    benchmark::DoNotOptimize(chars);
  }
  // Each of the kRows lines must give six fields in every iteration, or the result is marked as an
  // error.
  if (fields != 6u * kRows * static_cast<std::size_t>(state.iterations())) state.SkipWithError("wrong field count");
  // Throughput counts the source file's size once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Read_PlainBuffered(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  std::unique_ptr<char[]> buf(new char[kStdioBuffer]);
  std::size_t lines = 0;
  for (auto _ : state) {
    // Opening the file is part of each timed iteration.
    TFilePtr f = OpenStdio(Folder().File(kSourceCsv), "rb");
    std::size_t n;
    while ((n = std::fread(buf.get(), 1, kStdioBuffer, f.get())) > 0) {
      const char* p = buf.get();
      const char* end = p + n;
      // Counts LF bytes in each chunk; every line ends in CR LF, so there is one per row.
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p))))) {
        ++lines;
        ++p;
      }
    }
  }
  if (lines != static_cast<std::size_t>(kRows) * state.iterations()) state.SkipWithError("wrong line count");
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// The old file is removed, so each import starts on an empty, index-free table whose columns are
// all TEXT.
bench::TSqliteDb OpenFreshDatabase() {
  ::unlink(Folder().File(kDatabase).c_str());
  bench::TSqliteDb db(Folder().File(kDatabase));
  db.Exec("CREATE TABLE rows(id TEXT, name TEXT, city TEXT, amount TEXT, day TEXT, note TEXT)");
  return db;
}

// The CSV read with stdio, split at the separator and inserted in one
// transaction with a prepared statement.
void ImportWithSqlite(const bench::TSqliteDb& db) {
  bench::TSqliteStatement stmt(db, "INSERT INTO rows VALUES(?,?,?,?,?,?)");
  db.Exec("BEGIN");
  TFilePtr f = OpenStdio(Folder().File(kSourceCsv), "rb");
  char line[4096];
  // Every line fits in the 4096-byte buffer, and strcspn cuts it at its CR LF.
  while (std::fgets(line, sizeof line, f.get())) {
    std::size_t len = std::strcspn(line, "\r\n");
    const char* p = line;
    const char* end = line + len;
    for (int c = 1; c <= 6; ++c) {
      // Each field ends at the next comma or at the line's end; a line with fewer commas binds
      // empty texts for the missing fields.
      const char* sep = static_cast<const char*>(std::memchr(p, ',', static_cast<std::size_t>(end - p)));
      const char* stop = sep ? sep : end;
      // With SQLITE_STATIC the texts point into line, which is not overwritten until the step has
      // run.
      sqlite3_bind_text(stmt, c, p, static_cast<int>(stop - p), SQLITE_STATIC);
      p = sep ? sep + 1 : end;
    }
    stmt.StepOnce(SQLITE_DONE);
  }
  db.Exec("COMMIT");
}

void BM_Read_SqliteImport(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  for (auto _ : state) {
    // Creating the fresh database is paused out of the timing, so only the import counts.
    state.PauseTiming();
    bench::TSqliteDb db = OpenFreshDatabase();
    state.ResumeTiming();
    ImportWithSqlite(db);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// ---- writing -------------------------------------------------------------

void BM_Write_ExpImp(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  TExpImp comp;
  comp.SetFileType(eitCSV);
  comp.SetFilePath(Folder().File(kOutputCsv));
  TRowMaker row;
  int next = 0;
  // Hands over row next on each call and sets stop once the last of kRows rows is in the list.
  // next is reset before every Write, so each iteration writes the same kRows lines.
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
  // Writes the same bytes as the source file, so the source size is also its throughput.
  for (auto _ : state) benchmark::DoNotOptimize(WritePlainCsv(Folder().File(kOutputCsv)));
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void BM_Write_SqliteExport(benchmark::State& state) {
  std::size_t bytes = SourceBytes();
  // The import happens once, before the loop, so only the export is timed.
  bench::TSqliteDb db = OpenFreshDatabase();
  ImportWithSqlite(db);
  bench::TSqliteStatement stmt(db, "SELECT id, name, city, amount, day, note FROM rows");
  for (auto _ : state) {
    TFilePtr f = OpenStdio(Folder().File(kOutputCsv), "wb");
    // Each column's text stays valid until the next step, and fprintf has used it by then.
    auto col = [&](int c) { return reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)); };
    while (sqlite3_step(stmt) == SQLITE_ROW)
      std::fprintf(f.get(), "%s,%s,%s,%s,%s,%s\r\n", col(0), col(1), col(2), col(3), col(4), col(5));
    // The reset lets the next iteration walk all rows again from the first.
    sqlite3_reset(stmt);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// Three iterations each, measured in wall time, since file and database I/O is the work.
BENCHMARK(BM_Read_ExpImp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_PlainBuffered)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_SqliteImport)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_ExpImp)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_PlainBuffered)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_SqliteExport)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each ratio is ours / the other's, both in MB/s.
void PrintRatios(const bench::TRatioReporter& reporter) {
  // Each ratio divides TExpImp's MB/s by the other's, so above 1 means TExpImp was faster: 300
  // MB/s against 600 MB/s prints 0.50.
  auto line = [&](const char* what, const char* ours, const char* limit, const char* sqlite) {
    if (const std::vector<double> r = reporter.Rates({ours, limit, sqlite}); !r.empty())
      std::printf("%-6s TExpImp %7.1f MB/s | plain stdio %7.1f MB/s (ratio %.2f) | SQLite %7.1f MB/s (ratio %.2f)\n",
                  what, r[0], r[1], r[0] / r[1], r[2], r[0] / r[2]);
  };
  std::printf("\n");
  line("read", "BM_Read_ExpImp", "BM_Read_PlainBuffered", "BM_Read_SqliteImport");
  line("write", "BM_Write_ExpImp", "BM_Write_PlainBuffered", "BM_Write_SqliteExport");
}

}  // namespace

int main(int argc, char** argv) {
  // Rates come from bytes_per_second, scaled by 1e6 to the MB/s the lines print.
  bench::TRatioReporter reporter("bytes_per_second", 1e6);
  return bench::RunWithRatios(argc, argv, reporter, PrintRatios);
}
