/*
 * Tests the synchronisation wrappers on one thread. It covers TqbSemaphore's permit counting
 * against its maximum, the pools that hand out and take back semaphores and events, TqbEvent's
 * auto-reset signalling, and CheckedWait, which turns a timeout or failed wait into an
 * EqbException. It also checks that TqbTimerThread refuses a null callback. Waits of 0 or 1 ms
 * keep the tests fast wherever a timeout is the expected answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/qbllexcp.h"
#include "base/qbllthrd.h"

namespace {

using std::chrono::milliseconds;

TEST(Semaphore, CountsUpToItsMaximum) {
  // The argument is the maximum. The first wait times out, so the semaphore starts with no
  // permits.
  TqbSemaphore semaphore(2);
  EXPECT_EQ(semaphore.Wait(milliseconds(1)), TqbWaitResult::TimedOut);
  EXPECT_TRUE(semaphore.Release(2));
  // Releases fail when the count would pass the maximum: 2 held plus 1 is 3, which exceeds 2. A
  // release of 0 also fails.
  EXPECT_FALSE(semaphore.Release(1)) << "a third permit passes the maximum";
  EXPECT_FALSE(semaphore.Release(0));
  EXPECT_EQ(semaphore.Wait(), TqbWaitResult::Signaled);
  EXPECT_EQ(semaphore.Wait(milliseconds(1)), TqbWaitResult::Signaled);
  EXPECT_EQ(semaphore.Wait(milliseconds(1)), TqbWaitResult::TimedOut);
}

// Here a new pool holds 250 spares, each with maximum 50. Take hands back the most recently
// returned object, and Trim cuts the 2600 spares to 2500.
TEST(SyncObjectPool, ReusesTheLastReturnedAndTrims) {
  TqbSemaphorePool pool;
  EXPECT_EQ(pool.SpareCount(), 250u);
  auto first = pool.Take();
  EXPECT_EQ(first->Maximum(), 50);
  TqbSemaphore* const address = first.get();
  pool.Return(std::move(first));
  EXPECT_EQ(pool.Take().get(), address);

  std::vector<std::unique_ptr<TqbSemaphore>> many;
  for (int i = 0; i < 2600; ++i) many.push_back(pool.Take());
  EXPECT_EQ(pool.SpareCount(), 0u);
  for (auto& s : many) pool.Return(std::move(s));
  EXPECT_EQ(pool.SpareCount(), 2600u);
  pool.Trim();
  EXPECT_EQ(pool.SpareCount(), 2500u);
}

// A pooled event that was set and then returned must not reach its next user still signalled.
TEST(Event, AutoResetAndResetWhenTaken) {
  // A signalled event given back to the pool must not reach the next user
  // still signalled.
  auto stale = QBEventPool().Take();
  stale->Set();
  QBEventPool().Return(std::move(stale));

  TqbEvent event;
  EXPECT_EQ(event.WaitFor(1), TqbWaitResult::TimedOut);
  event.Signal();
  // WaitFor(0) reports a pending signal without waiting. The auto-reset then consumes it, so the
  // next wait times out.
  EXPECT_EQ(event.WaitFor(0), TqbWaitResult::Signaled);
  EXPECT_EQ(event.WaitFor(1), TqbWaitResult::TimedOut) << "the signal was used up";
}

TEST(Event, CheckedWaitRaisesOnTimeOutAndFailure) {
  TqbEvent event;
  event.Signal();
  // CheckedWait returns normally when signalled. A timeout raises error 288 with the general
  // table's text.
  EXPECT_NO_THROW(event.CheckedWait(0));
  try {
    event.CheckedWait(1);
    FAIL() << "no exception";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, 288);
    EXPECT_STREQ(e.what(), "Timed out waiting for reply");
  }

  // WaitFor is virtual and lastError_ is reachable from a subclass, so a failed wait can be
  // simulated. CheckedWait then raises 289 with the error's message and its value in brackets.
  class FailingEvent : public TqbEvent {
   public:
    TqbWaitResult WaitFor(uint32_t) override {
      lastError_ = std::make_error_code(std::errc::invalid_argument);
      return TqbWaitResult::Failed;
    }
  } failing;
  try {
    failing.CheckedWait(0);
    FAIL() << "no exception";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, 289);
    const std::string expected = "Failure occurred while calling WaitForSingleObject: " +
                                 std::make_error_code(std::errc::invalid_argument).message() + " [22]";
    EXPECT_EQ(e.what(), expected);
  }
}

TEST(TimerThread, RefusesToStartWithoutCallback) {
  try {
    // A null callback is rejected in the constructor with EqbServerComponentError 1290, so no
    // thread is ever started.
    TqbTimerThread timer(10, nullptr);
    FAIL() << "no exception";
  } catch (const EqbServerComponentError& e) {
    EXPECT_EQ(e.ErrorCode, 1290);
    EXPECT_STREQ(e.what(), "Quillbase: Parameter aTimerEvent must be specified for TqbTimerThread.constructor. [$50A/1290]");
  }
}

}  // namespace
