// Timeouts cascade: -1 on a session, database or table dataset stands for
// its parent's value, down from the client's (10000 ms unless set). The
// engine is only ever given the resolved value, since it takes -1 as "wait
// for ever".
#include "qbtable_fixture.h"

#include <filesystem>

#include "engine/qbsreng.h"

namespace {

using dataset::DataSetState;
using table_test::CodeOf;
using table_test::TableTest;

// An engine that notes the timeouts it is given.
class TimeoutEngine : public TqbServerEngine {
 public:
  int32_t sessionAdd = 0, databaseOpen = 0, tableOpen = 0;
  int32_t sessionSet = 0, databaseSet = 0, cursorSet = 0;
  TqbResultCode SessionAdd(TqbClientID client, int32_t timeout, TqbSessionID& session) override {
    sessionAdd = timeout;
    return TqbServerEngine::SessionAdd(client, timeout, session);
  }
  TqbResultCode DatabaseOpenNoAlias(TqbClientID client, const std::string& path, TqbOpenMode openMode,
                                    TqbShareMode shareMode, int32_t timeout, TqbDatabaseID& database) override {
    databaseOpen = timeout;
    return TqbServerEngine::DatabaseOpenNoAlias(client, path, openMode, shareMode, timeout, database);
  }
  TqbResultCode TableOpen(TqbDatabaseID database, const std::string& tableName, bool forServer,
                          const std::string& indexName, int32_t indexNumber, TqbOpenMode openMode,
                          TqbShareMode shareMode, int32_t timeout, TqbCursorID& cursor,
                          TqbMemoryStream* stream) override {
    tableOpen = timeout;
    return TqbServerEngine::TableOpen(database, tableName, forServer, indexName, indexNumber, openMode, shareMode,
                                      timeout, cursor, stream);
  }
  TqbResultCode SessionSetTimeout(TqbClientID client, TqbSessionID session, int32_t timeout) override {
    sessionSet = timeout;
    return TqbServerEngine::SessionSetTimeout(client, session, timeout);
  }
  TqbResultCode DatabaseSetTimeout(TqbDatabaseID database, int32_t timeout) override {
    databaseSet = timeout;
    return TqbServerEngine::DatabaseSetTimeout(database, timeout);
  }
  TqbResultCode CursorSetTimeout(TqbCursorID cursor, int32_t timeout) override {
    cursorSet = timeout;
    return TqbServerEngine::CursorSetTimeout(cursor, timeout);
  }
};

// A client, session, database and dataset on the PEOPLE table of the
// fixture's data folder, all through a TimeoutEngine.
struct TimeoutChain {
  explicit TimeoutChain(const std::string& configFolder, const std::string& dataFolder) {
    engine.ConfigDir = configFolder;
    std::filesystem::create_directories(engine.ConfigDir);
    engine.SetNoAutoSaveCfg(true);
    client.SetClientName("TO");
    client.SetServerEngine(&engine);
    session.SetClientName("TO");
    session.SetSessionName("TOSession");
    database.SetSessionName("TOSession");
    database.SetDatabaseName(dataFolder);
    table.SetSessionName("TOSession");
    table.SetDatabaseName(dataFolder);
    table.SetTableName("PEOPLE");
  }
  ~TimeoutChain() { table.Close(); }
  TimeoutEngine engine;
  TqbClient client;
  TqbSession session;
  TqbDatabase database;
  TqbTable table;
};

TEST_F(TableTest, MinusOneTimeoutsTakeTheParentsValueUpToTheClient) {
  constexpr int32_t kUnset = -2;  // leave the property as it is created
  const struct {
    const char* name;
    int32_t client, session, database, table;
    int32_t wantSession, wantDatabase, wantTable;
  } cases[] = {
      {"nothing set", kUnset, kUnset, kUnset, kUnset, 10000, 10000, 10000},
      {"client", 4000, kUnset, kUnset, kUnset, 4000, 4000, 4000},
      {"session", 4000, 3000, kUnset, kUnset, 3000, 3000, 3000},
      {"database", 4000, 3000, 2000, kUnset, 3000, 2000, 2000},
      {"table", 4000, 3000, 2000, 1000, 3000, 2000, 1000},
      {"all -1 but the client", 4000, -1, -1, -1, 4000, 4000, 4000},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimeoutChain chain(ConfigFolder() + "/t" + std::to_string(n++), DataFolder());
    if (c.client != kUnset) chain.client.SetTimeOut(c.client);
    if (c.session != kUnset) chain.session.SetTimeOut(c.session);
    if (c.database != kUnset) chain.database.SetTimeout(c.database);
    if (c.table != kUnset) chain.table.SetTimeout(c.table);
    chain.table.Open();
    EXPECT_EQ(chain.engine.sessionAdd, c.wantSession);
    EXPECT_EQ(chain.engine.databaseOpen, c.wantDatabase);
    EXPECT_EQ(chain.engine.tableOpen, c.wantTable);
    EXPECT_EQ(chain.table.Timeout(), c.table == kUnset ? -1 : c.table);  // the property keeps what was set
  }
}

TEST_F(TableTest, SettingMinusOneOnOpenObjectsGivesTheEngineTheParentsValue) {
  TimeoutChain chain(ConfigFolder() + "/open", DataFolder());
  chain.client.SetTimeOut(4000);
  chain.session.SetTimeOut(3000);
  chain.database.SetTimeout(2000);
  chain.table.SetTimeout(1000);
  chain.table.Open();

  chain.table.SetTimeout(-1);
  EXPECT_EQ(chain.engine.cursorSet, 2000);
  chain.database.SetTimeout(-1);
  EXPECT_EQ(chain.engine.databaseSet, 3000);
  chain.session.SetTimeOut(-1);
  EXPECT_EQ(chain.engine.sessionSet, 4000);
  EXPECT_EQ(chain.session.TimeOut(), -1);
  EXPECT_EQ(chain.database.Timeout(), -1);
  EXPECT_EQ(chain.table.Timeout(), -1);
}

// The fault this guards against hangs: with -1 handed to the engine as it
// is, the second editor waits for the lock for ever.
TEST_F(TableTest, ASecondEditorOfALockedRecordGivesUpAfterTheSessionsTimeout) {
  table->Open();
  Add(*table, 1, "Locked", "1");
  session->SetTimeOut(100);  // milliseconds; the database and the datasets keep -1
  ASSERT_EQ(database->Timeout(), -1);
  auto other = MakeTable("Other");
  other->Open();
  ASSERT_EQ(other->Timeout(), -1);
  table->First();
  table->Edit();
  std::string message;
  EXPECT_EQ(CodeOf([&] { other->Edit(); }, &message), qbrcRecordLocked) << message;
  EXPECT_EQ(other->State(), DataSetState::Browse);
  table->Cancel();
  other->Edit();
  EXPECT_EQ(other->State(), DataSetState::Edit);
  other->Cancel();
}

}  // namespace
