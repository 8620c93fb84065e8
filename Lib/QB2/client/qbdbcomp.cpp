/*
 * Keeps each component's list of dependents and tells them about closing, destruction and
 * renaming. Registering, removing and snapshots take the component's reader/writer lock, while the
 * notification calls run outside it. The destroy notice goes out at most once, from
 * SendDestroyNotice or from the base destructor, and the list is emptied after it.
 */
#include "client/qbdbcomp.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {
constexpr int kEngineVersion = 20500;
}

TqbComponent::~TqbComponent() { SendDestroyNotice(); }

void TqbComponent::AddDependent(TqbComponent* dependent) {
  if (dependent == nullptr || dependent == this) return;
  std::unique_lock lock(lock_);
  if (std::find(dependents_.begin(), dependents_.end(), dependent) == dependents_.end())
    dependents_.push_back(dependent);
}

void TqbComponent::RemoveDependent(TqbComponent* dependent) {
  std::unique_lock lock(lock_);
  dependents_.erase(std::remove(dependents_.begin(), dependents_.end(), dependent), dependents_.end());
}

std::vector<TqbComponent*> TqbComponent::Dependents() const {
  std::shared_lock lock(lock_);
  return dependents_;
}

void TqbComponent::NotifyDependents(int code) {
  std::vector<TqbComponent*> snapshot;
  {
    std::unique_lock lock(lock_);
    // The flag is set under the same lock that takes the snapshot, so two racing destroy notices
    // send only one.
    if (code == qbopDestroying) {
      if (destroyNoticeSent_) return;
      destroyNoticeSent_ = true;
    }
    snapshot = dependents_;
  }
  // Goes from newest to oldest over the snapshot, checking each entry against the live list before
  // calling it.
  for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
    // One told earlier may have removed another.
    bool present = false;
    {
      std::shared_lock lock(lock_);
      present = std::find(dependents_.begin(), dependents_.end(), *it) != dependents_.end();
    }
    if (present) (*it)->DependentNotification(code, this);
  }
}

void TqbComponent::SendDestroyNotice() {
  NotifyDependents(qbopDestroying);
  std::unique_lock lock(lock_);
  dependents_.clear();
}

std::string TqbComponent::Version() const {
  char text[16];
  // 20500 / 10000.0 = 2.05, printed with four decimals as "2.0500".
  std::snprintf(text, sizeof text, "%5.4f", kEngineVersion / 10000.0);
  return text;
}
