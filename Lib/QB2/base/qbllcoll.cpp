/*
 * Items register themselves in their collection when constructed and take themselves out when
 * destroyed, so the collection's sorted list tracks the live items, and a key already present
 * makes the constructor throw. A key is either a name cut to the text-item limit or an integer id
 * that defaults to the item's own address. Every collection access holds its padlock, which is
 * re-entrant, so Clear can delete items whose destructors call Remove under the same hold.
 */
#include "base/qbllcoll.h"

#include <stdexcept>

#include "base/qbconst.h"
#include "base/qbllcomp.h"
#include "base/qbsrmgr.h"

namespace {

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

TqbCollectionItem::TqbCollectionItem(TqbCollection& collection)
    : TqbListItem(false), collection_(collection), named_(false), id_(reinterpret_cast<intptr_t>(this)) {
  Join();
}

TqbCollectionItem::TqbCollectionItem(TqbCollection& collection, std::string_view name)
    : TqbListItem(false),
      collection_(collection),
      named_(true),
      name_(name.substr(0, TqbStrListItem::MaxLength)),
      id_(0) {
  Join();
}

TqbCollectionItem::TqbCollectionItem(TqbCollection& collection, intptr_t id)
    : TqbListItem(false), collection_(collection), named_(false), id_(id) {
  Join();
}

TqbCollectionItem::~TqbCollectionItem() { collection_.Remove(this); }

void TqbCollectionItem::Join() {
  // Add fails only when the list already holds an equal key.
  if (!collection_.Add(this)) throw std::runtime_error(QBClientStrings().GetText(qbclDuplicateItem));
}

TqbListKey TqbCollectionItem::Key() const {
  if (named_) return TqbListKey(std::string_view(name_));
  return TqbListKey(id_);
}

int TqbCollectionItem::CompareKey(const TqbListKey& key) const {
  // Names sort after integers, so a collection that mixes them stays ordered.
  const bool keyIsText = key.Kind() == TqbListKey::TKind::Text;
  if (named_ != keyIsText) return named_ ? 1 : -1;
  // The key is cut to the same limit as stored names, so a longer key still matches the truncated
  // name, compared without regard to case.
  if (named_) return QBCompareTextNoCase(name_, key.Text().substr(0, TqbStrListItem::MaxLength));
  // Word and int keys both compare against the same ids.
  const intptr_t other = key.Kind() == TqbListKey::TKind::Word ? static_cast<intptr_t>(key.Word()) : key.Int();
  return Order(id_, other);
}

TqbCollection::~TqbCollection() { Clear(); }

int TqbCollection::Count() const {
  TqbPadlockGuard hold(padlock_);
  return items_.Count();
}

TqbCollectionItem* TqbCollection::Items(int index) const {
  TqbPadlockGuard hold(padlock_);
  return static_cast<TqbCollectionItem*>(items_.Items(index));
}

TqbCollectionItem* TqbCollection::Find(const TqbListKey& key) const {
  TqbPadlockGuard hold(padlock_);
  return static_cast<TqbCollectionItem*>(items_.Find(key));
}

void TqbCollection::Clear() {
  TqbPadlockGuard hold(padlock_);
  // Each item takes itself out as it is destroyed.
  while (items_.Count() > 0) delete static_cast<TqbCollectionItem*>(items_.Items(items_.Count() - 1));
}

bool TqbCollection::Add(TqbCollectionItem* item) {
  TqbPadlockGuard hold(padlock_);
  return items_.Insert(item);
}

void TqbCollection::Remove(TqbCollectionItem* item) {
  TqbPadlockGuard hold(padlock_);
  // The key finds the entry in log time; only this very item is taken out.
  const int at = items_.IndexOf(item->Key());
  if (at >= 0 && items_.Items(at) == item) items_.RemoveAt(at);
}
