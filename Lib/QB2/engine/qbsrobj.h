#pragma once
// The server objects that handles name: clients, their sessions, the
// databases a session opens and the cursors of a database.
//
// Ownership: a client owns its sessions, a session its databases, a database
// its cursors (shared pointers from owner to owned); the engine's handle
// registry shares them too, so that a request that found an object keeps it
// alive while it waits. "Freeing" an object takes it out of its owner and the
// registry; the memory goes with the last holder.
//
// Locking: all objects of one client share that client's padlock, which a
// request holds from entering an object to leaving it, so one client's
// requests never run side by side. The fields below marked "client lock" are
// read and written only under it. The close state is atomic: a close may be
// requested from another thread without the lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/qbllbase_padlock.h"
#include "engine/qblleng_monitor.h"
#include "engine/qblleng_types.h"
#include "storage/qbsrbase_trans.h"

class TqbSrClient;
class TqbSrSession;
class TqbSrDatabase;
class TqbSrBaseCursor;
class TqbSrFolder;
class TqbSrEngineTransaction;

enum TqbServerObjectState : uint8_t {
  qbosInactive = 0,
  qbosActive = 1,          // a request is using it
  qbosCloseRequested = 2,  // close asked for while active
  qbosClosing = 3,
};

// The lock of one client, shared by everything the client owns and kept
// alive by each of them.
struct TqbClientLock {
  TqbPadlock Padlock;
};

class TqbServerObject {
 public:
  TqbServerObject(TqbServerObjectClass objectClass, std::shared_ptr<TqbClientLock> lock, int32_t timeout)
      : Class(objectClass), Timeout(timeout), lock_(std::move(lock)) {}
  virtual ~TqbServerObject() = default;
  TqbServerObject(const TqbServerObject&) = delete;
  TqbServerObject& operator=(const TqbServerObject&) = delete;

  const TqbServerObjectClass Class;
  uint32_t Handle = 0;  // set by the registry before anyone else sees the object
  std::atomic<int32_t> Timeout;

  TqbPadlock& Lock() const { return lock_->Padlock; }
  const std::shared_ptr<TqbClientLock>& SharedLock() const { return lock_; }
  TqbServerObjectState State() const { return static_cast<TqbServerObjectState>(state_.load()); }

  // Under the client lock. Enter fails once a close was requested; a nested
  // enter by the thread that holds the lock only counts. Leave answers true
  // when a close was requested meanwhile (the object is then closing).
  bool Enter();
  bool Leave();

  // True when this object and all it owns are inactive or closing; with
  // mark, all of them become closing (only when the answer is true).
  virtual bool CanClose(bool mark);
  virtual void ForceClose() { state_.store(qbosClosing); }
  // Active: close requested; inactive: closing. Owners pass it on.
  virtual void RequestClose();
  virtual bool ShouldClose() { return State() == qbosClosing; }

 protected:
  bool SelfCanClose() const {
    const uint8_t s = state_.load();
    return s == qbosInactive || s == qbosClosing;
  }
  // Whether this object's own state allows a close and, recursively, what it
  // owns; and the marking that follows.
  virtual bool TreeCanClose() { return SelfCanClose(); }
  virtual void MarkTreeClosing() { state_.store(qbosClosing); }

  std::atomic<uint8_t> state_{qbosInactive};

 private:
  int32_t depth_ = 0;  // client lock
  std::shared_ptr<TqbClientLock> lock_;
};

// A cursor on a table. Tables and cursors are built on this base; the
// database only needs to close them.
class TqbSrBaseCursor : public TqbServerObject {
 public:
  TqbSrBaseCursor(std::shared_ptr<TqbClientLock> lock, int32_t timeout, TqbSrDatabase* database)
      : TqbServerObject(TqbServerObjectClass::Cursor, std::move(lock), timeout), Database(database) {}
  TqbSrDatabase* const Database;  // the owner
  // Set when a close came while the database ran a transaction: the cursor
  // goes when that transaction ends (client lock).
  bool CloseDeferred = false;
  // Cursors on temporary tables are closed at once even in a transaction.
  virtual bool OnTemporaryTable() const { return false; }
  // Releases what the cursor holds (its table reference, locks); called once,
  // under the client lock, when the cursor is freed.
  virtual void Release() {}
  bool CanClose(bool mark) override;
  // A closing cursor whose database runs a transaction stays until that
  // transaction ends: its table holds the transaction's changes, and the
  // commit or rollback still works on it.
  bool ShouldClose() override;
  // Whether the running transaction of its database keeps it (client lock).
  bool HeldByTransaction() const;
};

class TqbSrDatabase : public TqbServerObject {
 public:
  TqbSrDatabase(std::shared_ptr<TqbClientLock> lock, int32_t timeout, TqbSrSession* session, TqbSrFolder* folder,
                std::string aliasName, TqbOpenMode openMode, TqbShareMode shareMode);

  TqbSrSession* const Session;  // the owner
  TqbSrFolder* const Folder;    // one folder reference, released when freed
  const std::string AliasName;
  const TqbOpenMode OpenMode;
  const TqbShareMode ShareMode;
  TqbExtenderList Extenders;
  std::vector<std::shared_ptr<TqbSrBaseCursor>> Cursors;  // client lock

  // The running transaction (none at first); setting it also sets the
  // transaction information storage routines get (client lock).
  TqbSrEngineTransaction* Transaction() const { return transaction_; }
  void SetTransaction(TqbSrEngineTransaction* transaction);
  const TqbTransInfo* TransInfo() const { return &transInfo_; }

  void RequestClose() override;
  bool ShouldClose() override;

 protected:
  bool TreeCanClose() override;
  void MarkTreeClosing() override;

 private:
  TqbSrEngineTransaction* transaction_ = nullptr;
  TqbTransInfo transInfo_;
};

class TqbSrSession : public TqbServerObject {
 public:
  TqbSrSession(std::shared_ptr<TqbClientLock> lock, int32_t timeout, TqbSrClient* client, bool isFirst)
      : TqbServerObject(TqbServerObjectClass::Session, std::move(lock), timeout), Client(client), IsFirst(isFirst) {}
  TqbSrClient* const Client;  // the owner
  const bool IsFirst;
  std::vector<std::shared_ptr<TqbSrDatabase>> Databases;  // client lock

  void RequestClose() override;

 protected:
  bool TreeCanClose() override;
  void MarkTreeClosing() override;
};

class TqbSrClient : public TqbServerObject {
 public:
  TqbSrClient(int32_t timeout, std::string name);

  const std::string ClientName;
  // Copied from the user entry when one was found.
  std::string UserID, FirstName, LastName;
  uint8_t Rights = 0;
  TqbExtenderList Extenders;
  bool FullyAdded = false;

  // Client lock.
  std::vector<std::shared_ptr<TqbSrSession>> Sessions;
  TqbSrSession* CurrentSession = nullptr;
  TqbSrSession* FirstSession = nullptr;
  bool FirstSessionReserved = true;  // the first SessionAdd hands out the first session

  void RequestClose() override;

 protected:
  bool TreeCanClose() override;
  void MarkTreeClosing() override;
};
