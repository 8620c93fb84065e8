// Crash harness: a killed process never costs a table.
//
// Simulates: a worker process (fork) that runs seeded transactions of
// inserts, updates, deletes, BLOB writes and index changes on a table and is
// killed with SIGKILL just before the n-th file operation (write, cut,
// sync, folder sync) of its commits, for n across whole commits: journal
// records, Complete, table blocks, neutralising.
// Asserts, after every kill: the next open recovers (no journal is left),
// the table check says "ok", and the table holds exactly the state after
// the last commit that returned, or the one the killed commit was making.
//
// ROWLENS_CRASH_KILLS sets the number of kills (default 200);
// tools/crash_run.sh runs many more.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "crash_table.h"

namespace {

using namespace crash_test;

constexpr int kTransactions = 4;

using KillSwitch = TqbKillSwitch;

// The worker: tells the checker through `report` which transaction it is
// about to commit, then commits it; killed somewhere in a commit, or exits.
[[noreturn]] void Worker(const std::string& path, uint32_t seed, int killAt, int report) {
  int status = 0;
  try {
    TqbCrashTable table(path);
    const TqbPlan plan = MakePlan(table.Read(), seed, kTransactions);
    KillSwitch::Install(killAt);
    for (int32_t t = 0; t < kTransactions; ++t) {
      table.Apply(plan[static_cast<size_t>(t)], [&] {
        if (::write(report, &t, sizeof t) != sizeof t) std::_Exit(3);
        KillSwitch::Counting = true;
      });
      KillSwitch::Counting = false;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "worker: %s\n", e.what());
    status = 2;
  }
  std::_Exit(status);
}

TEST(CrashTest, KilledCommitsLeaveTheLastOrTheNextCommittedState) {
  table_test::ScratchFolder folder;
  const std::string path = folder.File("CRASH.QB2");
  TqbCrashTable::Create(path);
  TqbModel model;
  std::mt19937 rng(12345);
  int kills = 0, atNew = 0, atOld = 0;
  const int wanted = RoundsFromEnvironment("ROWLENS_CRASH_KILLS", 200);
  for (uint32_t round = 0; kills < wanted; ++round) {
    const uint32_t seed = round * 7919 + 1;
    // Up to ~4 commits of 10..20 file operations each: every place in a
    // commit is hit, and some rounds end without a kill.
    const int killAt = 1 + static_cast<int>(rng() % 70);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      Worker(path, seed, killAt, pipeFds[1]);
    }
    ::close(pipeFds[1]);
    int32_t last = -1, t = 0;
    while (::read(pipeFds[0], &t, sizeof t) == sizeof t) last = t;
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "worker failed, round " << round;

    const TqbPlan plan = MakePlan(model, seed, kTransactions);
    const TqbRecoveryOutcome r = RecoverAndCompare(folder.Path(), path, model, plan, last, killed);
    ASSERT_EQ(r.Problem, "") << "round " << round << ", kill at " << killAt;
    if (killed) {
      ++kills;
      (r.AtNew ? atNew : atOld) += 1;
    }
    model = r.Found;
  }
  // Both outcomes occur: kills before Complete and after it.
  EXPECT_GT(atNew, 0);
  EXPECT_GT(atOld, 0);
  std::printf("%d kills: %d at the new state, %d at the old one; %zu rows at the end\n", kills,
              atNew, atOld, model.size());
}

}  // namespace
