// qbtool's temporary folder ("qbtool-<pid>-XXXXXX" in TMPDIR): gone after
// a normal exit, an error exit and a SIGTERM or SIGINT, and one left by a
// dead qbtool is removed by the next start while a live one's stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "qbtool_run.h"
#include "table_file.h"

namespace {

namespace fs = std::filesystem;
using qbtool_test::Qbtool;
using qbtool_test::TRun;

class QbtoolScratchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(Temp());
    std::ofstream(Folder.File("s.json")) << R"({"fields": [{"name": "ID", "type": "qbtInt32"}]})";
    ASSERT_EQ(Run({"create", Table(), "--schema", Folder.File("s.json")}).status, 0);
  }
  std::string Temp() const { return Folder.File("tmp"); }
  std::string Table() const { return Folder.File("T.QB2"); }
  std::vector<std::string> Env() const { return {"TMPDIR=" + Temp()}; }
  TRun Run(std::vector<std::string> args) { return Qbtool(Folder, std::move(args), "/dev/null", Env()); }
  std::vector<std::string> TempEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Temp())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  table_test::ScratchFolder Folder;
};

TEST_F(QbtoolScratchTest, TheFolderGoesAfterANormalAndAnErrorExit) {
  struct Case {
    std::vector<std::string> Args;
    int Status;
  };
  const Case cases[] = {
      {{"count", "T"}, 0},
      {{"empty", "MISSING"}, 1},            // the engine refuses
      {{"import", "T", "/no/such.csv"}, 1},  // refused after the table opened
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
    std::vector<std::string> args = c.Args;
    if (args[1] == "T") args[1] = Table();
    if (args[1] == "MISSING") args[1] = Folder.File("MISSING.QB2");
    const TRun run = Run(args);
    EXPECT_EQ(run.status, c.Status) << run.err;
    EXPECT_TRUE(TempEntries().empty()) << TempEntries().front();
  }
}

// The folder of a qbtool killed by a signal that can be caught goes with
// it, and the signal still ends the process.
TEST_F(QbtoolScratchTest, TheFolderGoesWhenASignalEndsQbtool) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    // An import from a pipe that stays open waits with the table open.
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    const pid_t pid = qbtool_test::StartQbtool(Folder, {"import", Table(), "-"}, in[0], Env());
    ::close(in[0]);
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
      started = !TempEntries().empty() && fs::exists(Folder.File("T.QB2"));
      if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(started);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the import
    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(in[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
    EXPECT_TRUE(TempEntries().empty());
  }
}

TEST_F(QbtoolScratchTest, AStaleFolderOfADeadQbtoolIsRemovedAtTheNextStart) {
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string stale = "qbtool-" + std::to_string(dead) + "-AbC123";
  const std::string live = "qbtool-" + std::to_string(::getpid()) + "-AbC123";
  for (const std::string& name : {stale, live, std::string("qbtool-XYZ123"), std::string("other")}) {
    fs::create_directory(Temp() + "/" + name);
    std::ofstream(Temp() + "/" + name + "/QBSINFO.QB2") << "x";
  }
  ASSERT_EQ(Run({"count", Table()}).status, 0);
  EXPECT_EQ(TempEntries(), (std::vector<std::string>{"other", live, "qbtool-XYZ123"}));
}

}  // namespace
