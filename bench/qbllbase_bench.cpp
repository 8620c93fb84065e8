// The foundation's memory pools and locks beside the platform's own:
// pooled get/put against new/delete, the portal against std::shared_mutex,
// the padlock against std::mutex and std::recursive_mutex. All
// single-threaded, so the lock figures are the uncontended cost.
#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/qbllbase.h"

namespace {

const std::vector<int64_t> kSizes = {32, 256, 1024, 4096, 16384};

// One allocation, touched, freed: the pattern of a key or record buffer.
void BM_PoolAllocFree(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = qbPoolAlloc(n);
    benchmark::DoNotOptimize(p);
    static_cast<char*>(p)[0] = 1;
    qbPoolFree(p, n);
  }
}
void BM_NewDelete(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    char* p = new char[n];
    benchmark::DoNotOptimize(p);
    p[0] = 1;
    delete[] p;
  }
}

// 64 live allocations at once, freed in allocation order: the pattern of a
// list array filling up or a cursor's buffers.
constexpr int kBatch = 64;
void BM_PoolBatch(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  void* held[kBatch];
  for (auto _ : state) {
    for (void*& p : held) {
      p = qbPoolAlloc(n);
      static_cast<char*>(p)[0] = 1;
    }
    benchmark::ClobberMemory();
    for (void* p : held) qbPoolFree(p, n);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_NewDeleteBatch(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  char* held[kBatch];
  for (auto _ : state) {
    for (char*& p : held) {
      p = new char[n];
      p[0] = 1;
    }
    benchmark::ClobberMemory();
    for (char* p : held) delete[] p;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : kSizes) b->Arg(n);
}
BENCHMARK(BM_PoolAllocFree)->Apply(Sizes);
BENCHMARK(BM_NewDelete)->Apply(Sizes);
BENCHMARK(BM_PoolBatch)->Apply(Sizes);
BENCHMARK(BM_NewDeleteBatch)->Apply(Sizes);

// One acquire and one release per iteration, on a lock nobody else holds.
// The calls come as lambdas so that each instantiation inlines them and
// every lock pays the same loop around its own two calls.
template <class Acquire, class Release>
void LockPairs(benchmark::State& state, Acquire acquire, Release release) {
  for (auto _ : state) {
    acquire();
    release();
  }
}

void BM_PortalRead(benchmark::State& state) {
  TqbReadWritePortal portal;
  LockPairs(state, [&] { portal.BeginRead(); }, [&] { portal.EndRead(); });
}
void BM_PortalWrite(benchmark::State& state) {
  TqbReadWritePortal portal;
  LockPairs(state, [&] { portal.BeginWrite(); }, [&] { portal.EndWrite(); });
}
void BM_SharedMutexShared(benchmark::State& state) {
  std::shared_mutex mutex;
  LockPairs(state, [&] { mutex.lock_shared(); }, [&] { mutex.unlock_shared(); });
}
void BM_SharedMutexExclusive(benchmark::State& state) {
  std::shared_mutex mutex;
  LockPairs(state, [&] { mutex.lock(); }, [&] { mutex.unlock(); });
}
BENCHMARK(BM_PortalRead);
BENCHMARK(BM_PortalWrite);
BENCHMARK(BM_SharedMutexShared);
BENCHMARK(BM_SharedMutexExclusive);

void BM_PadlockLockUnlock(benchmark::State& state) {
  TqbPadlock padlock;
  LockPairs(state, [&] { padlock.Lock(); }, [&] { padlock.Unlock(); });
}
// The padlock already held by this thread: the cost of a nested take.
void BM_PadlockNested(benchmark::State& state) {
  TqbPadlock padlock;
  padlock.Lock();
  LockPairs(state, [&] { padlock.Lock(); }, [&] { padlock.Unlock(); });
  padlock.Unlock();
}
void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  LockPairs(state, [&] { mutex.lock(); }, [&] { mutex.unlock(); });
}
void BM_RecursiveMutexLockUnlock(benchmark::State& state) {
  std::recursive_mutex mutex;
  LockPairs(state, [&] { mutex.lock(); }, [&] { mutex.unlock(); });
}
BENCHMARK(BM_PadlockLockUnlock);
BENCHMARK(BM_PadlockNested);
BENCHMARK(BM_MutexLockUnlock);
BENCHMARK(BM_RecursiveMutexLockUnlock);

}  // namespace

BENCHMARK_MAIN();
