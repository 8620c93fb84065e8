#include "engine/qblleng_monitor.h"

TqbResultCode TqbExtenderList::NotifyAll(TqbEngineAction action, TqbEngineAction undo) const {
  TqbResultCode first = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->Hears(action)) continue;
    const TqbResultCode answer = items_[i]->Notify(action);
    if (answer == 0) continue;
    // Without an undo every extender hears the action; the first refusal is
    // still the answer, for the callers that heed it.
    if (undo == qbeaNoUndo) {
      if (first == 0) first = answer;
      continue;
    }
    if (undo == qbeaNone) return answer;
    for (size_t j = 0; j < i; ++j)
      if (items_[j]->Hears(action) && items_[j]->Hears(undo)) items_[j]->Notify(undo);
    return answer;
  }
  return first;
}
