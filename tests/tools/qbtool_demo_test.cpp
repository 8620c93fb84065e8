// qbtool demo: the demo table is a sound table of the rows asked for, the
// same rows for the same count, with NULLs and the three kinds of index;
// an existing demo table is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qbtool_run.h"
#include "table_file.h"

namespace {

using qbtool_test::Qbtool;
using qbtool_test::Slurp;
using qbtool_test::TRun;
using table_test::ScratchFolder;

TEST(QbtoolDemo, WritesTheSameSoundTableForTheSameRowCount) {
  ScratchFolder folder;
  const std::string a = folder.File("a"), b = folder.File("b");
  ASSERT_EQ(Qbtool(folder, {"demo", a, "--rows", "700"}).status, 0);
  ASSERT_EQ(Qbtool(folder, {"demo", b, "--rows=700"}).status, 0);
  const std::string table = a + "/DEMO.QB2";
  EXPECT_EQ(Qbtool(folder, {"count", table}).out, "700\n");
  const TRun check = Qbtool(folder, {"check", table});
  EXPECT_EQ(check.out, "ok\n") << check.err;
  const TRun first = Qbtool(folder, {"export", table, "--index", "ByCityName"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Qbtool(folder, {"export", b + "/DEMO.QB2", "--index", "ByCityName"}).out, first.out);
  // NULL cities sort first along ByCityName: the first line has an empty CITY.
  const std::string line = first.out.substr(0, first.out.find('\n'));
  size_t comma = 0;
  for (int i = 0; i < 3; ++i) comma = line.find(',', comma) + 1;
  EXPECT_EQ(line[comma], ',') << line;

  const TRun schema = Qbtool(folder, {"info", "--schema", table});
  for (const char* part : {"\"fields\": [\n        \"CITY\",\n        \"LASTNAME\"", "\"caseInsensitive\": true",
                           "\"descending\": true", "qbtBLOBMemo", "qbtBLOBGraphic", "qbtWideString", "qbtCurrency",
                           "qbtStDate", "qbtDateTime", "qbtStTime"})
    EXPECT_NE(schema.out.find(part), std::string::npos) << part;

  const std::string before = Slurp(table);
  const TRun again = Qbtool(folder, {"demo", a, "--rows", "5"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(Slurp(table), before);
  EXPECT_EQ(Qbtool(folder, {"demo", a, "--rows", "many"}).status, 2);
}

}  // namespace
