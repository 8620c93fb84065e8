/*
 * Wraps one pooled auto-reset event, taken on construction and given back on destruction. Its
 * waits become a TqbWaitResult or, in CheckedWait, an engine exception.
 */
#include "base/qbllthrd_event.h"

#include <chrono>
#include <optional>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbllthrd_pools.h"
#include "base/qbsrmgr.h"

// A pooled event may come back still signalled by its previous user, so it is reset before use.
TqbEvent::TqbEvent() : event_(QBEventPool().Take()) { event_->Reset(); }

TqbEvent::~TqbEvent() { QBEventPool().Return(std::move(event_)); }

void TqbEvent::Signal() { event_->Set(); }

TqbWaitResult TqbEvent::WaitFor(uint32_t timeoutMs) {
  std::optional<std::chrono::milliseconds> limit;
  // Zero leaves limit empty, which the event object treats as an unbounded wait.
  if (timeoutMs != 0) limit = std::chrono::milliseconds(timeoutMs);
  try {
    return event_->Wait(limit);
  } catch (const std::system_error& e) {
    lastError_ = e.code();
    return TqbWaitResult::Failed;
  }
}

void TqbEvent::CheckedWait(uint32_t timeoutMs) {
  switch (WaitFor(timeoutMs)) {
    case TqbWaitResult::Signaled:
      return;
    case TqbWaitResult::TimedOut:
      RaiseEngineError<EqbException>(QBGeneralStrings(), qbgReplyTimeout, {});
    case TqbWaitResult::Failed:
      RaiseEngineError<EqbException>(QBGeneralStrings(), qbgWaitFailed, {lastError_.message(), lastError_.value()});
  }
}
