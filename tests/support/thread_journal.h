#pragma once
// Helpers of the tests that force thread orderings: wait for a condition
// another thread makes true, and record who got where in which order.
//
// Every wait has a deadline. A thread test whose ordering went wrong would
// otherwise hang until the test runner kills it, with nothing said about
// which wait never ended; past the deadline the wait reports its place and
// ends the process, since the threads still running cannot be joined.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

namespace thread_test {

// Far beyond any wait of a sound run, even on a loaded machine under the
// sanitizers.
inline constexpr std::chrono::seconds kWaitLimit{60};
inline constexpr uint32_t kWaitLimitMs = 60000;

// Ends the test process after a wait that never ended, naming it.
[[noreturn]] inline void GiveUpWaiting(const std::string& what, const std::source_location& where) {
  ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
      << "waited " << kWaitLimit.count() << " s for " << what << " in vain";
  std::fflush(stdout);
  std::fflush(stderr);
  std::abort();
}

// A point kWaitLimit from now, for loops that poll on their own.
class Deadline {
 public:
  Deadline() : end_(std::chrono::steady_clock::now() + kWaitLimit) {}
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

template <class Condition>
void SpinUntil(Condition condition, const char* what = "a condition",
               std::source_location where = std::source_location::current()) {
  const Deadline deadline;
  while (!condition()) {
    if (deadline.Passed()) GiveUpWaiting(what, where);
    std::this_thread::yield();
  }
}

class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard hold(mutex_);
    entries_ += entry;
  }
  std::string Entries() {
    std::lock_guard hold(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::string entries_;
};

}  // namespace thread_test
