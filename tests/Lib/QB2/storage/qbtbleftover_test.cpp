// Leftover temporary tables: the files of a pack, restructure or empty that
// a killed process left go with the next use of the folder, unless a live
// process may still need them: one that has the table open (its flock on
// the data file), one that builds temporary tables in the folder (its hold
// on the folder), or a swap intent that still names them.
#include "storage/qbtbleftover.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "table_file.h"

namespace {

namespace fs = std::filesystem;

class LeftoverTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& text = "x") { std::ofstream(Folder.File(name)) << text; }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  table_test::ScratchFolder Folder;
};

TEST_F(LeftoverTest, TemporaryTablesNothingNeedsGoAndEverythingElseStays) {
  struct Case {
    std::vector<std::string> Files;
    bool Removed;
    const char* What;
  };
  const Case cases[] = {
      {{"_PACK1.QB2", "_PACK1.IDX", "_PACK1.BLB"}, true, "a killed pack's new table, every file"},
      {{"_rest2.qb2", "_rest2.ix"}, true, "a killed restructure's, in small letters"},
      {{"_EMPTY3.QB2"}, true, "a killed empty's"},
      {{"_PACKSV4.QB2", "_PACKSV4.IDX"}, true, "a saved table no intent names"},
      {{"_PACK5.IDX"}, true, "what a removal cut short left of a table"},
      {{"_PACKSV6.QB2"}, false, "a saved table a live swap still needs"},
      {{"_PACK7.QB2"}, false, "a new table an intent recovery refused still names"},
      {{"T.QB2", "T.IDX"}, false, "a table"},
      {{"_PACKX.QB2", "_PACK08.QB2", "_PACKING1.QB2", "_PACK9.QB2.bak", "_PACK10"}, false,
       "names that are no temporary tables' files"},
  };
  for (const Case& c : cases)
    for (const std::string& file : c.Files) Write(file);
  // A live swap (its intent locked) and one recovery refused to settle.
  Write("T.qbswap", "QBSWAP 3\nold T\nnew _PACK11\nsaved _PACKSV6\noldext QB2\nnewext QB2\n");
  Write("U.qbswap", "QBSWAP 1\nold U\nnew _PACK7\nsaved ../V\noldext QB2\nnewext QB2\n");
  const int live = ::open(Folder.File("T.qbswap").c_str(), O_RDWR);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  EXPECT_EQ(QBTblRemoveLeftoverTables(Folder.Path()), 5);
  ::close(live);
  const std::vector<std::string> left = Entries();
  for (const Case& c : cases)
    for (const std::string& file : c.Files)
      EXPECT_EQ(std::count(left.begin(), left.end(), file) == 0, c.Removed) << c.What << ": " << file;
}

// A table open in an engine (here or in another process) is held by the
// exclusive flock on its data file: the rebuild that builds it is alive.
TEST_F(LeftoverTest, ATableSomeoneHasOpenStays) {
  Write("_PACK1.QB2");
  Write("_PACK1.IDX");
  Write("_PACK2.QB2");
  const int held = ::open(Folder.File("_PACK1.QB2").c_str(), O_RDWR);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  EXPECT_EQ(QBTblRemoveLeftoverTables(Folder.Path()), 1);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"_PACK1.IDX", "_PACK1.QB2"}));
  ::close(held);
  EXPECT_EQ(QBTblRemoveLeftoverTables(Folder.Path()), 1) << "once closed, it goes";
  EXPECT_TRUE(Entries().empty());
}

// While a process builds temporary tables in the folder, even one whose
// files are closed (a pack between its copy and its swap) or not yet made
// stays: nothing is removed until the hold is gone.
TEST_F(LeftoverTest, NothingGoesWhileARebuildHoldsTheFolder) {
  Write("_PACK1.QB2");
  {
    TqbTempTableHold hold(Folder.Path());
    TqbTempTableHold second(Folder.Path());  // holds are shared
    EXPECT_EQ(QBTblRemoveLeftoverTables(Folder.Path()), 0);
    EXPECT_TRUE(fs::exists(Folder.File("_PACK1.QB2")));
  }
  EXPECT_EQ(QBTblRemoveLeftoverTables(Folder.Path()), 1);
  EXPECT_FALSE(fs::exists(Folder.File("_PACK1.QB2")));
}

}  // namespace
