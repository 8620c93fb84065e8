// Filter texts: what each operator selects from a small set of records,
// options, and the position a bad text is refused at.
#include "client/qbfilter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/qbtable.h"
#include "engine/qbsrfilt.h"
#include "storage/qbtbdict.h"

namespace {

// The eight fields cover a number, two null-terminated texts, a short string with a leading length
// byte, a currency, a date, a boolean and a memo. The memo exists only to be refused.
class FilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.AddField("ID", "", qbtInt32, 0, 0, true);
    d.AddField("NAME", "", qbtNullAnsiStr, 12, 0, false);
    d.AddField("CITY", "", qbtShortString, 12, 0, false);
    d.AddField("AMOUNT", "", qbtCurrency, 0, 0, false);
    d.AddField("BORN", "", qbtStDate, 0, 0, false);
    d.AddField("OK", "", qbtBoolean, 0, 0, false);
    d.AddField("ALIAS", "", qbtNullAnsiStr, 12, 0, false);
    d.AddField("NOTE", "", qbtBLOBMemo, 0, 0, false);
    d.CheckValid();
    // A null text, a born value of -2 or a negative ok leaves that field unset after InitRecord.
    // The filters treat such a field as null.
    struct R {
      int32_t id;
      const char* name;
      const char* city;
      int64_t amount;  // in ten-thousandths
      int32_t born;    // record date; -2: null
      int ok;          // -1: null
      const char* alias;
    };
    const R rows[] = {
        {1, "Smith", "Berlin", 1000000, 100, 1, "Smith"},
        {2, "smithers", "Bern", -50000, 200, 0, "Sm"},
        {3, "Jones", "Paris", 0, -2, -1, nullptr},
        {4, "O'Hara", "Bergen", 2500000, 300, 1, "Ohara"},
        {5, nullptr, nullptr, 999999, 150, 0, nullptr},
    };
    for (const R& r : rows) {
      std::vector<uint8_t> rec(static_cast<size_t>(d.RecordLength()));
      d.InitRecord(rec.data());
      d.SetRecordField(0, rec.data(), &r.id);
      // The buffer is the field's full length, zero-filled. A short string gets its length byte
      // first, and other texts are copied to the start so the zeros end them.
      auto text = [&](int f, const char* s) {
        if (s == nullptr) return;
        std::vector<char> buf(static_cast<size_t>(d.FieldLength(f)), 0);
        if (d.FieldType(f) == qbtShortString) {
          buf[0] = static_cast<char>(std::strlen(s));
          std::memcpy(buf.data() + 1, s, std::strlen(s));
        } else {
          std::memcpy(buf.data(), s, std::strlen(s));
        }
        d.SetRecordField(f, rec.data(), buf.data());
      };
      text(1, r.name);
      text(2, r.city);
      d.SetRecordField(3, rec.data(), &r.amount);
      if (r.born != -2) d.SetRecordField(4, rec.data(), &r.born);
      if (r.ok >= 0) {
        const uint8_t b = static_cast<uint8_t>(r.ok);
        d.SetRecordField(5, rec.data(), &b);
      }
      text(6, r.alias);
      records.push_back(rec);
    }
  }

  // Returns the ids of the accepted records in record order, reading the 4-byte ID straight from
  // its offset in each record.
  std::vector<int32_t> Select(const std::string& text, uint32_t options = 0) {
    TqbFilterExpr f(text, d, options);
    std::vector<int32_t> ids;
    for (const auto& rec : records)
      if (f.Accepts(rec.data())) {
        int32_t id = 0;
        std::memcpy(&id, rec.data() + d.FieldOffset(0), 4);
        ids.push_back(id);
      }
    return ids;
  }

  TqbServerDataDict d;
  std::vector<std::vector<uint8_t>> records;
};

TEST_F(FilterTest, EachOperatorSelectsItsRecords) {
  using V = std::vector<int32_t>;
  const struct {
    const char* text;
    V ids;
  } cases[] = {
      {"ID = 3", {3}},
      {"ID <> 3", {1, 2, 4, 5}},
      {"ID != 3", {1, 2, 4, 5}},
      {"ID < 3", {1, 2}},
      {"ID <= 3", {1, 2, 3}},
      {"ID > 3", {4, 5}},
      {"3 < ID", {4, 5}},  // the constant first
      {"ID >= 3 AND ID <= 4", {3, 4}},
      {"ID = 1 OR ID = 5 OR ID = 3", {1, 3, 5}},
      {"NOT ID = 1", {2, 3, 4, 5}},
      {"NOT (ID = 1 OR ID = 2) AND AMOUNT > 0", {4, 5}},
      {"ID = 1 OR ID = 2 AND AMOUNT < 0", {1, 2}},  // AND binds tighter
      {"(ID = 1 OR ID = 2) AND AMOUNT < 0", {2}},
      {"NAME = 'Smith'", {1}},
      {"NAME = 'O''Hara'", {4}},  // a doubled quote
      {"name = \"Jones\"", {3}},  // field names ignore case; double quotes
      {"NAME IS NULL", {5}},
      {"NAME IS NOT NULL", {1, 2, 3, 4}},
      {"NAME <> 'Smith'", {2, 3, 4}},  // null compares false both ways
      {"NAME LIKE 'Sm%'", {1}},
      {"NAME LIKE '%h%'", {1, 2}},  // O'Hara's H is a capital
      {"NAME LIKE '_ones'", {3}},
      {"NAME LIKE '%'", {1, 2, 3, 4}},
      {"NAME NOT LIKE '%s'", {1, 4, 5}},  // NOT of a test on null is true, as in the engine's filter
      {"CITY LIKE 'Ber%'", {1, 2, 4}},
      {"NAME = 'Sm*'", {1}},  // partial compare
      {"AMOUNT >= 99.9999", {1, 4, 5}},
      {"AMOUNT = -5", {2}},
      {"AMOUNT = 0", {3}},
      {"BORN > '1600-05-01'", {2, 4, 5}},  // record days 200, 300 and 150 of 1600
      {"BORN IS NULL", {3}},
      {"OK = TRUE", {1, 4}},
      {"OK = FALSE", {2, 5}},
      {"NAME = ALIAS", {1}},  // two fields
      {"NAME <> ALIAS", {2, 4}},
      {"[NAME] = 'Jones'", {3}},
  };
  // Rows 1 to 5 are checked in order, so each expected list is in ascending id order.
  for (const auto& c : cases) EXPECT_EQ(Select(c.text), c.ids) << c.text;
}

TEST_F(FilterTest, OptionsIgnoreCaseAndSwitchOffPartialCompare) {
  using V = std::vector<int32_t>;
  // Comparison respects case unless qbfoCaseInsensitive is given. A trailing star matches any text
  // with that prefix, unless qbfoNoPartialCompare makes the star a plain character.
  EXPECT_EQ(Select("NAME = 'SMITH'"), V{});
  EXPECT_EQ(Select("NAME = 'SMITH'", qbfoCaseInsensitive), V{1});
  EXPECT_EQ(Select("NAME = 'sm*'", qbfoCaseInsensitive), (V{1, 2}));
  EXPECT_EQ(Select("NAME LIKE 'SM%'", qbfoCaseInsensitive), (V{1, 2}));
  EXPECT_EQ(Select("NAME = 'Sm*'", qbfoNoPartialCompare), V{});  // the star is a character
}

// Positions count characters from 1, so "ID =" fails at 5, one past its last character. The
// message must contain both "position N" and the expected wording.
TEST_F(FilterTest, BadTextsNameThePosition) {
  const struct {
    const char* text;
    int position;
    const char* says;
  } cases[] = {
      {"", 1, "empty"},
      {"ID =", 5, "at the end"},
      {"ID = 1 AND", 11, "at the end"},
      {"NOSUCH = 1", 1, "unknown field 'NOSUCH'"},
      {"ID = 'x'", 6, "not a number"},
      {"(ID = 1", 8, "')' missing"},
      {"ID = 1)", 7, "unexpected ')'"},
      {"NAME = 'abc", 8, "unterminated"},
      {"ID # 1", 4, "unexpected character"},
      {"ID 1", 4, "operator expected"},
      {"1 = 2", 1, "needs a field"},
      {"ID LIKE 'a%'", 1, "text field"},
      {"BORN = '2001-02-30'", 8, "not a date"},
      {"ID = 99999999999", 6, "whole number"},
      {"NAME = ID", 8, "different types"},
      {"NOTE = 'x'", 1, "BLOB"},
      {"NAME IS 3", 9, "NULL expected"},
      {"BORN < '1500-01-01'", 8, "value the field can hold"},
  };
  for (const auto& c : cases) {
    try {
      TqbFilterExpr f(c.text, d, 0);
      // Reaching this line means the constructor accepted a text it should have refused.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const EqbFilterError& e) {
      EXPECT_EQ(e.Position, c.position) << c.text << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("position " + std::to_string(c.position)), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.text << ": " << e.what();
    }
  }
}

// Nesting deeper than anyone types is refused where it goes too deep, so
// that no text can run the parser off the end of the stack; at the limit
// the filter parses and the engine accepts its expression.
TEST_F(FilterTest, NestingIsBounded) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Twenty-five NOTs, 25 parentheses, 13 "NOT (" groups and 100,000 NOTs are all refused.
  for (const std::string& text : {repeat("NOT ", 25) + "ID = 1", repeat("(", 25) + "ID = 1" + repeat(")", 25),
                                  repeat("NOT (", 13) + "ID = 1" + repeat(")", 13),
                                  repeat("NOT ", 100000) + "ID = 1"}) {
    try {
      TqbFilterExpr f(text, d, 0);
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const EqbFilterError& e) {
      EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos) << e.what();
      // The reported position must fall on a character equal to the text's first one, i.e. inside
      // the repeated nesting prefix, not at the comparison after it.
      EXPECT_EQ(text.compare(static_cast<size_t>(e.Position) - 1, 1, text.substr(0, 1)), 0) << e.Position;
    }
  }
  // At 24 levels the text still parses, and the engine builds a filter from its expression with
  // result 0.
  for (const std::string& text : {repeat("NOT ", 24) + "ID = 1", repeat("(", 24) + "ID = 1" + repeat(")", 24)}) {
    TqbFilterExpr f(text, d, 0);
    std::vector<uint8_t> expression;
    ASSERT_TRUE(f.EngineExpression(expression));
    std::shared_ptr<const TqbSrFilter> server;
    EXPECT_EQ(TqbSrFilter::Build(d, expression.data(), expression.size(), 0, server), 0);
  }
}

}  // namespace
