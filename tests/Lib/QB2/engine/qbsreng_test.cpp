// The engine core: the state machine, handles, clients, sessions, aliases,
// databases and the operations that are answered without a server side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/qbsrbde.h"
#include "engine/qbsrfold.h"
#include "storage/qbtbdict.h"
#include "engine_error.h"
#include "engine_fixture.h"

using engine_test::EngineTest;
using S = TqbEngineState;

// ---- State machine ----

TEST(EngineStateTable, StepsTowardsTheTarget) {
  // Each row gives the current state, the target, and the single step QBNextEngineState must take.
  // For example, Inactive toward Started goes to Initializing, then Starting, then Started.
  // Terminal7 toward Started stays at Terminal7, and Started toward Terminal7 first falls back to
  // Inactive.
  struct Case {
    S current, target, next;
  } cases[] = {
      {S::Inactive, S::Started, S::Initializing},     {S::Initializing, S::Started, S::Starting},
      {S::Starting, S::Started, S::Started},          {S::Started, S::Inactive, S::ShuttingDown},
      {S::ShuttingDown, S::Inactive, S::Inactive},    {S::Started, S::Stopped, S::Stopping},
      {S::Stopping, S::Stopped, S::Stopped},          {S::Stopped, S::Started, S::Initializing},
      {S::Starting, S::Initializing, S::Started},     {S::Terminal7, S::Started, S::Terminal7},
      {S::Inactive, S::Terminal8, S::Terminal8},      {S::Started, S::Terminal7, S::Inactive},
  };
  // The states are streamed as integers, so a failing row shows up as a pair of numbers.
  for (const Case& c : cases)
    EXPECT_EQ(QBNextEngineState(c.current, c.target), c.next)
        << static_cast<int>(c.current) << " -> " << static_cast<int>(c.target);
}

namespace {
class HookRecorder : public TqbStateComponent {
 public:
  std::string Hooks;
  bool FailStartup = false;

 protected:
  void scInitialize() override { Hooks += "I"; }
  void scStartup() override {
    Hooks += "S";
    // The letter is appended before the throw, so a failed startup still records its S.
    if (FailStartup) throw std::runtime_error("no start");
  }
  void scPrepareForShutdown() override { Hooks += "P"; }
  void scShutdown() override { Hooks += "D"; }
};
}  // namespace

// Moving from Inactive to Started must run initialize then startup. Moving back must run prepare
// then shutdown, giving "ISPD". If startup throws, the exception reaches the caller and the
// component must end at Inactive, not at a step in between.
TEST(EngineStateMachine, RunsTheHooksOfEachStepAndRevertsWhenOneRaises) {
  HookRecorder component;
  component.SetState(S::Started);
  EXPECT_EQ(component.Hooks, "IS");
  component.SetState(S::Inactive);
  EXPECT_EQ(component.Hooks, "ISPD");
  EXPECT_EQ(component.State(), S::Inactive);

  HookRecorder failing;
  failing.FailStartup = true;
  EXPECT_THROW(failing.SetState(S::Started), std::runtime_error);
  EXPECT_EQ(failing.State(), S::Inactive);
}

TEST_F(EngineTest, StartsAndStopsWithItsLogLines) {
  std::vector<std::string> log;
  // The callback captures the local vector by reference, so it is cleared again at the end of the
  // test while the fixture's engine still lives.
  Engine->SetEventLog([&](const std::string& line) { log.push_back(line); });
  Engine->SetEventLogEnabled(true);
  Start();
  EXPECT_EQ(Engine->State(), S::Started);
  Engine->SetState(S::Inactive);
  // This pins both the wording and the order of the log lines. The version line and the
  // recovery-handler notice come between initializing and started, and stopping logs two lines.
  const std::vector<std::string> expected = {
      "QB Server initializing...", "  Version: 2.0500 Rowlens", "No recovery check handler specified...",
      "QB Server started.",        "QB Server preparing for shutdown.", "QB Server shutting down."};
  EXPECT_EQ(log, expected);
  Engine->SetEventLog({});
}

TEST_F(EngineTest, RecoveryCheckHandlerRunsWhileStarting) {
  bool called = false;
  // The handler gets the engine itself and must see it still in Initializing, so the check runs
  // before the engine enters Starting.
  Engine->OnRecoveryCheck = [&](TqbServerEngine& e) {
    called = true;
    EXPECT_EQ(e.State(), S::Initializing);
  };
  Start();
  EXPECT_TRUE(called);
}

TEST_F(EngineTest, EveryOperationBeforeStartAnswersNotStarted) {
  TqbClientID client = 0;
  uint32_t hash = 0;
  // The not-started answer comes before any handle check: the handles 1 used below are never
  // validated, and the output client must stay 0.
  EXPECT_EQ(Engine->ClientAdd(client, "C", "", 0, hash), qbrcServerNotStarted);
  EXPECT_EQ(client, 0u);
  int32_t count = 0;
  EXPECT_EQ(Engine->SessionCount(1, count), qbrcServerNotStarted);
  EXPECT_EQ(Engine->TransactionStart(1, false), qbrcServerNotStarted);
  EXPECT_EQ(Engine->DatabaseClose(1), qbrcServerNotStarted);
  EXPECT_EQ(Engine->CursorSetToBegin(1), qbrcServerNotStarted);
  EXPECT_EQ(Engine->ClientRemove(1), qbrcServerNotStarted);
}

// ---- Handles ----

TEST(HandleRegistry, HandlesStayDistinctThroughReuseGrowthAndWrap) {
  // Each round adds a client. Two of every three rounds free the oldest live handle, so after 2000
  // rounds 667 stay live while freed slots are reused. The seen set proves no number is ever
  // issued twice.
  TqbHandleRegistry registry;
  std::set<uint32_t> seen;
  std::vector<uint32_t> live;
  for (int round = 0; round < 2000; ++round) {
    auto object = std::make_shared<TqbSrClient>(0, "c");
    const uint32_t handle = registry.Add(object);
    EXPECT_NE(handle, 0u);
    EXPECT_TRUE(seen.insert(handle).second) << "handle " << handle << " issued twice";
    live.push_back(handle);
    if (round % 3 != 0) {  // free two of three, keeping the table growing slowly
      EXPECT_TRUE(registry.Remove(live.front()));
      live.erase(live.begin());
    }
  }
  // Every handle that survived the churn must still resolve, with its class, to a client.
  for (uint32_t h : live) EXPECT_TRUE(registry.Find(h, TqbServerObjectClass::Client)) << h;
  // Past the end of the counter, 0 is skipped and live handles are kept.
  registry.SetNextHandle(0xFFFFFFFEu);
  // After SetNextHandle the next two handles are the last two counter values, so the loop below
  // runs past the wrap.
  auto a = std::make_shared<TqbSrClient>(0, "a"), b = std::make_shared<TqbSrClient>(0, "b");
  EXPECT_EQ(registry.Add(a), 0xFFFFFFFEu);
  EXPECT_EQ(registry.Add(b), 0xFFFFFFFFu);
  for (int i = 0; i < 100; ++i) {
    auto c = std::make_shared<TqbSrClient>(0, "c");
    // Each handle issued after the wrap must be non-zero and must resolve to its own new object.
    const uint32_t h = registry.Add(c);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(registry.Find(h, TqbServerObjectClass::Client), c);
    // Removing each handle at once keeps the table from growing during the wrap loop.
    registry.Remove(h);
  }
  // The 667 earlier handles must survive the wrap untouched.
  for (uint32_t h : live) EXPECT_TRUE(registry.Find(h, TqbServerObjectClass::Client)) << h;
}

// Live objects (a client with one session and an open database) are set next to stale handles (a
// removed client and a closed database). Each handle is then passed to operations of every class,
// and the expected answer is that class's unknown-object code.
TEST_F(EngineTest, BadHandlesAnswerTheirClassCodeAndTouchNothing) {
  Start();
  const TqbClientID client = AddClient();
  TqbSessionID session = 0;
  ASSERT_EQ(Engine->SessionAdd(client, 1000, session), 0);
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  const TqbClientID gone = AddClient("gone");
  ASSERT_EQ(Engine->ClientRemove(gone), 0);
  const TqbDatabaseID closed = OpenFolder(client, DataFolder());
  ASSERT_EQ(Engine->DatabaseClose(closed), 0);

  struct Case {
    const char* what;
    uint32_t handle;
  };
  // The "as other class" rows are live handles. The guards in the loop skip only the calls for
  // which the handle is really valid.
  const Case handles[] = {
      {"zero", 0},
      {"freed client", gone},
      {"freed database", closed},
      {"client as other class", client},
      {"session as other class", session},
      {"database as other class", db},
      {"made up", 0xDEADBEEF},
      {"near a live one", db + 64},
  };
  for (const Case& c : handles) {
    SCOPED_TRACE(c.what);
    int32_t count = 0;
    // The live client handle is left out of client calls, because there it would succeed.
    if (c.handle != client) {
      EXPECT_EQ(Engine->SessionCount(c.handle, count), qbrcUnknownClient);
      EXPECT_EQ(Engine->ClientSetTimeout(c.handle, 5), qbrcUnknownClient);
    }
    // Zero and the live session are both left out of the session check. Only the other handles are
    // expected to answer UnknownSession.
    if (c.handle != session && c.handle != 0) {
      EXPECT_EQ(Engine->SessionSetTimeout(client, c.handle, 5), qbrcUnknownSession);
    }
    if (c.handle != db) {
      EXPECT_EQ(Engine->TransactionStart(c.handle, false), qbrcUnknownDatabaseID);
      EXPECT_EQ(Engine->DatabaseSetTimeout(c.handle, 5), qbrcUnknownDatabaseID);
      EXPECT_EQ(Engine->DatabaseClose(c.handle), qbrcUnknownDatabaseID);
    }
    // No cursor exists in this test, so every row, the live client, session and database included,
    // must answer UnknownCursor. This shows a handle is checked against its class, not only for
    // existence.
    EXPECT_EQ(Engine->CursorSetToBegin(c.handle), qbrcUnknownCursor);
    EXPECT_EQ(Engine->CursorClose(c.handle), qbrcUnknownCursor);
    bool present = true;
    TqbRebuildStatus status;
    if (c.handle != client) {
      // The second argument is checked as a client, so a non-client handle answers UnknownClient.
      EXPECT_EQ(Engine->RebuildGetStatus(1, c.handle, present, status), qbrcUnknownClient);
    }
  }
  // A client handle that was never handed out, or was removed, cannot be removed.
  EXPECT_EQ(Engine->ClientRemove(gone), qbrcUnknownClient);
  // A live database handle used as a client handle cannot remove anything.
  EXPECT_EQ(Engine->ClientRemove(db), qbrcUnknownClient);
  // Nothing of the good objects changed.
  int32_t count = 0;
  // The live objects must still work after all the bad calls: one session, and a transaction that
  // can start and roll back.
  EXPECT_EQ(Engine->SessionCount(client, count), 0);
  EXPECT_EQ(count, 1) << "the first SessionAdd handed out the client's own session";
  EXPECT_EQ(Engine->TransactionStart(db, false), 0);
  EXPECT_EQ(Engine->TransactionRollback(db), 0);
}

TEST_F(EngineTest, CloseRequestedDuringARequestTakesEffectWhenItLeaves) {
  Start();
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  std::shared_ptr<TqbServerObject> entered;
  // EnterObject holds the database as a running request would.
  ASSERT_EQ(Engine->EnterObject(db, TqbServerObjectClass::Database, qbrcUnknownDatabaseID, entered), 0);
  // Close succeeds but only flags the object. It stays counted, and new calls can no longer enter
  // it.
  EXPECT_EQ(Engine->DatabaseClose(db), 0);
  EXPECT_EQ(entered->State(), qbosCloseRequested);
  EXPECT_EQ(Engine->DatabaseSetTimeout(db, 5), qbrcUnknownDatabaseID) << "closing objects cannot be entered";
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::Database), 1u);
  // The last leave finishes the close: the database count drops to 0 and its folder is released.
  Engine->LeaveObject(entered);
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::Database), 0u);
  EXPECT_EQ(Engine->Folders()->Count(), 0u) << "the folder went with its last database";
}

TEST_F(EngineTest, ClientRemovedDuringARequestGoesWithEverythingItOwns) {
  Start();
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  std::shared_ptr<TqbServerObject> entered;
  ASSERT_EQ(Engine->EnterObject(db, TqbServerObjectClass::Database, qbrcUnknownDatabaseID, entered), 0);
  // Removal succeeds even with an open transaction and the database entered. The client handle
  // becomes unknown at once.
  EXPECT_EQ(Engine->ClientRemove(client), 0);
  int32_t count = 0;
  EXPECT_EQ(Engine->SessionCount(client, count), qbrcUnknownClient);
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 3u) << "client, session and database wait";
  // The three waiting objects go only when the entered database is left.
  Engine->LeaveObject(entered);
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 0u);
}

// ---- Clients and sessions ----

TEST_F(EngineTest, SessionsOfAClient) {
  Start();
  const TqbClientID client = AddClient();
  TqbSessionID current = 0, first = 0, second = 0;
  // ClientAdd already made one session and made it current. The first SessionAdd returns that one,
  // so after two adds the count is 2, not 3.
  ASSERT_EQ(Engine->SessionGetCurrent(client, current), 0);
  ASSERT_EQ(Engine->SessionAdd(client, 500, first), 0);
  EXPECT_EQ(first, current) << "the first SessionAdd hands out the session ClientAdd made";
  ASSERT_EQ(Engine->SessionAdd(client, 500, second), 0);
  EXPECT_NE(second, first);
  int32_t count = 0;
  ASSERT_EQ(Engine->SessionCount(client, count), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(Engine->SessionSetCurrent(client, second), 0);
  ASSERT_EQ(Engine->SessionGetCurrent(client, current), 0);
  EXPECT_EQ(current, second);
  // Passing 0 makes the first session current again.
  ASSERT_EQ(Engine->SessionSetCurrent(client, 0), 0);
  ASSERT_EQ(Engine->SessionGetCurrent(client, current), 0);
  EXPECT_EQ(current, first) << "0 selects the first session again";
  // Another client's session is not this client's.
  const TqbClientID other = AddClient("other");
  TqbSessionID foreign = 0;
  ASSERT_EQ(Engine->SessionGetCurrent(other, foreign), 0);
  // Sessions belong to one client. Another client's session answers UnknownSession for both
  // set-current and remove, and this client's count is unchanged.
  EXPECT_EQ(Engine->SessionSetCurrent(client, foreign), qbrcUnknownSession);
  EXPECT_EQ(Engine->SessionRemove(client, foreign), qbrcUnknownSession);
  ASSERT_EQ(Engine->SessionRemove(client, second), 0);
  ASSERT_EQ(Engine->SessionCount(client, count), 0);
  EXPECT_EQ(count, 1);
}

TEST_F(EngineTest, SecureEngineKnowsOnlyItsUsersAndHandsOutTheirHash) {
  // Security is switched on through the configuration before Start.
  Engine->Configuration().UpdateGeneralInfo([](TqbGeneralInfo& i) { i.IsSecure = true; });
  Start();
  TqbClientID client = 0;
  uint32_t hash = 7;
  // An unknown user is refused. The output client stays 0, and the hash, preset to 7, is reset to
  // 0.
  EXPECT_EQ(Engine->ClientAdd(client, "C", "nobody", 100, hash), qbrcUnknownUser);
  EXPECT_EQ(client, 0u);
  EXPECT_EQ(hash, 0u);
  ASSERT_EQ(Engine->ClientAdd(client, "C", "admin", 100, hash), 0);
  // The login "admin" gives the hash of the upper-case name "ADMIN".
  EXPECT_EQ(hash, QBPasswordHash("ADMIN", "Rowlens"));
  EXPECT_NE(hash, QBElfHash("Rowlens")) << "the hash is salted with the user";
  // The same second argument with two different users must give two different hashes.
  EXPECT_NE(QBPasswordHash("ADMIN", "x"), QBPasswordHash("OTHER", "x"));
}

// ---- Aliases and databases ----

TEST_F(EngineTest, AliasOperations) {
  // Alias names compare without case: "DATA" clashes with "Data", and "data" and "tables" find
  // their aliases. An unknown alias gives success with an empty path from GetAliasPath, but
  // UnknownDatabase from change and delete. A rename onto an existing name is refused. The
  // returned list is expected to hold Cfg before Tables.
  Start();
  const TqbClientID client = AddClient();
  EXPECT_EQ(Engine->DatabaseAddAlias("Data", DataFolder(), client), 0);
  EXPECT_EQ(Engine->DatabaseAddAlias("DATA", ConfigFolder(), client), qbrcNameNotUnique);
  std::string path = "x";
  EXPECT_EQ(Engine->DatabaseGetAliasPath("data", path, client), 0);
  // The stored path is the canonical form of the folder given.
  EXPECT_EQ(path, std::filesystem::canonical(DataFolder()).string());
  EXPECT_EQ(Engine->DatabaseGetAliasPath("unknown", path, client), 0);
  EXPECT_EQ(path, "");
  EXPECT_EQ(Engine->DatabaseChgAliasPath("nope", DataFolder(), client), qbrcUnknownDatabase);
  EXPECT_EQ(Engine->DatabaseDeleteAlias("nope", client), qbrcUnknownDatabase);
  EXPECT_EQ(Engine->DatabaseAddAlias("Cfg", ConfigFolder(), client), 0);
  EXPECT_EQ(Engine->DatabaseModifyAlias(client, "Data", "Cfg", ""), qbrcNameNotUnique);
  EXPECT_EQ(Engine->DatabaseModifyAlias(client, "Data", "Tables", ""), 0);
  std::vector<TqbAliasDescriptor> list;
  EXPECT_EQ(Engine->DatabaseAliasList(list, client), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Alias, "Cfg");
  EXPECT_EQ(list[1].Alias, "Tables");
  EXPECT_EQ(list[1].Path, std::filesystem::canonical(DataFolder()).string());
  EXPECT_EQ(Engine->DatabaseDeleteAlias("tables", client), 0);
  list.clear();
  EXPECT_EQ(Engine->RecoveryAliasList(list, client), 0);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(ConfigFolder())) << "NoAutoSaveCfg: nothing written";
}

TEST_F(EngineTest, OpeningDatabases) {
  Start();
  const TqbClientID client = AddClient();
  TqbDatabaseID db = 7;
  // On failure the output database is reset to 0 from its preset 7.
  EXPECT_EQ(Engine->DatabaseOpen(client, "nope", TqbOpenMode::ReadWrite, TqbShareMode::Shared, 0, db),
            qbrcUnknownDatabase);
  EXPECT_EQ(db, 0u);
  // An empty path, a missing directory and a wildcard path all answer InvalidDirectory.
  for (const std::string& bad : {std::string(), Scratch.Path() + "/missing", Scratch.Path() + "/*"})
    EXPECT_EQ(Engine->DatabaseOpenNoAlias(client, bad, TqbOpenMode::ReadWrite, TqbShareMode::Shared, 0, db),
              qbrcInvalidDirectory)
        << bad;
  ASSERT_EQ(Engine->DatabaseAddAlias("Data", DataFolder(), client), 0);
  TqbDatabaseID first = 0, second = 0, third = 0;
  ASSERT_EQ(Engine->DatabaseOpen(client, "Data", TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, 0, first), 0);
  // The same session may open the folder again, even exclusively.
  ASSERT_EQ(Engine->DatabaseOpen(client, "data", TqbOpenMode::ReadWrite, TqbShareMode::Exclusive, 0, second), 0);
  EXPECT_EQ(Engine->Folders()->Count(), 1u);
  // Another client may not, in either mode; nor with a path naming the same folder.
  const TqbClientID other = AddClient("other");
  EXPECT_EQ(Engine->DatabaseOpen(other, "Data", TqbOpenMode::ReadOnly, TqbShareMode::Shared, 0, third),
            qbrcNeedExclusive);
  // "/./" names the same directory, so it reaches the same exclusively held folder and is refused
  // too.
  EXPECT_EQ(Engine->DatabaseOpenNoAlias(other, DataFolder() + "/./", TqbOpenMode::ReadOnly, TqbShareMode::Shared,
                                        0, third),
            qbrcNeedExclusive);
  EXPECT_EQ(Engine->Folders()->Count(), 1u) << "a refused open keeps no folder reference";
  ASSERT_EQ(Engine->DatabaseClose(first), 0);
  ASSERT_EQ(Engine->DatabaseClose(second), 0);
  // Once both databases of the first client are closed, the other client can open the folder by
  // path. A database opened without an alias has an empty AliasName.
  EXPECT_EQ(Engine->DatabaseOpenNoAlias(other, DataFolder(), TqbOpenMode::ReadOnly, TqbShareMode::Shared, 0, third),
            0);
  EXPECT_EQ(Database(third)->AliasName, "");
}

// A folder is the directory itself: every name of one directory gives the
// same folder object, and two directories whose names differ only in case
// are two folders, each working in its own directory.
TEST_F(EngineTest, FoldersAreTheirDirectories) {
  Start();
  const TqbClientID client = AddClient();
  const std::string data = DataFolder(), upper = Scratch.Path() + "/DATA";
  std::filesystem::create_directories(upper);
  // On a case-insensitive file system the two names are one directory, and the test would prove
  // nothing.
  if (std::filesystem::equivalent(data, upper)) GTEST_SKIP() << "this file system ignores case";
  std::filesystem::create_directory_symlink(data, Scratch.Path() + "/link");
  const TqbDatabaseID base = OpenFolder(client, data);
  struct Case {
    std::string Path;
    bool Same;
  };
  const Case cases[] = {{data + "/", true},
                        {data + "/../data", true},
                        {Scratch.Path() + "/link", true},
                        {upper, false}};
  // A trailing slash, a ".." step and a symlink must all reach the data folder's object. The
  // upper-case name must get its own. Each database is closed again, while base keeps the data
  // folder open.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Path);
    const TqbDatabaseID db = OpenFolder(client, k.Path);
    EXPECT_EQ(Database(db)->Folder == Database(base)->Folder, k.Same);
    EXPECT_EQ(std::filesystem::equivalent(Database(db)->Folder->Path(), k.Same ? data : upper), true);
    ASSERT_EQ(Engine->DatabaseClose(db), 0);
  }
  // A table made through the upper-case name lands in that directory.
  const TqbDatabaseID other = OpenFolder(client, upper);
  // The dictionary has a single Int32 field, ID, and is validated before the build.
  TqbServerDataDict dict;
  dict.AddField("ID", "", qbtInt32, 0, 0, false);
  dict.CheckValid();
  ASSERT_EQ(Engine->TableBuild(other, false, "T", false, dict), 0);
  EXPECT_TRUE(std::filesystem::exists(upper + "/T.QB2"));
  EXPECT_FALSE(std::filesystem::exists(data + "/T.QB2"));
  // Two folders remain: data, held by base, and the upper-case one, held by other.
  EXPECT_EQ(Engine->Folders()->Count(), 2u);
}

TEST_F(EngineTest, TablesOfAFolder) {
  Start();
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  // Files count as tables by extension without case, so Alpha.QB2 and Beta.qb2 count and Gamma.txt
  // does not.
  std::ofstream(DataFolder() + "/Alpha.QB2") << "x";
  std::ofstream(DataFolder() + "/Beta.qb2") << "yy";
  std::ofstream(DataFolder() + "/Gamma.txt") << "z";
  bool exists = false;
  EXPECT_EQ(Engine->DatabaseTableExists(db, "Alpha", exists), 0);
  EXPECT_TRUE(exists);
  EXPECT_EQ(Engine->DatabaseTableExists(db, "Gamma", exists), 0);
  EXPECT_FALSE(exists);
  // A name with a path part is not resolved outside the folder, even when the file it names
  // exists.
  EXPECT_EQ(Engine->DatabaseTableExists(db, "../data/Alpha", exists), 0);
  EXPECT_FALSE(exists) << "a table name never leaves its folder";
  std::vector<TqbTableDescriptor> list;
  EXPECT_EQ(Engine->DatabaseTableList(db, "", list), 0);
  ASSERT_EQ(list.size(), 2u);
  // The list order is not asserted, so it is sorted by name before checking.
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(list[0].Name, "Alpha");
  // The size is the file's byte count, so the one-byte "x" gives 1. The extension is reported as
  // written on disk, in lower case for Beta.
  EXPECT_EQ(list[0].Size, 1u);
  EXPECT_EQ(list[1].Extension, "qb2");
  EXPECT_NE(list[1].Time, 0u);
  list.clear();
  // The pattern "b*" matches Beta, whose file name starts with an upper-case B.
  EXPECT_EQ(Engine->DatabaseTableList(db, "b*", list), 0);
  EXPECT_EQ(list.size(), 1u);
  int64_t free = 0;
  EXPECT_EQ(Engine->DatabaseGetFreeSpace(db, free), 0);
  EXPECT_GT(free, 0);
  bool locked = true;
  EXPECT_EQ(Engine->DatabaseTableLockedExclusive(db, "Alpha", locked), 0);
  // No cursor holds the table, so it is not locked exclusively.
  EXPECT_FALSE(locked);
}

// ---- Operations answered without a server side ----

TEST_F(EngineTest, ServerNamesTimeAndSql) {
  Start();
  TqbStringList names;
  names.Add("old");
  // The preset "old" entry must be replaced, leaving only "Direct".
  EXPECT_EQ(Engine->GetServerNames(names, 0), 0);
  EXPECT_EQ(names.ToVector(), std::vector<std::string>{"Direct"});
  double now = 0;
  EXPECT_EQ(Engine->GetServerDateTime(now), 0);
  EXPECT_GT(now, 45000.0);  // after 2023
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  TqbSqlStatementID statement = 9;
  TqbCursorID cursor = 9;
  // With no SQL engine a valid database still answers NoSqlEngine. An unknown database answers
  // UnknownDatabaseID, so the database check comes first.
  EXPECT_EQ(Engine->SQLAlloc(client, db, 0, statement), qbrcNoSqlEngine);
  EXPECT_EQ(Engine->SQLAlloc(client, 12345, 0, statement), qbrcUnknownDatabaseID);
  EXPECT_EQ(Engine->SQLExecDirect(client, db, "select", 0, TqbOpenMode::ReadOnly, cursor, nullptr), qbrcNoSqlEngine);
  // The output cursor is reset to 0 from its preset 9.
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(Engine->SQLExec(1, TqbOpenMode::ReadOnly, cursor, nullptr), qbrcNoSqlEngine);
  EXPECT_EQ(Engine->SQLFree(1), qbrcNoSqlEngine);
  EXPECT_EQ(Engine->SQLPrepare(1, "x", nullptr), qbrcNoSqlEngine);
  EXPECT_EQ(Engine->SQLSetParams(1, 0, nullptr, nullptr, 0, nullptr), qbrcNoSqlEngine);
}

TEST_F(EngineTest, OperationsThatNeedNoCursor) {
  Start();
  bool locked = true;
  // A zero-length BLOB write and a BLOB free succeed even on the unknown cursor 0xBAD. Lock
  // queries with NoLock succeed and report false.
  EXPECT_EQ(Engine->BLOBWrite(0xBAD, TqbInt64{}, 0, 0, nullptr), 0);
  EXPECT_EQ(Engine->BLOBFree(0xBAD, TqbInt64{}, true), 0);
  EXPECT_EQ(Engine->TableIsLocked(0xBAD, TqbLockType::NoLock, locked), 0);
  EXPECT_FALSE(locked);
  locked = true;
  EXPECT_EQ(Engine->RecordIsLocked(0xBAD, TqbLockType::NoLock, locked), 0);
  EXPECT_FALSE(locked);
  // A write with data does need the cursor and answers UnknownCursor.
  EXPECT_EQ(Engine->BLOBWrite(0xBAD, TqbInt64{}, 0, 1, "x"), qbrcUnknownCursor);
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  TqbCursorID cursor = 5;
  EXPECT_EQ(Engine->TableOpen(db, "T", false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 0, cursor, nullptr),
            qbrcNoSuchTable);
  // Opening a missing table resets the output cursor to 0.
  EXPECT_EQ(cursor, 0u);
  // A reindex or a pack of a missing table fails at its start, with no
  // rebuild.
  TqbRebuildID rebuild = 5;
  EXPECT_EQ(Engine->TableRebuildIndex(db, "T", "", 1, rebuild), qbrcNoSuchTable);
  // The output rebuild id is set to qbNoRebuildID, not left at its preset 5.
  EXPECT_EQ(rebuild, qbNoRebuildID);
  rebuild = 5;
  EXPECT_EQ(Engine->TablePack(db, "T", rebuild), qbrcNoSuchTable);
  EXPECT_EQ(rebuild, qbNoRebuildID);
}

// ---- Garbage collection, shutdown ----

TEST_F(EngineTest, CollectorFreesClosedObjectsAndShutdownFreesClients) {
  Start();
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  // A close requested from outside while the object was busy and then left
  // over (its leave could not finish it) is the collector's work.
  auto database = Database(db);
  // The close is requested on the object directly, not through DatabaseClose. The handle can no
  // longer be entered, but the object and its folder stay until the collector runs.
  database->RequestClose();
  EXPECT_EQ(Engine->DatabaseSetTimeout(db, 5), qbrcUnknownDatabaseID);
  // The test drops its own reference before collecting.
  database.reset();
  Engine->CollectGarbage();
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::Database), 0u);
  EXPECT_EQ(Engine->Folders()->Count(), 0u);
  OpenFolder(client, DataFolder());
  AddClient("second");
  // Shutdown must free the database and both clients left open, bringing the total count to 0.
  Engine->SetState(S::Inactive);
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 0u);
}

TEST_F(EngineTest, CollectionTimerRunsOnlyWhenEnabled) {
  Start();
  // The timer is off unless garbage collection is enabled.
  EXPECT_FALSE(Engine->TimerRunning());
  Engine->SetState(S::Inactive);
  // Both settings are changed while Inactive and take effect on the next Start. Going Inactive
  // stops the timer again.
  Engine->SetCollectGarbage(true);
  Engine->SetCollectFrequency(60000);
  Start();
  EXPECT_TRUE(Engine->TimerRunning());
  Engine->SetState(S::Inactive);
  EXPECT_FALSE(Engine->TimerRunning());
}

TEST_F(EngineTest, DestructionWithOpenObjectsRollsBackAndFreesAll) {
  Start();
  const TqbClientID client = AddClient();
  const TqbDatabaseID db = OpenFolder(client, DataFolder());
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  ASSERT_EQ(Engine->TransactionStart(db, false), 0);
  // The transaction is nested twice, and nothing is closed or rolled back before destruction. The
  // destructor alone must unwind everything.
  Engine.reset();  // ASan reports whatever is left behind
}

// ---- Monitors, extenders and dependents ----

namespace {
class Refuser : public TqbBaseEngineExtender {
 public:
  explicit Refuser(std::vector<int>* heard, uint8_t refuse) : heard_(heard), refuse_(refuse) {}
  // Every action heard is appended to the shared vector. Only the action equal to refuse_ gets the
  // code 0x2A04; all others get 0.
  TqbResultCode Notify(TqbEngineAction action) override {
    heard_->push_back(action);
    return action == refuse_ ? 0x2A04 : 0;
  }

 private:
  std::vector<int>* heard_;
  uint8_t refuse_;
};

// Interested creates one Refuser for each object of a class the monitor registered for. Each
// Refuser shares Heard but copies Refuse when created. A later change to Refuse therefore affects
// only extenders made afterwards. Raise makes Interested throw instead.
class Monitor : public TqbBaseEngineMonitor {
 public:
  std::vector<int> Heard;
  uint8_t Refuse = 255;
  bool Raise = false;
  std::string ClassName() const override { return "TestMonitor"; }
  std::unique_ptr<TqbBaseEngineExtender> Interested(TqbServerObjectClass, uint32_t) override {
    if (Raise) throw std::runtime_error("monitor broke");
    return std::make_unique<Refuser>(&Heard, Refuse);
  }
};
}  // namespace

TEST_F(EngineTest, ExtendersHearActionsAndMayRefuse) {
  std::vector<std::string> log;
  Engine->SetEventLog([&](const std::string& line) { log.push_back(line); });
  Engine->SetEventLogEnabled(true);
  Start();
  Monitor monitor;
  Engine->RegisterMonitor(&monitor);
  Engine->AddInterest(&monitor, TqbServerObjectClass::Client);

  monitor.Refuse = qbeaClientAdd;
  TqbClientID client = 0;
  uint32_t hash = 0;
  // The extender's code is passed through as the result. The refused client leaves no handle and
  // no object.
  EXPECT_EQ(Engine->ClientAdd(client, "C", "", 0, hash), 0x2A04);
  EXPECT_EQ(client, 0u);
  EXPECT_EQ(Engine->ObjectCount(TqbServerObjectClass::None), 0u) << "a refused client leaves nothing";

  monitor.Refuse = qbeaAliasAdd;
  client = AddClient();
  // The new client's extender was made with Refuse set to AliasAdd, so the alias is refused and
  // the configuration keeps no alias.
  EXPECT_EQ(Engine->DatabaseAddAlias("A", DataFolder(), client), 0x2A04);
  EXPECT_TRUE(Engine->Configuration().Aliases().empty());
  EXPECT_EQ(Engine->ClientRemove(client), 0);
  // Heard holds the refused add, the second add, the refused alias, and the free from
  // ClientRemove, in that order.
  EXPECT_EQ(monitor.Heard, (std::vector<int>{qbeaClientAdd, qbeaClientAdd, qbeaAliasAdd, qbeaClientFree}));

  monitor.Raise = true;
  client = AddClient();
  EXPECT_NE(client, 0u) << "a monitor that raises does not stop the client";
  // The exception is caught and logged with the monitor's class name, the action and the message,
  // and the client is still added.
  EXPECT_EQ(log.back(), "Monitor [TestMonitor] exception, ClientAdd: monitor broke");
  // The monitor is a local, so it is unregistered before it goes out of scope.
  Engine->UnregisterMonitor(&monitor);
  Engine->SetEventLog({});  // the log goes before the engine
}

TEST_F(EngineTest, DependentsHearShutdownAndDestruction) {
  // The engine must call each hook once: shutting down on the move to Inactive, destroying on
  // destruction, in that order.
  struct Dependent : TqbEngineDependent {
    std::string Heard;
    void EngineShuttingDown() override { Heard += "S"; }
    void EngineDestroying() override { Heard += "D"; }
  } dependent;
  Engine->AddDependent(&dependent);
  Start();
  Engine->SetState(S::Inactive);
  Engine.reset();
  EXPECT_EQ(dependent.Heard, "SD");
}

TEST_F(EngineTest, IndexesWithUserDefinedKeyRoutinesCannotBeUsed) {
  Start();
  TqbKeyProcItem item;
  // The key is registered for index 1 of table T in the data folder.
  item.Key = TqbServerConfiguration::KeyProcKey(DataFolder(), "T", "QB2", 1);
  item.Library = "libkeys.so";
  Engine->Configuration().AddKeyProc(item);
  // Both index 1 and index 2 must make RequireKeyRoutines raise the error with code 171.
  for (int32_t index : {1, 2})
    EXPECT_EQ(engine_test::ErrorCodeOf([&] { Engine->RequireKeyRoutines(DataFolder(), "T", "QB2", index); }), 171);
}
