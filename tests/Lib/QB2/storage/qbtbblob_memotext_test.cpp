// The stored form of memo text: the code page both ways, characters the
// code page lacks refused, and memos that earlier versions stored as UTF-8
// still read as their text.
#include <gtest/gtest.h>

#include <string>

#include "base/qbcodepage.h"
#include "storage/qbtbblob_memotext.h"
#include "storage/qblldict_fieldtype.h"

namespace {

struct CodePage {
  explicit CodePage(const char* name) { EXPECT_TRUE(QBSetCodePage(name)); }
  ~CodePage() { QBSetCodePage(QBDefaultCodePage); }
};

TEST(MemoText, ReadsTheCodePageAndMemosStoredAsUtf8Before) {
  struct Case {
    const char* codePage;
    std::string stored;
    std::string text;
  };
  const Case cases[] = {
      {"windows-1252", "", ""},
      {"windows-1252", "plain", "plain"},
      {"windows-1252", "\xE6\xF8\xE5", "æøå"},                      // the code page
      {"windows-1252", "Gr\xFC\xDF" "e\r\n\x80", "Grüße\r\n€"},
      {"windows-1252", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},          // stored as UTF-8 before
      {"windows-1252", "\xE4\xB8\xAD", "中"},
      {"windows-1252", "\xC3", "Ã"},                                // a cut sequence is no UTF-8
      {"windows-1252", "\xC3\xBC\xFC", "Ã¼ü"},                      // nor UTF-8 mixed with the code page
      {"iso-8859-5", "\xB4\xD0", "Да"},                           // another code page
      {"utf-8", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codePage) + " " + c.stored);
    CodePage page(c.codePage);
    EXPECT_EQ(QBMemoToUtf8(c.stored), c.text);
  }
}

TEST(MemoText, WritesTheCodePageAndRefusesWhatItCannotHold) {
  struct Case {
    const char* codePage;
    std::string text;
    bool held;
    std::string stored;
  };
  const Case cases[] = {
      {"windows-1252", "", true, ""},
      {"windows-1252", "æøå", true, "\xE6\xF8\xE5"},
      {"windows-1252", "Grüße\r\n€", true, "Gr\xFC\xDF" "e\r\n\x80"},
      {"windows-1252", "Łódź", false, ""},
      {"windows-1252", "中", false, ""},
      {"utf-8", "中 Łódź", true, "\xE4\xB8\xAD \xC5\x81\xC3\xB3\x64\xC5\xBA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codePage) + " " + c.text);
    CodePage page(c.codePage);
    std::string stored = "untouched";
    EXPECT_EQ(QBUtf8ToMemo(c.text, stored), c.held);
    EXPECT_EQ(stored, c.held ? c.stored : "untouched");
    // What is written reads back as the same text.
    if (c.held) EXPECT_EQ(QBMemoToUtf8(stored), c.text);
  }
}

TEST(MemoText, OnlyTheMemoTypesHoldText) {
  for (int type = 0; type <= qbtLastFieldType; ++type)
    EXPECT_EQ(QBIsMemoFieldType(type), type == qbtBLOBMemo || type == qbtBLOBFmtMemo) << type;
}

}  // namespace
