// BLOB figures, each beside the platform's limit for the same bytes in the
// same run: a 100 MB BLOB written in chunks of 64000 bytes and committed
// (through the commit journal; the syncs per run are counted), then read
// back in the same chunks, and 2000 reads of 1000 bytes in a row near its
// end; the limit writes the bytes to a plain file with pwrite and one
// fdatasync, and reads them back with pread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "open_table.h"
#include "sync_counter.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbblob.h"

namespace {

using bench::Folder;
using bench::OpenTable;

constexpr int32_t kBlockSize = 4096;
// Chunks of 64000 bytes do not divide kTotal: 104857600 / 64000 is 1638.4, so a BLOB takes 1639
// chunks and the last one carries 104857600 - 1638 * 64000 = 25600 bytes.
constexpr int32_t kChunk = 64000;
constexpr int32_t kTotal = 100 * 1024 * 1024;

// Built once, on the first call, as one chunk's worth of patterned bytes. Every chunk writes these
// same bytes from their start, so any chunk read back can be checked against the first bytes of
// this buffer.
const std::vector<uint8_t>& Payload() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> b(kChunk);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
  }();
  return bytes;
}

// A new table file holding only its header.
std::string MakeTable(const std::string& name) {
  const std::string path = Folder().File(name + ".QB2");
  std::vector<uint8_t> block(kBlockSize);
  QBInitFileHeader(block.data(), {kBlockSize, false, 100, 1, 1});
  // O_TRUNC gives every call an empty file, so a name used again starts over with only the header
  // block written below.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  [[maybe_unused]] ssize_t n = ::pwrite(fd, block.data(), kBlockSize, 0);
  ::close(fd);
  return path;
}

// Adds a BLOB and writes kTotal bytes into it; `perChunk` commits after
// every chunk, else everything is one transaction.
TqbInt64 WriteBLOB(TqbBufferManager& manager, TbtdFileInfo* info, bool perChunk, uint32_t& lsn) {
  TqbInt64 nr;
  // Each call opens a fresh transaction with the next LSN, runs the body in it, and commits it
  // through the manager. Only after that commit does it call QBTblCommitBLOBSegments for the
  // table.
  auto transaction = [&](auto&& body) {
    TqbSrTransaction trans;
    // The counter is taken by reference, so LSNs keep rising across calls that share it: 1, 2, 3
    // and so on from a counter that starts at 0.
    trans.LSN = ++lsn;
    TqbTransInfo t{nullptr, &trans};
    body(&t);
    manager.CommitTransaction(&trans);
    QBTblCommitBLOBSegments(info);
  };
  // With perChunk set, a BLOB costs 1 + 1639 = 1640 commits. Without it, the add and all 1639
  // updates share one commit.
  if (perChunk) {
    transaction([&](const TqbTransInfo* t) { QBTblAddBLOB(info, t, nr); });
    for (int32_t at = 0; at < kTotal; at += kChunk)
      transaction([&](const TqbTransInfo* t) {
        QBTblUpdateBLOB(info, t, nr, at, std::min(kChunk, kTotal - at), Payload().data());
      });
  } else {
    transaction([&](const TqbTransInfo* t) {
      QBTblAddBLOB(info, t, nr);
      for (int32_t at = 0; at < kTotal; at += kChunk)
        QBTblUpdateBLOB(info, t, nr, at, std::min(kChunk, kTotal - at), Payload().data());
    });
  }
  return nr;
}

void BLOBWrite(benchmark::State& state, bool perChunk) {
  // lsn and run live across iterations, so every run gets new LSNs and its own file (write0,
  // write1, and so on), never an earlier run's file.
  uint32_t lsn = 0;
  int run = 0;
  std::string path;
  bench::SyncCounter syncs;
  for (auto _ : state) {
    state.PauseTiming();
    TqbBufferManager manager(Folder().Path(), 1);
    // The per-chunk run is given the smaller RAM limit of the two.
    manager.SetMaxRAM(perChunk ? 10 : 512);
    path = MakeTable("write" + std::to_string(run++));
    OpenTable table(manager, path, /*writeThrough=*/false);
    state.ResumeTiming();
    // Making the manager, the file and the open table is untimed. Their destruction at the end of
    // the iteration falls inside the timed part.
    WriteBLOB(manager, table.Info, perChunk, lsn);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
  // Bytes of the table file per byte of the BLOB.
  state.counters["syncs"] = benchmark::Counter(static_cast<double>(syncs.Count),
                                               benchmark::Counter::kAvgIterations);
  // path holds the file of the last iteration only, so this ratio describes that run alone.
  state.counters["file_per_byte"] =
      static_cast<double>(std::filesystem::file_size(path)) / static_cast<double>(kTotal);
}
void BM_BLOBWriteOneTransaction(benchmark::State& state) { BLOBWrite(state, false); }
void BM_BLOBWriteCommitPerChunk(benchmark::State& state) { BLOBWrite(state, true); }
// Fixed iteration counts keep each 100 MB run to a few repeats; per-chunk commits get one fewer.
BENCHMARK(BM_BLOBWriteOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BLOBWriteCommitPerChunk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The BLOB is written once, outside the timing, by per-chunk commits. Each iteration then reads
// the whole BLOB in one transaction that is rolled back, never committed.
void BM_BLOBRead(benchmark::State& state) {
  TqbBufferManager manager(Folder().Path(), 1);
  OpenTable table(manager, MakeTable("read"), /*writeThrough=*/false);
  uint32_t lsn = 0;
  const TqbInt64 nr = WriteBLOB(manager, table.Info, true, lsn);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    TqbSrTransaction trans;
    TqbTransInfo t{nullptr, &trans};
    for (int32_t at = 0; at < kTotal; at += kChunk) {
      int32_t got = 0;
      TqbResultCode code = 0;
      QBTblReadBLOB(table.Info, &t, nr, at, kChunk, nullptr, nullptr, got, buffer.data(), code);
      // The expected length is 64000 bytes, or 25600 for the last chunk. Only the first 16 bytes
      // are compared, against the start of the pattern that every chunk begins with.
      if (got != std::min(kChunk, kTotal - at) || std::memcmp(buffer.data(), Payload().data(), 16) != 0)
        state.SkipWithError("read back differs");
    }
    manager.RollbackTransaction(&trans);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_BLOBRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Small sequential reads near the end of the 100 MB BLOB, each its own call
// (as a stream reads): the figure is the time of one read of kSmall bytes.
constexpr int32_t kSmall = 1000;
constexpr int32_t kSmallReads = 2000;
// 104857600 - 1000 * 2000 = 102857600. The 2000 reads cover the last two million bytes and end
// exactly at kTotal.
constexpr int32_t kSmallFrom = kTotal - kSmall * kSmallReads;

void BM_BLOBReadSmallNearEnd(benchmark::State& state) {
  TqbBufferManager manager(Folder().Path(), 1);
  // Unlike BM_BLOBRead, which keeps the manager's default, this run sets a RAM limit of 256.
  manager.SetMaxRAM(256);
  OpenTable table(manager, MakeTable("small"), /*writeThrough=*/false);
  uint32_t lsn = 0;
  const TqbInt64 nr = WriteBLOB(manager, table.Info, true, lsn);
  std::vector<uint8_t> buffer(kSmall);
  for (auto _ : state) {
    TqbSrTransaction trans;
    TqbTransInfo t{nullptr, &trans};
    for (int32_t at = kSmallFrom; at < kTotal; at += kSmall) {
      int32_t got = 0;
      TqbResultCode code = 0;
      QBTblReadBLOB(table.Info, &t, nr, at, kSmall, nullptr, nullptr, got, buffer.data(), code);
      // Every read here lies wholly inside the BLOB, so anything under kSmall counts as a failure.
      if (got != kSmall) state.SkipWithError("short read");
    }
    manager.RollbackTransaction(&trans);
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSmallReads});
}
BENCHMARK(BM_BLOBReadSmallNearEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Each run writes a new file, chunk by chunk with no sync between chunks, then makes one
// fdatasync. That is the floor for BM_BLOBWriteOneTransaction.
void BM_LimitPwriteOneSync(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    const std::string path = Folder().File("plain" + std::to_string(run++));
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    for (int32_t at = 0; at < kTotal; at += kChunk) {
      const size_t n = static_cast<size_t>(std::min(kChunk, kTotal - at));
      if (::pwrite(fd, Payload().data(), n, at) != static_cast<ssize_t>(n)) state.SkipWithError("pwrite failed");
    }
    ::fdatasync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_LimitPwriteOneSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LimitPread(benchmark::State& state) {
  // The file is written and synced before the timing starts. Each iteration then reads it in the
  // same chunk sizes as BM_BLOBRead, with no content check.
  const std::string path = Folder().File("plain-read");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  for (int32_t at = 0; at < kTotal; at += kChunk)
    [[maybe_unused]] ssize_t n = ::pwrite(fd, Payload().data(), static_cast<size_t>(std::min(kChunk, kTotal - at)), at);
  ::fdatasync(fd);
  std::vector<uint8_t> buffer(kChunk);
  for (auto _ : state) {
    for (int32_t at = 0; at < kTotal; at += kChunk) {
      const size_t n = static_cast<size_t>(std::min(kChunk, kTotal - at));
      if (::pread(fd, buffer.data(), n, at) != static_cast<ssize_t>(n)) state.SkipWithError("pread failed");
    }
  }
  ::close(fd);
  state.SetBytesProcessed(state.iterations() * int64_t{kTotal});
}
BENCHMARK(BM_LimitPread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LimitPreadSmallNearEnd(benchmark::State& state) {
  const std::string path = Folder().File("plain-small");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  // This setup writes the file but does not call fdatasync before the timed small reads.
  for (int32_t at = 0; at < kTotal; at += kChunk)
    [[maybe_unused]] ssize_t n = ::pwrite(fd, Payload().data(), static_cast<size_t>(std::min(kChunk, kTotal - at)), at);
  std::vector<uint8_t> buffer(kSmall);
  for (auto _ : state) {
    for (int32_t at = kSmallFrom; at < kTotal; at += kSmall)
      if (::pread(fd, buffer.data(), kSmall, at) != kSmall) state.SkipWithError("pread failed");
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * int64_t{kSmallReads});
}
BENCHMARK(BM_LimitPreadSmallNearEnd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
