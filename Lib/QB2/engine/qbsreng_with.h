/*
 * Gives every engine operation the same frame. WithObject enters the object behind a handle and
 * runs the work on it, cast to the requested type. It turns anything raised into a result code and
 * leaves the object again. WithClient, WithDatabase and WithCursor only fix the object class and
 * the unknown-handle code. RunChange puts a change inside the database's open transaction, or
 * starts an implicit one and then commits or rolls it back itself.
 */
#pragma once
// The request frame of the engine's operations (validate, enter, work,
// convert what was raised, leave) and the transaction frame of a change.
// Only the engine's own sources include this.
#include <exception>

#include "base/qbsrbde.h"
#include "base/qbsrcvex.h"
#include "engine/qbsrcur.h"
#include "engine/qbsreng.h"
#include "engine/qbsrtran.h"

// If EnterObject fails, its code is returned and nothing is left. Otherwise LeaveObject runs after
// the catch, so a raise from the work never skips it.
template <class T, class Work>
TqbResultCode TqbServerEngine::WithObject(uint32_t handle, TqbServerObjectClass objectClass,
                                          TqbResultCode badHandle, Work&& work) {
  std::shared_ptr<TqbServerObject> object;
  if (TqbResultCode rc = EnterObject(handle, objectClass, badHandle, object)) return rc;
  TqbResultCode rc;
  try {
    rc = work(static_cast<T&>(*object));
  } catch (...) {
    rc = ConvertEngineException(std::current_exception());
  }
  LeaveObject(object);
  return rc;
}

template <class Work>
TqbResultCode TqbServerEngine::WithClient(TqbClientID client, Work&& work) {
  return WithObject<TqbSrClient>(client, TqbServerObjectClass::Client, qbrcUnknownClient, work);
}

template <class Work>
TqbResultCode TqbServerEngine::WithDatabase(TqbDatabaseID database, Work&& work) {
  return WithObject<TqbSrDatabase>(database, TqbServerObjectClass::Database, qbrcUnknownDatabaseID, work);
}

template <class Work>
TqbResultCode TqbServerEngine::WithCursor(TqbCursorID cursor, Work&& work) {
  // The handle is entered as a base cursor and then cast down to TqbSrCursor for the work.
  return WithObject<TqbSrBaseCursor>(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor,
                                     [&](TqbSrBaseCursor& c) -> TqbResultCode {
                                       return work(static_cast<TqbSrCursor&>(c));
                                     });
}

// The change reports through `changed` whether it touched anything. Exceptions are not caught for
// good here; they go to the caller, for example WithObject.
template <class Change>
TqbResultCode TqbServerEngine::RunChange(TqbSrDatabase& database, Change&& change) {
  bool changed = false;
  if (TqbSrEngineTransaction* outer = database.Transaction()) {
    TqbResultCode rc = 0;
    try {
      rc = change(database.TransInfo(), changed);
    } catch (...) {
      if (changed) outer->Corrupt = true;
      throw;
    }
    // Within an outer transaction, a failure marks it Corrupt only if something had changed. A
    // failure before any change leaves the transaction usable.
    if (rc != 0 && changed) outer->Corrupt = true;
    return rc;
  }
  // The implicit transaction is rolled back on a nonzero result, on a raise from the change, and
  // on a raise from the commit itself.
  StartTransactionPrim(database, false, true);
  TqbResultCode rc = 0;
  try {
    rc = change(database.TransInfo(), changed);
  } catch (...) {
    RollbackTransactionPrim(database);
    throw;
  }
  if (rc != 0) {
    RollbackTransactionPrim(database);
    return rc;
  }
  try {
    CommitTransactionPrim(database);
  } catch (...) {
    RollbackTransactionPrim(database);
    throw;
  }
  return 0;
}
