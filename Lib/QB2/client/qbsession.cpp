/*
 * Binds a named session to its owning client and to one engine session. Opening takes the client's
 * engine, runs OnStartup, connects through the client and asks the engine for a session ID under
 * the resolved timeout; closing notifies dependents first and then removes that ID. Timeout,
 * client ID and default status are read through the owning client when there is one, with fixed
 * fallbacks otherwise. Alias and rebuild calls go to the engine with the client's ID. Alias
 * listing opens the session only for the call and afterwards closes what it opened itself.
 */
#include "client/qbsession.h"

#include "base/qbassert.h"
#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "base/qbllcomp.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbdbglobal.h"
#include "engine/qbsreng.h"

namespace {
// Returned by PollRebuildStatus when the engine reports no such rebuild, in place of the engine's
// own result code.
constexpr TqbResultCode kObjectNotFound = 0x2208;
}

// When a default client exists, the new session is set to belong to it.
TqbSession::TqbSession(TComponent* owner) : TqbDBListItem(owner, 2, "SessionName", false) {
  if (TqbClient* c = DefaultClient()) SetOwnerName(c->ClientName());
}

TqbSession::~TqbSession() {
  // Temporary databases go first, closed; they are our dependents.
  for (auto& db : temporaries_) {
    // Close errors are swallowed, so every temporary gets its close attempt and the destructor
    // never throws.
    try {
      db->Close();
    } catch (...) {
    }
  }
  temporaries_.clear();
  DestroyItem();
}

void TqbSession::RaiseMustBeClosed() { RaiseComponentError(this, qbdsSessionMustBeClosed); }
void TqbSession::RaiseMustBeOpen() { RaiseComponentError(this, qbdsSessionMustBeOpen); }

void TqbSession::SetSessionName(const std::string& name) {
  // Setting the current name again returns at once, without a lookup or a store.
  if (name == SessionName()) return;
  TqbSession* other = FindSession(name);
  // A name held by another session raises; a lookup that finds this session itself passes.
  if (other != nullptr && other != this) RaiseComponentErrorFmt(this, qbdsSessionExists, {name});
  StoreOwnName(name);
}

void TqbSession::SetAutoSessionName(bool value) {
  if (value) {
    // CheckClosed refuses the change on an open session; a clash of the generated name raises in
    // SetSessionName before the flag is stored.
    CheckClosed();
    SetSessionName("QBSession_" + std::to_string(QBNextAutoNameNumber()));
  }
  autoSessionName_ = value;
}

TqbClient* TqbSession::Client() { return dynamic_cast<TqbClient*>(OwnerItem()); }

bool TqbSession::IsDefault() {
  TqbClient* c = Client();
  // The flag alone is not enough: the client must be the default client and must name this session
  // as its default.
  return c != nullptr && c == DefaultClient() && c->DefaultSession() == this;
}

void TqbSession::SetIsDefault(bool value) {
  TqbClient* c = Client();
  if (c == nullptr) {
    // Without a client there is nothing to reconcile, so the flag is stored as given.
    DefaultFlag = value;
    return;
  }
  std::vector<TqbSession*> sessions;
  for (int i = 0; i < c->Children().Count(); ++i)
    if (auto* s = dynamic_cast<TqbSession*>(c->Children().Item(i))) sessions.push_back(s);
  if (value) {
    // Setting true clears the flag on every other session of the client, so at most one of them
    // holds it.
    for (TqbSession* s : sessions) s->DefaultFlag = s == this;
    return;
  }
  // The default passes to the next other session; an only session keeps it.
  for (TqbSession* s : sessions)
    if (s != this) {
      DefaultFlag = false;
      // The first other session in child order takes the flag; with sessions A, B and C, clearing
      // it on B gives it to A.
      for (TqbSession* o : sessions) o->DefaultFlag = o == s;
      return;
    }
}

void TqbSession::SetTimeOut(int32_t value) {
  timeOut_ = value;
  // A closed session (ID 0) only keeps the value; OpenObject passes the resolved value when the
  // engine session is made.
  if (sessionID_ != 0 && engine_ != nullptr)
    CheckResult(engine_->SessionSetTimeout(EngineClientID(), sessionID_, ResolvedTimeOut()));
}

int32_t TqbSession::ResolvedTimeOut() {
  if (timeOut_ != -1) return timeOut_;
  TqbClient* c = Client();
  return c != nullptr ? c->TimeOut() : kqbDefaultClientTimeOut;
}

TqbClientID TqbSession::EngineClientID() {
  TqbClient* c = Client();
  return c != nullptr ? c->EngineClientID() : 0;
}

TqbDBListItem* TqbSession::FindOwnerByName(const std::string& name) {
  return name.empty() ? static_cast<TqbDBListItem*>(DefaultClient()) : FindClient(name);
}

void TqbSession::OpenObject() {
  TqbClient* c = Client();
  engine_ = c != nullptr ? c->ServerEngine() : nullptr;
  QBAssert(engine_ != nullptr, "qbsession", "ServerEngine has not been Assigned");
  // OnStartup runs before the client connects and before the engine session exists, so
  // EngineSessionID is still 0 inside it.
  if (OnStartup) OnStartup(*this);
  c->Connect(*this);
  TqbSessionID id = 0;
  CheckResult(engine_->SessionAdd(c->EngineClientID(), ResolvedTimeOut(), id));
  // If SessionAdd fails, CheckResult raises first and sessionID_ stays 0.
  sessionID_ = id;
}

void TqbSession::CloseObject() {
  NotifyDependents(qbopClosing);
  if (sessionID_ != 0) {
    const TqbSessionID id = sessionID_;
    // Both fields are cleared before SessionRemove, so a remove that raises still leaves the
    // session marked as having no engine session.
    sessionID_ = 0;
    TqbServerEngine* engine = engine_;
    engine_ = nullptr;
    if (engine != nullptr) CheckResult(engine->SessionRemove(EngineClientID(), id));
  }
  engine_ = nullptr;
}

TqbResultCode TqbSession::ListAliasNames(std::vector<std::string>& list, bool clearFirst) {
  if (clearFirst) list.clear();
  TqbClient* c = Client();
  const bool clientWasOpen = c != nullptr && c->Active();
  // Both open states are noted before Open, so afterwards only what this call opened is closed
  // again.
  const bool wasOpen = Active();
  if (!wasOpen) Open();
  std::vector<TqbAliasDescriptor> aliases;
  const TqbResultCode rc = engine_->DatabaseAliasList(aliases, EngineClientID());
  if (rc == 0)
    for (const auto& a : aliases) {
      bool known = false;
      // Names compare without regard to case, so an alias already in the list, for example one the
      // caller kept with clearFirst false, is not added twice.
      for (const auto& n : list) known = known || QBSameTextNoCase(n, a.Alias);
      if (!known) list.push_back(a.Alias);
    }
  if (!wasOpen) {
    Close();
    if (!clientWasOpen && c != nullptr) c->Close();
  }
  return rc;
}

bool TqbSession::IsAliasName(const std::string& name) {
  std::vector<std::string> names;
  // The result code is ignored: a failing engine list reads as "not an alias".
  ListAliasNames(names, false);
  for (const auto& n : names)
    if (QBSameTextNoCase(n, name)) return true;
  return false;
}

std::string TqbSession::AliasPath(const std::string& alias) {
  // An unknown alias gives an empty path without raising; a known one is cut to 255 characters
  // before the engine is asked.
  if (!IsAliasName(alias)) return {};
  CheckOpen();
  std::string path;
  CheckResult(engine_->DatabaseGetAliasPath(alias.substr(0, 255), path, EngineClientID()));
  return path;
}

void TqbSession::AddFolderAlias(const std::string& alias, const std::string& path) {
  CheckOpen();
  CheckResult(engine_->DatabaseAddAlias(alias.substr(0, 255), path.substr(0, 255), EngineClientID()));
}

TqbResultCode TqbSession::PollRebuildStatus(TqbRebuildID rebuild, bool& finished, TqbRebuildStatus& status) {
  if (rebuild == kNoRebuild) {
    status = TqbRebuildStatus{};
    status.Finished = true;
    finished = true;
    return 0;
  }
  CheckOpen();
  bool present = false;
  const TqbResultCode rc = engine_->RebuildGetStatus(rebuild, EngineClientID(), present, status);
  // A rebuild the engine does not know gives kObjectNotFound whatever rc said, and leaves
  // `finished` unchanged.
  if (!present) return kObjectNotFound;
  finished = status.Finished;
  return rc;
}

TqbResultCode TqbSession::CancelRebuild(TqbRebuildID rebuild, bool& present) {
  present = false;
  if (rebuild == kNoRebuild) return 0;
  CheckOpen();
  return engine_->RebuildCancel(rebuild, EngineClientID(), present);
}

TqbDatabase& TqbSession::AdoptTemporary(std::unique_ptr<TqbDatabase> database) {
  temporaries_.push_back(std::move(database));
  // The reference stays valid until the destructor, since the vector holds pointers and growing it
  // moves only those.
  return *temporaries_.back();
}
