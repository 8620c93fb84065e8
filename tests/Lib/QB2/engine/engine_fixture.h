#pragma once
// An engine started on a scratch configuration folder, and the handles of
// a client with its first session; shared by the engine tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/qbsrbde.h"
#include "engine/qbsreng.h"
#include "table_file.h"

namespace engine_test {

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(ConfigFolder());
    std::filesystem::create_directories(DataFolder());
    Engine = std::make_unique<TqbServerEngine>();
    Engine->ConfigDir = ConfigFolder();
    Engine->SetNoAutoSaveCfg(true);
  }
  void TearDown() override { Engine.reset(); }

  std::string ConfigFolder() const { return Scratch.Path() + "/config"; }
  std::string DataFolder() const { return Scratch.Path() + "/data"; }

  void Start() { Engine->SetState(TqbEngineState::Started); }

  TqbClientID AddClient(const std::string& name = "C", int32_t timeout = 1000) {
    TqbClientID client = 0;
    uint32_t hash = 0;
    EXPECT_EQ(Engine->ClientAdd(client, name, "", timeout, hash), 0);
    return client;
  }
  TqbDatabaseID OpenFolder(TqbClientID client, const std::string& path,
                           TqbShareMode share = TqbShareMode::Shared) {
    TqbDatabaseID db = 0;
    EXPECT_EQ(Engine->DatabaseOpenNoAlias(client, path, TqbOpenMode::ReadWrite, share, 1000, db), 0);
    return db;
  }
  // Starts the engine with one client that has the data folder open, as
  // most tests of tables begin.
  void StartWithDataFolder() {
    Start();
    Client = AddClient();
    Db = OpenFolder(Client, DataFolder());
  }
  // Checks `dict` and builds table `name` of it in the data folder.
  TqbResultCode BuildTable(const std::string& name, TqbServerDataDict& dict) {
    dict.CheckValid();
    return Engine->TableBuild(Db, false, name, false, dict);
  }
  // Closes the data folder and opens it again, and opens and closes table
  // `table` in it: a new use of the folder, which settles a swap that a
  // killed rebuild left unfinished.
  void UseDataFolderAgain(const std::string& table) {
    ASSERT_EQ(Engine->DatabaseClose(Db), 0);
    Db = OpenFolder(Client, DataFolder());
    TqbCursorID c = 0;
    ASSERT_EQ(
        Engine->TableOpen(Db, table, false, "", 0, TqbOpenMode::ReadOnly, TqbShareMode::Shared, 1000, c, nullptr), 0);
    ASSERT_EQ(Engine->CursorClose(c), 0);
  }
  // Calls `each` with every record along cursor `c`'s index, from the
  // start or (backwards) from the end, as record buffers of
  // `recordLength` bytes; the walk must end at the table's end.
  template <class F>
  void WalkRecords(TqbCursorID c, bool forward, int32_t recordLength, F&& each) {
    std::vector<uint8_t> r(static_cast<size_t>(recordLength));
    EXPECT_EQ(forward ? Engine->CursorSetToBegin(c) : Engine->CursorSetToEnd(c), 0);
    for (;;) {
      const TqbResultCode rc = forward ? Engine->RecordGetNext(c, TqbLockType::NoLock, r.data())
                                       : Engine->RecordGetPrior(c, TqbLockType::NoLock, r.data());
      if (rc != 0) {
        EXPECT_EQ(rc, forward ? qbrcEndOfTable : qbrcBeginOfTable);
        return;
      }
      each(r);
    }
  }
  // The database object behind a handle (tests reach inside the engine).
  std::shared_ptr<TqbSrDatabase> Database(TqbDatabaseID db) {
    return Engine->Registry().FindAs<TqbSrDatabase>(db, TqbServerObjectClass::Database);
  }

  table_test::ScratchFolder Scratch;
  std::unique_ptr<TqbServerEngine> Engine;
  TqbClientID Client = 0;  // set by StartWithDataFolder
  TqbDatabaseID Db = 0;
};

}  // namespace engine_test
