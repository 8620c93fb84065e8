#pragma once
// TqbEvent: one auto-reset event from the event pool, reset when taken and
// given back when the TqbEvent ends.
#include <cstdint>
#include <memory>
#include <system_error>

#include "base/qbllthrd_sync.h"

class TqbEvent {
 public:
  TqbEvent();
  virtual ~TqbEvent();
  TqbEvent(const TqbEvent&) = delete;
  TqbEvent& operator=(const TqbEvent&) = delete;

  void Signal();
  // Waits up to timeoutMs milliseconds, 0 meaning no limit. A failure of
  // the wait itself is reported as Failed, its cause kept in LastError().
  virtual TqbWaitResult WaitFor(uint32_t timeoutMs);
  // WaitFor that raises EqbException: text 288 on a time-out, text 289
  // (with the system's message and error number) on a failure.
  void CheckedWait(uint32_t timeoutMs);

  std::error_code LastError() const { return lastError_; }

 protected:
  std::error_code lastError_;

 private:
  std::unique_ptr<TqbEventObject> event_;
};
