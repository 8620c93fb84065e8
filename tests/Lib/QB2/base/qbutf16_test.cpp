// UTF-16 and UTF-8 both ways: the one conversion that the exchange, the
// dataset's wide fields and the tools share.
#include "base/qbutf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Pairs UTF-16 units with their expected UTF-8, under a name printed on failure.
struct TWideCase {
  const char* Name;
  std::u16string Units;
  std::string Utf8;
};

// Conversion stops at the first zero unit. Each unpaired surrogate becomes U+FFFD, encoded EF BF
// BD. In "two highs" only the first high is replaced, because the second pairs with the low after
// it.
TEST(QbUtf16Test, Utf16ToUtf8StopsAtZeroAndReplacesUnpairedSurrogates) {
  const TWideCase cases[] = {
      {"empty", u"", ""},
      {"ascii", u"abc", "abc"},
      {"two bytes", u"\u00E9", "\xC3\xA9"},
      {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
      {"pair", std::u16string{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {"stops at zero", std::u16string{u'a', 0, u'b'}, "a"},
      {"lone high", std::u16string{0xD83D, u'x'}, "\xEF\xBF\xBDx"},
      {"high at end", std::u16string{u'x', 0xD83D}, "x\xEF\xBF\xBD"},
      {"lone low", std::u16string{0xDE00, u'x'}, "\xEF\xBF\xBDx"},
      {"two highs", std::u16string{0xD83D, 0xD83D, 0xDE00}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const TWideCase& c : cases) {
    EXPECT_EQ(QBUtf16ToUtf8(c.Units), c.Utf8) << c.Name;
    // The same units stored unaligned in a record, as a wide field holds them.
    std::string bytes(1 + 2 * c.Units.size(), '\x7F');
    for (size_t i = 0; i < c.Units.size(); ++i) {
      bytes[1 + 2 * i] = static_cast<char>(c.Units[i] & 0xFF);
      bytes[2 + 2 * i] = static_cast<char>(c.Units[i] >> 8);
    }
    EXPECT_EQ(QBUtf16BytesToUtf8(bytes.data() + 1, c.Units.size()), c.Utf8) << c.Name;
  }
}

struct TNarrowCase {
  const char* Name;
  std::string Utf8;
  bool Valid;
  std::u16string Replaced;  // what the replacing form makes of it
};

// QBUtf8ToUtf16 returns false on malformed input, and its output is compared only when valid. The
// number of U+FFFD written by the replacing form varies by case: C0 AF gives two, F5 with three
// continuations gives four, and an overlong three- or four-byte form gives one.
TEST(QbUtf16Test, Utf8ToUtf16RefusesOrReplacesEveryMalformedPart) {
  const std::u16string fffd(1, 0xFFFD);
  const TNarrowCase cases[] = {
      {"ascii", "abc", true, u"abc"},
      {"two bytes", "\xC3\xA9", true, u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", true, u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", true, std::u16string{0xD83D, 0xDE00}},
      {"highest", "\xF4\x8F\xBF\xBF", true, std::u16string{0xDBFF, 0xDFFF}},
      {"bare continuation", "a\x80z", false, u"a" + fffd + u"z"},
      {"cut short at end", "a\xE2\x82", false, u"a" + fffd},
      {"cut short by ascii", "\xE2\x82z", false, fffd + u"z"},
      {"overlong two", "\xC0\xAFz", false, fffd + fffd + u"z"},
      {"overlong three", "\xE0\x80\xAF", false, fffd},
      {"overlong four", "\xF0\x80\x80\xAF", false, fffd},
      {"encoded surrogate", "\xED\xA0\x80", false, fffd},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, fffd},
      {"bad lead F5", "\xF5\x80\x80\x80", false, fffd + fffd + fffd + fffd},
  };
  for (const TNarrowCase& c : cases) {
    // The output is pre-filled so that a valid result has to replace it, not append to it.
    std::u16string wide = u"stale";
    EXPECT_EQ(QBUtf8ToUtf16(c.Utf8, wide), c.Valid) << c.Name;
    if (c.Valid) {
      EXPECT_EQ(wide, c.Replaced) << c.Name;
    }
    EXPECT_EQ(QBUtf8ToUtf16Replacing(c.Utf8), c.Replaced) << c.Name;
  }
}

TEST(QbUtf16Test, EveryCharacterRoundTrips) {
  // The loop steps by 1 below 0x3000 and by 97 above, skipping the surrogate range. It starts at 1
  // because a zero unit ends conversion.
  for (uint32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x3000 ? 1 : 97)) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    std::u16string units;
    // The standard pair split: 0x1F600 less 0x10000 is 0xF600. Its top ten bits (0x3D) give the
    // high unit 0xD83D, and its low ten bits (0x200) give the low unit 0xDE00.
    if (cp >= 0x10000) units = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                                static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
    else units = {static_cast<char16_t>(cp)};
    std::u16string back;
    ASSERT_TRUE(QBUtf8ToUtf16(QBUtf16ToUtf8(units), back)) << std::hex << cp;
    ASSERT_EQ(back, units) << std::hex << cp;
  }
}

}  // namespace
