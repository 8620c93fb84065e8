// Building one index of N keys (26 bytes, in the random order records give
// them) two ways, each emptying the index first and committing at the end,
// as a reindex does: one top-down insert per key, or the merge sort of the
// (key, reference) entries followed by the bottom-up build. The sizes show
// where one way wins; the ratio per size (insert time / bulk time) is
// printed after the runs. The sort buffer holds N entries up to 1 MB, as
// the reindex sizes it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "byte_key_index.h"
#include "engine/qbsrsort.h"
#include "ratio_reporter.h"
#include "storage/qbtbindx.h"
#include "storage/qbtbindx_bulk.h"

namespace {

constexpr int kKeyLength = 26;
constexpr int kEntryLength = kKeyLength + 8;
constexpr int kCacheMB = 64;
const std::vector<int> kSizes = {10, 100, 1000, 10000, 100000};

int CompareEntries(const uint8_t* a, const uint8_t* b, const void*) {
  if (const int c = std::memcmp(a, b, kKeyLength)) return (c > 0) - (c < 0);
  uint64_t ra, rb;
  std::memcpy(&ra, a + kKeyLength, 8);
  std::memcpy(&rb, b + kKeyLength, 8);
  return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

const std::vector<uint8_t>& Keys() {
  static const std::vector<uint8_t> keys = bench::RandomKeys(static_cast<size_t>(kSizes.back()), kKeyLength);
  return keys;
}
const uint8_t* Key(int i) { return Keys().data() + static_cast<size_t>(i) * kKeyLength; }
TqbInt64 RefOf(int i) { return TqbInt64::FromU64(65536 + uint64_t(i) * 64); }

class IndexFile {
 public:
  void ByInserts(int n) {
    Index_.InTransaction([&](const TqbTransInfo* t) {
      QBTblDeleteAllKeys(t, Index_.Data());
      for (int i = 0; i < n; ++i)
        if (!QBTblInsertKey(Index_.Data(), RefOf(i), t, Key(i))) throw std::runtime_error("insert refused");
    });
  }
  void Bulk(int n) {
    Index_.InTransaction([&](const TqbTransInfo* t) {
      QBTblDeleteAllKeys(t, Index_.Data());
      TqbSrMergeSortEngine sort(&Index_.Manager(), kEntryLength, &CompareEntries, nullptr,
                                std::min(n * kEntryLength, qbSortBufferSize));
      uint8_t entry[kEntryLength];
      for (int i = 0; i < n; ++i) {
        std::memcpy(entry, Key(i), kKeyLength);
        const TqbInt64 ref = RefOf(i);
        std::memcpy(entry + kKeyLength, &ref, 8);
        if (sort.Put(entry) != 0) throw std::runtime_error("sort refused");
      }
      TqbIndexBulkLoader loader(Index_.Data(), t, n);
      while (sort.Get(entry)) {
        TqbInt64 ref;
        std::memcpy(&ref, entry + kKeyLength, 8);
        if (!loader.Add(t, entry, ref)) throw std::runtime_error("duplicate");
      }
      loader.Finish(t);
    });
  }

 private:
  bench::ByteKeyIndex Index_{bench::Folder().Path(), "BUILD.QB2", kKeyLength, kCacheMB, false};
};

void BM_IndexBuild_Inserts(benchmark::State& state) {
  IndexFile file;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) file.ByInserts(n);
  state.SetItemsProcessed(state.iterations() * n);
}
void BM_IndexBuild_Bulk(benchmark::State& state) {
  IndexFile file;
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) file.Bulk(n);
  state.SetItemsProcessed(state.iterations() * n);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
}
BENCHMARK(BM_IndexBuild_Inserts)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexBuild_Bulk)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

void PrintRatios(const bench::TRatioReporter& reporter) {
  std::printf("\nindex build, inserts vs sort and bottom-up build (ratio: insert time / bulk time):\n");
  for (int n : kSizes) {
    const std::string arg = "/" + std::to_string(n);
    if (const std::vector<double> r = reporter.Rates({"BM_IndexBuild_Inserts" + arg, "BM_IndexBuild_Bulk" + arg});
        !r.empty())
      std::printf("  %7d keys: inserts %.1f us | bulk %.1f us | ratio %.2f\n", n, 1e6 * n / r[0], 1e6 * n / r[1],
                  r[1] / r[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  return bench::RunWithRatios(argc, argv, reporter, PrintRatios);
}
