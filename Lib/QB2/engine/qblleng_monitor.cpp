#include "engine/qblleng_monitor.h"

TqbResultCode TqbExtenderList::NotifyAll(TqbEngineAction action, TqbEngineAction undo) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->Hears(action)) continue;
    const TqbResultCode answer = items_[i]->Notify(action);
    if (answer == 0 || undo == qbeaNoUndo) continue;
    if (undo == qbeaNone) return answer;
    for (size_t j = 0; j < i; ++j)
      if (items_[j]->Hears(action) && items_[j]->Hears(undo)) items_[j]->Notify(undo);
    return answer;
  }
  return 0;
}
