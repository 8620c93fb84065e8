// Crash harness for a transaction larger than the cache and larger than
// the temporary storage is made with: its changed pages spill to temporary
// storage while it runs and come back one at a time while it commits.
//
// Simulates: a worker process (fork) that rewrites every memo of a table
// in place (about 23 MB of changed blocks, 1 MB of cache) in one
// transaction and is killed with SIGKILL just before the n-th file
// operation of its commit, for n spread over the whole commit.
// Asserts, after every kill: the next open recovers (no journal is left),
// the table check says "ok", and the table holds the state before the
// commit or after it; and, in the same process, that a rollback of such a
// transaction leaves the table as it was.
//
// ROWLENS_CRASH_SPILL_KILLS sets the number of kills (default 6).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "crash_table.h"

namespace {

using namespace crash_test;

constexpr int32_t kRows = 360;
constexpr size_t kMemo = 64000;  // 16 blocks of 4 KB each

// Every memo rewritten in place, the same length, its text drawn from `round`.
TqbPlan Rewrite(const TqbModel& model, uint32_t round) {
  std::vector<TqbOp> ops;
  for (const auto& [id, row] : model) {
    TqbOp op{TqbOpKind::Update, id, row};
    for (size_t k = 0; k < op.Row.Memo.size(); ++k)
      op.Row.Memo[k] = static_cast<char>('a' + (k * (round + 1) + static_cast<size_t>(id)) % 26);
    ops.push_back(std::move(op));
  }
  return {ops};
}

// Applies a rewrite plan as overwrites of the memos' existing blocks, so
// that every changed block goes through the journal.
void ApplyInPlace(TqbCrashTable& table, const TqbPlan& plan, const std::function<void()>& beforeCommit) {
  table.Commit(
      [&](const TqbTransInfo* t) {
        for (const TqbOp& op : plan[0]) {
          const TqbInt64 blob = table.Refs.at(op.Id).second;
          QBTblUpdateBLOB(table.Info(), t, blob, 0, static_cast<int32_t>(op.Row.Memo.size()), op.Row.Memo.data());
        }
      },
      beforeCommit);
}

[[noreturn]] void Worker(const std::string& path, const TqbPlan& plan, int killAt, int report) {
  int status = 0;
  try {
    TqbCrashTable table(path);
    table.Manager().SetMaxRAM(1);
    table.Read();  // the references of the rows
    TqbKillSwitch::Install(killAt);
    ApplyInPlace(table, plan, [&] {
      const int32_t t = 0;
      if (::write(report, &t, sizeof t) != sizeof t) std::_Exit(3);
      TqbKillSwitch::Counting = true;
    });
    TqbKillSwitch::Counting = false;
    if (table.Manager().SpillCount() == 0) status = 4;  // the transaction never left RAM
    const int32_t counted = TqbKillSwitch::Counted;
    if (::write(report, &counted, sizeof counted) != sizeof counted) std::_Exit(3);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worker: %s\n", e.what());
    status = 2;
  }
  std::_Exit(status);
}

struct TqbRun {
  bool Killed = false;
  int32_t Last = -1;     // 0 once the worker reached its commit
  int32_t Counted = -1;  // file operations of a commit that finished
};

TqbRun RunWorker(const std::string& path, const TqbPlan& plan, int killAt) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    ::close(pipeFds[0]);
    Worker(path, plan, killAt, pipeFds[1]);
  }
  ::close(pipeFds[1]);
  TqbRun run;
  int32_t value = 0;
  if (::read(pipeFds[0], &value, sizeof value) == sizeof value) run.Last = value;
  if (::read(pipeFds[0], &value, sizeof value) == sizeof value) run.Counted = value;
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!run.Killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    throw std::runtime_error("worker failed with status " + std::to_string(status));
  return run;
}

class CrashSpillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TqbCrashTable::Create(Path);
    TqbCrashTable table(Path);
    table.Manager().SetMaxRAM(1);
    std::vector<TqbOp> inserts;
    for (int32_t id = 0; id < kRows; ++id) {
      TqbOp op{TqbOpKind::Insert, id, {id * 3, std::string(kMemo, static_cast<char>('A' + id % 26))}};
      inserts.push_back(std::move(op));
    }
    table.Apply(inserts);  // itself larger than the cache: its BLOB blocks spill
    ASSERT_GT(table.Manager().SpillCount(), 0);
    ApplyToModel(Model, inserts);
    ASSERT_EQ(table.Read(), Model);
  }

  table_test::ScratchFolder Folder;
  const std::string Path = Folder.File("SPILL.QB2");
  TqbModel Model;
};

TEST_F(CrashSpillTest, RollbackOfASpilledTransactionLeavesTheTableAsItWas) {
  TqbCrashTable table(Path);
  table.Manager().SetMaxRAM(1);
  table.Read();
  EXPECT_THROW(ApplyInPlace(table, Rewrite(Model, 1), [] { throw std::runtime_error("given up"); }),
               std::runtime_error);
  EXPECT_GT(table.Manager().SpillCount(), 1000);
  EXPECT_EQ(table.Manager().SpilledPageCount(), 0);
  EXPECT_EQ(table.Read(), Model);
  EXPECT_TRUE(JournalsIn(Folder.Path()).empty());
  EXPECT_EQ(CheckFile(Path), "ok");
}

TEST_F(CrashSpillTest, KilledCommitOfASpilledTransactionLeavesTheOldOrTheNewState) {
  // A whole commit first, to learn how many file operations one takes.
  TqbPlan plan = Rewrite(Model, 1);
  const TqbRun whole = RunWorker(Path, plan, 0);
  ASSERT_FALSE(whole.Killed);
  ASSERT_GT(whole.Counted, 20) << "a commit of ~23 MB takes many file operations";
  TqbRecoveryOutcome r = RecoverAndCompare(Folder.Path(), Path, Model, plan, whole.Last, false);
  ASSERT_EQ(r.Problem, "");
  Model = r.Found;

  const int kills = RoundsFromEnvironment("ROWLENS_CRASH_SPILL_KILLS", 6);
  int atNew = 0, atOld = 0;
  for (int round = 0; round < kills; ++round) {
    // From the first operation to the last, evenly.
    const int killAt = 1 + round * (whole.Counted - 1) / std::max(1, kills - 1);
    plan = Rewrite(Model, static_cast<uint32_t>(round + 2));
    const TqbRun run = RunWorker(Path, plan, killAt);
    ASSERT_TRUE(run.Killed) << "kill at " << killAt << " of " << whole.Counted;
    r = RecoverAndCompare(Folder.Path(), Path, Model, plan, run.Last, true);
    ASSERT_EQ(r.Problem, "") << "kill at " << killAt << " of " << whole.Counted;
    (r.AtNew ? atNew : atOld) += 1;
    Model = r.Found;
  }
  if (kills >= 2) {
    EXPECT_GT(atOld, 0) << "a kill before the journal was complete";
    EXPECT_GT(atNew, 0) << "a kill after it";
  }
}

}  // namespace
