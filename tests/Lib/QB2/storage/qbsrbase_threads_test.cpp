// The buffer manager shared by several threads: each thread changes and
// commits its own blocks of one file while others read theirs; hand-outs,
// releases and commits interleave under the manager's lock.
#include <atomic>
#include <thread>

#include "storage/qbsrbase.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

constexpr int kThreads = 4;
constexpr int kBlocksPerThread = 8;
constexpr int kRounds = 40;
constexpr int kBody = 200;

TEST(BufferManagerThreadsTest, TransactionsOnSeparateBlocksCommitSideBySide) {
  TempFolder folder;
  // The file gets 41 blocks: block 0, then eight blocks for each of the four workers (1 to 32),
  // then eight more (33 to 40) that only the reader touches.
  const int32_t blocks = 1 + kThreads * kBlocksPerThread + kBlocksPerThread;  // + read-only range
  WriteAll(folder.File("T.QB2"), MakeTableImage(blocks));
  TqbBufferManager manager(folder.Path(), 1);
  OpenTable table(manager, folder.File("T.QB2"));
  table.Register();

  std::atomic<int> failures{0};
  auto worker = [&](int id) {
    // Each worker owns its own run of eight blocks, so workers never share a block; worker 2, for
    // example, owns blocks 17 to 24.
    const int32_t first = 1 + id * kBlocksPerThread;
    for (int round = 1; round <= kRounds; ++round) {
      // The round number is the value given to this round's transaction.
      Trans t(static_cast<uint32_t>(round));
      for (int32_t n = first; n < first + kBlocksPerThread; ++n) {
        TqbReleaseMethod release;
        uint8_t* block = manager.GetBlock(table.Info, n, &t.Info, true, release);
        block[kBody] = static_cast<uint8_t>(round);
        release.Release(block);
      }
      if (round % 5 == 0) {
        manager.RollbackTransaction(&t.T);
      } else {
        manager.CommitTransaction(&t.T);
      }
      // Every fifth round rolls back, so the block should still hold the previous round's
      // committed byte; round 10, for example, expects 9 and round 11 expects 11.
      const uint8_t expected = static_cast<uint8_t>(round % 5 == 0 ? round - 1 : round);
      for (int32_t n = first; n < first + kBlocksPerThread; ++n) {
        TqbReleaseMethod release;
        uint8_t* block = manager.GetBlock(table.Info, n, nullptr, false, release);
        if (block[kBody] != expected) ++failures;
        release.Release(block);
      }
    }
  };
  // The reader runs four times as many passes as a worker has rounds. It only reads, so it checks
  // that the workers' hand-outs and commits never disturb blocks they do not own.
  auto reader = [&] {
    const int32_t first = 1 + kThreads * kBlocksPerThread;
    for (int round = 0; round < kRounds * 4; ++round) {
      for (int32_t n = first; n < first + kBlocksPerThread; ++n) {
        TqbReleaseMethod release;
        uint8_t* block = manager.GetBlock(table.Info, n, nullptr, false, release);
        // An untouched block must still hold the low byte of its own block number at kBody, as the
        // table image was written.
        if (block[kBody] != (n & 0xFF)) ++failures;
        release.Release(block);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < kThreads; ++id) threads.emplace_back(worker, id);
  threads.emplace_back(reader);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const std::vector<uint8_t> disk = ReadAll(folder.File("T.QB2"));
  // Round 40 is a multiple of 5 and rolls back, so each worker block on disk keeps round 39's
  // byte, which is kRounds - 1.
  for (int32_t n = 1; n <= kThreads * kBlocksPerThread; ++n)
    EXPECT_EQ(disk[static_cast<size_t>(n) * 4096 + kBody], kRounds - 1) << n;
}

}  // namespace
