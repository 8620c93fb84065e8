// Cursor ranges and filters through the engine interface.
#include <cstring>

#include "engine/qbsrcur.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrfilt.h"
#include "engine/qbsrtabl.h"

namespace {

// The filter an expression describes: none when its Size field is 10 or
// less, else the checked expression of Size bytes.
TqbResultCode FilterFromExpression(const TqbSrCursor& cursor, const void* expression, uint32_t timeout,
                                   std::shared_ptr<const TqbSrFilter>& filter) {
  // The filter is cleared first, so a refusal or an empty expression leaves none.
  filter.reset();
  if (expression == nullptr) return 0;
  uint32_t size = 0;
  // The size is copied out because the expression need not be aligned for a direct read.
  std::memcpy(&size, expression, sizeof size);
  if (size <= qbFilterHeaderSize) return 0;
  // The filter is checked against the fields of the cursor's table as they stand now.
  return TqbSrFilter::Build(cursor.Table()->Dictionary(), expression, size, timeout, filter);
}

}  // namespace

TqbResultCode TqbServerEngine::CursorSetRange(TqbCursorID cursor, bool directKey, int32_t fieldCount1,
                                              int32_t partialLength1, const void* keyData1, bool inclusive1,
                                              int32_t fieldCount2, int32_t partialLength2, const void* keyData2,
                                              bool inclusive2) {
  // The engine only passes the two bounds through. The cursor checks and applies them.
  return WithCursor(cursor, [&](TqbSrCursor& c) {
    return c.SetRange(directKey, fieldCount1, partialLength1, keyData1, inclusive1, fieldCount2, partialLength2,
                      keyData2, inclusive2);
  });
}

TqbResultCode TqbServerEngine::CursorResetRange(TqbCursorID cursor) {
  return WithCursor(cursor, [&](TqbSrCursor& c) { return c.ResetRange(); });
}

TqbResultCode TqbServerEngine::CursorSetFilter(TqbCursorID cursor, const void* filter, uint32_t timeout) {
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    std::shared_ptr<const TqbSrFilter> built;
    if (TqbResultCode rc = FilterFromExpression(c, filter, timeout, built)) return rc;
    // An expression with nothing past its header gives a null filter, which SetFilter receives as
    // well.
    c.SetFilter(std::move(built));
    return 0;
  });
}

TqbResultCode TqbServerEngine::CursorOverrideFilter(TqbCursorID cursor, const void* filter, uint32_t timeout) {
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    std::shared_ptr<const TqbSrFilter> built;
    if (TqbResultCode rc = FilterFromExpression(c, filter, timeout, built)) return rc;
    // Built and checked exactly as for CursorSetFilter. Only the cursor's method applied differs.
    c.OverrideFilter(std::move(built));
    return 0;
  });
}

TqbResultCode TqbServerEngine::CursorRestoreFilter(TqbCursorID cursor) {
  return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
    c.RestoreFilter();
    return 0;
  });
}
