#include "base/qbcodepage.h"

#include <gtest/gtest.h>

#include "qbsrmgr_fixture.h"

namespace {

TEST(CodePage, DefaultsToWindows1252) {
  EXPECT_EQ(QBCodePage(), "windows-1252");
  // The bytes 0x80-0x9F are where windows-1252 differs from Latin-1.
  EXPECT_EQ(QBNarrowToUtf16("\x80\x93\x94\xE9"), u"\u20ac\u201c\u201d\u00e9");
  EXPECT_EQ(QBUtf16ToNarrow(u"\u20ac\u201c\u201d\u00e9"), "\x80\x93\x94\xE9");
  EXPECT_EQ(QBNarrowToUtf8("na\xEFve \x80"), "na\xC3\xAFve \xE2\x82\xAC");
  EXPECT_EQ(QBUtf8ToNarrow("na\xC3\xAFve \xE2\x82\xAC"), "na\xEFve \x80");
}

TEST(CodePage, UnrepresentableCharactersBecomeQuestionMarks) {
  EXPECT_EQ(QBUtf16ToNarrow(u"a\u4e2db\U0001F600c"), "a?b?c");
  EXPECT_EQ(QBNarrowLength(u"a\u4e2db\U0001F600c"), 5u);
  EXPECT_EQ(QBUtf8ToNarrow("\xE4\xB8\xAD"), "?");
  // Malformed UTF-8 does not stop the conversion.
  EXPECT_EQ(QBUtf8ToNarrow("a\xFF" "b"), "a?b");
}

TEST(CodePage, EveryByteSurvivesTheRoundTrip) {
  // Table files hold arbitrary bytes; showing and storing them again must not
  // change defined characters.
  // Not even the five bytes that windows-1252 leaves undefined are lost.
  std::string all;
  for (int b = 0; b < 0x100; ++b) all += static_cast<char>(b);
  EXPECT_EQ(QBNarrowToUtf16(all).size(), 256u);
  EXPECT_EQ(QBUtf16ToNarrow(QBNarrowToUtf16(all)), all);
  EXPECT_EQ(QBUtf8ToNarrow(QBNarrowToUtf8(all)), all);
}

TEST(CodePage, SettingChangesConversionsAndRejectsUnknownNames) {
  {
    ScopedCodePage utf8("utf-8");
    ASSERT_TRUE(utf8.ok());
    EXPECT_EQ(QBUtf16ToNarrow(u"\u00e9\u4e2d"), "\xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(QBNarrowLength(u"\u00e9\u4e2d"), 5u);
    EXPECT_EQ(QBNarrowToUtf8("\xC3\xA9"), "\xC3\xA9");
  }
  EXPECT_EQ(QBCodePage(), "windows-1252");
  EXPECT_FALSE(QBSetCodePage("no-such-code-page"));
  EXPECT_EQ(QBCodePage(), "windows-1252");
  EXPECT_EQ(QBUtf16ToNarrow(u"\u00e9"), "\xE9");
}

TEST(CodePage, EmptyTexts) {
  EXPECT_EQ(QBNarrowToUtf16(""), u"");
  EXPECT_EQ(QBUtf16ToNarrow(u""), "");
  EXPECT_EQ(QBNarrowToUtf8(""), "");
  EXPECT_EQ(QBUtf8ToNarrow(""), "");
  EXPECT_EQ(QBNarrowLength(u""), 0u);
  // Embedded zero bytes are text like any other.
  EXPECT_EQ(QBNarrowToUtf16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace

// Caches made from the code page (the collation's byte table) stay good only
// while the generation stays: every change moves it on, a refused name not.
TEST(CodePage, GenerationMovesOnWithEveryChange) {
  const uint64_t before = QBCodePageGeneration();
  EXPECT_FALSE(QBSetCodePage("no-such-code-page"));
  EXPECT_EQ(QBCodePageGeneration(), before);
  {
    ScopedCodePage cyrillic("windows-1251");
    ASSERT_TRUE(cyrillic.ok());
    EXPECT_GT(QBCodePageGeneration(), before);
  }
  EXPECT_GT(QBCodePageGeneration(), before + 1);  // and back again
  EXPECT_EQ(QBCodePage(), "windows-1252");
}
