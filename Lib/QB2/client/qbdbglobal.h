#pragma once
// The process-wide look-ups of the client layer: the list of all clients,
// the default client and session, and finding objects by name (always
// without regard to case). The automatic client and session, both named
// "[automatic]", exist from start-up to exit and are the defaults until
// another client is made default.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TqbClient;
class TqbSession;
class TqbDatabase;

// Every client, in creation order. Thread-safe.
class TqbClientList {
 public:
  void Add(TqbClient* client);
  void Remove(TqbClient* client);
  std::vector<TqbClient*> Items() const;
  // Last to first.
  TqbClient* FindByName(const std::string& name) const;

 private:
  mutable std::mutex lock_;
  std::vector<TqbClient*> clients_;  // lock_; not owned
};

TqbClientList& QBClientList();

// The first client with IsDefault, or none.
TqbClient* DefaultClient();
// The default session of DefaultClient, or none.
TqbSession* DefaultSession();
// Raise 0xD50B / 0xD50C when there is none.
TqbClient& RequireDefaultClient();
TqbSession& RequireDefaultSession();
TqbClient* FindClient(const std::string& name);
// Clients in list order, each one's sessions last to first.
TqbSession* FindSession(const std::string& name);
// A database of that name among the session's; else, when asked and the
// name is an alias of the session, a new temporary database the session
// owns.
TqbDatabase* FindDatabase(TqbSession* session, const std::string& name, bool createIfAlias);

// The automatic client and session (created on first use at start-up).
TqbClient& QBAutomaticClient();
TqbSession& QBAutomaticSession();
