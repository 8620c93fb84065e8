// The foundation's locks under real threads. Orderings are forced with
// latches and by watching the portal's counters, never by sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/qbllbase.h"
#include "thread_journal.h"

namespace {

using thread_test::Journal;
using thread_test::SpinUntil;

TEST(PortalThreads, WaitingReadersGoBeforeWaitingWriterWhenWriterEnds) {
  TqbReadWritePortal portal;
  Journal journal;
  portal.BeginWrite();

  std::thread writer([&] {
    TqbWriteGuard w(portal);
    journal.Add("W");
  });
  SpinUntil([&] { return portal.State().WaitingWriters == 1; });
  std::thread reader1([&] {
    TqbReadGuard r(portal);
    journal.Add("R");
  });
  std::thread reader2([&] {
    TqbReadGuard r(portal);
    journal.Add("R");
  });
  SpinUntil([&] { return portal.State().WaitingReaders == 2; });
  EXPECT_EQ(journal.Entries(), "");

  portal.EndWrite();
  writer.join();
  reader1.join();
  reader2.join();
  // The writer can only get in after both readers left.
  EXPECT_EQ(journal.Entries(), "RRW");
}

TEST(PortalThreads, NewReaderQueuesBehindWaitingWriter) {
  TqbReadWritePortal portal;
  Journal journal;
  std::atomic<bool> lateReaderIn{false};
  portal.BeginRead();

  std::thread writer([&] {
    TqbWriteGuard w(portal);
    journal.Add("W");
  });
  SpinUntil([&] { return portal.State().WaitingWriters == 1; });
  std::thread lateReader([&] {
    TqbReadGuard r(portal);
    lateReaderIn = true;
    journal.Add("R");
  });
  // Either it queued (right) or it walked in beside the first reader (wrong).
  SpinUntil([&] { return portal.State().WaitingReaders == 1 || lateReaderIn; });
  EXPECT_FALSE(lateReaderIn);

  portal.EndRead();  // the last active reader hands over to the writer
  writer.join();
  lateReader.join();
  EXPECT_EQ(journal.Entries(), "WR");
}

TEST(PortalThreads, ReadersShareWritersExclude) {
  TqbReadWritePortal portal;
  {
    // Two readers inside at once: each waits inside for the other.
    std::latch bothIn(2);
    auto reader = [&] {
      TqbReadGuard r(portal);
      bothIn.arrive_and_wait();
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
  }

  // Random mix; inside the portal the sharing rules are checked.
  std::atomic<int> readersIn{0}, writersIn{0}, faults{0};
  int64_t shared = 0;
  auto work = [&](unsigned seed) {
    std::mt19937 random(seed);
    for (int i = 0; i < 2000; ++i) {
      if (random() % 4 == 0) {
        TqbWriteGuard w(portal);
        if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) ++faults;
        {
          TqbReadGuard nested(portal);  // the writer may read its own data
          ++shared;
        }
        writersIn.fetch_sub(1);
      } else {
        TqbReadGuard r(portal);
        readersIn.fetch_add(1);
        if (writersIn.load() != 0) ++faults;
        volatile int64_t seen = shared;
        (void)seen;
        readersIn.fetch_sub(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 4; ++t) threads.emplace_back(work, t + 1);
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  const auto state = portal.State();
  EXPECT_EQ(state.ActiveReaders + state.WaitingReaders + state.WaitingWriters, 0);
  EXPECT_FALSE(state.WriterActive);
}

TEST(PortalThreads, ManyWaitingReadersAreAllLetIn) {
  // More readers than a gate's maximum count wait on one writer.
  TqbReadWritePortal portal;
  constexpr int kReaders = 80;
  std::atomic<int> done{0};
  portal.BeginWrite();
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&] {
      TqbReadGuard r(portal);
      ++done;
    });
  SpinUntil([&] { return portal.State().WaitingReaders == kReaders; });
  portal.EndWrite();
  for (auto& t : readers) t.join();
  EXPECT_EQ(done.load(), kReaders);
}

TEST(PadlockThreads, ExcludesOtherThreadsAndIgnoresTheirUnlock) {
  TqbPadlock padlock;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        TqbPadlockGuard hold(padlock);
        TqbPadlockGuard again(padlock);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);

  padlock.Lock();
  std::thread stranger([&] {
    padlock.Unlock();  // not held by this thread: no effect
    EXPECT_FALSE(padlock.TryLock());
  });
  stranger.join();
  EXPECT_TRUE(padlock.IsLockedByMe());
  padlock.Unlock();
}

TEST(PoolThreads, ConcurrentUseHandsOutDistinctItems) {
  std::vector<std::thread> threads;
  std::atomic<int> faults{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const size_t sizes[] = {24, 700, 3000};
      std::vector<std::pair<unsigned char*, size_t>> held;
      for (int i = 0; i < 3000; ++i) {
        const size_t n = sizes[i % 3];
        auto* p = static_cast<unsigned char*>(qbPoolAlloc(n));
        std::memset(p, t + 1, n);
        held.emplace_back(p, n);
        if (held.size() > 50) {
          for (auto& [q, m] : held) {
            if (q[0] != t + 1 || q[m - 1] != t + 1) ++faults;
            qbPoolFree(q, m);
          }
          held.clear();
        }
      }
      for (auto& [q, m] : held) qbPoolFree(q, m);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
