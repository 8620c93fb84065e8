#include "base/qbllthrd_timer.h"

#include "base/qbllexcp.h"

namespace {

// Checked before any member is built, so no thread starts without a callback.
TqbTimerThread::TTimerEvent Required(TqbTimerThread::TTimerEvent event) {
  if (!event) throw EqbServerComponentError(1290, {"aTimerEvent", "TqbTimerThread.constructor"});
  return event;
}

}  // namespace

TqbTimerThread::TqbTimerThread(uint32_t intervalMs, TTimerEvent aTimerEvent, void* userData, intptr_t value)
    : interval_(intervalMs),
      onTimer_(Required(std::move(aTimerEvent))),
      userData_(userData),
      value_(value),
      thread_(&TqbTimerThread::Run, this) {}

TqbTimerThread::~TqbTimerThread() { Stop(); }

void TqbTimerThread::Stop() {
  stop_.Signal();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TqbTimerThread::Run() {
  // Like any thread of the engine, an exception must not take the process
  // down; it ends the timer and is kept for whoever stops it.
  try {
    while (stop_.WaitFor(interval_) == TqbWaitResult::TimedOut) onTimer_(userData_, value_);
  } catch (...) {
    fatal_ = std::current_exception();
  }
}
