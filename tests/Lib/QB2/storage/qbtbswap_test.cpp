// The crash-safe swap of a rebuilt table: an injected failure and a killed
// process at every step leave the table under its own name, whole (every
// file of the old table, or every file of the new one), and recovery
// leaves neither saved files nor an intent file behind.
#include "storage/qbtbswap.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "table_file.h"

namespace {

namespace fs = std::filesystem;

int32_t g_failAt = 0;
void FailAt(int32_t step) {
  if (step == g_failAt) throw std::runtime_error("injected failure");
}
void DieAt(int32_t step) {
  if (step == g_failAt) ::_exit(0);
}

class SwapTest : public ::testing::Test {
 protected:
  // The old table has a data and an index file; the new one also a BLOB
  // file, as after a restructure that added one.
  const std::vector<std::string> OldExt{"QB2", "IDX"};
  const std::vector<std::string> NewExt{"QB2", "IDX", "BLB"};

  void SetUp() override {
    for (const std::string& e : OldExt) Write("T." + e, "old " + e);
    for (const std::string& e : NewExt) Write("_PACK1." + e, "new " + e);
  }
  void TearDown() override { QBTblSwapStepHook = nullptr; }

  void Write(const std::string& name, const std::string& text) { std::ofstream(Folder.File(name)) << text; }
  std::string Read(const std::string& name) {
    std::ifstream in(Folder.File(name));
    std::string text;
    std::getline(in, text);
    return text;
  }
  void Swap() { QBTblSwapTables(Folder.Path(), "T", OldExt, "_PACK1", NewExt, "_PACKSV1"); }

  // "old" or "new" when the table's name holds that whole set of files.
  std::string TableUnderItsName() {
    bool allOld = true, allNew = true;
    for (const std::string& e : OldExt) allOld = allOld && Read("T." + e) == "old " + e;
    allOld = allOld && !fs::exists(Folder.File("T.BLB"));
    for (const std::string& e : NewExt) allNew = allNew && Read("T." + e) == "new " + e;
    return allOld ? "old" : (allNew ? "new" : "torn");
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder.Path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool Leftovers() {
    for (const std::string& name : Entries())
      if (name.rfind("_PACKSV", 0) == 0 || name.find(".qbswap") != std::string::npos) return true;
    return false;
  }

  table_test::ScratchFolder Folder;
};

TEST_F(SwapTest, ASwapPutsTheNewFilesUnderTheName) {
  Swap();
  EXPECT_EQ(TableUnderItsName(), "new");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"T.BLB", "T.IDX", "T.QB2"}));
}

// The swap's own error handling: every step that fails before the new
// table took the name gives the old table its name back; the new table
// stays under its temporary name. A failure after that (deleting the saved
// files) leaves the new table in place, and recovery finishes the delete.
TEST_F(SwapTest, AFailureAtEveryStepLeavesATableWhole) {
  int32_t steps = 0;
  QBTblSwapStepHook = [](int32_t step) { g_failAt = std::max(g_failAt, step); };
  g_failAt = 0;
  Swap();
  steps = g_failAt;
  ASSERT_GT(steps, 5);
  for (int32_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("failure at step " + std::to_string(n));
    for (const std::string& name : Entries()) fs::remove(Folder.File(name));
    SetUp();
    g_failAt = n;
    QBTblSwapStepHook = FailAt;
    bool raised = false;
    try {
      Swap();
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    QBTblSwapStepHook = nullptr;
    const std::string state = TableUnderItsName();
    ASSERT_NE(state, "torn");
    if (state == "old") {
      for (const std::string& e : NewExt) EXPECT_EQ(Read("_PACK1." + e), "new " + e) << "the new table stays";
    }
    QBTblRecoverSwaps(Folder.Path());
    EXPECT_EQ(TableUnderItsName(), state);
    EXPECT_FALSE(Leftovers());
  }
}

// A process killed at each step: the next use of the folder undoes a swap
// that had not saved every old file, and finishes one that had.
TEST_F(SwapTest, AKillAtEveryStepIsSettledByTheNextUseOfTheFolder) {
  QBTblSwapStepHook = [](int32_t step) { g_failAt = std::max(g_failAt, step); };
  g_failAt = 0;
  Swap();
  const int32_t steps = g_failAt;
  QBTblSwapStepHook = nullptr;
  for (int32_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("killed at step " + std::to_string(n));
    for (const std::string& name : Entries()) fs::remove(Folder.File(name));
    SetUp();
    g_failAt = n;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      QBTblSwapStepHook = DieAt;
      try {
        Swap();
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child died at the step";
    QBTblRecoverSwaps(Folder.Path());
    const std::string state = TableUnderItsName();
    EXPECT_NE(state, "torn");
    EXPECT_FALSE(Leftovers());
    // Before the intent file exists nothing names the new table: it stays,
    // private, under its temporary name. Once named, recovery removes it
    // or moves it in.
    EXPECT_EQ(fs::exists(Folder.File("_PACK1.QB2")), n == 1);
  }
}

TEST_F(SwapTest, RecoveryLeavesALiveSwapAlone) {
  const std::string intent = Folder.File("T.qbswap");
  Write("T.qbswap", "QBSWAP 1\nold T\nnew _PACK1\nsaved _PACKSV1\noldext QB2,IDX\nnewext QB2,IDX,BLB\n");
  const int fd = ::open(intent.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // flock locks belong to the open file description: another one is
  // refused even in this process.
  EXPECT_EQ(QBTblRecoverSwaps(Folder.Path()), 0);
  EXPECT_TRUE(fs::exists(Folder.File("_PACK1.QB2")));
  ::close(fd);
  EXPECT_EQ(QBTblRecoverSwaps(Folder.Path()), 1);
  EXPECT_EQ(TableUnderItsName(), "old");
  EXPECT_FALSE(fs::exists(intent));
}

// An intent that cannot be made stops the swap before anything is renamed,
// and the message names the file and the system's reason (a folder in the
// way makes the exclusive create fail even for a privileged user).
TEST_F(SwapTest, AnIntentThatCannotBeMadeStopsTheSwapNamingTheFile) {
  ASSERT_TRUE(fs::create_directory(Folder.File("T.qbswap")));
  try {
    Swap();
    ADD_FAILURE() << "the swap went on without its intent";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, qbeFileOpen);
    const std::string text = e.what();
    EXPECT_NE(text.find(Folder.File("T.qbswap")), std::string::npos) << text;
    EXPECT_NE(text.find(std::strerror(EEXIST)), std::string::npos) << text;
  }
  EXPECT_EQ(TableUnderItsName(), "old");
  EXPECT_TRUE(fs::is_directory(Folder.File("T.qbswap")));
}

// An intent is only ever a regular file: a FIFO of that name would never
// answer a read, so recovery leaves it alone without waiting on it.
TEST_F(SwapTest, RecoveryNeverWaitsOnAFifoNamedLikeAnIntent) {
  ASSERT_EQ(::mkfifo(Folder.File("T.qbswap").c_str(), 0644), 0);
  ::alarm(30);  // a hang ends the test instead of the run
  EXPECT_EQ(QBTblRecoverSwaps(Folder.Path()), 0);
  ::alarm(0);
  EXPECT_TRUE(fs::is_fifo(Folder.File("T.qbswap")));
  EXPECT_EQ(TableUnderItsName(), "old");
}

// An intent file is outside input: it may be damaged, or come into the
// folder with files from elsewhere. One that names a file outside the folder,
// or that would settle onto the table's own files, is left alone.
TEST(SwapRecovery, AnIntentNamingFilesItDoesNotOwnIsLeftAlone) {
  struct Case {
    const char* What;
    const char* Intent;
  };
  const Case cases[] = {
      {"saved name outside the folder", "QBSWAP 3\nold T\nnew _PACK1\nsaved ../V\noldext QB2\nnewext QB2\n"},
      {"saved name with a backslash", "QBSWAP 3\nold T\nnew _PACK1\nsaved ..\\V\noldext QB2\nnewext QB2\n"},
      {"new name outside the folder", "QBSWAP 1\nold T\nnew ../V\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      {"extension leading out of the folder",
       "QBSWAP 3\nold T\nnew _PACK1\nsaved _PACKSV1\noldext QB2,x/../../V\nnewext QB2\n"},
      {"saved name is the table's", "QBSWAP 3\nold T\nnew _PACK1\nsaved T\noldext QB2\nnewext QB2\n"},
      {"saved name is the table's in another case", "QBSWAP 3\nold T\nnew _PACK1\nsaved t\noldext QB2\nnewext QB2\n"},
      {"new name is the table's", "QBSWAP 1\nold T\nnew T\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      {"intent of another table", "QBSWAP 3\nold U\nnew _PACK1\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      // Planted: "new" and "saved" may only be the engine's temporary names.
      {"new name is another table", "QBSWAP 1\nold T\nnew U\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      {"saved name is another table", "QBSWAP 3\nold T\nnew _PACK1\nsaved U\noldext QB2\nnewext QB2\n"},
      {"saved name of a new table's kind", "QBSWAP 3\nold T\nnew _PACK1\nsaved _PACK2\noldext QB2\nnewext QB2\n"},
      {"new name of a saved table's kind", "QBSWAP 1\nold T\nnew _PACKSV2\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      {"new name without a number", "QBSWAP 1\nold T\nnew _PACK\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      {"new name numbered 0", "QBSWAP 1\nold T\nnew _REST0\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
      {"new name with more after the number", "QBSWAP 1\nold T\nnew _EMPTY1U\nsaved _PACKSV1\noldext QB2\nnewext QB2\n"},
  };
  for (const Case& c : cases) {
    table_test::ScratchFolder outer;
    const std::string folder = outer.File("data");
    fs::create_directory(folder);
    fs::create_directory(folder + "/_PACKSV1.x");  // so that the extension's path resolves
    std::ofstream(outer.File("V.QB2")) << "victim";
    std::ofstream(outer.File("V")) << "victim";
    std::ofstream(folder + "/T.QB2") << "table";
    std::ofstream(folder + "/U.QB2") << "other";
    for (const char* other : {"/_PACK2.QB2", "/_PACKSV2.QB2", "/_EMPTY1U.QB2", "/_PACK.QB2", "/_REST0.QB2"})
      std::ofstream(folder + other) << "other";
    std::ofstream(folder + "/T.qbswap") << c.Intent;

    EXPECT_EQ(QBTblRecoverSwaps(folder), 0) << c.What;
    EXPECT_TRUE(fs::exists(outer.File("V.QB2"))) << c.What;
    EXPECT_TRUE(fs::exists(outer.File("V"))) << c.What;
    EXPECT_TRUE(fs::exists(folder + "/T.QB2")) << c.What;
    for (const char* other : {"/U.QB2", "/_PACK2.QB2", "/_PACKSV2.QB2", "/_EMPTY1U.QB2", "/_PACK.QB2", "/_REST0.QB2"})
      EXPECT_TRUE(fs::exists(folder + other)) << c.What << ": " << other;
    EXPECT_TRUE(fs::exists(folder + "/T.qbswap")) << c.What << ": kept for a look, never half-settled";
  }
}

// Every pair of names the engine writes is acted on, whatever the case of
// its letters: the new table of a pack, a restructure or an empty, and the
// saved table.
TEST(SwapRecovery, AnIntentOfTheEnginesOwnNamesIsSettled) {
  const std::pair<const char*, const char*> names[] = {
      {"_PACK1", "_PACKSV1"}, {"_REST2", "_PACKSV3"}, {"_EMPTY12", "_PACKSV10"}, {"_empty1", "_packsv1"}};
  for (const auto& [newName, savedName] : names) {
    SCOPED_TRACE(newName);
    table_test::ScratchFolder folder;
    std::ofstream(folder.File(std::string(savedName) + ".QB2")) << "old";
    std::ofstream(folder.File(std::string(newName) + ".QB2")) << "new";
    // Cut short with the old table saved and the new one not yet moved in.
    std::ofstream(folder.File("T.qbswap")) << "QBSWAP 2\nold T\nnew " << newName << "\nsaved " << savedName
                                             << "\noldext QB2\nnewext QB2\n";
    EXPECT_EQ(QBTblRecoverSwaps(folder.Path()), 1);
    std::ifstream in(folder.File("T.QB2"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "new");
    EXPECT_FALSE(fs::exists(folder.File(std::string(savedName) + ".QB2")));
    EXPECT_FALSE(fs::exists(folder.File("T.qbswap")));
  }
}

}  // namespace
