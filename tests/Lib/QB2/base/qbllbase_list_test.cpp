/*
 * Tests the intrusive item lists. TqbList holds TqbListItem objects either sorted by key with
 * duplicates refused, or in insertion order. Each item counts the lists that hold it, so a tracked
 * item is freed only when it is deleted from its last list. Keys order as their own type (signed,
 * unsigned, byte text, case-folded text, address), and texts are cut to 255 bytes. LoggedItem
 * writes each destroyed value into a shared vector, so tests can see which deletions free an item
 * and in what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/qbllbase.h"

namespace {

// An integer item that notes its destruction in a shared log.
class LoggedItem : public TqbIntListItem {
 public:
  // tracked is passed on to TqbIntListItem; an untracked item is freed by the first list that
  // deletes it.
  LoggedItem(intptr_t value, std::vector<intptr_t>& log, bool tracked = true)
      : TqbIntListItem(value, tracked), log_(log) {}
  ~LoggedItem() override { log_.push_back(Value()); }

 private:
  std::vector<intptr_t>& log_;
};

// Reads the keys in list order through the range-for; every item must be a TqbIntListItem.
std::vector<intptr_t> Values(const TqbList& list) {
  std::vector<intptr_t> values;
  for (TqbListItem* item : list) values.push_back(static_cast<TqbIntListItem*>(item)->Value());
  return values;
}

TEST(List, SortedListKeepsKeyOrderAndRefusesDuplicates) {
  TqbList list;
  // The list takes these heap items and deletes them when it is destroyed.
  for (intptr_t v : {5, -3, 42, 0, 17}) ASSERT_TRUE(list.Insert(new TqbIntListItem(v)));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{-3, 0, 5, 17, 42}));

  // A stack item. Because Insert refuses it, the list never holds it and so never deletes it.
  TqbIntListItem duplicate(17);
  EXPECT_FALSE(list.Insert(&duplicate));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{-3, 0, 5, 17, 42}));
  EXPECT_EQ(duplicate.ListCount(), 0) << "a refused item joins no list";

  EXPECT_EQ(list.IndexOf(17), 3);
  EXPECT_EQ(list.IndexOf(18), -1);
  EXPECT_EQ(list.Find(-3), list.Items(0));
  // Out-of-range indexes, past the end or negative, give nullptr.
  EXPECT_EQ(list.Items(5), nullptr);
  EXPECT_EQ(list.Items(-1), nullptr);
  EXPECT_TRUE(list.Delete(5));
  EXPECT_FALSE(list.Delete(5));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{-3, 0, 17, 42}));
}

TEST(List, InsertionOrderKeepsOrderAndDuplicates) {
  // false keeps insertion order and allows duplicate keys.
  TqbList list(false);
  for (intptr_t v : {5, -3, 5, 1}) ASSERT_TRUE(list.Insert(new TqbIntListItem(v)));
  EXPECT_EQ(Values(list), (std::vector<intptr_t>{5, -3, 5, 1}));
  EXPECT_EQ(list.IndexOf(5), 0) << "the first match from the start";
  EXPECT_EQ(list.IndexOf(1), 3);

  // The list cannot be switched to sorted while it holds items; after Clear the switch is allowed.
  EXPECT_THROW(list.SetSorted(true), std::logic_error);
  list.Clear();
  list.SetSorted(true);
  EXPECT_TRUE(list.Sorted());
}

TEST(List, KeyKindsOrderAsTheirTypes) {
  TqbList words;
  // Unsigned comparison places 0x80000000 between 1 and 0xFFFFFFFF, so index 2 holds 0xFFFFFFFF.
  for (uint32_t v : {0xFFFFFFFFu, 1u, 0x80000000u}) words.Insert(new TqbWord32ListItem(v));
  EXPECT_EQ(static_cast<TqbWord32ListItem*>(words.Items(2))->Value(), 0xFFFFFFFFu) << "unsigned order";
  EXPECT_EQ(words.IndexOf(0x80000000u), 1);

  TqbList texts;
  // Byte-wise, case-sensitive order: upper case sorts before lower case, and a prefix such as al
  // sorts before alpha.
  for (const char* t : {"beta", "Beta", "alpha", "al"}) texts.Insert(new TqbStrListItem(t));
  std::vector<std::string> order;
  for (TqbListItem* item : texts) order.push_back(static_cast<TqbStrListItem*>(item)->Text());
  EXPECT_EQ(order, (std::vector<std::string>{"Beta", "al", "alpha", "beta"}));

  TqbList names;
  // Compared without regard to case, so ALPHA is a duplicate of Alpha. The accented capital
  // likewise matches its lower-case form.
  EXPECT_TRUE(names.Insert(new TqbUCStrListItem("Alpha")));
  TqbUCStrListItem upper("ALPHA"), accented("\xC4pfel");  // windows-1252 "Äpfel"
  EXPECT_FALSE(names.Insert(&upper));
  EXPECT_TRUE(names.Insert(new TqbUCStrListItem("\xE4pfel")));
  EXPECT_FALSE(names.Insert(&accented));
  EXPECT_EQ(names.IndexOf("aLPHa"), 0);

  // Texts are cut to 255 bytes, and so are the keys looked up.
  const std::string longText(300, 'x');
  // Untracked and never inserted, so it lives only on the stack.
  TqbStrListItem cut(longText, false);
  EXPECT_EQ(cut.Text().size(), 255u);
  TqbList longList;
  longList.Insert(new TqbStrListItem(longText));
  EXPECT_EQ(longList.IndexOf(std::string(255, 'x')), 0);

  TqbList selves;
  // TqbSelfListItem is keyed by its own address, which Find takes as a const void*.
  auto* self = new TqbSelfListItem();
  selves.Insert(self);
  selves.Insert(new TqbSelfListItem());
  EXPECT_EQ(selves.Find(static_cast<const void*>(self)), self);
}

TEST(List, GrowsBeyondItsFirstCapacity) {
  TqbList list;
  // Descending insertion places each new item at the front of the sorted order. 200 items end at
  // capacity 256, and IndexOf(v) == v confirms the order.
  for (intptr_t v = 199; v >= 0; --v) ASSERT_TRUE(list.Insert(new TqbIntListItem(v)));
  EXPECT_EQ(list.Count(), 200);
  EXPECT_EQ(list.Capacity(), 256);
  for (intptr_t v = 0; v < 200; ++v) ASSERT_EQ(list.IndexOf(v), v);
}

TEST(List, TrackedItemIsFreedWhenDeletedFromItsLastList) {
  std::vector<intptr_t> freed;
  TqbList a, b(false);
  // Tracked and then inserted into both lists, so its ListCount reaches 2.
  auto* shared = new LoggedItem(1, freed);
  a.Insert(shared);
  b.Insert(shared);
  EXPECT_EQ(shared->ListCount(), 2);
  EXPECT_TRUE(a.Delete(1));
  EXPECT_TRUE(freed.empty()) << "b still holds it";
  EXPECT_EQ(b.Find(1), shared);
  EXPECT_TRUE(b.Delete(1));
  EXPECT_EQ(freed, (std::vector<intptr_t>{1}));

  // An untracked item belongs to whichever list deletes it first.
  auto* loose = new LoggedItem(2, freed, false);
  a.Insert(loose);
  a.DeleteAt(0);
  EXPECT_EQ(freed, (std::vector<intptr_t>{1, 2}));

  // Remove takes the entry out and leaves the item alive.
  auto* kept = new LoggedItem(3, freed);
  a.Insert(kept);
  EXPECT_EQ(a.Remove(3), kept);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(freed.size(), 2u);

  // Destroying an item takes it out of every list that holds it.
  a.Insert(kept);
  b.Insert(kept);
  // The destructor unlinks the item from both lists, so neither keeps a dangling entry.
  delete kept;
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(b.Count(), 0);
}

TEST(List, ClearDeletesFromLastToFirst) {
  std::vector<intptr_t> freed;
  {
    TqbList list(false);
    for (intptr_t v : {1, 2, 3}) list.Insert(new LoggedItem(v, freed));
    list.Clear();
    // Entries are deleted from last to first, here in reverse of insertion order.
    EXPECT_EQ(freed, (std::vector<intptr_t>{3, 2, 1}));
    list.Insert(new LoggedItem(4, freed));
  }
  EXPECT_EQ(freed.back(), 4) << "destroying a list deletes its entries";
}

TEST(ThreadList, DeleteTakesTheWriteSide) {
  TqbThreadList list;
  list.Insert(new TqbIntListItem(7));
  {
    TqbWriteGuard w(list);  // the writer may delete inside its own write
    EXPECT_TRUE(list.Delete(7));
  }
  // Once the guard ends no writer remains, so the write level Delete takes inside the guard was
  // given back.
  EXPECT_FALSE(list.Portal().State().WriterActive);
  TqbReadGuard r(list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(StringList, RoundTripsAndSortedListsDropRepeats) {
  TqbStringList plain;
  // Unsorted, so repeats stay and the order is as given. Strings past the end returns an empty
  // string.
  plain.Assign({"b", "a", "b"});
  EXPECT_EQ(plain.ToVector(), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(plain.Strings(1), "a");
  EXPECT_EQ(plain.Strings(3), "");

  // Built with (true, false), this list sorts and matches without regard to case, as the refusal
  // of BOB and CAROL shows.
  TqbStringList names(true, false);
  names.Assign({"Bob", "alice", "BOB", "Carol"});
  EXPECT_EQ(names.ToVector(), (std::vector<std::string>{"alice", "Bob", "Carol"}));
  EXPECT_FALSE(names.Add("CAROL"));
  EXPECT_EQ(names.IndexOf("carol"), 2);
  EXPECT_TRUE(names.Delete(0));
  EXPECT_EQ(names.Count(), 2);
}

TEST(Queue, FirstInFirstOut) {
  TqbQueue queue;
  // Dequeue on an empty queue gives nullptr, which also ends the loop below. The caller owns each
  // item it takes out and deletes it.
  EXPECT_EQ(queue.Dequeue(), nullptr);
  for (intptr_t v : {3, 1, 3}) queue.Enqueue(new TqbIntListItem(v));
  std::vector<intptr_t> out;
  while (TqbListItem* item = queue.Dequeue()) {
    out.push_back(static_cast<TqbIntListItem*>(item)->Value());
    delete item;
  }
  EXPECT_EQ(out, (std::vector<intptr_t>{3, 1, 3}));

  TqbThreadQueue shared;
  {
    TqbWriteGuard w(shared);
    shared.Enqueue(new TqbIntListItem(9));
  }
  EXPECT_EQ(shared.Count(), 1);  // freed with the queue
}

}  // namespace
