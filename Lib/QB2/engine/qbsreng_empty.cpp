// Emptying a table: an empty table is built beside it from a copy of its
// dictionary (so its fields, indexes, auto-increment rules and files, with
// their extensions and block sizes, stay as they were) and put in place by
// the crash-safe swap a pack uses. No record is touched, so the time does
// not grow with the table, and a crash at any moment leaves either the
// whole old table or the empty one; the next use of the folder settles a
// swap or removes a new table that a crash cut short.
#include <filesystem>
#include <string>
#include <vector>

#include "base/qbconst.h"
#include "engine/qbsrcur.h"
#include "engine/qbsreng.h"
#include "engine/qbsreng_rebuildjob.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrrbld.h"
#include "engine/qbsrtabl.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbleftover.h"
#include "storage/qbtbswap.h"

void TqbServerEngine::SwapInEmptyTable(TqbSrCursor& c) {
  TqbSrTable& table = *c.Table();
  TqbSrFolder& folder = *table.Folder();
  const std::string path = folder.Path();
  TqbServerDataDict dictionary;
  dictionary.Assign(table.Dictionary());
  const std::vector<std::string> extensions = QBRebuildFileExtensions(dictionary);
  // The name as the files have it, so that the swap keeps their spelling.
  const std::string name = std::filesystem::path(table.DataFileName()).stem().string();

  const TqbTempTableHold hold(path);
  const std::string newName = QBRebuildTemporaryName(path, qbTempEmptyPrefix);
  QBRebuildBuildTableFiles(folder, bufferManager_.get(), newName, table.ForServer(), dictionary,
                           config_.GeneralInfo().UseEncrypt);

  // Nobody of this engine opens the table while its files change. The old
  // files stay open (and locked) through the swap, so that no other
  // process opens them between their last use here and their removal.
  TqbPadlockGuard lock(tables_->Lock());
  try {
    QBTblSwapTables(path, name, extensions, newName, extensions, QBRebuildTemporaryName(path, qbTempSavedPrefix));
  } catch (...) {
    // A new table that did not take the name goes.
    for (const std::string& file : QBTblHlpFileNames(path, newName, extensions)) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
    throw;
  }
  // Whatever the cursors kept of the old files is gone with them.
  for (TqbSrCursor* cursor : table.Cursors()) cursor->ForgetFiles();
  table.CloseFiles();
  TqbSrReadingTransaction reading(bufferManager_.get(), folder.LockManager());
  table.OpenFiles(true, reading.Info());
}

// With a cursor, the cursor must own the table exclusively and stays on it.
// Without one, the table must be closed in this engine (10031 else); it is
// opened exclusively for the time of the swap, which fails while another
// process has it open, and closed again.
TqbResultCode TqbServerEngine::TableEmpty(TqbDatabaseID database, TqbCursorID cursor, const std::string& tableName) {
  if (cursor != 0) {
    return WithCursor(cursor, [&](TqbSrCursor& c) -> TqbResultCode {
      if (GetIsReadOnly()) return qbrcReadOnlyTable;
      if (!c.Exclusive()) return qbrcNeedExclusive;
      if (TqbResultCode rc = c.PrepareWrite()) return rc;
      if (TqbResultCode rc = c.Database->Extenders.Notify(qbeaTableDelete, qbeaTableDeleteUndo)) return rc;
      SwapInEmptyTable(c);
      return 0;
    });
  }
  if (GetIsReadOnly()) return qbrcReadOnlyTable;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (d.OpenMode == TqbOpenMode::ReadOnly) return qbrcReadOnlyDatabase;
    if (TqbResultCode rc = d.Extenders.Notify(qbeaTableDelete, qbeaTableDeleteUndo)) return rc;
    {
      TqbPadlockGuard hold(tables_->Lock());
      if (TqbSrTable* open = tables_->Find(d.Folder, tableName))
        if (!tables_->CloseIfUnused(open)) return qbrcTableOpen;
    }
    // Refused for a file without write permission, as every writing open.
    std::shared_ptr<TqbSrCursor> own =
        OpenCursorPrim(d, tableName, false, "", 0, false, true, d.Timeout.load());
    TqbSrTable* table = own->Table();
    auto close = [&] {
      own.reset();
      TqbPadlockGuard hold(tables_->Lock());
      tables_->CloseIfUnused(table);
    };
    try {
      SwapInEmptyTable(*own);
    } catch (...) {
      close();
      throw;
    }
    close();
    return 0;
  });
}
