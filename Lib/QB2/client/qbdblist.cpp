/*
 * Implements the owner chain. Each item binds to a parent found by name, registers as one of its
 * dependents, and reacts to that parent's close, destroy and rename notices. Children are never
 * stored separately: TqbDBList rebuilds them on every call by filtering the item's dependents for
 * list items. Opening walks upward, opening the owner first, and closing walks downward through
 * the qbopClosing notice that CloseObject sends. Derived classes hook in through OpenObject,
 * CloseObject, FindOwnerByName and the child and rename callbacks.
 */
#include "client/qbdblist.h"

#include <atomic>

#include "base/qbassert.h"
#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "base/qbllcomp.h"

int QBNextAutoNameNumber() {
  static std::atomic<int> next{1};
  // Post-increment on the atomic hands each caller a distinct number, starting at 1, from any
  // thread.
  return next++;
}

// --- TqbDBList

namespace {
std::vector<TqbDBListItem*> ChildrenOf(const TqbDBListItem& item) {
  std::vector<TqbDBListItem*> out;
  for (TqbComponent* c : item.Dependents())
    if (auto* child = dynamic_cast<TqbDBListItem*>(c)) out.push_back(child);
  return out;
}
}  // namespace

int TqbDBList::Count() const { return static_cast<int>(ChildrenOf(item_).size()); }

TqbDBListItem* TqbDBList::Item(int index) const {
  // Each call rebuilds the children from a fresh dependents snapshot, so a loop over Count() and
  // Item() copies the list at every step and sees changes made between calls.
  const auto children = ChildrenOf(item_);
  const int count = static_cast<int>(children.size());
  // For example, index 5 with 3 children reports the text "5 not < 3".
  if (index < 0 || index >= count) {
    const std::string message = std::to_string(index) + " not < " + std::to_string(count);
    QBAssertFailed("qbdblist", message.c_str());
  }
  return children[index];
}

TqbDBListItem* TqbDBList::FindByName(const std::string& name) const {
  const auto children = ChildrenOf(item_);
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (QBSameTextNoCase((*it)->OwnName(), name)) return *it;
  return nullptr;
}

int TqbDBList::IndexOf(const TqbDBListItem* child) const {
  const auto children = ChildrenOf(item_);
  for (size_t i = 0; i < children.size(); ++i)
    if (children[i] == child) return static_cast<int>(i);
  return -1;
}

// --- TqbDBListItem

TqbDBListItem::TqbDBListItem(TComponent* owner, int level, std::string namePropertyLabel, bool ownerNotNeeded)
    : TqbComponent(owner),
      level_(level),
      namePropertyLabel_(std::move(namePropertyLabel)),
      ownerNotNeeded_(ownerNotNeeded) {}

void TqbDBListItem::RaiseMustBeClosed() { RaiseComponentError(this, qbdsMustBeClosed); }
void TqbDBListItem::RaiseMustBeOpen() { RaiseComponentError(this, qbdsMustBeOpen); }

void TqbDBListItem::SetActive(bool value) {
  // Asking for the current state does nothing, so closing a closed item sends no notices.
  if (value == active_) return;
  if (!value) {
    // CloseObject runs before the flag is cleared, so dependents are closed while this item still
    // reports itself active; if it throws, the item stays active.
    CloseObject();
    active_ = false;
    return;
  }
  // The checks raise in this order: a missing own name, then a missing owner name, then an owner
  // that cannot be found by that name.
  if (ownName_.empty()) RaiseComponentErrorFmt(this, qbdsSpecifyProperty, {namePropertyLabel_});
  if (!ownerNotNeeded_) {
    if (GetOwnerName().empty()) RaiseComponentError(this, qbdsNoOwnerName);
    if (owner_ == nullptr) {
      TqbDBListItem* found = FindOwnerByName(ownerName_);
      if (found == nullptr) RaiseComponentErrorFmt(this, qbdsNoOwner, {ClassName(), ownName_});
      BindOwner(found);
    }
    // Opening the parents first; they stay open when this open fails.
    if (!owner_->Active()) owner_->SetActive(true);
  }
  // active_ is set only after OpenObject returns, so an open that throws leaves this item closed.
  OpenObject();
  active_ = true;
}

TqbDBListItem* TqbDBListItem::OwnerItem() {
  // Items that need no owner never search. For the others, a failed search leaves the owner
  // unbound and returns nullptr, and the next call searches again.
  if (owner_ == nullptr && !ownerNotNeeded_) {
    TqbDBListItem* found = FindOwnerByName(ownerName_);
    if (found != nullptr) BindOwner(found);
  }
  return owner_;
}

std::string TqbDBListItem::GetOwnerName() {
  OwnerItem();
  return ownerName_;
}

void TqbDBListItem::SetOwnerName(const std::string& name) {
  // A name that is equal apart from case changes nothing, and the item stays open.
  if (QBSameTextNoCase(name, ownerName_)) return;
  // Changing the owner closes the item and detaches it from the old owner before the new name is
  // stored.
  SetActive(false);
  UnbindOwner();
  ownerName_ = name;
  // Bind at once when the owner exists, so that look-ups from above (the
  // children of a client, of a session) find this object.
  if (!name.empty())
    if (TqbDBListItem* found = FindOwnerByName(name)) BindOwner(found);
  NotifyNameChanged();
}

void TqbDBListItem::StoreOwnName(const std::string& name) {
  SetActive(false);
  ownName_ = name;
  NotifyNameChanged();
}

void TqbDBListItem::BindOwner(TqbDBListItem* owner) {
  // Binding to the current owner does nothing; switching to another owner closes the item first.
  if (owner == owner_) return;
  if (owner_ != nullptr) {
    SetActive(false);
    UnbindOwner();
  }
  owner_ = owner;
  if (owner_ == nullptr) return;
  owner_->AddDependent(this);
  // The stored owner name is taken from the bound owner, so its case may change to match the
  // owner's own name.
  ownerName_ = owner_->OwnName();
  owner_->ChildAdded(this);
}

void TqbDBListItem::UnbindOwner() {
  if (owner_ == nullptr) return;
  TqbDBListItem* old = owner_;
  // owner_ is cleared before the callbacks, so ChildRemoved and anything it triggers already see
  // this item detached.
  owner_ = nullptr;
  old->RemoveDependent(this);
  old->ChildRemoved(this);
  ownerName_.clear();
}

void TqbDBListItem::DependentNotification(int code, TqbComponent* sender) {
  // Only notices from the bound owner count; notices from any other component this item is
  // registered with are ignored.
  if (sender == nullptr || sender != owner_) return;
  switch (code) {
    case qbopDestroying:
      SetActive(false);
      UnbindOwner();
      break;
    case qbopClosing: SetActive(false); break;
    case qbopNameChanged: {
      // The hook runs while ownerName_ still holds the old name; the new name is then passed down
      // as a rename notice from this item.
      BeforeOwnerRebind();
      // Follow the owner under its new name, staying bound to it.
      const std::string newName = owner_->OwnName();
      ownerName_ = newName;
      NotifyNameChanged();
      break;
    }
    default: break;
  }
}

void TqbDBListItem::DestroyItem() {
  // The guard makes the sequence run once, even when a derived destructor calls it and a later
  // call follows.
  if (destroyed_) return;
  destroyed_ = true;
  // The destroy notice goes out before closing, so dependents detach from this item instead of
  // only closing.
  SendDestroyNotice();
  try {
    SetActive(false);
  } catch (...) {
    // A failing engine call must not escape a destructor; the engine frees
    // what the object held when its client goes.
    active_ = false;
  }
  UnbindOwner();
}
