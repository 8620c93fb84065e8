// qbtool count, pack, reindex and empty, run as the built program. Counts
// along an index between two keys are checked against the records
// themselves; the rebuild commands are checked once the engine offers the
// rebuilds (until then they must refuse with the engine's message).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qbtool_run.h"
#include "rebuild_table.h"
#include "storage/qbtbdata.h"
#include "table_file.h"

namespace {

using qbtool_test::Qbtool;
using qbtool_test::TRun;
using table_test::ScratchFolder;

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

class QbtoolMaintenanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(Folder.File("s.json"), R"({"fields": [
      {"name": "ID", "type": "qbtInt32", "required": true},
      {"name": "CITY", "type": "qbtShortString", "units": 20},
      {"name": "NAME", "type": "qbtNullString", "units": 20}],
     "indexes": [{"name": "ById", "fields": ["ID"], "unique": true},
                 {"name": "ByCityName", "fields": ["CITY", "NAME"], "caseInsensitive": true},
                 {"name": "ByIdDown", "fields": ["ID"], "descending": true}]})");
    ASSERT_EQ(Run({"create", Table(), "--schema", Folder.File("s.json")}).status, 0);
    // Ids 1..40; cities in turn Lyon, paris, Oslo, Paris (two spellings of
    // one city for the case-insensitive index); one NULL city.
    std::string csv;
    const char* cities[] = {"Lyon", "paris", "Oslo", "Paris"};
    for (int id = 1; id <= 40; ++id)
      csv += std::to_string(id) + "," + (id == 40 ? "" : cities[id % 4]) + ",n" + std::to_string(100 - id) + "\n";
    Write(Folder.File("in.csv"), csv);
    const TRun run = Run({"import", Table(), Folder.File("in.csv")});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  std::string Table() const { return Folder.File("T.QB2"); }
  TRun Run(std::vector<std::string> args) { return Qbtool(Folder, std::move(args)); }
  std::string Count(std::vector<std::string> options) {
    std::vector<std::string> args = {"count", Table()};
    args.insert(args.end(), options.begin(), options.end());
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }

  ScratchFolder Folder;
};

TEST_F(QbtoolMaintenanceTest, CountsTheRecordsBetweenTwoKeysOfAnIndex) {
  struct Case {
    std::vector<std::string> options;
    const char* count;
  };
  const Case cases[] = {
      {{}, "40\n"},
      {{"--index", "ById", "--from", "5", "--to", "14"}, "10\n"},
      {{"--index", "ById", "--from", "5"}, "36\n"},
      {{"--index", "ById", "--to", "5"}, "5\n"},
      {{"--index", "ById", "--from", "41"}, "0\n"},
      {{"--index", "ById", "--from", "0", "--to", "0"}, "0\n"},
      {{"--index", "ById", "--from", "14", "--to", "5"}, "0\n"},   // an empty range, not the rest of the table
      {{"--index", "ByIdDown", "--from", "14", "--to", "5"}, "10\n"},  // the index's own order
      {{"--index", "ByCityName", "--from", "PARIS", "--to", "paris"}, "20\n"},  // one city, any case
      {{"--index", "ByCityName", "--from", "Oslo", "--to", "Oslo"}, "10\n"},
      {{"--index", "ByCityName", "--from", "Lyon", "--to", "Oslo"}, "19\n"},  // Lyon lacks id 40
      {{"--index", "ByCityName", "--from", "Oslo,n70", "--to", "Oslo,n90"}, "6\n"},  // ids 10..30 by 4
      {{"--index", "ByCityName", "--from", "M"}, "30\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& o : c.options) shown += o + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(Count(c.options), c.count);
  }
}

TEST_F(QbtoolMaintenanceTest, CountRefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"--index", "NoSuch", "--from", "1"}, 1, ""},
      {{"--index", "ById", "--from", "x"}, 1, "not a whole number"},
      {{"--index", "ById", "--from", "1,2"}, 1, "more values"},
      {{"--from", "1"}, 2, "need --index"},
      {{"--index"}, 2, "needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"count", Table()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TRun run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty());
  }
}

// Each rebuild keeps the records (or, for empty, removes them all) and
// leaves a table that checks clean.
TEST_F(QbtoolMaintenanceTest, RebuildsKeepTheRecords) {
  const std::string before = Run({"export", Table(), "--index", "ByCityName"}).out;
  struct Case {
    std::vector<std::string> args;
    bool removesRecords;
  };
  const Case cases[] = {{{"pack"}, false}, {{"reindex"}, false}, {{"reindex", "--index", "ByCityName"}, false},
                        {{"empty"}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args = c.args;
    args.insert(args.begin() + 1, Table());
    const TRun run = Run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Run({"export", Table(), "--index", "ByCityName"}).out, c.removesRecords ? "" : before);
    const TRun check = Run({"check", Table()});
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// A table named through a symbolic link, to its file or to its folder, is
// worked on where its files are: a pack leaves the link a link and the real
// table packed, and nothing of the work is left beside the link.
TEST_F(QbtoolMaintenanceTest, TablesNamedThroughLinksAreWorkedOnWhereTheyAre) {
  namespace fs = std::filesystem;
  const std::string before = Run({"export", Table(), "--index", "ByCityName"}).out;
  fs::create_directory(Folder.File("links"));
  fs::create_symlink(Table(), Folder.File("links/L.QB2"));
  fs::create_directory_symlink(Folder.Path(), Folder.File("dirlink"));
  const std::string throughs[] = {Folder.File("links/L.QB2"), Folder.File("links/l.qb2"),
                                  Folder.File("dirlink/T.QB2")};
  for (const std::string& through : throughs) {
    for (const char* command : {"pack", "reindex", "check"}) {
      SCOPED_TRACE(through + " " + command);
      const TRun run = Run({command, through});
      ASSERT_EQ(run.status, 0) << run.err << run.out;
      EXPECT_TRUE(fs::is_symlink(Folder.File("links/L.QB2")));
      EXPECT_EQ(Run({"export", through, "--index", "ByCityName"}).out, before);
    }
  }
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(Folder.File("links"))) beside.push_back(entry.path().filename());
  EXPECT_EQ(beside, std::vector<std::string>{"L.QB2"});
  EXPECT_EQ(Run({"check", Table()}).status, 0);
}

// A reindex that fails says which index of which table and why, and leaves
// the index as it was: here a unique index, and a record stored a second
// time behind the engine's back.
TEST_F(QbtoolMaintenanceTest, AFailedReindexNamesTheTableAndLeavesTheIndex) {
  const std::string before = Run({"export", Table(), "--index", "ById"}).out;
  rebuild_test::InStorage(Table(), [](TbtdFileInfo* info, const TqbTransInfo* t) {
    std::vector<uint8_t> record(4096);
    TqbInt64 first, again;
    QBTblNextRecord(info, t, TqbInt64{}, first, record.data());
    ASSERT_NE(first.AsU64(), 0u);
    QBTblAddRecord(info, t, again, record.data());
  });
  const TRun run = Run({"reindex", Table(), "--index", "ById"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("reindex ById of " + Table() + " failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Key violation"), std::string::npos) << run.err;
  EXPECT_EQ(Run({"export", Table(), "--index", "ById"}).out, before);
}

TEST_F(QbtoolMaintenanceTest, EveryCommandHasHelpAndRefusesUnknownOptions) {
  for (const char* command : {"info", "create", "import", "export", "count", "pack", "reindex", "empty", "demo"}) {
    SCOPED_TRACE(command);
    const TRun help = Run({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("Usage: qbtool ") + command, 0), 0u) << help.out;
    const TRun wrong = Run({command, Table(), "--no-such-option"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("unknown option --no-such-option"), std::string::npos) << wrong.err;
  }
}

// A table file without write permission (chmod a-w; checked by its
// permission bits, so also for root) is refused by every writing command
// with the same message, and stays as it was: empty no longer deletes and
// makes it again.
TEST_F(QbtoolMaintenanceTest, EveryWritingCommandRefusesATableWithoutWritePermission) {
  std::filesystem::permissions(Table(), std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                            std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  const std::string before = qbtool_test::Slurp(Table());
  Write(Folder.File("more.csv"), "41,Rome,x\n");
  const TRun pack = Run({"pack", Table()});
  EXPECT_EQ(pack.status, 1);
  EXPECT_FALSE(pack.err.empty());
  const std::vector<std::vector<std::string>> commands = {
      {"empty", Table()}, {"reindex", Table()}, {"import", Table(), Folder.File("more.csv")}};
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    const TRun run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, pack.err);
    EXPECT_EQ(qbtool_test::Slurp(Table()), before);
  }
  std::filesystem::permissions(Table(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  EXPECT_EQ(Run({"count", Table()}).out, "40\n");
}

}  // namespace
