/*
 * Holds the process-wide list of clients and the look-ups built on it. Clients are kept by
 * pointer, not owned, in a mutex-guarded vector. Look-ups copy the vector under the lock and
 * search the copy, so no caller holds the lock while walking sessions or databases. A
 * function-local static builds the automatic client and session during static initialization,
 * after the client list, so they are torn down first. Session and database searches go through
 * each item's Children view, which is built from its dependents.
 */
#include "client/qbdbglobal.h"

#include <algorithm>

#include "base/qbdbbase.h"
#include "base/qbllcomp.h"
#include "client/qbclient.h"
#include "client/qbdatabase.h"
#include "client/qbsession.h"

void TqbClientList::Add(TqbClient* client) {
  std::lock_guard hold(lock_);
  clients_.push_back(client);
}

void TqbClientList::Remove(TqbClient* client) {
  std::lock_guard hold(lock_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

std::vector<TqbClient*> TqbClientList::Items() const {
  std::lock_guard hold(lock_);
  return clients_;
}

TqbClient* TqbClientList::FindByName(const std::string& name) const {
  std::lock_guard hold(lock_);
  // Searching backwards means that when two clients share a name, compared without case, the one
  // added last wins.
  for (auto it = clients_.rbegin(); it != clients_.rend(); ++it)
    if (QBSameTextNoCase((*it)->ClientName(), name)) return *it;
  return nullptr;
}

TqbClientList& QBClientList() {
  static TqbClientList list;
  return list;
}

namespace {

// The automatic client and session; built after the list (which is built on
// first use inside this constructor), so destroyed before it.
struct AutomaticObjects {
  AutomaticObjects() {
    // Touching the list first makes its static finish construction before this one, so in reverse
    // destruction order the automatic objects go while the list still exists.
    QBClientList();
    client = std::make_unique<TqbClient>();
    client->SetClientName("[automatic]");
    client->SetIsDefault(true);
    session = std::make_unique<TqbSession>();
    session->SetSessionName("[automatic]");
    session->SetIsDefault(true);
  }
  ~AutomaticObjects() {
    // The session is reset before the client, the reverse of their creation order.
    session.reset();
    client.reset();
  }
  std::unique_ptr<TqbClient> client;
  std::unique_ptr<TqbSession> session;
};

AutomaticObjects& Automatic() {
  static AutomaticObjects objects;
  return objects;
}

// Created at start-up.
[[maybe_unused]] const bool kAutomaticCreated = (Automatic(), true);

}  // namespace

TqbClient& QBAutomaticClient() { return *Automatic().client; }
TqbSession& QBAutomaticSession() { return *Automatic().session; }

TqbClient* DefaultClient() {
  // Iterates a copy taken from Items(), so IsDefault runs without the list lock held; the first
  // default in creation order wins.
  for (TqbClient* c : QBClientList().Items())
    if (c->IsDefault()) return c;
  return nullptr;
}

TqbSession* DefaultSession() {
  TqbClient* c = DefaultClient();
  return c != nullptr ? c->DefaultSession() : nullptr;
}

TqbClient& RequireDefaultClient() {
  TqbClient* c = DefaultClient();
  if (c == nullptr) throw EqbDatabaseError::CreateWithText(ResultCodeText(0xD50B));
  return *c;
}

TqbSession& RequireDefaultSession() {
  TqbSession* s = RequireDefaultClient().DefaultSession();
  if (s == nullptr) throw EqbDatabaseError::CreateWithText(ResultCodeText(0xD50C));
  return *s;
}

TqbClient* FindClient(const std::string& name) {
  // An empty name never matches, even when some client has an empty name.
  if (name.empty()) return nullptr;
  return QBClientList().FindByName(name);
}

TqbSession* FindSession(const std::string& name) {
  if (name.empty()) return nullptr;
  for (TqbClient* c : QBClientList().Items()) {
    const TqbDBList children = c->Children();
    // Each client's children are walked from last to first, so among duplicate session names the
    // newest child is returned; clients are tried in list order.
    for (int i = children.Count() - 1; i >= 0; --i) {
      auto* s = dynamic_cast<TqbSession*>(children.Item(i));
      if (s != nullptr && QBSameTextNoCase(s->SessionName(), name)) return s;
    }
  }
  return nullptr;
}

TqbDatabase* FindDatabase(TqbSession* session, const std::string& name, bool createIfAlias) {
  if (name.empty() || session == nullptr) return nullptr;
  const TqbDBList children = session->Children();
  for (int i = children.Count() - 1; i >= 0; --i) {
    auto* db = dynamic_cast<TqbDatabase*>(children.Item(i));
    if (db != nullptr && QBSameTextNoCase(db->DatabaseName(), name)) return db;
  }
  // A miss creates a database only when asked to and when the name is one of the session's
  // aliases; otherwise it returns nullptr.
  if (!createIfAlias || !session->IsAliasName(name)) return nullptr;
  auto db = std::make_unique<TqbDatabase>();
  db->SetSessionName(session->SessionName());
  db->SetDatabaseName(name);
  db->Temporary = true;
  db->Session();  // binds it: it is now among the session's children
  // Ownership moves to the session, and the pointer returned refers to the object the session now
  // holds.
  return &session->AdoptTemporary(std::move(db));
}
