#pragma once
// A table dataset on a real engine: a client, a session and a database on
// the scratch data folder, and the PEOPLE table:
//   ID     Int32, required    index ById (unique)
//   NAME   null string 20     index ByName (duplicates, case-insensitive)
//   AMOUNT currency           index ByAmount (descending)
//   BORN   record date
//   NOTE   memo BLOB
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../engine/engine_fixture.h"
#include "DataSet/dsdatalink.h"
#include "base/qbdbbase.h"
#include "base/qbsrbde.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "storage/qbtbdict.h"

namespace table_test {

// Runs a body; the code of the client-layer error it raised (-1: none).
inline int32_t CodeOf(const std::function<void()>& body, std::string* message = nullptr) {
  try {
    body();
  } catch (const EqbDatabaseError& e) {
    if (message != nullptr) *message = e.what();
    return e.ErrorCode;
  }
  return -1;
}

// A view that asks the dataset for a ring of a given size.
class View : public dataset::DataLink {
 public:
  View(dataset::DataSet& ds, int rows) {
    SetBufferCount(rows);
    SetDataSet(&ds);
  }
  ~View() override { SetDataSet(nullptr); }
};

class TableTest : public engine_test::EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    Start();
    const TqbClientID c = AddClient("builder");
    const TqbDatabaseID db = OpenFolder(c, DataFolder());
    TqbServerDataDict d;
    d.AddField("ID", "", qbtInt32, 0, 0, true);
    d.AddField("NAME", "", qbtNullAnsiStr, 20, 0, false);
    d.AddField("AMOUNT", "", qbtCurrency, 0, 0, false);
    d.AddField("BORN", "", qbtStDate, 0, 0, false);
    d.AddField("NOTE", "", qbtBLOBMemo, 0, 0, false);
    const int32_t id = 0, name = 1, amount = 2;
    d.AddIndex("ById", "", 0, 1, &id, nullptr, false, true, false);
    d.AddIndex("ByName", "", 0, 1, &name, nullptr, true, true, true);
    d.AddIndex("ByAmount", "", 0, 1, &amount, nullptr, true, false, false);
    d.CheckValid();
    ASSERT_EQ(Engine->TableBuild(db, false, "PEOPLE", false, d), 0);
    ASSERT_EQ(Engine->DatabaseClose(db), 0);
    ASSERT_EQ(Engine->ClientRemove(c), 0);

    client = std::make_unique<TqbClient>();
    client->SetClientName("QBEClient");
    client->SetServerEngine(Engine.get());
    session = std::make_unique<TqbSession>();
    session->SetClientName("QBEClient");
    session->SetSessionName("QBSTable");
    // The database of the data folder, named by its path.
    database = std::make_unique<TqbDatabase>();
    database->SetSessionName("QBSTable");
    database->SetDatabaseName(DataFolder());
    table = MakeTable("People");
  }
  void TearDown() override {
    table.reset();
    database.reset();
    session.reset();
    client.reset();
    EngineTest::TearDown();
  }

  // Builds another table in the data folder.
  void Build(const std::string& name, TqbServerDataDict& d) {
    const TqbClientID c = AddClient("builder2");
    const TqbDatabaseID db = OpenFolder(c, DataFolder());
    d.CheckValid();
    ASSERT_EQ(Engine->TableBuild(db, false, name, false, d), 0);
    ASSERT_EQ(Engine->DatabaseClose(db), 0);
    ASSERT_EQ(Engine->ClientRemove(c), 0);
  }

  std::unique_ptr<TqbTable> MakeTable(const std::string& name, const std::string& tableName = "PEOPLE") {
    auto t = std::make_unique<TqbTable>();
    t->SetName(name);
    t->SetSessionName("QBSTable");
    t->SetDatabaseName(DataFolder());
    t->SetTableName(tableName);
    return t;
  }

  // Appends a record through the dataset.
  static void Add(TqbTable& t, int id, const std::string& name, const std::string& amount,
                  const std::string& born = "") {
    t.Append();
    t.FieldByName("ID").SetAsInteger(id);
    t.FieldByName("NAME").SetAsString(name);
    t.FieldByName("AMOUNT").SetAsString(amount);
    if (!born.empty()) t.FieldByName("BORN").SetAsString(born);
    t.Post();
  }

  std::unique_ptr<TqbClient> client;
  std::unique_ptr<TqbSession> session;
  std::unique_ptr<TqbDatabase> database;
  std::unique_ptr<TqbTable> table;
};

}  // namespace table_test
