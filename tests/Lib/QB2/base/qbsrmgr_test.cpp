/*
 * Tests TqbStringResource and the STR0 blocks it reads. A resource is a named byte block, either
 * embedded or registered with QBRegisterResource. A STR0 block holds the signature, an entry
 * count, 12-byte entries (id, byte offset, length in UTF-16 units) and UTF-16LE texts.
 * Constructing a TqbStringResource parses the block and raises EqbStringResourceError on any
 * fault, with text taken from QBSrMgrStrings. GetText and GetTextInto convert a found text to the
 * narrow code page. An absent id gives an empty result unless ReportError is set, in which case it
 * raises.
 */
#include "base/qbsrmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/qbllexcp.h"
#include "qbsrmgr_fixture.h"

namespace {

// Registers a resource for one test and takes it away again.
class ScopedResource {
 public:
  // The block is registered for this object's lifetime and unregistered by the destructor, so one
  // test's names never reach another.
  ScopedResource(std::string name, const std::vector<uint8_t>& bytes) : name_(std::move(name)) {
    QBRegisterResource(name_, bytes);
  }
  ~ScopedResource() { QBUnregisterResource(name_); }

 private:
  std::string name_;
};

// Returns the raised text, or "(no error)" when construction succeeds, so a case that should have
// failed shows up in the mismatch.
std::string CreationError(std::string_view name) {
  try {
    TqbStringResource table(name);
  } catch (const EqbStringResourceError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Str0Layout, OwnTableHasTheDocumentedOffsets) {
  auto bytes = QBFindResource("QBSRMGR_STRINGS");
  ASSERT_TRUE(bytes);
  const uint8_t* p = bytes->data();
  ASSERT_GE(bytes->size(), 8u + 12 * 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), "STR0");
  // Six entries put the texts at 8 + 6*12 = 80. Entry 0's 20 units take 40 bytes, so entry 1's
  // text starts at 120.
  EXPECT_EQ(ReadU32(p + 4), 6u);
  // Entry 0: id 1, offset 80, 20 units ("String not found: %d"); entry 1 starts at 120.
  EXPECT_EQ(ReadU32(p + 8), 1u);
  EXPECT_EQ(ReadU32(p + 12), 80u);
  EXPECT_EQ(ReadU32(p + 16), 20u);
  EXPECT_EQ(ReadU32(p + 20), 2u);
  EXPECT_EQ(ReadU32(p + 24), 120u);
  // The text is UTF-16LE.
  EXPECT_EQ(p[80], 'S');
  EXPECT_EQ(p[81], 0);
  // The last text ends exactly at the end of the block.
  const uint8_t* last = p + 8 + 12 * 5;
  // The last entry's offset plus twice its unit count equals the block size, so nothing trails the
  // texts.
  EXPECT_EQ(ReadU32(last + 4) + 2 * ReadU32(last + 8), bytes->size());
}

TEST(Str0Layout, EveryEmbeddedTableParsesWithSortedIds) {
  for (const char* name : {"QBSRMGR_STRINGS", "QB_SERVER_STRINGS", "QB_GENERAL_STRINGS", "QB_BDE_ERROR_STRINGS",
                           "QB_SERVER_CMP_STRINGS", "QB_CLIENT_STRINGS", "QB_DATASET_ERROR_STRINGS",
                           "QB_WINSOCK_ERROR_STRINGS"}) {
    SCOPED_TRACE(name);
    auto bytes = QBFindResource(name);
    ASSERT_TRUE(bytes);
    // Parse checks bounds and strictly ascending ids.
    EXPECT_TRUE(TqbStr0Block::Parse(*bytes));
  }
}

// QBLoadStringTables must load every table before the lookups below.
TEST(StringResource, GlobalTablesHoldTheirTexts) {
  ASSERT_NO_THROW(QBLoadStringTables());
  EXPECT_EQ(QBSrMgrStrings().GetText(5), "Invalid TPString resource");
  EXPECT_EQ(QBServerStrings().GetText(149), "Table %s does not exist within database %s");
  EXPECT_EQ(QBGeneralStrings().GetText(433), "Data/DataDict File");
  EXPECT_EQ(QBBdeErrorStrings().GetText(0x3CD2), "Ranges not supported by this cursor class.");
  EXPECT_EQ(QBServerCmpStrings().GetText(1290), "Parameter %s must be specified for %s.");
  EXPECT_EQ(QBClientStrings().GetText(1010), "Duplicate item in collection");
  EXPECT_EQ(QBDatasetErrorStrings().GetText(0xD53B),
            "Cannot open session: No transport associated with Remote Server Engine");
  EXPECT_EQ(QBBdeErrorStrings().GetText(0x2E01), "obsolete");
  // Rows of the published list that this program does not use stay absent.
  EXPECT_EQ(QBBdeErrorStrings().GetText(0x2102), "");
}

// A binary search fault shows at the ends and in the gaps of a table.
TEST(StringResource, LookupFindsEveryIdAndNothingBetween) {
  std::vector<std::pair<uint32_t, std::u16string>> entries;
  // Ids 10 to 200 in steps of 10 each get a distinct text, "t" plus id/10 x's: 30 gives "txxx".
  // Probing 0 to 210 covers every gap, both ends and just past them.
  for (uint32_t id = 10; id <= 200; id += 10) entries.push_back({id, u"t" + std::u16string(id / 10, u'x')});
  ScopedResource r("TEST_SEARCH", BuildStr0(entries));
  TqbStringResource table("TEST_SEARCH");
  for (uint32_t id = 0; id <= 210; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(table.GetText(id), id % 10 == 0 && id >= 10 && id <= 200 ? "t" + std::string(id / 10, 'x') : "");
  }
  // The top of the id range must not wrap inside the search.
  EXPECT_EQ(table.GetText(0xFFFFFFFFu), "");
}

TEST(StringResource, EmptyTableAndSingleEntry) {
  ScopedResource empty("TEST_EMPTY", BuildStr0({}));
  ScopedResource one("TEST_ONE", BuildStr0({{7, u"seven"}}));
  // An empty table has count 0, and any lookup in it gives an empty string.
  EXPECT_EQ(TqbStringResource("TEST_EMPTY").GetText(0), "");
  TqbStringResource single("TEST_ONE");
  EXPECT_EQ(single.GetText(6), "");
  EXPECT_EQ(single.GetText(7), "seven");
  EXPECT_EQ(single.GetText(8), "");
}

TEST(StringResource, ReportErrorRaisesForAbsentIds) {
  ScopedResource r("TEST_REPORT", BuildStr0({{7, u"seven"}}));
  TqbStringResource table("TEST_REPORT");
  // ReportError is off by default. Once it is set, an absent id raises with QBSrMgrStrings' id 1
  // text, "String not found: %d".
  EXPECT_FALSE(table.ReportError);
  table.ReportError = true;
  EXPECT_EQ(table.GetText(7), "seven");
  try {
    table.GetText(8);
    FAIL() << "no error";
  } catch (const EqbStringResourceError& e) {
    EXPECT_STREQ(e.what(), "String not found: 8");
  }
  // The table's own errors come from the same table: a re-entrant lookup
  // that reports the missing id, not a broken table.
  QBSrMgrStrings().ReportError = true;
  try {
    QBSrMgrStrings().GetText(99);
    ADD_FAILURE() << "no error";
  } catch (const EqbStringResourceError& e) {
    EXPECT_STREQ(e.what(), "String not found: 99");
  }
  EXPECT_EQ(QBSrMgrStrings().GetText(1), "String not found: %d");
  QBSrMgrStrings().ReportError = false;
}

// Reporting an error never raises another: with QBSRMGR_STRINGS' own
// ReportError on, another table's missing id and a broken table still get
// their messages.
TEST(StringResource, ReportingUsesTheOwnTableWithoutRaisingAgain) {
  ScopedResource r("TEST_REPORT2", BuildStr0({{7, u"seven"}}));
  ScopedResource bad("TEST_REPORT_BAD", {'S', 'T', 'R', '1'});
  TqbStringResource table("TEST_REPORT2");
  table.ReportError = true;
  QBSrMgrStrings().ReportError = true;
  // FindTextUtf16 reports absence as nullopt and never raises, even with ReportError on.
  EXPECT_EQ(QBSrMgrStrings().FindTextUtf16(99), std::nullopt);
  try {
    table.GetText(8);
    ADD_FAILURE() << "no error";
  } catch (const EqbStringResourceError& e) {
    EXPECT_STREQ(e.what(), "String not found: 8");
  }
  try {
    // A wrong signature still gets its own message (id 5) while reporting is on.
    TqbStringResource broken("TEST_REPORT_BAD");
    ADD_FAILURE() << "no error";
  } catch (const EqbStringResourceError& e) {
    EXPECT_STREQ(e.what(), "Invalid TPString resource");
  }
  QBSrMgrStrings().ReportError = false;
}

TEST(StringResource, CreationFailuresNameTheirCause) {
  // How each block fails: badSignature changes the last signature byte, and truncatedEntries keeps
  // 16 of the 32 bytes that header and entries need. textPastEnd loses the last text byte.
  // countTooLarge claims 3 entries, which needs 44 bytes, but the block has 36. The unsorted and
  // duplicate blocks fail the strictly ascending id check, and the 5-byte block cannot hold the
  // count.
  auto good = BuildStr0({{1, u"a"}, {2, u"b"}});
  auto badSignature = good;
  badSignature[3] = '1';
  auto truncatedEntries = std::vector<uint8_t>(good.begin(), good.begin() + 16);
  auto textPastEnd = good;
  textPastEnd.pop_back();
  auto countTooLarge = good;
  countTooLarge[4] = 3;
  ScopedResource r1("TEST_BADSIG", badSignature);
  ScopedResource r2("TEST_TRUNC", truncatedEntries);
  ScopedResource r3("TEST_PAST", textPastEnd);
  ScopedResource r4("TEST_COUNT", countTooLarge);
  ScopedResource r5("TEST_UNSORTED", BuildStr0({{2, u"b"}, {1, u"a"}}));
  ScopedResource r6("TEST_DUP", BuildStr0({{1, u"a"}, {1, u"b"}}));
  // An empty block gets its own "Unable to open" message, and an unregistered name gets "not
  // found".
  ScopedResource r7("TEST_SHORT", {'S', 'T', 'R', '0', 0});
  ScopedResource r8("TEST_NOTHING", {});

  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"TEST_BADSIG", "Invalid TPString resource"},
      {"TEST_TRUNC", "Invalid TPString resource"},
      {"TEST_PAST", "Invalid TPString resource"},
      {"TEST_COUNT", "Invalid TPString resource"},
      {"TEST_UNSORTED", "Invalid TPString resource"},
      {"TEST_DUP", "Invalid TPString resource"},
      {"TEST_SHORT", "Invalid TPString resource"},
      {"TEST_NOTHING", "Unable to open string resource: TEST_NOTHING"},
      {"NO_SUCH_TABLE", "String resource not found: NO_SUCH_TABLE"},
  };
  for (const Case& c : cases) EXPECT_EQ(CreationError(c.name), c.message) << c.name;
}

TEST(StringResource, NamesIgnoreCaseAndAreCutAt255) {
  // Names match regardless of case. A name longer than 255 characters is cut to 255, so the suffix
  // is ignored, and ResourceName returns the cut name.
  EXPECT_EQ(TqbStringResource("qb_client_strings").GetText(1008), "Invalid Parameter");
  const std::string longName = std::string(255, 'N');
  ScopedResource r(longName, BuildStr0({{1, u"long"}}));
  EXPECT_EQ(TqbStringResource(longName + "IGNORED").GetText(1), "long");
  EXPECT_EQ(TqbStringResource(longName + "IGNORED").ResourceName(), longName);
}

TEST(StringResource, NarrowTextUsesTheCodePage) {
  ScopedResource r("TEST_NARROW", BuildStr0({{1, u"caf\u00e9 \u20ac \u4e2d"}}));
  TqbStringResource table("TEST_NARROW");
  // Under windows-1252, é becomes E9 and € becomes 80. The CJK character has no byte there and
  // becomes '?'. ScopedCodePage restores the previous code page when the test ends.
  EXPECT_EQ(table.GetText(1), "caf\xE9 \x80 ?");  // windows-1252; no CJK there
  ScopedCodePage utf8("utf-8");
  ASSERT_TRUE(utf8.ok());
  EXPECT_EQ(table.GetText(1), "caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD");
}

TEST(GetTextInto, KeepsTheLongestPrefixThatFitsWithItsTerminator) {
  ScopedResource r("TEST_INTO", BuildStr0({{1, std::u16string(200, u'A')},
                                          {2, std::u16string(200, u'\u00e9')},
                                          {3, u"ab\U0001F600cd"},
                                          {4, u"short"}}));
  TqbStringResource table("TEST_INTO");
  char buffer[130];

  std::memset(buffer, '#', sizeof buffer);
  // The size includes the terminator: 128 gives 127 characters plus NUL. The byte at index 128
  // stays '#', so nothing is written past the given size.
  EXPECT_EQ(table.GetTextInto(1, buffer, 128), buffer);
  EXPECT_EQ(std::string(buffer), std::string(127, 'A'));
  EXPECT_EQ(buffer[128], '#');  // nothing written past the buffer

  EXPECT_STREQ(table.GetTextInto(4, buffer, 128), "short");
  // "short" needs 5 bytes plus NUL, so 6 fits it whole. 5 keeps "shor", and 1 keeps only the
  // terminator.
  EXPECT_STREQ(table.GetTextInto(4, buffer, 6), "short");
  EXPECT_STREQ(table.GetTextInto(4, buffer, 5), "shor");
  EXPECT_STREQ(table.GetTextInto(4, buffer, 1), "");
  EXPECT_STREQ(table.GetTextInto(99, buffer, 128), "");

  // Nothing at all fits in no room: the buffer is left alone.
  buffer[0] = '#';
  table.GetTextInto(4, buffer, 0);
  EXPECT_EQ(buffer[0], '#');
  // A size of 0 writes nothing at all. A null buffer comes back as null.
  EXPECT_EQ(table.GetTextInto(4, nullptr, 10), nullptr);

  // One byte per character in windows-1252.
  EXPECT_EQ(std::string(table.GetTextInto(2, buffer, 128)), std::string(127, '\xE9'));
  // A surrogate pair is one '?' there.
  EXPECT_STREQ(table.GetTextInto(3, buffer, 4), "ab?");
}

TEST(GetTextInto, CountsNarrowBytesNotUtf16Units) {
  ScopedCodePage utf8("utf-8");
  ASSERT_TRUE(utf8.ok());
  ScopedResource r("TEST_INTO_MB", BuildStr0({{2, std::u16string(200, u'\u00e9')}, {3, u"ab\U0001F600cd"}}));
  TqbStringResource table("TEST_INTO_MB");
  char buffer[128];
  // Two bytes each: 63 characters fill 126 bytes, a 64th would leave no room
  // for the terminator.
  std::string expected;
  for (int i = 0; i < 63; ++i) expected += "\xC3\xA9";
  // In UTF-8, é takes two bytes. A 128-byte buffer holds 63 of them (126 bytes) plus NUL, while a
  // 64th would need 129.
  EXPECT_EQ(std::string(table.GetTextInto(2, buffer, sizeof buffer)), expected);
  // A surrogate pair (four bytes) is kept or dropped whole.
  EXPECT_STREQ(table.GetTextInto(3, buffer, 6), "ab");
  EXPECT_STREQ(table.GetTextInto(3, buffer, 7), "ab\xF0\x9F\x98\x80");
  EXPECT_STREQ(table.GetTextInto(3, buffer, 9), "ab\xF0\x9F\x98\x80" "cd");
}

}  // namespace
