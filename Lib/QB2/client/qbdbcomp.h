#pragma once
// The base of the client layer's components: a component with a list of
// dependents that it tells about its life (closing, destruction, renaming).
// The dependents list is thread-safe (its own reader/writer lock); the
// notifications run on the caller's thread, outside the lock, so that a
// dependent may unregister while it is told.
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/Component.h"

// Operation codes sent to dependents.
constexpr int qbopClosing = 4;
constexpr int qbopDestroying = 5;
constexpr int qbopNameChanged = 6;
constexpr int qbopConnectionLost = 10;

class TqbComponent : public TComponent {
 public:
  explicit TqbComponent(TComponent* owner = nullptr) : TComponent(owner) {}
  // Sends the destroy notice when a derived destructor has not yet.
  ~TqbComponent() override;
  std::string ClassName() const override { return "TqbComponent"; }

  // Ignores the component itself and one already registered.
  void AddDependent(TqbComponent* dependent);
  void RemoveDependent(TqbComponent* dependent);
  // Tells every dependent, last registered first. A destroy notice goes out
  // once only.
  void NotifyDependents(int code);
  virtual void DependentNotification(int code, TqbComponent* sender) {}
  std::vector<TqbComponent*> Dependents() const;

  // The engine version as text ("2.0500"); setting it does nothing.
  std::string Version() const;
  void SetVersion(const std::string&) {}

 protected:
  // Sends the destroy notice and forgets the dependents.
  void SendDestroyNotice();

 private:
  mutable std::shared_mutex lock_;
  std::vector<TqbComponent*> dependents_;  // lock_; not owned
  bool destroyNoticeSent_ = false;         // lock_
};
