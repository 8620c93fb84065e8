#pragma once
// The cheapest way to guard anything: an uncontended mutex lock and unlock,
// the baseline beside which lock and enter/leave costs are read.
#include <benchmark/benchmark.h>

#include <mutex>

namespace bench {

inline void MutexPairLoop(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    benchmark::ClobberMemory();
    mutex.unlock();
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace bench
