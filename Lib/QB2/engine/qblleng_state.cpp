#include "engine/qblleng_state.h"

namespace {

using S = TqbEngineState;
// Row: current state; column: target; cell: the next state.
constexpr uint8_t kNextState[QB_ENGINE_STATE_COUNT][QB_ENGINE_STATE_COUNT] = {
    {0, 1, 1, 1, 1, 1, 1, 7, 8},  // Inactive
    {0, 2, 2, 2, 2, 2, 2, 0, 0},  // Initializing
    {0, 3, 2, 3, 3, 3, 3, 0, 0},  // Starting
    {4, 5, 5, 3, 4, 5, 5, 0, 0},  // Started
    {0, 0, 0, 0, 4, 0, 0, 0, 0},  // ShuttingDown
    {6, 6, 6, 6, 6, 5, 6, 0, 0},  // Stopping
    {1, 1, 1, 1, 1, 1, 6, 0, 0},  // Stopped
    {7, 7, 7, 7, 7, 7, 7, 7, 7},
    {8, 8, 8, 8, 8, 8, 8, 8, 8},
};

}  // namespace

TqbEngineState QBNextEngineState(TqbEngineState current, TqbEngineState target) {
  return static_cast<S>(kNextState[static_cast<int>(current)][static_cast<int>(target)]);
}

void TqbLoggableComponent::SetEventLog(TEventLog log) { eventLog_ = std::move(log); }
void TqbLoggableComponent::SetEventLogEnabled(bool enabled) { eventLogEnabled_ = enabled; }

void TqbLoggableComponent::WriteLog(const std::string& text) const {
  if (LoggingOn()) eventLog_(text);
}

void TqbLoggableComponent::WriteLogAlways(const std::string& text) const {
  if (eventLog_) eventLog_(text);
}

void TqbStateComponent::SetState(TqbEngineState target) {
  const TqbEngineState before = State();
  try {
    // Terminal states lead only to themselves, so the walk always ends: every
    // other row reaches the target or a state whose row does.
    for (int steps = 0; State() != target; ++steps) {
      const TqbEngineState next = QBNextEngineState(State(), target);
      if (next == State() || steps > 2 * QB_ENGINE_STATE_COUNT) break;
      NotifyMonitorsOfState(next);
      state_.store(next, std::memory_order_release);
      switch (next) {
        case S::Inactive:
        case S::Stopped: scShutdown(); break;
        case S::Initializing: scInitialize(); break;
        case S::Starting: scStartup(); break;
        case S::ShuttingDown:
        case S::Stopping: scPrepareForShutdown(); break;
        default: break;
      }
      if (OnStateChange) OnStateChange(next);
    }
  } catch (...) {
    state_.store(before, std::memory_order_release);
    throw;
  }
}
