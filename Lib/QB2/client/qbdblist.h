#pragma once
// The chain client > session > database > table proxy: each item binds to
// its parent (its owner) by name, opens its parents before itself, and
// closes everything below it (code 4 to its dependents) before it closes.
// The children of an item are exactly its dependents. Main thread only,
// apart from the thread-safe dependents list.
#include <string>

#include "client/qbdbcomp.h"

class TqbDBListItem;

// A view of an item's children.
class TqbDBList {
 public:
  explicit TqbDBList(const TqbDBListItem& item) : item_(item) {}
  int Count() const;
  // Asserts 0 <= index < Count().
  TqbDBListItem* Item(int index) const;
  // Case-insensitive, from the last child to the first; nullptr if none.
  TqbDBListItem* FindByName(const std::string& name) const;
  int IndexOf(const TqbDBListItem* child) const;

 private:
  const TqbDBListItem& item_;
};

class TqbDBListItem : public TqbComponent {
 public:
  TqbDBListItem(TComponent* owner, int level, std::string namePropertyLabel, bool ownerNotNeeded);
  std::string ClassName() const override { return "TqbDBListItem"; }

  bool Active() const { return active_; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  const std::string& OwnName() const { return ownName_; }
  // The parent; binds it by OwnerName when none is bound yet.
  TqbDBListItem* OwnerItem();
  TqbDBListItem* BoundOwner() const { return owner_; }
  // Reading binds the owner when needed (the default for an empty name).
  std::string GetOwnerName();
  void SetOwnerName(const std::string& name);

  bool Temporary = false;
  int Level() const { return level_; }
  const std::string& NamePropertyLabel() const { return namePropertyLabel_; }
  TqbDBList Children() const { return TqbDBList(*this); }

  void DependentNotification(int code, TqbComponent* sender) override;

 protected:
  virtual void CloseObject() { NotifyDependents(qbopClosing); }
  virtual void ChildAdded(TqbDBListItem* child) {}
  virtual void ChildRemoved(TqbDBListItem* child) {}
  virtual void NotifyNameChanged() { NotifyDependents(qbopNameChanged); }
  virtual void BeforeOwnerRebind() {}
  virtual TqbDBListItem* FindOwnerByName(const std::string& name) { return nullptr; }
  [[noreturn]] virtual void RaiseMustBeClosed();
  [[noreturn]] virtual void RaiseMustBeOpen();
  virtual void OpenObject() {}

  // Closes the object, then stores the name (the class checks come first).
  void StoreOwnName(const std::string& name);
  void BindOwner(TqbDBListItem* owner);
  void UnbindOwner();
  void CheckOpen() {
    if (!active_) RaiseMustBeOpen();
  }
  void CheckClosed() {
    if (active_) RaiseMustBeClosed();
  }
  // Destruction of an item: the destroy notice, closing, leaving the owner.
  // The most derived destructor calls it while its overrides still work.
  void DestroyItem();

 private:
  bool active_ = false;
  std::string ownName_;
  TqbDBListItem* owner_ = nullptr;  // bound parent; we are among its dependents
  std::string ownerName_;
  int level_;
  std::string namePropertyLabel_;
  bool ownerNotNeeded_;
  bool destroyed_ = false;
};

// Process-wide names for automatic naming ("QBClient_<n>").
int QBNextAutoNameNumber();
