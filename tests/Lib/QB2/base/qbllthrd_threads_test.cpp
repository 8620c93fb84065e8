// The timer thread and events across threads; orderings come from latches
// and events, never from sleeping.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

#include "base/qbllthrd.h"
#include "thread_journal.h"

namespace {

TEST(TimerThreadThreads, CallsBackEachIntervalUntilStopped) {
  std::atomic<int> calls{0};
  std::latch threeCalls(3);
  int userData = 0;
  {
    // The interval is 1. The user data pointer and the value given after the callback come back in
    // every call.
    TqbTimerThread timer(
        1,
        [&](void* data, intptr_t value) {
          EXPECT_EQ(data, &userData);
          EXPECT_EQ(value, 77);
          // Only the first three calls count down, because counting a latch below zero is
          // undefined.
          if (calls.fetch_add(1) < 3) threeCalls.count_down();
        },
        &userData, 77);
    thread_test::SpinUntil([&] { return threeCalls.try_wait(); }, "three timer calls");
    // Once Stop returns, the thread has ended, so the count can no longer change. A second Stop
    // finds nothing to do.
    timer.Stop();
    const int atStop = calls.load();
    timer.Stop();  // again: nothing left to do
    EXPECT_EQ(calls.load(), atStop) << "no call after Stop returned";
    EXPECT_EQ(timer.FatalException(), nullptr);
  }
}

TEST(TimerThreadThreads, StopEndsAThreadThatNeverTimedOut) {
  std::atomic<int> calls{0};
  // An interval of 0 waits without limit, so Stop itself must wake the thread for it to end.
  TqbTimerThread timer(0, [&](void*, intptr_t) { ++calls; });  // 0: waits without limit
  timer.Stop();
  EXPECT_EQ(calls.load(), 0);
}

TEST(TimerThreadThreads, EscapingExceptionEndsTheTimerOnly) {
  TqbEvent thrown;
  TqbTimerThread timer(1, [&](void*, intptr_t) {
    thrown.Signal();
    throw std::runtime_error("collector failed");
  });
  ASSERT_EQ(thrown.WaitFor(thread_test::kWaitLimitMs), TqbWaitResult::Signaled);
  // An exception escaping the callback ends the timer thread and is kept. After Stop it is
  // available from FatalException, and the test process goes on.
  timer.Stop();
  ASSERT_NE(timer.FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(timer.FatalException()), std::runtime_error);
}

TEST(EventThreads, SignalFromAnotherThreadReleasesTheWaiter) {
  TqbEvent ping, pong;
  std::thread other([&] {
    EXPECT_EQ(ping.WaitFor(thread_test::kWaitLimitMs), TqbWaitResult::Signaled);
    pong.Signal();
  });
  ping.Signal();
  EXPECT_EQ(pong.WaitFor(thread_test::kWaitLimitMs), TqbWaitResult::Signaled);
  other.join();
}

TEST(SemaphoreThreads, PermitsForWaitingThreadsDoNotCountAgainstTheMaximum) {
  TqbSemaphore gate(1);
  std::atomic<int> through{0};
  std::latch started(3);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      started.count_down();
      gate.Wait();
      ++through;
    });
  thread_test::SpinUntil([&] { return started.try_wait(); }, "three waiters");
  // Until all three wait, three permits would pass the maximum of one.
  thread_test::SpinUntil([&] { return gate.Release(3); }, "three waiting threads");
  for (auto& t : waiters) t.join();
  EXPECT_EQ(through.load(), 3);
  // Once every waiter has passed, the count is 0 again, and 2 exceeds the maximum of 1.
  EXPECT_FALSE(gate.Release(2));
}

}  // namespace
