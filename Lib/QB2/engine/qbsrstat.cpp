#include "engine/qbsrstat.h"

#include <chrono>

namespace {
uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

TqbRebuildID TqbSrRebuildStatusList::Add(TqbClientID client, int32_t totalRecords) {
  std::lock_guard hold(lock_);
  TqbRebuildID id = next_++;
  while (id == 0 || entries_.count(id) != 0) id = next_++;
  TEntry entry{client, {}};
  entry.Status.StartTime = entry.Status.SnapshotTime = TickCount();
  entry.Status.TotalRecords = totalRecords;
  entries_.emplace(id, entry);
  return id;
}

void TqbSrRebuildStatusList::Update(TqbRebuildID rebuild, const std::function<void(TqbRebuildStatus&)>& change) {
  std::lock_guard hold(lock_);
  auto it = entries_.find(rebuild);
  if (it == entries_.end()) return;
  change(it->second.Status);
  it->second.Status.SnapshotTime = TickCount();
}

bool TqbSrRebuildStatusList::Take(TqbRebuildID rebuild, TqbClientID client, TqbRebuildStatus& status) {
  std::lock_guard hold(lock_);
  auto it = entries_.find(rebuild);
  if (it == entries_.end() || it->second.Client != client) return false;
  status = it->second.Status;
  if (status.Finished) entries_.erase(it);
  return true;
}

void TqbSrRebuildStatusList::RemoveForClient(TqbClientID client) {
  std::lock_guard hold(lock_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.Client == client; });
}

size_t TqbSrRebuildStatusList::Count() const {
  std::lock_guard hold(lock_);
  return entries_.size();
}
