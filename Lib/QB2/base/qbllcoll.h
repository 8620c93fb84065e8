#pragma once
// TqbCollection / TqbCollectionItem: a locked, sorted list of items that
// enter it when they are made and leave it when they are destroyed. The
// collection owns its items: Clear and destruction free them, last first.
//
// An item's key is fixed at creation: a name (compared without regard to
// case), an integer, or by default the item's own address. One collection
// should hold one kind of key.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/qbllbase_list.h"
#include "base/qbllbase_padlock.h"

class TqbCollection;

class TqbCollectionItem : public TqbListItem {
 public:
  // Each constructor raises a standard exception with text 1010 ("Duplicate
  // item in collection") when the collection already holds the key.
  explicit TqbCollectionItem(TqbCollection& collection);
  TqbCollectionItem(TqbCollection& collection, std::string_view name);
  TqbCollectionItem(TqbCollection& collection, intptr_t id);
  ~TqbCollectionItem() override;

  TqbCollection& Collection() const { return collection_; }
  // The name (cut to 255 bytes), empty for items keyed by an integer.
  const std::string& Name() const { return name_; }

  TqbListKey Key() const override;
  int CompareKey(const TqbListKey& key) const override;

 private:
  void Join();

  TqbCollection& collection_;
  const bool named_;
  const std::string name_;
  const intptr_t id_;
};

class TqbCollection {
 public:
  TqbCollection() = default;
  ~TqbCollection();
  TqbCollection(const TqbCollection&) = delete;
  TqbCollection& operator=(const TqbCollection&) = delete;

  int Count() const;
  // nullptr when out of range or absent. The pointer stays valid only as
  // long as nobody frees the item: hold Padlock() when others might.
  TqbCollectionItem* Items(int index) const;
  TqbCollectionItem* Find(const TqbListKey& key) const;
  // Frees every item, the last first.
  void Clear();

  TqbPadlock& Padlock() const { return padlock_; }

 private:
  friend class TqbCollectionItem;
  bool Add(TqbCollectionItem* item);
  void Remove(TqbCollectionItem* item);

  mutable TqbPadlock padlock_;
  TqbList items_;  // sorted by key; entries are untracked and owned here
};
