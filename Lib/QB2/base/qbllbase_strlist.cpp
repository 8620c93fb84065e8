/*
 * Wraps each text in a list item and reads texts back as copies; whether a text is accepted is
 * left to the list's Insert, and an item the list refuses is deleted here.
 */
#include "base/qbllbase_strlist.h"

std::string TqbStringList::Strings(int index) const {
  const auto* item = static_cast<const TqbStrListItem*>(list_.Items(index));
  return item != nullptr ? item->Text() : std::string();
}

bool TqbStringList::Add(std::string_view text) {
  TqbStrListItem* item = caseSensitive_ ? new TqbStrListItem(text) : new TqbUCStrListItem(text);
  // A sorted list refuses a text it already holds, so Assign silently drops repeats.
  if (list_.Insert(item)) return true;
  delete item;
  return false;
}

void TqbStringList::Assign(const std::vector<std::string>& texts) {
  list_.Clear();
  for (const std::string& text : texts) Add(text);
}

std::vector<std::string> TqbStringList::ToVector() const {
  std::vector<std::string> texts;
  texts.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) texts.push_back(Strings(i));
  return texts;
}
