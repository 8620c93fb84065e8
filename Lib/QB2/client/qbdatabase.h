#pragma once
// A database: one folder, reached through an alias or a path, opened in a
// session. Its dependents are the table proxies of the datasets on it.
// Main thread only.
#include <cstdint>
#include <string>

#include "client/qbdblist.h"
#include "engine/qblleng_types.h"
#include "storage/qbtbstrm_memory.h"

class TqbSession;
class TqbServerEngine;

class TqbDatabase : public TqbDBListItem {
 public:
  explicit TqbDatabase(TComponent* owner = nullptr);
  ~TqbDatabase() override;
  std::string ClassName() const override { return "TqbDatabase"; }

  const std::string& DatabaseName() const { return OwnName(); }
  void SetDatabaseName(const std::string& name);
  bool AutoDatabaseName() const { return autoDatabaseName_; }
  void SetAutoDatabaseName(bool value);
  const std::string& AliasName() const { return aliasName_; }
  void SetAliasName(const std::string& name);
  bool Connected() const { return Active(); }
  void SetConnected(bool value) { SetActive(value); }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool value);
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value);
  bool FailSafe = false;
  std::string SessionName() { return GetOwnerName(); }
  void SetSessionName(const std::string& name) { SetOwnerName(name); }
  TqbSession* Session();
  // -1: the session's (and so on up to the client's).
  int32_t Timeout() const { return timeout_; }
  void SetTimeout(int32_t value);
  // The value the engine is given: never -1, which it would take as "wait
  // for ever".
  int32_t ResolvedTimeout();

  TqbDatabaseID EngineDatabaseID() const { return databaseID_; }
  TqbServerEngine* Engine() const { return engine_; }
  bool InTransaction() const { return inTransaction_; }

  void StartTransaction();
  void Commit();
  void Rollback();

  // Result codes returned, not raised; rebuild ID kNoRebuild on failure.
  TqbResultCode PackTableByName(const std::string& tableName, TqbRebuildID& rebuild);
  TqbResultCode ReindexTableByName(const std::string& tableName, int32_t indexNumber, TqbRebuildID& rebuild);
  // Removes every record at once, keeping the table's description, indexes
  // and files (engine TableEmpty without a cursor): the table must be
  // closed in this program, and is refused while another process has it.
  TqbResultCode EmptyTableByName(const std::string& tableName);
  TqbResultCode GetDictionaryByName(const std::string& tableName, TqbMemoryStream& stream);

 protected:
  void OpenObject() override;
  void CloseObject() override;
  TqbDBListItem* FindOwnerByName(const std::string& name) override;
  [[noreturn]] void RaiseMustBeClosed() override;
  [[noreturn]] void RaiseMustBeOpen() override;

 private:
  bool autoDatabaseName_ = false;
  std::string aliasName_;
  bool exclusive_ = false;
  bool readOnly_ = false;
  int32_t timeout_ = -1;
  TqbDatabaseID databaseID_ = 0;
  TqbServerEngine* engine_ = nullptr;  // the session's, taken at open
  bool inTransaction_ = false;
};
