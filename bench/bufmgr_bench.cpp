// Buffer manager figures, each beside the platform's limit for the same
// work in the same run:
//   - a cached GetBlock with its release;
//   - a transaction that dirties and commits 10 000 blocks of 4096 bytes
//     (through the commit journal), beside pwrite of the same bytes
//     followed by one fdatasync;
//   - one small commit (a data block and two index blocks), beside pwrite of
//     three blocks and one fdatasync, with the number of syncs it makes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "open_table.h"
#include "sync_counter.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"

namespace {

using bench::SyncCounter;
using bench::Folder;
using bench::OpenTable;

constexpr int32_t kBlockSize = 4096;
constexpr int32_t kBlocks = 10000;

// A table file of kBlocks + 1 blocks, written directly.
std::string MakeTable(const std::string& name) {
  std::string path = Folder().File(name + ".QB2");
  std::vector<uint8_t> block(kBlockSize);
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  QBInitFileHeader(block.data(), {kBlockSize, false, 100, 1, 1});
  QBSetInt32(block.data(), QB_FH_UsedBlocks, kBlocks + 1);
  ::pwrite(fd, block.data(), kBlockSize, 0);
  for (int32_t n = 1; n <= kBlocks; ++n) {
    std::memset(block.data(), n & 0xFF, kBlockSize);
    QBSetUInt32(block.data(), QB_BH_Signature, QB_SIG_DATA);
    QBSetInt32(block.data(), QB_BH_NextBlock, -1);
    QBSetInt32(block.data(), QB_BH_ThisBlock, n);
    ::pwrite(fd, block.data(), kBlockSize, static_cast<off_t>(n) * kBlockSize);
  }
  ::fsync(fd);
  ::close(fd);
  return path;
}

void BM_CachedGetBlock(benchmark::State& state) {
  TqbBufferManager manager(Folder().Path(), 1);
  OpenTable table(manager, MakeTable("cached"), /*writeThrough=*/true);
  TqbSrTransaction trans;
  TqbTransInfo info{nullptr, &trans};
  int32_t n = 1;
  for (auto _ : state) {
    TqbReleaseMethod release;
    uint8_t* block = manager.GetBlock(table.Info, n, &info, false, release);
    benchmark::DoNotOptimize(block[20]);
    release.Release(block);
    n = n == 64 ? 1 : n + 1;  // a few blocks, all cached after the first round
  }
}
BENCHMARK(BM_CachedGetBlock);

void BM_CommitTenThousandBlocks(benchmark::State& state) {
  TqbBufferManager manager(Folder().Path(), 1);
  manager.SetMaxRAM(256);  // the cache holds the file and one copy of it
  OpenTable table(manager, MakeTable("commit"), /*writeThrough=*/true);
  uint32_t lsn = 1;
  auto commit = [&] {
    TqbSrTransaction trans;
    trans.LSN = ++lsn;
    TqbTransInfo info{nullptr, &trans};
    for (int32_t n = 1; n <= kBlocks; ++n) {
      TqbReleaseMethod release;
      uint8_t* block = manager.GetBlock(table.Info, n, &info, true, release);
      block[100] = static_cast<uint8_t>(lsn);
      release.Release(block);
    }
    manager.CommitTransaction(&trans);
  };
  commit();  // the blocks are cached and the buffer pools filled, as in a running engine
  SyncCounter syncs;
  for (auto _ : state) commit();
  state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlockSize);
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(syncs.Count),
                                               benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CommitTenThousandBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawPwriteTenThousandBlocks(benchmark::State& state) {
  std::string path = MakeTable("raw");
  int fd = ::open(path.c_str(), O_RDWR);
  std::vector<uint8_t> block(kBlockSize, 0x5A);
  for (auto _ : state) {
    for (int32_t n = 1; n <= kBlocks; ++n) {
      block[100] = static_cast<uint8_t>(n);
      if (::pwrite(fd, block.data(), kBlockSize, static_cast<off_t>(n) * kBlockSize) != kBlockSize)
        state.SkipWithError("pwrite failed");
    }
    ::pwrite(fd, block.data(), kBlockSize, 0);  // the header, as a commit writes it
    ::fdatasync(fd);
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlockSize);
}
BENCHMARK(BM_RawPwriteTenThousandBlocks)->Unit(benchmark::kMillisecond)->UseRealTime();

// One record changed: its data block and two index blocks (the header is
// stamped with the LSN as well), committed through the journal.
void BM_SmallCommit(benchmark::State& state) {
  TqbBufferManager manager(Folder().Path(), 1);
  OpenTable table(manager, MakeTable("small"), /*writeThrough=*/true);
  uint32_t lsn = 1;
  SyncCounter syncs;
  for (auto _ : state) {
    TqbSrTransaction trans;
    trans.LSN = ++lsn;
    TqbTransInfo info{nullptr, &trans};
    for (int32_t n : {17, 4000, 4001}) {
      TqbReleaseMethod release;
      uint8_t* block = manager.GetBlock(table.Info, n, &info, true, release);
      block[100] = static_cast<uint8_t>(lsn);
      release.Release(block);
    }
    manager.CommitTransaction(&trans);
  }
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(syncs.Count),
                                               benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmallCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawPwriteSmallCommit(benchmark::State& state) {
  std::string path = MakeTable("rawsmall");
  int fd = ::open(path.c_str(), O_RDWR);
  std::vector<uint8_t> block(kBlockSize, 0x5A);
  for (auto _ : state) {
    for (int32_t n : {17, 4000, 4001, 0})
      if (::pwrite(fd, block.data(), kBlockSize, static_cast<off_t>(n) * kBlockSize) != kBlockSize)
        state.SkipWithError("pwrite failed");
    ::fdatasync(fd);
  }
  ::close(fd);
}
BENCHMARK(BM_RawPwriteSmallCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
