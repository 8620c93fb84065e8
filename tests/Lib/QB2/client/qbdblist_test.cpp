// The client layer's chain of objects on a real engine: binding by name,
// opening the parents first, the closing cascade, renaming, defaults,
// aliases and the error each misuse raises.
#include <gtest/gtest.h>

#include <filesystem>

#include "../engine/engine_fixture.h"
#include "base/qbdbbase.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbdbglobal.h"
#include "client/qbsession.h"
#include "client/qbtblproxy.h"

namespace {

// Runs a body; the code of the client-layer error it raised (-1: none).
int32_t CodeOf(const std::function<void()>& body, std::string* message = nullptr) {
  // Only EqbDatabaseError is caught, so any other exception fails the test. Message is left
  // untouched when nothing is raised. The -1 for "none" keeps a raised code of 0 distinguishable.
  try {
    body();
  } catch (const EqbDatabaseError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode;
  }
  return -1;
}

// Each notice is logged as "name:code" into a vector held by reference, so the vector must outlive
// the recorder.
class Recorder : public TqbComponent {
 public:
  explicit Recorder(std::vector<std::string>& log, std::string name) : log_(log) { Name = std::move(name); }
  void DependentNotification(int code, TqbComponent* sender) override {
    log_.push_back(Name + ":" + std::to_string(code));
  }

 private:
  std::vector<std::string>& log_;
};

// The log shows several rules: dependents are notified newest first, and duplicate or self
// registration is dropped. Only the first destroying notice goes out, and the destructor adds none
// once that was sent. The log also shows that the closing notice carries code 4 and destroying
// carries 5.
TEST(TqbComponentTest, NotifiesLastRegisteredFirstAndDestroyOnce) {
  std::vector<std::string> log;
  Recorder a(log, "a"), b(log, "b");
  {
    TqbComponent c;
    c.AddDependent(&a);
    c.AddDependent(&b);
    c.AddDependent(&a);  // duplicate ignored
    c.AddDependent(&c);  // itself ignored
    EXPECT_EQ(c.Dependents().size(), 2u);
    c.NotifyDependents(qbopClosing);
    c.NotifyDependents(qbopDestroying);
    c.NotifyDependents(qbopDestroying);  // suppressed
    EXPECT_EQ(c.Version(), "2.0500");
    c.SetVersion("9");
    EXPECT_EQ(c.Version(), "2.0500");
  }  // destruction sends no second destroy notice
  EXPECT_EQ(log, (std::vector<std::string>{"b:4", "a:4", "b:5", "a:5"}));
}

// Counts the callbacks that the proxy and database deliver to the dataset, so tests can check how
// often each fires.
class FakeDataSet : public TqbProxyDataSet {
 public:
  int Closings = 0, ReadOnlySets = 0, ExclusiveSets = 0;
  void ProxyClosing() override { ++Closings; }
  void DatabaseSetReadOnly() override { ++ReadOnlySets; }
  void DatabaseSetExclusive() override { ++ExclusiveSets; }
};

class ClientLayerTest : public engine_test::EngineTest {
 protected:
  // The session names its client by the client's name, which is how the two are linked before
  // either is opened.
  void SetUp() override {
    EngineTest::SetUp();
    client = std::make_unique<TqbClient>();
    client->SetClientName("QBESingle");
    client->SetServerEngine(Engine.get());
    session = std::make_unique<TqbSession>();
    session->SetClientName("QBESingle");
    session->SetSessionName("QBSSingle");
  }
  void TearDown() override {
    // The session is destroyed before its client, and both are destroyed before the engine they
    // use.
    session.reset();
    client.reset();
    EngineTest::TearDown();
  }
  std::unique_ptr<TqbClient> client;
  std::unique_ptr<TqbSession> session;
};

// Making a client default also makes its first session the default session. Dropping or destroying
// the default client hands the role back to the automatic client. Lookups ignore case, and an
// empty name finds nothing.
TEST_F(ClientLayerTest, AutomaticObjectsAreTheDefaultsUntilAnotherClientIs) {
  EXPECT_EQ(DefaultClient(), &QBAutomaticClient());
  EXPECT_EQ(QBAutomaticClient().ClientName(), "[automatic]");
  EXPECT_EQ(DefaultSession(), &QBAutomaticSession());
  EXPECT_TRUE(QBAutomaticSession().IsDefault());
  client->SetIsDefault(true);
  EXPECT_EQ(DefaultClient(), client.get());
  EXPECT_EQ(DefaultSession(), session.get());  // its first session
  EXPECT_FALSE(QBAutomaticSession().IsDefault());
  client->SetIsDefault(false);
  EXPECT_EQ(DefaultClient(), &QBAutomaticClient());
  {
    TqbClient passing;
    passing.SetIsDefault(true);
    EXPECT_EQ(DefaultClient(), &passing);
  }  // a default client that goes hands the role back
  EXPECT_EQ(DefaultClient(), &QBAutomaticClient());
  EXPECT_EQ(FindClient("qbesingle"), client.get());
  EXPECT_EQ(FindSession("QBSSINGLE"), session.get());
  EXPECT_EQ(FindClient(""), nullptr);
}

TEST_F(ClientLayerTest, OpeningADatabaseOpensItsParentsAndClosingCascades) {
  TqbDatabase db;
  db.SetSessionName("QBSSingle");
  // Only the proxy is opened below. It finds this database by session and database name and opens
  // the database, session and client on the way.
  db.SetDatabaseName(DataFolder());  // a folder path, opened without an alias
  FakeDataSet table;
  TqbTableProxy proxy(&table);
  proxy.SetSessionName("qbssingle");
  EXPECT_EQ(proxy.SessionName(), "QBSSingle");  // the session's own spelling
  proxy.SetDatabaseName(DataFolder());
  proxy.SetTableName("CUSTOMER");
  proxy.Open();
  EXPECT_TRUE(db.Active() && session->Active() && client->Active());
  EXPECT_NE(client->EngineClientID(), 0u);
  EXPECT_NE(db.EngineDatabaseID(), 0u);
  EXPECT_EQ(proxy.Database(), &db);
  EXPECT_EQ(proxy.Engine(), Engine.get());
  // Closing the client takes down the session, the database and the proxy, and the dataset hears
  // ProxyClosing exactly once.
  client->Close();  // code 4 down the chain
  EXPECT_FALSE(session->Active());
  EXPECT_FALSE(db.Active());
  EXPECT_FALSE(proxy.Active());
  EXPECT_EQ(table.Closings, 1);
  EXPECT_EQ(db.EngineDatabaseID(), 0u);
  EXPECT_EQ(client->EngineClientID(), 0u);
}

// On opening, an empty client name binds the session to whichever client is default at that
// moment.
TEST_F(ClientLayerTest, SessionWithoutClientNameTakesTheDefaultClient) {
  client->SetIsDefault(true);
  TqbSession other;
  other.SetClientName("");
  other.SetSessionName("Other");
  other.Open();
  EXPECT_EQ(other.Client(), client.get());
  EXPECT_TRUE(client->Active());
  // Giving the default role back keeps later tests starting from the automatic client.
  client->SetIsDefault(false);
}

TEST_F(ClientLayerTest, MisuseRaisesItsMessage) {
  std::string message;
  TqbSession unnamed;
  // Each misuse is checked for its error code and, where given, the wording of its message.
  EXPECT_EQ(CodeOf([&] { unnamed.Open(); }, &message), 0xD509);
  EXPECT_NE(message.find("Please specify a [SessionName] for this component"), std::string::npos) << message;
  TqbDatabase orphan;
  orphan.SetSessionName("NoSuchSession");
  orphan.SetDatabaseName("X");
  EXPECT_EQ(CodeOf([&] { orphan.Open(); }, &message), 0xD508);
  EXPECT_NE(message.find("The TqbDatabase object [X] has no owner"), std::string::npos) << message;
  // A duplicate session name is refused as soon as it is set, comparing names regardless of case.
  EXPECT_EQ(CodeOf([&] { TqbSession dup; dup.SetSessionName("qbssingle"); }), 0xD516);
  // A duplicate client name is raised with code 0, which CodeOf keeps apart from its -1 for
  // nothing raised.
  EXPECT_EQ(CodeOf([&] { TqbClient dup; dup.SetClientName("QBESINGLE"); }, &message), 0);
  EXPECT_NE(message.find("Client name [QBESINGLE] already exists"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { session->AddFolderAlias("A", DataFolder()); }), 0xD511);
  // Opening the session also opens its client, so the client changes below are made while it is
  // active and are refused.
  session->Open();
  EXPECT_EQ(CodeOf([&] { client->SetClientName("Renamed"); }, &message), 0xD510);
  EXPECT_NE(message.find("The Client must be inactive"), std::string::npos);
  EXPECT_EQ(CodeOf([&] { client->SetUserName("u"); }), 0xD510);
  TqbDatabase db;
  db.SetSessionName("QBSSingle");
  db.SetDatabaseName(DataFolder());
  db.Open();
  // Read-only can only be changed while the database is closed.
  EXPECT_EQ(CodeOf([&] { db.SetReadOnly(true); }, &message), 0xD517);
  EXPECT_NE(message.find("The database must be closed before performing this operation"), std::string::npos);
  db.StartTransaction();
  // A second StartTransaction inside a running transaction is refused.
  EXPECT_EQ(CodeOf([&] { db.StartTransaction(); }), 0x2810);
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
}

TEST_F(ClientLayerTest, RenamingFollowsDownTheChain) {
  // A closed client renamed: its sessions follow the new name.
  client->SetClientName("NewName");
  EXPECT_EQ(session->ClientName(), "NewName");
  EXPECT_EQ(session->Client(), client.get());
  // An open session renamed: it closes, and its databases with it.
  TqbDatabase db;
  db.SetSessionName("QBSSingle");
  db.SetDatabaseName(DataFolder());
  db.Open();
  // Renaming an open session closes it and its databases, and the database takes the new session
  // name.
  session->SetSessionName("Renamed");
  EXPECT_FALSE(session->Active());
  EXPECT_FALSE(db.Active());
  EXPECT_EQ(db.SessionName(), "Renamed");
}

TEST_F(ClientLayerTest, AliasDatabasesAreMadeOnDemandAndShared) {
  session->Open();
  // The alias is added while the session is open and survives closing both session and client.
  session->AddFolderAlias("SHOP", DataFolder());
  session->Close();
  client->Close();
  std::vector<std::string> names;
  // ListAliasNames opens the session and client for the call and closes them again afterwards.
  EXPECT_EQ(session->ListAliasNames(names), 0);
  EXPECT_NE(std::find(names.begin(), names.end(), "SHOP"), names.end());
  EXPECT_FALSE(session->Active());  // opened for the call, closed again
  EXPECT_FALSE(client->Active());
  EXPECT_TRUE(session->IsAliasName("shop"));
  EXPECT_EQ(session->AliasPath("NotAnAlias"), "");
  FakeDataSet t1, t2;
  TqbTableProxy p1(&t1), p2(&t2);
  // Both proxies name the alias rather than a TqbDatabase. They get one temporary database, made
  // on demand and owned by the session.
  for (TqbTableProxy* p : {&p1, &p2}) {
    p->SetSessionName("QBSSingle");
    p->SetDatabaseName("SHOP");
    p->SetTableName("ORDERS");
    p->Open();
  }
  ASSERT_NE(p1.Database(), nullptr);
  EXPECT_EQ(p1.Database(), p2.Database());
  EXPECT_TRUE(p1.Database()->Temporary);
  EXPECT_EQ(p1.Database()->Session(), session.get());
  p1.Close();
  p2.Close();
  // The temporary database stays open even after both proxies close.
  EXPECT_TRUE(p1.Database()->Active());  // a temporary database stays open
  // Made read-only while closed, it tells the datasets on it.
  TqbDatabase* shop = p1.Database();
  shop->Close();
  shop->SetReadOnly(true);
  // Setting read-only on the closed shared database notifies each of the two datasets once.
  EXPECT_EQ(t1.ReadOnlySets + t2.ReadOnlySets, 2);
}

TEST_F(ClientLayerTest, PollingNoRebuildFinishesAtOnce) {
  bool finished = false;
  TqbRebuildStatus status;
  status.PercentDone = 50;
  // Polling kNoRebuild succeeds even on a closed session, reports the rebuild as finished and
  // resets the progress to 0.
  EXPECT_EQ(session->PollRebuildStatus(kNoRebuild, finished, status), 0);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(status.Finished);
  EXPECT_EQ(status.PercentDone, 0);
  session->Open();
  // On an open session, an unknown rebuild id is answered with an error code instead.
  EXPECT_EQ(session->PollRebuildStatus(12345, finished, status), 0x2208);
}

// Cancelling a rebuild that is not running (never started, unknown or
// already over) changes nothing and is no error.
TEST_F(ClientLayerTest, CancellingNoRunningRebuildIsHarmless) {
  session->Open();
  // Both kNoRebuild and an id never handed out are checked, and neither is reported as present.
  for (const TqbRebuildID rebuild : {kNoRebuild, TqbRebuildID(12345)}) {
    SCOPED_TRACE(rebuild);
    bool present = true;
    EXPECT_EQ(session->CancelRebuild(rebuild, present), 0);
    EXPECT_FALSE(present);
  }
}

// A maintenance call that cannot start answers its code, not an error, and
// leaves no rebuild to follow: the progress loop ends at once.
TEST_F(ClientLayerTest, FailedMaintenanceCallEndsTheProgressLoopAtOnce) {
  TqbDatabase db;
  db.SetSessionName("QBSSingle");
  db.SetDatabaseName(DataFolder());
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call == 0 ? "pack" : "reindex");
    // The id starts at 7 so the test proves that a failed call overwrites it with kNoRebuild.
    TqbRebuildID rebuild = 7;
    const TqbResultCode rc = call == 0 ? db.PackTableByName("MISSING", rebuild)
                                       : db.ReindexTableByName("MISSING", 0, rebuild);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(rebuild, kNoRebuild);
    EXPECT_TRUE(db.Active());  // opened for the call
    bool finished = false;
    TqbRebuildStatus status;
    int polls = 0;
    // The cap of three polls keeps a poll that never finishes from hanging the test, and exactly
    // one poll must end the loop.
    while (!finished && polls < 3) {
      EXPECT_EQ(db.Session()->PollRebuildStatus(rebuild, finished, status), 0);
      ++polls;
    }
    EXPECT_EQ(polls, 1);
  }
  TqbMemoryStream stream;
  // A dictionary request for a missing table returns a code instead of raising.
  EXPECT_NE(db.GetDictionaryByName("MISSING", stream), 0);  // answered, not raised
}

}  // namespace
