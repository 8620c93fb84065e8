// Cost of the lock manager's two hot paths, each beside the raw platform
// doing the least that the same job needs:
//  - an uncontended record lock taken and released within a transaction,
//    beside a bare mutex lock/unlock pair (the floor) and a minimal lock
//    table (mutex + hash map insert/erase);
//  - shared table locks taken and released by two threads on one table,
//    beside a std::shared_mutex taken shared by two threads.
// Every figure is operations (acquire + release pairs) per second; the
// ratios are printed after the runs.
//
// Beside them, the memory of one million record locks held by one
// transaction: heap bytes in use while they are held, after the
// transaction's release and after a garbage collection.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/qbsrbase_trans.h"
#include "ratio_reporter.h"
#include "storage/qbsrlock.h"
#include "storage/qbtbbase_fileinfo.h"
#include "mutex_baseline.h"

namespace {

constexpr uint32_t kRecords = 1024;  // references cycled through
constexpr uint64_t kTable = 1;

void BM_RecordLock_Manager(benchmark::State& state) {
  TqbSrTransaction trans;
  TqbLockManager manager;
  TbtdFileInfo file;
  const TqbLockOwner cursor = 1;
  uint32_t ref = 0;
  for (auto _ : state) {
    const TqbInt64 refNr{ref, 0};
    if (manager.AcquireRecordLock(refNr, &file, cursor, &trans, 0, false, qbsltExclusive) != qblsGranted)
      state.SkipWithError("record lock refused");
    manager.ReleaseRecordLock(refNr, &file, cursor, &trans);
    ref = (ref + 1) % kRecords;
  }
  manager.ReleaseTransactionLocks(&trans, false);
  state.SetItemsProcessed(state.iterations());
}

void BM_RecordLock_MutexPair(benchmark::State& state) { bench::MutexPairLoop(state); }

void BM_RecordLock_MutexMap(benchmark::State& state) {
  std::mutex mutex;
  std::unordered_map<uint64_t, TqbLockOwner> held;
  uint32_t ref = 0;
  for (auto _ : state) {
    {
      std::lock_guard hold(mutex);
      if (!held.try_emplace(ref, 1).second) state.SkipWithError("record held twice");
    }
    {
      std::lock_guard hold(mutex);
      held.erase(ref);
    }
    ref = (ref + 1) % kRecords;
  }
  state.SetItemsProcessed(state.iterations());
}

// One table kept locked by a third owner, as an open cursor keeps it, so
// that the benchmark measures requests on a live container.
TqbLockManager& SharedManager() {
  static TqbLockManager* const manager = [] {
    auto* m = new TqbLockManager();
    m->AcquireTableLock(kTable, qbsltIntentS, 1000, 0, false);
    return m;
  }();
  return *manager;
}

void BM_SharedTableLock_Manager(benchmark::State& state) {
  TqbLockManager& manager = SharedManager();
  const TqbLockOwner owner = state.thread_index() + 1;
  for (auto _ : state) {
    if (manager.AcquireTableLock(kTable, qbsltShare, owner, 0, false) != qblsGranted)
      state.SkipWithError("table lock refused");
    manager.ReleaseTableLock(kTable, owner);
  }
  state.SetItemsProcessed(state.iterations());
}

std::shared_mutex SharedMutex;

void BM_SharedTableLock_SharedMutex(benchmark::State& state) {
  for (auto _ : state) {
    SharedMutex.lock_shared();
    benchmark::ClobberMemory();
    SharedMutex.unlock_shared();
  }
  state.SetItemsProcessed(state.iterations());
}

double HeapMB() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / 1048576.0;
}

void BM_RecordLock_Memory1M(benchmark::State& state) {
  constexpr uint32_t kLocks = 1000000;
  for (auto _ : state) {
    const double base = HeapMB();
    double held = 0, released = 0, collected = 0;
    {
      TqbSrTransaction trans;
      TqbLockManager manager;
      TbtdFileInfo file;
      for (uint32_t i = 0; i < kLocks; ++i)
        if (manager.AcquireRecordLock({4096 + 64 * i, 0}, &file, 1, &trans, 0, false, qbsltExclusive) != qblsGranted)
          state.SkipWithError("record lock refused");
      held = HeapMB() - base;
      manager.ReleaseTransactionLocks(&trans, false);
      released = HeapMB() - base;
      QBCollectLockGarbage();
      collected = HeapMB() - base;
    }
    state.counters["held_MB"] = held;
    state.counters["released_MB"] = released;
    state.counters["collected_MB"] = collected;
  }
}

BENCHMARK(BM_RecordLock_Manager);
BENCHMARK(BM_RecordLock_Memory1M)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordLock_MutexPair);
BENCHMARK(BM_RecordLock_MutexMap);
BENCHMARK(BM_SharedTableLock_Manager)->Threads(2)->UseRealTime();
BENCHMARK(BM_SharedTableLock_SharedMutex)->Threads(2)->UseRealTime();

// Each ratio is ours / the platform's: operations per second.
void PrintRatios(const bench::TRatioReporter& reporter) {
  auto line = [&](const char* what, const char* ours, const char* limit) {
    if (const std::vector<double> r = reporter.Rates({ours, limit}); !r.empty())
      std::printf("%-40s %8.2f M/s | %-22s %8.2f M/s | ratio %.3f\n", what, r[0] / 1e6, limit + 3, r[1] / 1e6,
                  r[0] / r[1]);
  };
  std::printf("\n");
  line("record lock pair, uncontended", "BM_RecordLock_Manager", "BM_RecordLock_MutexPair");
  line("record lock pair, uncontended", "BM_RecordLock_Manager", "BM_RecordLock_MutexMap");
  line("shared table lock pair, 2 threads", "BM_SharedTableLock_Manager", "BM_SharedTableLock_SharedMutex");
}

}  // namespace

int main(int argc, char** argv) {
  bench::TRatioReporter reporter("items_per_second");
  return bench::RunWithRatios(argc, argv, reporter, PrintRatios);
}
