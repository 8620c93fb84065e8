/*
 * Keeps a process-wide registry of live engines, plus each engine's monitor and interest lists and
 * the calls that fan out to monitors. The constructor and destructor add and remove the engine
 * under one static lock. The monitor methods take the engine's own lock only to read or change its
 * lists. The two fan-out methods copy what they need under that lock and call monitors after
 * releasing it.
 */
#include "engine/qblleng.h"

#include <algorithm>
#include <exception>

namespace {

// Function-local statics are built on first use, so an engine constructed during static
// initialization elsewhere still finds a ready lock and list.
std::mutex& EngineListLock() {
  static std::mutex lock;
  return lock;
}
std::vector<TqbBaseServerEngine*>& EngineList() {
  static std::vector<TqbBaseServerEngine*> engines;
  return engines;
}

}  // namespace

TqbBaseServerEngine::TqbBaseServerEngine() {
  std::lock_guard hold(EngineListLock());
  EngineList().push_back(this);
}

TqbBaseServerEngine::~TqbBaseServerEngine() {
  std::lock_guard hold(EngineListLock());
  auto& list = EngineList();
  // Erase-remove drops every entry equal to this; the constructor pushes it once.
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

std::vector<TqbBaseServerEngine*> TqbBaseServerEngine::Engines() {
  std::lock_guard hold(EngineListLock());
  // Returns a copy taken under the lock; engines created or destroyed after the call do not change
  // it.
  return EngineList();
}

void TqbBaseServerEngine::AddInterest(TqbBaseEngineMonitor* monitor, TqbServerObjectClass objectClass) {
  std::lock_guard hold(monitorLock_);
  // A repeated monitor/class pair is ignored, so one RemoveInterest undoes any number of matching
  // AddInterest calls.
  for (const TInterest& i : interests_)
    if (i.Monitor == monitor && i.Class == objectClass) return;
  interests_.push_back({monitor, objectClass});
}

void TqbBaseServerEngine::RegisterMonitor(TqbBaseEngineMonitor* monitor) {
  std::lock_guard hold(monitorLock_);
  if (std::find(monitors_.begin(), monitors_.end(), monitor) == monitors_.end()) monitors_.push_back(monitor);
}

void TqbBaseServerEngine::RemoveAllInterest(TqbBaseEngineMonitor* monitor) {
  std::lock_guard hold(monitorLock_);
  std::erase_if(interests_, [&](const TInterest& i) { return i.Monitor == monitor; });
}

void TqbBaseServerEngine::RemoveInterest(TqbBaseEngineMonitor* monitor, TqbServerObjectClass objectClass) {
  std::lock_guard hold(monitorLock_);
  std::erase_if(interests_, [&](const TInterest& i) { return i.Monitor == monitor && i.Class == objectClass; });
}

void TqbBaseServerEngine::UnregisterMonitor(TqbBaseEngineMonitor* monitor) {
  std::lock_guard hold(monitorLock_);
  std::erase_if(interests_, [&](const TInterest& i) { return i.Monitor == monitor; });
  std::erase(monitors_, monitor);
}

void TqbBaseServerEngine::NotifyMonitorsOfState(TqbEngineState state) {
  std::vector<TqbBaseEngineMonitor*> monitors;
  {
    std::lock_guard hold(monitorLock_);
    if (monitors_.empty()) return;
    // Monitors are called on a copy outside the lock, so one that registers or unregisters from
    // EngineStateChanged changes the live list, not the walk in progress.
    monitors = monitors_;
  }
  for (TqbBaseEngineMonitor* m : monitors) m->EngineStateChanged(state);
}

void TqbBaseServerEngine::CollectExtenders(
    TqbServerObjectClass objectClass, uint32_t handle, TqbExtenderList& extenders,
    const std::function<void(const std::string&, const std::string&)>& onFailure) {
  std::vector<TqbBaseEngineMonitor*> interested;
  {
    std::lock_guard hold(monitorLock_);
    if (interests_.empty()) return;
    // Example: interests (A,Cursor), (B,Database), (C,Cursor) with objectClass Cursor gives
    // interested = [A, C], in the order added.
    for (const TInterest& i : interests_)
      if (i.Class == objectClass) interested.push_back(i.Monitor);
  }
  for (TqbBaseEngineMonitor* m : interested) {
    try {
      // A monitor that answers no extender adds nothing to the list.
      if (auto extender = m->Interested(objectClass, handle)) extenders.Add(std::move(extender));
    } catch (const std::exception& e) {
      onFailure(m->ClassName(), e.what());
    } catch (...) {
      onFailure(m->ClassName(), "unknown exception");
    }
  }
}
