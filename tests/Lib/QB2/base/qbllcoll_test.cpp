/*
 * Tests TqbCollection. Its items add themselves in their constructor, keyed by a case-insensitive
 * name, an integer or their own address. The collection frees them on Clear or when it is
 * destroyed, and an item leaves its collection when deleted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/qbllcoll.h"

namespace {

class Named : public TqbCollectionItem {
 public:
  Named(TqbCollection& c, const std::string& name, std::vector<std::string>& log)
      : TqbCollectionItem(c, name), log_(log) {}
  ~Named() override { log_.push_back(Name()); }

 private:
  std::vector<std::string>& log_;
};

TEST(Collection, ItemsJoinOnCreationAndRefuseDuplicates) {
  std::vector<std::string> freed;
  TqbCollection collection;
  auto* b = new Named(collection, "Beta", freed);
  new Named(collection, "alpha", freed);
  EXPECT_EQ(collection.Count(), 2);
  EXPECT_EQ(collection.Find("BETA"), b);
  // Names are kept in case-insensitive order, so alpha comes before Beta.
  EXPECT_EQ(collection.Items(0)->Name(), "alpha");

  // The duplicate throws from the base constructor, so Named's destructor never runs and nothing
  // is logged, and the new-expression frees the memory.
  try {
    new Named(collection, "ALPHA", freed);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Duplicate item in collection");
  }
  EXPECT_EQ(collection.Count(), 2);
  EXPECT_TRUE(freed.empty());

  delete b;  // leaves its collection
  EXPECT_EQ(collection.Count(), 1);
  EXPECT_EQ(collection.Find("beta"), nullptr);
}

TEST(Collection, ClearFreesFromLastToFirst) {
  std::vector<std::string> freed;
  {
    TqbCollection collection;
    for (const char* name : {"c", "a", "b"}) new Named(collection, name, freed);
    collection.Clear();
    // Clear frees in reverse of the sorted order a, b, c, not in reverse of creation.
    EXPECT_EQ(freed, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(collection.Count(), 0);
    new Named(collection, "d", freed);
  }
  EXPECT_EQ(freed.back(), "d") << "the collection frees its items when it ends";
}

TEST(Collection, IntegerAndAddressKeys) {
  TqbCollection collection;
  auto* seven = new TqbCollectionItem(collection, intptr_t{7});
  // A duplicate integer key throws even for a temporary.
  EXPECT_THROW(TqbCollectionItem(collection, intptr_t{7}), std::runtime_error);
  // With no key given, an item is keyed by its own address.
  auto* anonymous = new TqbCollectionItem(collection);
  EXPECT_EQ(collection.Find(7), seven);
  EXPECT_EQ(collection.Find(static_cast<const void*>(anonymous)), anonymous);
  EXPECT_EQ(collection.Count(), 2);
}

}  // namespace
