/*
 * Implements the database component, owned by a session that it finds by name, or else by the
 * default session. OpenObject makes the session current in the engine and opens the target either
 * as a path or by alias name, with open and share modes taken from ReadOnly and Exclusive.
 * CloseObject notifies dependents and closes the engine database. The table proxies among its
 * dependents, gathered by ProxiesOf, are told when exclusive or read-only is turned on and are
 * flagged when the database is destroyed. Transactions and table maintenance go straight to the
 * engine with the database ID.
 */
#include "client/qbdatabase.h"

#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "client/qbclient.h"
#include "client/qbdbglobal.h"
#include "client/qbsession.h"
#include "client/qbtblproxy.h"
#include "engine/qbsreng.h"

namespace {
constexpr TqbResultCode kTransactionActive = 0x2810;

// A path rather than an alias: it names a drive or folder.
bool IsFolderName(const std::string& name) {
  // Example: C:\data, ./db and .. count as paths, while Sales is opened by alias.
  return name.find(':') != std::string::npos || name.find('\\') != std::string::npos ||
         name.find('/') != std::string::npos || name == "." || name == "..";
}

std::vector<TqbTableProxy*> ProxiesOf(const TqbDatabase& db) {
  std::vector<TqbTableProxy*> out;
  for (TqbComponent* c : db.Dependents())
    if (auto* p = dynamic_cast<TqbTableProxy*>(c)) out.push_back(p);
  return out;
}
}  // namespace

TqbDatabase::TqbDatabase(TComponent* owner) : TqbDBListItem(owner, 3, "DatabaseName", false) {
  // A new database is assigned to the default session by name, if one exists.
  if (TqbSession* s = DefaultSession()) SetOwnerName(s->SessionName());
}

TqbDatabase::~TqbDatabase() {
  for (TqbTableProxy* p : ProxiesOf(*this)) p->DatabaseDestroyed = true;
  DestroyItem();
}

void TqbDatabase::RaiseMustBeClosed() { RaiseComponentError(this, qbdsDatabaseMustBeClosed); }
void TqbDatabase::RaiseMustBeOpen() { RaiseComponentError(this, qbdsDatabaseMustBeOpen); }

TqbSession* TqbDatabase::Session() { return dynamic_cast<TqbSession*>(OwnerItem()); }

TqbDBListItem* TqbDatabase::FindOwnerByName(const std::string& name) {
  // An empty owner name means the default session.
  return name.empty() ? static_cast<TqbDBListItem*>(DefaultSession()) : FindSession(name);
}

void TqbDatabase::SetDatabaseName(const std::string& name) {
  if (name == DatabaseName()) return;
  TqbSession* s = Session();
  if (s != nullptr) {
    // Only a database with an Owner is refused a name the session knows as an alias. Names must
    // also be unique within the session.
    if (Owner != nullptr && s->IsAliasName(name)) RaiseComponentErrorFmt(this, qbdsDatabaseIsAlias, {name});
    TqbDatabase* other = FindDatabase(s, name, false);
    if (other != nullptr && other != this) RaiseComponentErrorFmt(this, qbdsDatabaseExists, {name});
  }
  StoreOwnName(name);
}

void TqbDatabase::SetAutoDatabaseName(bool value) {
  if (value) {
    CheckClosed();
    SetDatabaseName("QBDB_" + std::to_string(QBNextAutoNameNumber()));
  }
  autoDatabaseName_ = value;
}

void TqbDatabase::SetAliasName(const std::string& name) {
  CheckClosed();
  aliasName_ = name;
}

void TqbDatabase::SetExclusive(bool value) {
  CheckClosed();
  exclusive_ = value;
  // Only turning the option on reaches the proxies' datasets; turning it off tells none.
  if (value)
    for (TqbTableProxy* p : ProxiesOf(*this))
      if (p->DataSet() != nullptr) p->DataSet()->DatabaseSetExclusive();
}

void TqbDatabase::SetReadOnly(bool value) {
  CheckClosed();
  readOnly_ = value;
  // As with Exclusive, only turning read-only on is passed to the proxies' datasets.
  if (value)
    for (TqbTableProxy* p : ProxiesOf(*this))
      if (p->DataSet() != nullptr) p->DataSet()->DatabaseSetReadOnly();
}

int32_t TqbDatabase::ResolvedTimeout() {
  // A value of -1 means inherit: the session's resolved timeout, or kqbDefaultClientTimeOut
  // (10000) when there is no session.
  if (timeout_ != -1) return timeout_;
  TqbSession* s = Session();
  return s != nullptr ? s->ResolvedTimeOut() : kqbDefaultClientTimeOut;
}

void TqbDatabase::SetTimeout(int32_t value) {
  timeout_ = value;
  // An open database sends the resolved value, so setting -1 sends the inherited timeout rather
  // than -1.
  if (databaseID_ != 0 && engine_ != nullptr) CheckResult(engine_->DatabaseSetTimeout(databaseID_, ResolvedTimeout()));
}

void TqbDatabase::OpenObject() {
  TqbSession* s = Session();
  if (s == nullptr) RaiseComponentErrorFmt(this, qbdsDatabaseNoSession, {DatabaseName()});
  engine_ = s->Engine();
  // A set alias name takes the place of the database name as the name the engine opens.
  const std::string name = aliasName_.empty() ? DatabaseName() : aliasName_;
  // The session is made current in the engine before the open.
  CheckResult(engine_->SessionSetCurrent(s->EngineClientID(), s->EngineSessionID()));
  const TqbOpenMode open = readOnly_ ? TqbOpenMode::ReadOnly : TqbOpenMode::ReadWrite;
  const TqbShareMode share = exclusive_ ? TqbShareMode::Exclusive : TqbShareMode::Shared;
  TqbDatabaseID id = 0;
  // Paths go through the open that takes no alias; every other name is opened as an alias.
  if (IsFolderName(name))
    CheckResult(engine_->DatabaseOpenNoAlias(s->EngineClientID(), name, open, share, ResolvedTimeout(), id));
  else
    CheckResult(engine_->DatabaseOpen(s->EngineClientID(), name, open, share, ResolvedTimeout(), id));
  databaseID_ = id;
}

void TqbDatabase::CloseObject() {
  NotifyDependents(qbopClosing);
  // The transaction flag is dropped locally, with no rollback call to the engine.
  inTransaction_ = false;
  if (databaseID_ != 0) {
    const TqbDatabaseID id = databaseID_;
    databaseID_ = 0;
    if (engine_ != nullptr) CheckResult(engine_->DatabaseClose(id));
  }
}

void TqbDatabase::StartTransaction() {
  CheckOpen();
  // A second StartTransaction is refused with kTransactionActive before it reaches the engine.
  if (inTransaction_) RaiseResultError(kTransactionActive);
  CheckResult(engine_->TransactionStart(databaseID_, FailSafe));
  inTransaction_ = true;
}

void TqbDatabase::Commit() {
  CheckOpen();
  // Commit and Rollback do not check inTransaction_ and leave the state check to the engine. The
  // flag is cleared after CheckResult accepts the result.
  CheckResult(engine_->TransactionCommit(databaseID_));
  inTransaction_ = false;
}

void TqbDatabase::Rollback() {
  CheckOpen();
  CheckResult(engine_->TransactionRollback(databaseID_));
  inTransaction_ = false;
}

TqbResultCode TqbDatabase::PackTableByName(const std::string& tableName, TqbRebuildID& rebuild) {
  // Each by-name call opens the database first, where the transaction calls only require it open.
  // The table name is cut to 255 characters, and the engine code is returned, not raised.
  Open();
  const TqbResultCode rc = engine_->TablePack(databaseID_, tableName.substr(0, 255), rebuild);
  // On failure the rebuild ID is reset to kNoRebuild, so the caller never sees a stale one.
  if (rc != 0) rebuild = kNoRebuild;
  return rc;
}

TqbResultCode TqbDatabase::ReindexTableByName(const std::string& tableName, int32_t indexNumber,
                                              TqbRebuildID& rebuild) {
  Open();
  const TqbResultCode rc = engine_->TableRebuildIndex(databaseID_, tableName.substr(0, 255), "", indexNumber, rebuild);
  if (rc != 0) rebuild = kNoRebuild;
  return rc;
}

TqbResultCode TqbDatabase::EmptyTableByName(const std::string& tableName) {
  Open();
  // As with the other by-name calls, the engine result is returned to the caller unchecked.
  return engine_->TableEmpty(databaseID_, 0, tableName.substr(0, 255));
}

TqbResultCode TqbDatabase::GetDictionaryByName(const std::string& tableName, TqbMemoryStream& stream) {
  Open();
  return engine_->TableGetDictionary(databaseID_, tableName.substr(0, 255), false, stream);
}
