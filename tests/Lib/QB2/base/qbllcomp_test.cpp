#include <gtest/gtest.h>

#include "base/qbllcomp.h"

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

TEST(TextCompare, BytesAndCaseInsensitiveOrders) {
  struct Case {
    const char *a, *b;
    int bytes, noCase;
  };
  const Case cases[] = {
      {"", "", 0, 0},
      {"abc", "abc", 0, 0},
      {"ab", "abc", -1, -1},
      {"ABC", "abc", -1, 0},
      {"Zeta", "alpha", -1, 1},
      {"_", "a", -1, -1},          // folding goes to lower case
      {"\xE9", "e", 1, 1},         // bytes above 0x7F are unsigned
      {"\xC9t\xE9", "\xE9T\xC9", -1, 0},  // "Été" / "éTÉ" in windows-1252
      {"\xC9", "f", 1, 1},         // an accented letter after plain ones
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(Sign(QBCompareBytes(c.a, c.b)), c.bytes);
    EXPECT_EQ(Sign(QBCompareTextNoCase(c.a, c.b)), c.noCase);
    EXPECT_EQ(Sign(QBCompareTextNoCase(c.b, c.a)), -c.noCase);
  }
  EXPECT_TRUE(QBSameTextNoCase("RowlMain1", "ROWLMAIN1"));
}

}  // namespace
