// Index and field definitions: lookups by name and by key fields.
#include <gtest/gtest.h>

#include "DataSet/dsfielddefs.h"
#include "DataSet/dsindexdefs.h"

namespace {

using namespace dataset;

TEST(IndexDefs, FindsTheIndexForAFieldList) {
  // Definitions keep the order they are added, so ByNameCity is defs[1], which is what Find is
  // checked against below.
  IndexDefs defs;
  defs.Add("Sequential", "", ixExpression);
  defs.Add("ByNameCity", "NAME;CITY", ixUnique);
  defs.Add("ByName", "NAME");
  defs.Add("ByNameNoCase", "NAME", ixCaseInsensitive);
  defs.Add("ByExpr", "CITY", ixExpression);
  struct Case {
    const char* fields;
    bool noCase;
    const char* index;  // nullptr: none fits
  };
  // A case with a null index expects GetIndexForFields to raise DataSetError.
  const Case cases[] = {
      {"NAME", false, "ByName"},          // the exact match wins over an earlier prefix match
      {"name", false, "ByName"},          // names ignore case
      {"NAME; CITY", false, "ByNameCity"},
      {"NAME", true, "ByNameNoCase"},
      {"CITY", false, nullptr},           // expression indexes never qualify
      {"NAME;CITY;ZIP", false, nullptr},
      {"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    if (c.index == nullptr) {
      EXPECT_THROW(defs.GetIndexForFields(c.fields, c.noCase), DataSetError);
    } else {
      EXPECT_EQ(defs.GetIndexForFields(c.fields, c.noCase).Name, c.index);
    }
  }
  // "NAME" is served by the leading field of "NAME;CITY", but a case-insensitive request needs an
  // index flagged ixCaseInsensitive, so it raises.
  IndexDefs prefixOnly;
  prefixOnly.Add("ByNameCity", "NAME;CITY");
  EXPECT_EQ(prefixOnly.GetIndexForFields("NAME").Name, "ByNameCity");
  EXPECT_THROW(prefixOnly.GetIndexForFields("NAME", true), DataSetError);
  IndexDefs noCaseOnly;
  noCaseOnly.Add("ByNameNoCase", "NAME", ixCaseInsensitive);
  EXPECT_EQ(noCaseOnly.GetIndexForFields("NAME").Name, "ByNameNoCase");  // serves the ordinary search too
  EXPECT_EQ(defs.Find("bynamecity"), &defs[1]);
  EXPECT_EQ(defs.Find("none"), nullptr);
  EXPECT_TRUE(defs[1].Has(ixUnique));
  EXPECT_FALSE(defs[1].Has(ixDescending));
}

TEST(IndexDefs, SplitsFieldLists) {
  // Spaces around names are trimmed and empty entries between semicolons are dropped.
  EXPECT_EQ(SplitFieldList(" A ;B;; C"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_TRUE(SplitFieldList("").empty());
}

TEST(FieldDefs, NumbersFieldsInOrderAndFindsByName) {
  FieldDefs defs;
  defs.Add("ID", FieldType::AutoInc);
  defs.Add("Name", FieldType::String, 20, true);
  EXPECT_EQ(defs.Count(), 2);
  // FieldNo counts from 1, while IndexOf counts from 0, so the same definition gives 2 and 1.
  EXPECT_EQ(defs[1].FieldNo, 2);
  EXPECT_TRUE(defs[1].Required);
  EXPECT_EQ(defs.IndexOf("NAME"), 1);
  EXPECT_EQ(defs.Find("missing"), nullptr);
}

}  // namespace
