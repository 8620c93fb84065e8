#pragma once
// The two guards of a cursor's work on its table's pages, shared by the
// cursor's units: a read (content lock or portal) and a change (the write
// portal). Only the cursor's own sources include this.
#include "engine/qbsrcur.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrtabl.h"
#include "engine/qbsrtran.h"
#include "storage/qbsrlock_wrappers.h"

// A read of the cursor: inside a transaction a Share content lock that the
// transaction keeps; outside one the table's portal for reading, shared by
// the nested reads of one cursor so that a commit cannot slip in between.
// Inside a transaction an exclusive cursor needs no content lock unless the
// table has BLOB fields; outside one every read runs in a reading
// transaction of its own.
class TqbSrCursor::TReadContent {
 public:
  explicit TReadContent(TqbSrCursor& cursor) : cursor_(cursor) {
    TqbSrTable& table = *cursor.table_;
    if (cursor.Database->Transaction() != nullptr) {
      if (cursor.exclusive_ && !table.Dictionary().HasBLOBFields()) return;
      QBAcquireContentLock(cursor.Database->TransInfo(), table.ContentLocks(), &table, table.Name(),
                           table.DataFileName(), qbsltShare, false);
      return;
    }
    if (cursor.readDepth_ == 0) {
      cursor.reading_ = std::make_unique<TqbSrReadingTransaction>(table.BufferManager(), cursor.lockManager_);
      table.Portal().BeginRead();
    }
    ++cursor.readDepth_;
    portal_ = true;
  }
  ~TReadContent() {
    if (portal_ && --cursor_.readDepth_ == 0) {
      cursor_.reading_.reset();
      cursor_.table_->Portal().EndRead();
    }
  }
  TReadContent(const TReadContent&) = delete;
  TReadContent& operator=(const TReadContent&) = delete;

 private:
  TqbSrCursor& cursor_;
  bool portal_ = false;
};

// A change of the table's pages: readers outside transactions wait on the
// table's portal meanwhile, and when it ends the cursors of other databases
// find their positions again by key.
class TqbSrCursor::TWriteChange {
 public:
  explicit TWriteChange(TqbSrCursor& cursor) : cursor_(cursor) { cursor.table_->Portal().BeginWrite(); }
  ~TWriteChange() {
    cursor_.table_->Portal().EndWrite();
    cursor_.table_->ClearForeignKeyPaths(cursor_.Database);
  }
  TWriteChange(const TWriteChange&) = delete;
  TWriteChange& operator=(const TWriteChange&) = delete;

 private:
  TqbSrCursor& cursor_;
};
