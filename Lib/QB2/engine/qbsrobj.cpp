/*
 * Implements closing for the tree of clients, sessions, databases and cursors. Enter and Leave
 * move an object between inactive and active under the client lock, and RequestClose can mark it
 * from any thread. CanClose asks TreeCanClose whether the whole subtree is idle; with mark, it
 * then pushes the closing state down the tree. A running transaction changes the rules: its
 * cursors are deferred rather than closed until it ends.
 */
#include "engine/qbsrobj.h"

#include "engine/qbsrfold.h"
#include "engine/qbsrtran.h"

bool TqbServerObject::Enter() {
  uint8_t s = state_.load();
  if (s == qbosActive) {  // the lock holder enters again
    ++depth_;
    return true;
  }
  // The loop retries after a spurious exchange failure. Once another thread moves the state away
  // from inactive, for example through RequestClose, Enter refuses.
  while (s == qbosInactive) {
    if (state_.compare_exchange_weak(s, qbosActive)) {
      depth_ = 1;
      return true;
    }
  }
  return false;
}

bool TqbServerObject::Leave() {
  // Inner leaves only unwind the depth; only the outermost leave returns the object to inactive.
  if (--depth_ > 0) return false;
  uint8_t s = qbosActive;
  // The exchange fails when the state was moved away from active while the request ran. The object
  // is then set closing and the caller is told so.
  if (state_.compare_exchange_strong(s, qbosInactive)) return false;
  // A close was requested while we worked.
  state_.store(qbosClosing);
  return true;
}

bool TqbServerObject::CanClose(bool mark) {
  if (!TreeCanClose()) return false;
  if (mark) MarkTreeClosing();
  return true;
}

void TqbServerObject::RequestClose() {
  uint8_t s = state_.load();
  for (;;) {
    if (s == qbosActive) {
      // A weak exchange can fail spuriously; s then holds the current state and the loop chooses
      // again on it.
      if (state_.compare_exchange_weak(s, qbosCloseRequested)) return;
    } else if (s == qbosInactive) {
      if (state_.compare_exchange_weak(s, qbosClosing)) return;
    } else {
      return;
    }
  }
}

bool TqbSrBaseCursor::HeldByTransaction() const {
  return Database->Transaction() != nullptr && !OnTemporaryTable();
}

bool TqbSrBaseCursor::ShouldClose() { return State() == qbosClosing && !HeldByTransaction(); }

bool TqbSrBaseCursor::CanClose(bool mark) {
  if (!SelfCanClose()) return false;
  // Its changes belong to the running transaction: the cursor goes with it.
  if (HeldByTransaction()) {
    if (mark) CloseDeferred = true;
    return false;
  }
  if (mark) MarkTreeClosing();
  return true;
}

TqbSrDatabase::TqbSrDatabase(std::shared_ptr<TqbClientLock> lock, int32_t timeout, TqbSrSession* session,
                             TqbSrFolder* folder, std::string aliasName, TqbOpenMode openMode,
                             TqbShareMode shareMode)
    : TqbServerObject(TqbServerObjectClass::Database, std::move(lock), timeout),
      Session(session),
      Folder(folder),
      AliasName(std::move(aliasName)),
      OpenMode(openMode),
      ShareMode(shareMode) {
  transInfo_.LockManager = folder != nullptr ? folder->LockManager() : nullptr;
}

void TqbSrDatabase::SetTransaction(TqbSrEngineTransaction* transaction) {
  transaction_ = transaction;
  transInfo_.Transaction = transaction;
}

bool TqbSrDatabase::TreeCanClose() {
  if (!SelfCanClose()) return false;
  // A running transaction does not hold the database open: its close rolls
  // the transaction back, and the cursors go with it.
  for (const auto& c : Cursors)
    if (c->State() == qbosActive || c->State() == qbosCloseRequested) return false;
  return true;
}

void TqbSrDatabase::MarkTreeClosing() {
  // ForceClose marks every cursor closing without asking, including those a transaction holds.
  // Their ShouldClose keeps them until that transaction ends.
  for (const auto& c : Cursors) c->ForceClose();
  state_.store(qbosClosing);
}

void TqbSrDatabase::RequestClose() {
  // Cursors get the request first, so that it reaches the whole subtree even while the database
  // itself is active.
  for (const auto& c : Cursors) c->RequestClose();
  TqbServerObject::RequestClose();
}

bool TqbSrDatabase::ShouldClose() {
  if (State() != qbosClosing) return false;
  // Freeing the database rolls its transaction back before its cursors go,
  // so closing cursors are enough here even while one runs.
  for (const auto& c : Cursors)
    if (c->State() != qbosClosing) return false;
  return true;
}

bool TqbSrSession::TreeCanClose() {
  if (!SelfCanClose()) return false;
  for (const auto& d : Databases)
    if (!d->CanClose(false)) return false;
  return true;
}

void TqbSrSession::MarkTreeClosing() {
  // Each database checks and marks its own cursors through its CanClose, including the deferral
  // for its transaction.
  for (const auto& d : Databases) d->CanClose(true);
  state_.store(qbosClosing);
}

void TqbSrSession::RequestClose() {
  for (const auto& d : Databases) d->RequestClose();
  TqbServerObject::RequestClose();
}

TqbSrClient::TqbSrClient(int32_t timeout, std::string name)
    : TqbServerObject(TqbServerObjectClass::Client, std::make_shared<TqbClientLock>(), timeout),
      ClientName(std::move(name)) {}

bool TqbSrClient::TreeCanClose() {
  if (!SelfCanClose()) return false;
  for (const auto& s : Sessions)
    if (!s->CanClose(false)) return false;
  return true;
}

void TqbSrClient::MarkTreeClosing() {
  for (const auto& s : Sessions) s->CanClose(true);
  state_.store(qbosClosing);
}

void TqbSrClient::RequestClose() {
  for (const auto& s : Sessions) s->RequestClose();
  TqbServerObject::RequestClose();
}
