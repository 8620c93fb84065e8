// Cost of the lock manager's two hot paths, each beside the raw platform
// doing the least that the same job needs:
//  - an uncontended record lock taken and released within a transaction,
//    beside a bare mutex lock/unlock pair (the floor) and a minimal lock
//    table (mutex + hash map insert/erase);
//  - shared table locks taken and released by two threads on one table,
//    beside a std::shared_mutex taken shared by two threads.
// Every figure is operations (acquire + release pairs) per second; the
// ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "qbsrbase_trans.h"
#include "qbsrlock.h"
#include "qbtbbase_fileinfo.h"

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

void BM_RecordLock_MutexPair(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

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

BENCHMARK(BM_RecordLock_Manager);
BENCHMARK(BM_RecordLock_MutexPair);
BENCHMARK(BM_RecordLock_MutexMap);
BENCHMARK(BM_SharedTableLock_Manager)->Threads(2)->UseRealTime();
BENCHMARK(BM_SharedTableLock_SharedMutex)->Threads(2)->UseRealTime();

// Prints the usual table and keeps each benchmark's rate for the ratios.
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
    auto line = [&](const char* what, const char* ours, const char* limit) {
      const double a = rate(ours), b = rate(limit);
      if (a <= 0 || b <= 0) return;
      std::printf("%-40s %8.2f M/s | %-22s %8.2f M/s | ratio %.3f\n", what, a / 1e6, limit + 3, b / 1e6, a / b);
    };
    std::printf("\n");
    line("record lock pair, uncontended", "BM_RecordLock_Manager", "BM_RecordLock_MutexPair");
    line("record lock pair, uncontended", "BM_RecordLock_Manager", "BM_RecordLock_MutexMap");
    line("shared table lock pair, 2 threads", "BM_SharedTableLock_Manager", "BM_SharedTableLock_SharedMutex");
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
  return 0;
}
