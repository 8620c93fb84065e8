#pragma once
// Helpers of the tests that force thread orderings: wait for a condition
// another thread makes true, and record who got where in which order.
#include <mutex>
#include <string>
#include <thread>

namespace thread_test {

template <class Condition>
void SpinUntil(Condition condition) {
  while (!condition()) std::this_thread::yield();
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
