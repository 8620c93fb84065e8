#pragma once
// A started engine on a scratch folder with the client-layer objects a
// table dataset binds to: client "QBEClient", session "QBSTable" and the
// database of the data folder (named by its path). For tests outside
// GoogleTest too (the Qt programs' tests): failures raise.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbsession.h"
#include "client/qbtable.h"
#include "engine/qbsreng.h"
#include "storage/qbtbdict.h"
#include "table_file.h"

namespace table_test {

class ClientEngine {
 public:
  ClientEngine() {
    std::filesystem::create_directories(ConfigFolder());
    std::filesystem::create_directories(DataFolder());
    Engine = std::make_unique<TqbServerEngine>();
    Engine->ConfigDir = ConfigFolder();
    Engine->SetNoAutoSaveCfg(true);
    Engine->SetState(TqbEngineState::Started);
    Client = std::make_unique<TqbClient>();
    Client->SetClientName("QBEClient");
    Client->SetServerEngine(Engine.get());
    Session = std::make_unique<TqbSession>();
    Session->SetClientName("QBEClient");
    Session->SetSessionName("QBSTable");
    Database = std::make_unique<TqbDatabase>();
    Database->SetSessionName("QBSTable");
    Database->SetDatabaseName(DataFolder());
  }
  ~ClientEngine() {
    Database.reset();
    Session.reset();
    Client.reset();
    Engine.reset();
  }
  ClientEngine(const ClientEngine&) = delete;
  ClientEngine& operator=(const ClientEngine&) = delete;

  std::string ConfigFolder() const { return Scratch.Path() + "/config"; }
  std::string DataFolder() const { return Scratch.Path() + "/data"; }

  // Builds a table file in the data folder through the engine.
  void Build(const std::string& name, TqbServerDataDict& d) {
    TqbClientID c = 0;
    uint32_t hash = 0;
    Check(Engine->ClientAdd(c, "builder", "", 1000, hash));
    TqbDatabaseID db = 0;
    Check(Engine->DatabaseOpenNoAlias(c, DataFolder(), TqbOpenMode::ReadWrite, TqbShareMode::Shared, 1000, db));
    d.CheckValid();
    Check(Engine->TableBuild(db, false, name, false, d));
    Check(Engine->DatabaseClose(db));
    Check(Engine->ClientRemove(c));
  }

  // A closed dataset on a table of the data folder.
  std::unique_ptr<TqbTable> MakeTable(const std::string& tableName, const std::string& name = "Table") {
    auto t = std::make_unique<TqbTable>();
    t->SetName(name);
    t->SetSessionName("QBSTable");
    t->SetDatabaseName(DataFolder());
    t->SetTableName(tableName);
    return t;
  }

  ScratchFolder Scratch;
  std::unique_ptr<TqbServerEngine> Engine;
  std::unique_ptr<TqbClient> Client;
  std::unique_ptr<TqbSession> Session;
  std::unique_ptr<TqbDatabase> Database;

 private:
  static void Check(TqbResultCode rc) {
    if (rc != 0) throw std::runtime_error("engine call failed with " + std::to_string(rc));
  }
};

}  // namespace table_test
