#pragma once
// TqbTimerThread: calls a callback every interval until it is stopped.
// The thread waits on its event for the interval; each time-out calls the
// callback with the user data and the extra value, a signal ends the thread.
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>

#include "base/qbllthrd_event.h"

class TqbTimerThread {
 public:
  using TTimerEvent = std::function<void(void* userData, intptr_t value)>;

  // Starts the thread. Raises EqbServerComponentError 1290 when aTimerEvent
  // is empty. An interval of 0 waits without limit: the callback never runs.
  TqbTimerThread(uint32_t intervalMs, TTimerEvent aTimerEvent, void* userData = nullptr, intptr_t value = 0);
  // Stops the thread and waits for it to end; never destroy a timer from
  // its own callback.
  ~TqbTimerThread();
  TqbTimerThread(const TqbTimerThread&) = delete;
  TqbTimerThread& operator=(const TqbTimerThread&) = delete;

  // Signals the thread to end and, unless called from the callback itself,
  // waits until it has. Safe to call more than once.
  void Stop();

  uint32_t Interval() const { return interval_; }
  // An exception the callback let escape; it ended the thread. Only read it
  // after Stop.
  std::exception_ptr FatalException() const { return fatal_; }

 private:
  void Run();

  const uint32_t interval_;
  const TTimerEvent onTimer_;
  void* const userData_;
  const intptr_t value_;
  TqbEvent stop_;
  std::exception_ptr fatal_;
  std::thread thread_;  // last: starts once everything above is ready
};
