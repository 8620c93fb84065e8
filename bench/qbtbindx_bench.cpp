// One B-tree index of 1 000 000 keys of 26 bytes inserted in random order in
// one transaction (with its commit to disk), each key searched once, and the
// whole tree walked forwards and backwards; beside it SQLite doing the same
// with an indexed BLOB column (one transaction, prepared statements). Both
// sides get a 256 MB cache. Keys compare as bytes on both sides. The ratios
// (ours / SQLite's time) are printed after the runs.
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

#include "bench_folder.h"
#include "byte_key_index.h"
#include "storage/qbtbindx.h"
#include "sqlite_db.h"

namespace {

using bench::Folder;

// ROWLENS_BENCH_KEYS makes a smaller run, e.g. for counting instructions
// under callgrind.
const int kKeys = [] {
  // atoi gives 0 for a non-numeric or zero value, and any n <= 0 falls back to 1 000 000, so "abc"
  // or "-5" runs the full size while "5000" runs 5000 keys.
  const char* env = std::getenv("ROWLENS_BENCH_KEYS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 1000000;
}();
constexpr int kKeyLength = 26;
constexpr int kCacheMB = 256;

// The time in seconds of each phase's last run, keyed by names such as "index insert". Run and
// Timed fill it, and main pairs the entries after all benchmarks finish.
std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> s;
  return s;
}

// The keys in insertion order, and a shuffled order for the searches.
const std::vector<uint8_t>& Keys() {
  // Built once, on first use: kKeys keys of 26 bytes laid end to end, so the default run holds 26
  // 000 000 bytes that live until the program ends.
  static const std::vector<uint8_t> keys = bench::RandomKeys(static_cast<size_t>(kKeys), kKeyLength);
  return keys;
}
const std::vector<int>& SearchOrder() {
  static const std::vector<int> order = [] {
    std::vector<int> o(kKeys);
    for (int i = 0; i < kKeys; ++i) o[static_cast<size_t>(i)] = i;
    // The fixed seed gives both sides the same order in every run, and the shuffle keeps a
    // permutation, so each key is searched exactly once.
    std::shuffle(o.begin(), o.end(), std::mt19937(7));
    return o;
  }();
  return order;
}
// Key i starts at byte i * 26, computed in size_t; key 3, for example, starts at byte 78.
const uint8_t* Key(int i) { return Keys().data() + static_cast<size_t>(i) * kKeyLength; }

// Starts counting when constructed. steady_clock does not jump with changes to the wall clock.
struct Timer {
  std::chrono::steady_clock::time_point Start = std::chrono::steady_clock::now();
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  }
};

// ---- The engine's index ---------------------------------------------------
class IndexSide {
 public:
  // All keys go in one transaction, which InTransaction commits after the loop. Key i gets
  // reference 4096 + i * 64, so key 0 gets 4096 and key 2 gets 4224, each distinct. Any refused
  // insert throws.
  void Insert() {
    Index_.InTransaction([&](const TqbTransInfo* t) {
      for (int i = 0; i < kKeys; ++i)
        if (!QBTblInsertKey(Index_.Data(), TqbInt64::FromU64(4096 + uint64_t(i) * 64), t, Key(i)))
          throw std::runtime_error("insert refused");
    });
  }
  // Each key is copied into a stack buffer and looked up for an exact match. A key that is not
  // found throws, which proves every inserted key is reachable.
  void Search() {
    Index_.Reading([&](const TqbTransInfo* t) {
      TqbKeyPath path;
      uint8_t key[kKeyLength];
      for (int i : SearchOrder()) {
        std::memcpy(key, Key(i), kKeyLength);
        TqbInt64 ref;
        if (!QBTblFindKey(Index_.Data(), ref, t, qbsaEqual, path, key)) throw std::runtime_error("not found");
      }
    });
  }
  // Starts from a freshly initialised path and steps until Next or Prev returns false. The count
  // must equal kKeys, or the run throws.
  void Walk(bool forward) {
    Index_.Reading([&](const TqbTransInfo* t) {
      TqbKeyPath path;
      QBTblKeyPathInit(path);
      uint8_t key[kKeyLength];
      TqbInt64 ref;
      int n = 0;
      while (forward ? QBTblNextKey(Index_.Data(), ref, t, path, key) : QBTblPrevKey(Index_.Data(), ref, t, path, key))
        ++n;
      if (n != kKeys) throw std::runtime_error("walk lost entries");
    });
  }

 private:
  // Lives in the program's scratch folder with write-through on, so the commit after Insert
  // reaches the disk.
  bench::ByteKeyIndex Index_{Folder().Path(), "BENCH.QB2", kKeyLength, kCacheMB, true};
};

// ---- SQLite ---------------------------------------------------------------
class SQLiteSide {
 public:
  // FreshPath runs before Db_ is built and deletes any old file, so the table and index start
  // empty. A negative cache_size is in KiB: 256 * 1024 = 262144 KiB, which is 256 MB.
  SQLiteSide() : Db_(FreshPath()) {
    Db_.Exec("PRAGMA cache_size=-" + std::to_string(kCacheMB * 1024));
    Db_.Exec("CREATE TABLE t(k BLOB)");
    Db_.Exec("CREATE INDEX t_k ON t(k)");
  }

  // One BEGIN/COMMIT around every insert. SQLITE_STATIC is sound here because Keys() stays alive
  // for the whole program. The statement's scope closes before COMMIT.
  void Insert() {
    Db_.Exec("BEGIN");
    {
      bench::TSqliteStatement s(Db_, "INSERT INTO t(k) VALUES(?)");
      for (int i = 0; i < kKeys; ++i) {
        sqlite3_bind_blob(s, 1, Key(i), kKeyLength, SQLITE_STATIC);
        s.StepOnce(SQLITE_DONE);
      }
    }
    Db_.Exec("COMMIT");
  }
  // Runs without an explicit transaction. StepOnce expects SQLITE_ROW, so it demands a match for
  // every key.
  void Search() {
    bench::TSqliteStatement s(Db_, "SELECT rowid FROM t WHERE k = ?");
    for (int i : SearchOrder()) {
      sqlite3_bind_blob(s, 1, Key(i), kKeyLength, SQLITE_STATIC);
      s.StepOnce(SQLITE_ROW);
    }
  }
  // DoNotOptimize keeps each key read from being dropped. The row count is checked after the
  // statement's scope ends.
  void Walk(bool forward) {
    int n = 0;
    {
      bench::TSqliteStatement s(Db_, forward ? "SELECT k FROM t ORDER BY k" : "SELECT k FROM t ORDER BY k DESC");
      while (sqlite3_step(s) == SQLITE_ROW) {
        benchmark::DoNotOptimize(sqlite3_column_blob(s, 0));
        ++n;
      }
    }
    if (n != kKeys) throw std::runtime_error("sqlite walk lost rows");
  }

 private:
  static std::string FreshPath() {
    const std::string path = Folder().File("bench.sqlite");
    std::filesystem::remove(path);
    return path;
  }
  bench::TSqliteDb Db_;
};

// Each side is built once; the phases run in order on it.
template <class Side>
Side& Instance() {
  // One instance per side for the whole program. Search and Walk find the keys that Insert put in
  // only because this object persists between benchmarks.
  static std::unique_ptr<Side> side = std::make_unique<Side>();
  return *side;
}

template <class Side>
void Run(benchmark::State& state, const char* name, void (Side::*phase)()) {
  // Builds the keys and the search order before the timed loop, so generating them is not counted
  // in any phase.
  Keys();
  SearchOrder();
  for (auto _ : state) {
    Timer t;
    (Instance<Side>().*phase)();
    Seconds()[name] = t.Elapsed();
  }
  // kIsRate divides kKeys by the measured time, which gives keys per second.
  state.counters["keys/s"] = benchmark::Counter(kKeys, benchmark::Counter::kIsRate);
}

void BM_Index_Insert(benchmark::State& s) { Run<IndexSide>(s, "index insert", &IndexSide::Insert); }
void BM_SQLite_Insert(benchmark::State& s) { Run<SQLiteSide>(s, "sqlite insert", &SQLiteSide::Insert); }
void BM_Index_Search(benchmark::State& s) { Run<IndexSide>(s, "index search", &IndexSide::Search); }
void BM_SQLite_Search(benchmark::State& s) { Run<SQLiteSide>(s, "sqlite search", &SQLiteSide::Search); }
void IndexForward() { Instance<IndexSide>().Walk(true); }
void IndexBackward() { Instance<IndexSide>().Walk(false); }
void SQLiteForward() { Instance<SQLiteSide>().Walk(true); }
void SQLiteBackward() { Instance<SQLiteSide>().Walk(false); }
// Same as Run, but takes a plain function, since Walk(bool) does not fit the void() member pointer
// that Run expects.
void Timed(benchmark::State& state, const char* name, void (*f)()) {
  for (auto _ : state) {
    Timer t;
    f();
    Seconds()[name] = t.Elapsed();
  }
  state.counters["keys/s"] = benchmark::Counter(kKeys, benchmark::Counter::kIsRate);
}
void BM_Index_WalkForward(benchmark::State& s) { Timed(s, "index walk forward", &IndexForward); }
void BM_SQLite_WalkForward(benchmark::State& s) { Timed(s, "sqlite walk forward", &SQLiteForward); }
void BM_Index_WalkBackward(benchmark::State& s) { Timed(s, "index walk backward", &IndexBackward); }
void BM_SQLite_WalkBackward(benchmark::State& s) { Timed(s, "sqlite walk backward", &SQLiteBackward); }

// Each phase runs once. By default benchmarks run in registration order, which puts insert before
// search and the walks.
BENCHMARK(BM_Index_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Insert)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_Search)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_Search)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_WalkForward)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_WalkForward)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Index_WalkBackward)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SQLite_WalkBackward)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nRatios (engine time / SQLite time, below 1 = faster):\n");
  for (const char* phase : {"insert", "search", "walk forward", "walk backward"}) {
    auto& s = Seconds();
    // The names must match those given to Run and Timed. A phase is skipped if either side has no
    // time, as when filtered out, or if SQLite's time is 0. For example, 2.0 s against 4.0 s
    // prints 0.500.
    const auto a = s.find(std::string("index ") + phase), b = s.find(std::string("sqlite ") + phase);
    if (a != s.end() && b != s.end() && b->second > 0)
      std::printf("  %-14s %.3f  (%.3f s vs %.3f s)\n", phase, a->second / b->second, a->second, b->second);
  }
  return 0;
}
