// Entering and leaving server objects, clients and sessions, and the close
// protocol shared by every server object.
#include <algorithm>

#include "engine/qbsreng_with.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrlock_deadline.h"

// Finds the handle among objects of the given class and takes the object's lock before asking it
// to enter. A success returns 0 with the lock still held, and the matching LeaveObject gives it
// back. If the object refuses to enter, the lock is released and the pointer emptied, so the
// caller gets the same code as for an unknown handle.
TqbResultCode TqbServerEngine::EnterObject(uint32_t handle, TqbServerObjectClass objectClass,
                                           TqbResultCode badHandle, std::shared_ptr<TqbServerObject>& object) {
  // A request starts without the words of an earlier one's failure.
  QBClearEngineErrorText();
  if (!IsStarted()) return qbrcServerNotStarted;
  object = registry_.Find(handle, objectClass);
  if (!object) return badHandle;
  object->Lock().Lock();
  if (!object->Enter()) {
    object->Lock().Unlock();
    object.reset();
    return badHandle;
  }
  // Every retry inside this request waits no longer than the object's own timeout.
  QBSetRetryDeadline(object->Timeout.load(std::memory_order_relaxed));
  return 0;
}

// Runs while the lock from EnterObject is still held. FinishClose therefore frees under that lock,
// and the unlock comes last.
void TqbServerEngine::LeaveObject(const std::shared_ptr<TqbServerObject>& object) noexcept {
  // Leave reports true when this request's end should complete a close. Any failure is swallowed
  // because the method is noexcept.
  if (object->Leave()) {
    try {
      FinishClose(object);
    } catch (...) {
      // The close goes on at the next collection.
    }
  }
  object->Lock().Unlock();
}

// ---- The close protocol (all under the client's lock) ----

void TqbServerEngine::FinishClose(const std::shared_ptr<TqbServerObject>& object) {
  // The highest owner whose close is pending goes, taking this object along.
  TqbServerObject* target = object.get();
  // The close goes up the owner chain: cursor, then database, then session, then client. Each
  // owner found closing replaces the target. Example: a cursor whose database and session are both
  // closing, under a client that is not, ends with the session as target.
  TqbSrClient* client = nullptr;
  TqbSrSession* session = nullptr;
  if (object->Class == TqbServerObjectClass::Cursor) {
    session = static_cast<TqbSrBaseCursor&>(*object).Database->Session;
    if (static_cast<TqbSrBaseCursor&>(*object).Database->State() == qbosClosing)
      target = static_cast<TqbSrBaseCursor&>(*object).Database;
  } else if (object->Class == TqbServerObjectClass::Database) {
    session = static_cast<TqbSrDatabase&>(*object).Session;
  } else if (object->Class == TqbServerObjectClass::Session) {
    session = static_cast<TqbSrSession*>(object.get());
  } else if (object->Class == TqbServerObjectClass::Client) {
    client = static_cast<TqbSrClient*>(object.get());
  }
  if (session != nullptr) {
    client = session->Client;
    // A closing session overrides a closing database found for a cursor.
    if (session->State() == qbosClosing && session != target) target = session;
  }
  // A closing client wins over everything below it.
  if (client != nullptr && client->State() == qbosClosing) target = client;
  // If the target cannot close yet, nothing is freed here.
  if (target->CanClose(true)) FreeObject(*target);
}

// Each owned class is freed with detach set, so it also leaves its owner's list. A client has no
// owner, and classes not listed are ignored.
void TqbServerEngine::FreeObject(TqbServerObject& object) {
  switch (object.Class) {
    case TqbServerObjectClass::Client: FreeClient(static_cast<TqbSrClient&>(object)); break;
    case TqbServerObjectClass::Session: FreeSession(static_cast<TqbSrSession&>(object), true); break;
    case TqbServerObjectClass::Database: FreeDatabase(static_cast<TqbSrDatabase&>(object), true); break;
    case TqbServerObjectClass::Cursor: FreeCursor(static_cast<TqbSrBaseCursor&>(object), true); break;
    default: break;
  }
}

void TqbServerEngine::FreeCursor(TqbSrBaseCursor& cursor, bool detach) {
  // keep holds the cursor alive after it leaves the registry and its database's list. A handle no
  // longer registered means an earlier free, so a second call does nothing.
  auto keep = registry_.Find(cursor.Handle, TqbServerObjectClass::Cursor);
  if (!keep) return;  // freed already
  cursor.ForceClose();
  cursor.Release();
  registry_.Remove(cursor.Handle);
  // An owner that frees all its cursors passes false and clears its list itself afterwards.
  if (detach) std::erase_if(cursor.Database->Cursors, [&](const auto& c) { return c.get() == &cursor; });
}

void TqbServerEngine::FreeDatabase(TqbSrDatabase& database, bool detach) {
  auto keep = registry_.Find(database.Handle, TqbServerObjectClass::Database);
  if (!keep) return;  // freed already
  database.ForceClose();
  // Any open transaction is rolled back before its cursors go.
  if (database.Transaction() != nullptr) {
    try {
      RollbackTransactionPrim(database);
    } catch (...) {
      // The rollback of pages in memory does not fail short of a fault;
      // the database goes regardless.
    }
  }
  // The loop runs over a copy, so freeing cannot disturb the list being walked.
  for (const auto& cursor : std::vector(database.Cursors)) FreeCursor(*cursor, false);
  database.Cursors.clear();
  registry_.Remove(database.Handle);
  if (folders_) folders_->Release(database.Folder);
  if (detach) std::erase_if(database.Session->Databases, [&](const auto& d) { return d.get() == &database; });
}

void TqbServerEngine::FreeSession(TqbSrSession& session, bool detach) {
  auto keep = registry_.Find(session.Handle, TqbServerObjectClass::Session);
  if (!keep) return;  // freed already
  session.ForceClose();
  // Databases are freed without detach because this session clears its list as a whole next.
  for (const auto& database : std::vector(session.Databases)) FreeDatabase(*database, false);
  session.Databases.clear();
  registry_.Remove(session.Handle);
  // Detaching takes the session out of its client's list. If it was the current session, the first
  // session takes over, which may itself be null by then. Example: freeing the first session while
  // it is current leaves both pointers null.
  if (!detach) return;
  TqbSrClient& client = *session.Client;
  std::erase_if(client.Sessions, [&](const auto& s) { return s.get() == &session; });
  if (client.FirstSession == &session) client.FirstSession = nullptr;
  if (client.CurrentSession == &session) client.CurrentSession = client.FirstSession;
}

void TqbServerEngine::FreeClient(TqbSrClient& client) {
  auto keep = registry_.Find(client.Handle, TqbServerObjectClass::Client);
  if (!keep) return;  // freed already
  client.ForceClose();
  // Only a client whose ClientAdd got through notification tells extenders that it is freed.
  if (client.FullyAdded) client.Extenders.Notify(qbeaClientFree, qbeaNoUndo);
  RebuildStatusRemoveForClient(client.Handle);
  for (const auto& session : std::vector(client.Sessions)) FreeSession(*session, false);
  client.Sessions.clear();
  client.CurrentSession = client.FirstSession = nullptr;
  {
    std::lock_guard hold(knownClientsLock_);
    // ClientRemove may already have erased the handle, and erasing an absent handle does nothing.
    knownClients_.erase(client.Handle);
  }
  registry_.Remove(client.Handle);
  // With the client gone, tables and folders that nobody uses any more are closed.
  CloseUnusedTables();
  if (folders_) folders_->FreeUnused();
  std::lock_guard hold(shutdownLock_);
  // The last client's departure wakes a waiting shutdown.
  if (shutdownEvent_ && registry_.Count(TqbServerObjectClass::Client) == 0) shutdownEvent_->Signal();
}

// Returns true only when the object was freed in this call.
bool TqbServerEngine::CloseOrRequest(const std::shared_ptr<TqbServerObject>& object) {
  TqbPadlock& lock = object->Lock();
  // A request of the client holds the lock for its whole run. When it runs
  // on this object itself, the close is only requested and that request's
  // leave finishes it; otherwise the close waits for the request to end.
  // Without the lock only the object's own state may change: the
  // lists of what it owns belong to the lock holder, who may be freeing one
  // of them right now, so its tree is marked once the lock is ours.
  if (!lock.TryLock()) {
    // Only the base-class request runs, because it changes nothing but this object's state. If the
    // state became close-requested, the request holding the lock finishes the close when it
    // leaves. In any other state, this call waits for the lock.
    object->TqbServerObject::RequestClose();
    if (object->State() == qbosCloseRequested) return false;
    lock.Lock();
  }
  bool freed = false;
  try {
    // Holding the lock, an object that can close is freed now. Otherwise the virtual RequestClose
    // marks it and what it owns.
    if (object->CanClose(true)) {
      FreeObject(*object);
      freed = true;
    } else {
      object->RequestClose();
    }
  } catch (...) {
    // The lock is released on both paths, failing or not.
    lock.Unlock();
    throw;
  }
  lock.Unlock();
  return freed;
}

void TqbServerEngine::RemoveClientPrim(const std::shared_ptr<TqbSrClient>& client) {
  // Whether the client was freed now or only marked does not matter here.
  CloseOrRequest(client);
}

void TqbServerEngine::RebuildStatusRemoveForClient(TqbClientID client) { rebuildStatus_.RemoveForClient(client); }

// ---- Clients ----

TqbResultCode TqbServerEngine::ClientAdd(TqbClientID& clientID, const std::string& clientName,
                                         const std::string& userID, int32_t timeout, uint32_t& passwordHash) {
  // Outputs are zeroed first, so every failure leaves them at 0.
  clientID = 0;
  passwordHash = 0;
  if (!IsStarted()) return qbrcServerNotStarted;
  QBSetRetryDeadline(timeout);
  std::shared_ptr<TqbSrClient> client;
  try {
    std::optional<TqbUserItem> user;
    // A user is looked up only on a secure server with users configured. Otherwise the client has
    // no user fields and the hash stays 0.
    if (config_.GeneralInfo().IsSecure && config_.UserCount() != 0) {
      user = config_.FindUser(userID);
      if (!user) return qbrcUnknownUser;
    }
    client = std::make_shared<TqbSrClient>(timeout, clientName.substr(0, QB_MAX_NAME_LENGTH));
    if (user) {
      passwordHash = user->PasswordHash;
      client->UserID = user->UserID;
      client->FirstName = user->FirstName;
      client->LastName = user->LastName;
      client->Rights = user->Rights;
    }
    // The first session is created with the client and becomes its current session.
    auto first = std::make_shared<TqbSrSession>(client->SharedLock(), timeout, client.get(), true);
    client->Sessions.push_back(first);
    client->FirstSession = client->CurrentSession = first.get();

    // The client is registered before extenders are collected, so it has a handle to report.
    registry_.Add(client);
    CollectExtenders(TqbServerObjectClass::Client, client->Handle, client->Extenders,
                     [&](const std::string& monitor, const std::string& message) {
                       LogFormat("Monitor [%s] exception, ClientAdd: %s", {monitor, message});
                     });
    // If an extender refuses, the client leaves the registry without FullyAdded, and its first
    // session was never registered.
    if (TqbResultCode rc = client->Extenders.Notify(qbeaClientAdd, qbeaNoUndo)) {
      registry_.Remove(client->Handle);
      passwordHash = 0;
      return rc;
    }
    client->FullyAdded = true;
    // The first session gets a handle only after the client is fully added.
    registry_.Add(first);
    {
      std::lock_guard hold(knownClientsLock_);
      knownClients_.insert(client->Handle);
    }
  } catch (...) {
    if (client) {
      TqbPadlockGuard hold(client->Lock());
      // FreeClient expects the client's lock, as every close does.
      FreeClient(*client);
    }
    passwordHash = 0;
    return ConvertEngineException(std::current_exception());
  }
  clientID = client->Handle;
  return 0;
}

TqbResultCode TqbServerEngine::ClientRemove(TqbClientID clientID) {
  if (!IsStarted()) return qbrcServerNotStarted;
  {
    std::lock_guard hold(knownClientsLock_);
    // The set of known clients decides. A repeated remove of the same ID answers qbrcUnknownClient
    // even if the first remove only requested the close.
    if (knownClients_.erase(clientID) == 0) return qbrcUnknownClient;
  }
  auto client = registry_.FindAs<TqbSrClient>(clientID, TqbServerObjectClass::Client);
  if (!client) return qbrcUnknownClient;
  try {
    RemoveClientPrim(client);
  } catch (...) {
    return ConvertEngineException(std::current_exception());
  }
  return 0;
}

TqbResultCode TqbServerEngine::ClientSetTimeout(TqbClientID client, int32_t timeout) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    c.Timeout = timeout;
    return 0;
  });
}

// ---- Sessions ----

namespace {
// A session handle of this client, or nullptr.
TqbSrSession* ClientSession(TqbHandleRegistry& registry, TqbSrClient& client, TqbSessionID sessionID) {
  // A session handle that belongs to another client counts as unknown.
  auto session = registry.FindAs<TqbSrSession>(sessionID, TqbServerObjectClass::Session);
  if (!session || session->Client != &client) return nullptr;
  return session.get();
}
}  // namespace

TqbResultCode TqbServerEngine::SessionAdd(TqbClientID client, int32_t timeout, TqbSessionID& sessionID) {
  sessionID = 0;
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    // The first call after ClientAdd hands out the session made with the client instead of
    // creating one. Any call clears the reservation.
    if (c.FirstSessionReserved && c.FirstSession != nullptr) {
      c.FirstSessionReserved = false;
      sessionID = c.FirstSession->Handle;
      return 0;
    }
    c.FirstSessionReserved = false;
    auto session = std::make_shared<TqbSrSession>(c.SharedLock(), timeout, &c, false);
    c.Sessions.push_back(session);
    try {
      registry_.Add(session);
    } catch (...) {
      // A session that got no handle leaves the client's list again.
      c.Sessions.pop_back();
      throw;
    }
    sessionID = session->Handle;
    return 0;
  });
}

TqbResultCode TqbServerEngine::SessionCount(TqbClientID client, int32_t& count) {
  count = 0;
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    // The count includes sessions whose close was requested but not yet finished.
    count = static_cast<int32_t>(c.Sessions.size());
    return 0;
  });
}

TqbResultCode TqbServerEngine::SessionGetCurrent(TqbClientID client, TqbSessionID& sessionID) {
  sessionID = 0;
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (c.CurrentSession == nullptr) return qbrcUnknownSession;
    sessionID = c.CurrentSession->Handle;
    return 0;
  });
}

TqbResultCode TqbServerEngine::SessionSetCurrent(TqbClientID client, TqbSessionID sessionID) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    // A session ID of 0 selects the client's first session.
    if (sessionID == 0) {
      if (c.FirstSession == nullptr) return qbrcUnknownSession;
      c.CurrentSession = c.FirstSession;
      return 0;
    }
    TqbSrSession* session = ClientSession(registry_, c, sessionID);
    // Sessions at close-requested or a later state can no longer be chosen.
    if (session == nullptr || session->State() >= qbosCloseRequested) return qbrcUnknownSession;
    c.CurrentSession = session;
    return 0;
  });
}

TqbResultCode TqbServerEngine::SessionSetTimeout(TqbClientID client, TqbSessionID sessionID, int32_t timeout) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    TqbSrSession* session = ClientSession(registry_, c, sessionID);
    if (session == nullptr || session->State() >= qbosCloseRequested) return qbrcUnknownSession;
    session->Timeout = timeout;
    return 0;
  });
}

TqbResultCode TqbServerEngine::SessionRemove(TqbClientID client, TqbSessionID sessionID) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    // Here the session's state is not checked, so removing a session that is already closing still
    // answers 0.
    auto session = registry_.Find(sessionID, TqbServerObjectClass::Session);
    if (!session || static_cast<TqbSrSession&>(*session).Client != &c) return qbrcUnknownSession;
    // A session that can close goes at once, together with any tables it left unused. Otherwise
    // its close waits for the requests still running on it.
    if (session->CanClose(true)) {
      FreeSession(static_cast<TqbSrSession&>(*session), true);
      CloseUnusedTables();
    } else {
      session->RequestClose();
    }
    return 0;
  });
}
