// A parsed filter as the engine's binary expression: whatever the client
// hands over, the engine's filter must accept, and it must decide records
// as the parsed filter does. Texts as long as a field holds, in characters
// the code page holds, go to the engine; others are decided by the client
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/qbfilter.h"
#include "engine/qbsrfilt.h"
#include "storage/qbtbdict.h"

namespace {

class FilterEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.AddField("CITY", "", qbtShortString, 8, 0, false);
    d.AddField("C", "", qbtChar, 0, 0, false);
    d.AddField("NAME", "", qbtNullAnsiStr, 8, 0, false);
    d.AddField("W", "", qbtWideChar, 0, 0, false);
    d.CheckValid();
    record.resize(static_cast<size_t>(d.RecordLength()));
    d.InitRecord(record.data());
    const uint8_t city[9] = {8, 'B', 'e', 'r', 'l', 'i', 'n', 'e', 'r'};
    d.SetRecordField(0, record.data(), city);
    const char c = 'x';
    d.SetRecordField(1, record.data(), &c);
    char name[9] = "Smithson";
    d.SetRecordField(2, record.data(), name);
    const char16_t w = u'y';
    d.SetRecordField(3, record.data(), &w);
  }

  TqbServerDataDict d;
  std::vector<uint8_t> record;
};

TEST_F(FilterEngineTest, TextsUpToTheFieldsCapacityGoToTheEngineAndAgree) {
  struct Case {
    const char* text;
    bool toEngine;  // the engine can say it
    bool accepts;
  };
  const Case cases[] = {
      {"CITY LIKE 'Berliner%'", true, true},    // the whole of a short string's 8 characters
      {"CITY LIKE 'Berliners%'", false, false},  // one more than it holds: never matches
      {"CITY LIKE '%liner%'", true, true},
      {"CITY LIKE '%Berliners%'", false, false},
      {"C LIKE 'x%'", true, true},  // a Char holds one character
      {"C LIKE 'xy%'", false, false},
      {"NAME LIKE 'Smithson%'", true, true},
      {"NAME LIKE '%mith%' AND CITY LIKE 'Ber%'", true, true},
      // Only a text the code page holds exactly goes to the engine: bytes
      // that are not UTF-8, or a character it lacks, would be looked for as
      // some other text there.
      {"NAME = 'Smi\xa0*'", false, false},
      {"NAME LIKE 'Smi\u03a9%'", false, false},
      {"NAME LIKE 'Smi\u00e9%'", true, false},
      // The engine looks for texts in text fields only; a wide character is
      // not one of them.
      {"W = 'y*'", false, true},
      {"W LIKE '%y%'", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TqbFilterExpr filter(c.text, d, 0);
    EXPECT_EQ(filter.Accepts(record.data()), c.accepts);
    std::vector<uint8_t> expression;
    const bool toEngine = filter.EngineExpression(expression);
    EXPECT_EQ(toEngine, c.toEngine);
    if (!toEngine) continue;
    std::shared_ptr<const TqbSrFilter> server;
    EXPECT_EQ(TqbSrFilter::Build(d, expression.data(), expression.size(), 0, server), 0);
    if (server) EXPECT_EQ(server->Accepts(record.data()), c.accepts);
  }
}

}  // namespace
