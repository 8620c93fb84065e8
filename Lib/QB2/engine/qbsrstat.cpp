/*
 * Keeps, under one mutex, a map from rebuild ID to its client, status, cancel flag and fault text.
 * A rebuild thread calls Add, reports with Progress, checks CancelRequested and ends with
 * MarkFinished. The client polls with Take, which copies the status and drops the entry once it is
 * finished. RemoveForClient clears every entry of a client. Each status change stamps SnapshotTime
 * with a millisecond tick.
 */
#include "engine/qbsrstat.h"

#include <chrono>

#include "base/qbsrcvex.h"

namespace {
// Steady-clock milliseconds truncated to 32 bits, used only for the start and snapshot stamps.
uint32_t TickCount() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
}  // namespace

TqbRebuildID TqbSrRebuildStatusList::Add(TqbClientID client, int32_t totalRecords) {
  std::lock_guard hold(lock_);
  // 0 and IDs still in the map are skipped, and each skip uses up a counter value.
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
  // A wrong client gets false just as an unknown ID does, so a client cannot read or consume
  // another client's rebuild.
  if (it == entries_.end() || it->second.Client != client) return false;
  status = it->second.Status;
  if (status.Finished) {
    if (status.ErrorCode != 0) QBSetEngineErrorText(status.ErrorCode, it->second.Detail);
    entries_.erase(it);
  }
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

int32_t QBRebuildPercent(int32_t read, int32_t total) {
  if (total <= 0) return 0;
  // Below 2^24, read * 100 stays under 2^31. Worked: 20000000 read of 40000000 gives (156250 *
  // 100) / 312500 = 50. A total under 128 scales to 0, and the result is then 100.
  if (read < 16777216) return read * 100 / total;
  const int32_t scaled = total >> 7;
  return scaled == 0 ? 100 : (read / 128) * 100 / scaled;
}

// Called every few records: one look-up under the lock, and only a failing
// rebuild pays for its words.
void TqbSrRebuildStatusList::Progress(TqbRebuildID rebuild, int32_t read, int32_t written, TqbResultCode error) {
  // The text is fetched before the lock is taken, and only for a non-zero error.
  std::string detail = error != 0 ? QBPeekEngineErrorText(error) : std::string();
  std::lock_guard hold(lock_);
  auto it = entries_.find(rebuild);
  if (it == entries_.end()) return;
  if (error != 0 && it->second.Detail.empty()) it->second.Detail = std::move(detail);
  TqbRebuildStatus& s = it->second.Status;
  s.RecordsRead = read;
  s.RecordsWritten = written;
  s.ErrorCode = error;
  s.PercentDone = QBRebuildPercent(read, s.TotalRecords);
  s.SnapshotTime = TickCount();
}

void TqbSrRebuildStatusList::MarkFinished(TqbRebuildID rebuild) {
  Update(rebuild, [](TqbRebuildStatus& s) { s.Finished = true; });
}

bool TqbSrRebuildStatusList::RequestCancel(TqbRebuildID rebuild, TqbClientID client) {
  std::lock_guard hold(lock_);
  auto it = entries_.find(rebuild);
  if (it == entries_.end() || it->second.Client != client || it->second.Status.Finished) return false;
  it->second.Cancel = true;
  return true;
}

bool TqbSrRebuildStatusList::CancelRequested(TqbRebuildID rebuild) const {
  std::lock_guard hold(lock_);
  auto it = entries_.find(rebuild);
  return it != entries_.end() && it->second.Cancel;
}
