/*
 * Implements the client component. It joins the global client list when built and leaves it when
 * destroyed. Making one client default clears the flag on every other client, and one of its
 * sessions is kept flagged default as sessions come and go. Connect, called when a session opens,
 * starts the engine if needed and adds an engine client, retrying through the session's OnLogin
 * handler while the engine answers kUnknownUser. CloseObject and the engine callbacks clear the
 * client ID, so a later Connect adds a new client.
 */
#include "client/qbclient.h"

#include "base/qbconst.h"
#include "base/qbdbbase.h"
#include "base/qbllcomp.h"
#include "client/qbdbglobal.h"
#include "client/qbsession.h"
#include "engine/qbsrhash.h"

namespace {
constexpr TqbResultCode kUnknownUser = 0x2734;
}

TqbClient::TqbClient(TComponent* owner) : TqbDBListItem(owner, 1, "ClientName", /*ownerNotNeeded=*/true) {
  QBClientList().Add(this);
}

// DestroyItem runs first, then the default hand-over while this client is still listed, then
// removal from the list and from the engine's dependents.
TqbClient::~TqbClient() {
  DestroyItem();
  // The automatic client takes the default role back.
  SetIsDefault(false);
  QBClientList().Remove(this);
  if (engine_ != nullptr) engine_->RemoveDependent(this);
}

void TqbClient::RaiseMustBeClosed() { RaiseComponentError(this, qbdsClientMustBeInactive); }
void TqbClient::RaiseMustBeOpen() { RaiseComponentError(this, qbdsClientMustBeActive); }

void TqbClient::SetClientName(const std::string& name) {
  // An unchanged name returns before CheckClosed, so setting the same name on an open client does
  // not raise.
  if (name == ClientName()) return;
  CheckClosed();
  TqbClient* other = QBClientList().FindByName(name);
  // Names are unique across all clients, and a clash raises with the name in its text.
  if (other != nullptr && other != this) {
    throw EqbDatabaseError::CreateWithText(
        QBFormat(ResultCodeText(0xD50E), {name}));
  }
  StoreOwnName(name);
}

void TqbClient::SetAutoClientName(bool value) {
  if (value) {
    CheckClosed();
    // Turning this on picks a fresh name from the shared counter, such as QBClient_7. Turning it
    // off keeps the current name.
    SetClientName("QBClient_" + std::to_string(QBNextAutoNameNumber()));
  }
  autoClientName_ = value;
}

void TqbClient::SetIsDefault(bool value) {
  if (value == isDefault_) return;
  if (value) {
    for (TqbClient* c : QBClientList().Items())
      if (c != this) c->isDefault_ = false;
    isDefault_ = true;
    DefaultSession();  // a client with sessions always has a default one
  } else {
    isDefault_ = false;
    // Giving up the flag hands it to the client named "[automatic]" if there is one and it is not
    // this client. Otherwise no client is default.
    TqbClient* automatic = QBClientList().FindByName("[automatic]");
    if (automatic != nullptr && automatic != this) automatic->isDefault_ = true;
  }
}

void TqbClient::SetServerEngine(TqbServerEngine* engine) {
  if (engine == engine_) return;
  CheckClosed();
  if (engine_ != nullptr) engine_->RemoveDependent(this);
  engine_ = engine;
  if (engine_ != nullptr) engine_->AddDependent(this);
}

void TqbClient::SetTimeOut(int32_t value) {
  timeOut_ = value;
  // The value is always stored, but it reaches the engine only while there is a client ID. Connect
  // passes it too.
  if (clientID_ != 0 && engine_ != nullptr) CheckResult(engine_->ClientSetTimeout(clientID_, value));
}

void TqbClient::SetUserName(const std::string& name) {
  CheckClosed();
  // Names longer than 31 characters are cut to 31.
  userName_ = name.substr(0, 31);
}

TqbSession* TqbClient::DefaultSession() {
  TqbSession* first = nullptr;
  for (int i = 0; i < Children().Count(); ++i) {
    auto* s = dynamic_cast<TqbSession*>(Children().Item(i));
    if (s == nullptr) continue;
    if (s->DefaultFlag) return s;
    if (first == nullptr) first = s;
  }
  if (first != nullptr) first->DefaultFlag = true;
  return first;
}

void TqbClient::ChildAdded(TqbDBListItem* child) {
  auto* s = dynamic_cast<TqbSession*>(child);
  if (s == nullptr) return;
  // The first session becomes the default.
  bool another = false;
  // A session already flagged keeps the role, and the new one gets it only when no other session
  // has it.
  for (int i = 0; i < Children().Count(); ++i)
    if (auto* o = dynamic_cast<TqbSession*>(Children().Item(i)); o != nullptr && o != s && o->DefaultFlag)
      another = true;
  if (!another) s->DefaultFlag = true;
}

void TqbClient::ChildRemoved(TqbDBListItem* child) {
  auto* s = dynamic_cast<TqbSession*>(child);
  if (s == nullptr || !s->DefaultFlag) return;
  s->DefaultFlag = false;
  // The flag passes to the first other session still among the children, if there is one.
  for (int i = 0; i < Children().Count(); ++i)
    if (auto* o = dynamic_cast<TqbSession*>(Children().Item(i)); o != nullptr && o != s) {
      o->DefaultFlag = true;
      break;
    }
}

void TqbClient::Connect(TqbSession& session) {
  if (clientID_ != 0) return;
  // Without an engine the connection would go to a remote one, which this
  // program does not have.
  if (engine_ == nullptr) RaiseComponentError(this, qbdsClientStart);
  // An inactive or stopped engine is started before the client is added.
  if (engine_->State() == TqbEngineState::Inactive || engine_->State() == TqbEngineState::Stopped)
    engine_->SetState(TqbEngineState::Started);
  std::string login = userName_;
  std::string password;
  uint32_t hash = QBElfHash(password);
  TqbClientID id = 0;
  TqbResultCode rc = engine_->ClientAdd(id, userName_, login, timeOut_, hash);
  // Each retry asks the session's OnLogin for new credentials. A missing handler, a false return
  // or PasswordRetries attempts end the loop, and the last result goes to CheckResult.
  for (int retries = 0; rc == kUnknownUser && retries < PasswordRetries; ++retries) {
    if (!session.OnLogin || !session.OnLogin(session, login, password)) break;
    hash = QBElfHash(password);
    rc = engine_->ClientAdd(id, userName_, login, timeOut_, hash);
  }
  CheckResult(rc);
  // The ID is stored only after CheckResult accepts the result, so a failed connect leaves the
  // client unconnected.
  clientID_ = id;
}

void TqbClient::CloseObject() {
  NotifyDependents(qbopClosing);
  if (clientID_ != 0) {
    const TqbClientID id = clientID_;
    // The ID is cleared before ClientRemove, so the client counts as disconnected even if the
    // removal raises.
    clientID_ = 0;
    if (engine_ != nullptr) CheckResult(engine_->ClientRemove(id));
  }
}

void TqbClient::EngineShuttingDown() {
  try {
    Close();
  } catch (...) {
    // The engine is going; its handles go with it.
  }
  // The ID is cleared whether or not Close raised, so the old handle is not used again.
  clientID_ = 0;
}

void TqbClient::EngineDestroying() {
  EngineShuttingDown();
  // Unlike shutting down, this also forgets the engine, so a later Connect raises qbdsClientStart.
  engine_ = nullptr;
}
