#pragma once
// The start/stop state machine every engine carries, and the optional event
// log beneath it.
//
// SetState walks one step at a time through a fixed table towards the target;
// at each step the monitors hear the new state first, then it is stored and
// the hook of that state runs. If a step raises, the state goes back to what
// it was before the call and the exception propagates.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/Component.h"

enum class TqbEngineState : uint8_t {
  Inactive = 0,
  Initializing = 1,
  Starting = 2,
  Started = 3,
  ShuttingDown = 4,
  Stopping = 5,
  Stopped = 6,
  Terminal7 = 7,  // never entered by the engine itself
  Terminal8 = 8,
};
constexpr int QB_ENGINE_STATE_COUNT = 9;

// The next state on the way from `current` to `target`.
TqbEngineState QBNextEngineState(TqbEngineState current, TqbEngineState target);

// A component with an optional event log. Writes go to the log only while
// logging is on; the "always" variant writes whenever a log is assigned.
class TqbLoggableComponent : public TComponent {
 public:
  using TEventLog = std::function<void(const std::string&)>;
  std::string ClassName() const override { return "TqbLoggableComponent"; }

  void SetEventLog(TEventLog log);
  void SetEventLogEnabled(bool enabled);
  bool EventLogEnabled() const { return eventLogEnabled_; }

 protected:
  // Whether plain log writes reach the log; recomputed by subclasses when
  // something that decides it changes.
  virtual bool LoggingOn() const { return eventLogEnabled_ && static_cast<bool>(eventLog_); }
  void WriteLog(const std::string& text) const;
  void WriteLogAlways(const std::string& text) const;
  bool HasEventLog() const { return static_cast<bool>(eventLog_); }

 private:
  TEventLog eventLog_;  // set before the engine serves requests
  bool eventLogEnabled_ = false;
};

class TqbStateComponent : public TqbLoggableComponent {
 public:
  std::string ClassName() const override { return "TqbStateComponent"; }

  TqbEngineState State() const { return state_.load(std::memory_order_acquire); }
  // Walks to `target` (see the table); raises what a hook raised.
  virtual void SetState(TqbEngineState target);
  bool IsStarted() const { return State() == TqbEngineState::Started; }

  // Called after each step with the new state.
  std::function<void(TqbEngineState)> OnStateChange;

 protected:
  // The hooks, in this order.
  virtual void scInitialize() {}             // entering Initializing
  virtual void scPrepareForShutdown() {}     // entering ShuttingDown or Stopping
  virtual void scShutdown() {}               // entering Inactive or Stopped
  virtual void scStartup() {}                // entering Starting
  // Tells the monitors the state about to be stored.
  virtual void NotifyMonitorsOfState(TqbEngineState state) {}

 private:
  // Written only by SetState, which one thread runs at a time (the owner's).
  std::atomic<TqbEngineState> state_{TqbEngineState::Inactive};
};
