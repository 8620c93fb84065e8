// The field list handed to the delimited-text events: name/value lookup as
// the name/value layouts use it, and reuse of entries after Clear.
#include "StringList.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(StringList, NameValueLookup) {
  TStringList list{"cn=John", "plain", "Mail=a@x=y", "mail=b@x", "=anonymous", "sn="};
  EXPECT_EQ(list.Names(0), "cn");
  EXPECT_EQ(list.Names(1), "");  // no "=": no name
  EXPECT_EQ(list.ValueFromIndex(1), "");
  EXPECT_EQ(list.ValueFromIndex(2), "a@x=y");  // split at the first "="
  EXPECT_EQ(list.Values("MAIL"), "a@x=y");     // first match, any case
  EXPECT_EQ(list.IndexOfName("mail"), 2);
  EXPECT_EQ(list.Values(""), "anonymous");
  EXPECT_EQ(list.IndexOfName("sn"), 5);
  EXPECT_EQ(list.Values("sn"), "");
  EXPECT_EQ(list.IndexOfName("plain"), -1);  // an entry without "=" has no name
  EXPECT_EQ(list.Values("absent"), "");
}

TEST(StringList, ClearDeleteAndBounds) {
  TStringList list{"a", "b", "c"};
  list.Delete(1);
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"a", "c"}));
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_THROW(list[0], std::out_of_range);  // spare storage is not visible
  list.Add("x");
  EXPECT_EQ(list.ToVector(), (std::vector<std::string>{"x"}));
  EXPECT_THROW(list.Delete(1), std::out_of_range);
}

}  // namespace
