/*
 * Keeps each tracked item's record of its lists current and orders each item kind against a lookup
 * key. TqbList calls Joined after inserting and Left after removing. The destructor asks every
 * list still holding the item to remove it, and each removal calls Left in turn.
 */
#include "base/qbllbase_listitem.h"

#include <algorithm>
#include <cassert>

#include "base/qbllbase_list.h"
#include "base/qbllcomp.h"

namespace {

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Keys of another kind than the item's cannot be ordered against it; a list
// mixing kinds is a programming error. They still get a stable order by kind.
bool SameKind(const TqbListKey& key, TqbListKey::TKind kind) {
  // When assertions are off, a mismatched key falls through to ordering by kind: Int before Word
  // before Text. So a Text item compares after an Int key.
  assert(key.Kind() == kind && "qbllbase: list key of another kind than its items");
  return key.Kind() == kind;
}

}  // namespace

TqbListItem::~TqbListItem() {
  // Copy first: each removal changes lists_.
  const std::vector<TqbList*> lists = lists_;
  for (TqbList* list : lists) list->RemoveItem(this);
}

void TqbListItem::Joined(TqbList* list) {
  if (tracked_) lists_.push_back(list);
}

bool TqbListItem::Left(TqbList* list) {
  if (!tracked_) return true;
  auto at = std::find(lists_.begin(), lists_.end(), list);
  if (at != lists_.end()) lists_.erase(at);
  return lists_.empty();
}

TqbStrListItem::TqbStrListItem(std::string_view text, bool tracked)
    : TqbListItem(tracked), text_(text.substr(0, MaxLength)) {}

int TqbStrListItem::CompareKey(const TqbListKey& key) const {
  if (!SameKind(key, TqbListKey::TKind::Text)) return Order(TqbListKey::TKind::Text, key.Kind());
  // Both sides are cut to 255 bytes, so texts that differ only beyond that compare equal.
  return QBCompareBytes(text_, key.Text().substr(0, MaxLength));
}

int TqbUCStrListItem::CompareKey(const TqbListKey& key) const {
  if (!SameKind(key, TqbListKey::TKind::Text)) return Order(TqbListKey::TKind::Text, key.Kind());
  return QBCompareTextNoCase(Text(), key.Text().substr(0, MaxLength));
}

int TqbIntListItem::CompareKey(const TqbListKey& key) const {
  if (!SameKind(key, TqbListKey::TKind::Int)) return Order(TqbListKey::TKind::Int, key.Kind());
  return Order(value_, key.Int());
}

int TqbWord32ListItem::CompareKey(const TqbListKey& key) const {
  if (!SameKind(key, TqbListKey::TKind::Word)) return Order(TqbListKey::TKind::Word, key.Kind());
  return Order(value_, key.Word());
}
