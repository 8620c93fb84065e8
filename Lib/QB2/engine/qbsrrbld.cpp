// Rebuild threads and temporary table names.
#include "engine/qbsrrbld.h"

#include <filesystem>

#include "engine/qbsrtabl.h"

// Tries prefix + 1, prefix + 2 and so on, and returns the first name whose data file is not found;
// an error from exists counts as not found, and the loop has no upper bound.
std::string QBRebuildTemporaryName(const std::string& folder, const std::string& prefix) {
  for (int n = 1;; ++n) {
    std::string name = prefix + std::to_string(n);
    std::error_code ec;
    if (!std::filesystem::exists(QBTableDataFile(folder, name), ec)) return name;
  }
}

void TqbSrRebuildThreads::Start(std::function<void(const std::atomic<bool>& stopping)> body) {
  std::lock_guard hold(lock_);
  // Threads that already ended are joined and dropped first, so the list holds only threads that
  // may still be running.
  JoinDone();
  auto item = std::make_unique<TItem>();
  // The list node owns the item through its unique_ptr, so raw stays valid for the thread until
  // JoinDone or StopAll removes the item, which they do only after joining.
  TItem* raw = item.get();
  items_.push_back(std::move(item));
  try {
    raw->Thread = std::thread([this, raw, body = std::move(body)] {
      body(stopping_);
      raw->Done.store(true);
    });
  } catch (...) {
    // If the thread could not be made, its item would never see Done set and Running would count
    // it for good.
    items_.pop_back();
    throw;
  }
}

void TqbSrRebuildThreads::JoinDone() {
  for (auto it = items_.begin(); it != items_.end();) {
    if ((*it)->Done.load()) {
      (*it)->Thread.join();
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
}

void TqbSrRebuildThreads::StopAll() {
  stopping_.store(true);
  std::list<std::unique_ptr<TItem>> items;
  {
    std::lock_guard hold(lock_);
    // The list is taken under the lock and joined outside it, so Running and Start do not wait on
    // the joins.
    items.swap(items_);
  }
  for (auto& item : items)
    if (item->Thread.joinable()) item->Thread.join();
  // Reset so that threads started later do not see a stop meant for the earlier ones.
  stopping_.store(false);
}

size_t TqbSrRebuildThreads::Running() {
  std::lock_guard hold(lock_);
  JoinDone();
  return items_.size();
}
