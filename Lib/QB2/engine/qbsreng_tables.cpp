// Operations on tables, cursors, records and BLOBs whose server side is not
// built yet: each validates its handle like every operation and then
// answers qbrcNotAvailable.
#include "engine/qbsreng_with.h"

TqbResultCode TqbServerEngine::CursorOperation(TqbCursorID cursor) {
  std::shared_ptr<TqbServerObject> object;
  if (TqbResultCode rc = EnterObject(cursor, TqbServerObjectClass::Cursor, qbrcUnknownCursor, object)) return rc;
  LeaveObject(object);
  return qbrcNotAvailable;
}

TqbResultCode TqbServerEngine::DatabaseOperation(TqbDatabaseID database) {
  std::shared_ptr<TqbServerObject> object;
  if (TqbResultCode rc = EnterObject(database, TqbServerObjectClass::Database, qbrcUnknownDatabaseID, object))
    return rc;
  LeaveObject(object);
  return qbrcNotAvailable;
}
