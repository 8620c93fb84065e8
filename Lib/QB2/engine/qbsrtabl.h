#pragma once
// TqbSrTable: one table's open files, dictionary and locks, shared by every
// cursor on it; TqbSrTableList: the open tables of an engine.
//
// Ownership: the list owns its tables; a cursor keeps a plain pointer to its
// table and counts itself in the table's cursor list, and a table is freed
// only by the list, and only when no cursor uses it and its opening counter
// is zero.
//
// Locking: the list's padlock guards the list and the opening counters (a
// table found under it is protected by its counter until a cursor joins);
// the cursor list has its own mutex. Files and dictionary do not change
// while the table is open, except for an index change or an empty through
// the one cursor that owns the table exclusively; that change is made under
// the list's padlock, and whoever reads them without owning the table
// (opening a cursor, describing the table) reads them under it too.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/qbllbase_padlock.h"
#include "engine/qbsrcur_basetable.h"
#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock_container.h"
#include "storage/qbtbdict.h"

class TqbBufferManager;
class TqbLockManager;
class TqbSrFolder;
class TqbSrCursor;
struct TbtdFileInfo;

// A table name names files in the folder: 1 to 31 characters, no path
// separators, no extension dot, no control characters.
bool QBIsValidTableName(const std::string& name);
// The data file of a table as it exists on disk (any case of the
// extension), or the upper-case name when there is none.
std::string QBTableDataFile(const std::string& folder, const std::string& tableName);

// A transaction of its own for reading outside any transaction of a
// client: the storage routines read through a transaction, and this one
// changes nothing, so it is simply rolled back at the end.
class TqbSrReadingTransaction {
 public:
  TqbSrReadingTransaction(TqbBufferManager* bufferManager, TqbLockManager* lockManager);
  ~TqbSrReadingTransaction();
  TqbSrReadingTransaction(const TqbSrReadingTransaction&) = delete;
  TqbSrReadingTransaction& operator=(const TqbSrReadingTransaction&) = delete;
  const TqbTransInfo* Info() const { return &info_; }

 private:
  TqbBufferManager* const bufferManager_;
  TqbSrTransaction trans_;
  TqbTransInfo info_;
};

class TqbSrTable : public TqbSrBaseTable {
 public:
  TqbSrTable(TqbSrFolder* folder, std::string name, TqbBufferManager* bufferManager, bool forServer);
  // Closes what is still open.
  ~TqbSrTable() override;
  TqbSrTable(const TqbSrTable&) = delete;
  TqbSrTable& operator=(const TqbSrTable&) = delete;

  // Opens file 0 (read/write when asked and allowed by the file), reads the
  // dictionary and opens the other files in the same mode. On failure
  // everything opened is closed again.
  void OpenFiles(bool readWrite, const TqbTransInfo* reading);
  // Creates every file of `dictionary` (replacing what exists) within the
  // transaction of `trans`: header blocks, index headers, the dictionary
  // in file 0, every index registered empty. The files stay open.
  void BuildFiles(const TqbServerDataDict& dictionary, bool encrypt, const TqbTransInfo* trans);
  void CloseFiles() noexcept;
  // Puts another dictionary in place of the table's own and answers the
  // one it replaced. Only for a change of the table's indexes by the one
  // cursor that owns the table exclusively, which then refits itself
  // (TqbSrCursor::IndexesChanged).
  // Under the list's lock, as every change of the dictionary or the files
  // of an open table: other clients read them under it.
  std::unique_ptr<TqbServerDataDict> ReplaceDictionary(std::unique_ptr<TqbServerDataDict> dictionary);
  // Counts the dictionaries the table has had (list's lock): an opener that
  // waited for its table lock sees whether the one it was made from went.
  uint64_t DictionaryGeneration() const { return dictionaryGeneration_; }
  // Makes every write so far durable (after a build inside an outer
  // transaction).
  void ForceFiles();

  TqbSrFolder* Folder() const { return folder_; }
  const std::string& Name() const { return name_; }
  // The table-lock resource of this table within its folder's lock manager.
  uint64_t LockID() const { return lockID_; }
  const TqbServerDataDict& Dictionary() const { return *dictionary_; }
  TbtdFileInfo* File(int32_t fileNo) const { return files_.at(static_cast<size_t>(fileNo)); }
  int32_t FileCount() const { return static_cast<int32_t>(files_.size()); }
  // Whether file 0 is open for writing (a file with the read-only attribute
  // is opened read-only).
  bool Writable() const;
  const std::string& DataFileName() const;
  bool ForServer() const { return forServer_; }
  TqbBufferManager* BufferManager() const { return bufferManager_; }

  TqbLockContainer* ContentLocks() { return &contentLocks_; }
  TqbLockContainer* ReadContentLocks() { return &readContentLocks_; }

  // Cursor list.
  void AddCursor(TqbSrCursor* cursor);
  void RemoveCursor(TqbSrCursor* cursor);
  size_t CursorCount() const;
  // The other cursors (a snapshot, for telling them of changes).
  std::vector<TqbSrCursor*> Cursors() const;

  // Under the list's padlock.
  int32_t OpeningCount = 0;

  void ClearForeignKeyPaths(const TqbSrDatabase* committer) override;
  // The outcome of a nesting level on the free segments of the BLOB file
  // (qbsrtabl_blob.cpp).
  void CommitBLOBSegments(int32_t level) override;
  void RollbackBLOBSegments(int32_t level) override;

 private:
  void OpenOneFile(int32_t fileNo, const std::string& extension, bool readWrite, bool create);

  TqbSrFolder* const folder_;
  const std::string name_;
  TqbBufferManager* const bufferManager_;
  const bool forServer_;
  const uint64_t lockID_;
  std::unique_ptr<TqbServerDataDict> dictionary_;
  uint64_t dictionaryGeneration_ = 0;
  std::vector<TbtdFileInfo*> files_;  // registered with the buffer manager
  TqbLockContainer contentLocks_;
  TqbLockContainer readContentLocks_;
  mutable std::mutex cursorsLock_;
  std::vector<TqbSrCursor*> cursors_;  // cursorsLock_
};

class TqbSrTableList {
 public:
  TqbSrTableList() = default;
  ~TqbSrTableList();
  TqbSrTableList(const TqbSrTableList&) = delete;
  TqbSrTableList& operator=(const TqbSrTableList&) = delete;

  TqbPadlock& Lock() { return lock_; }
  // Under Lock(): the open table of the folder with that name (ASCII case
  // ignored), else nullptr.
  TqbSrTable* Find(const TqbSrFolder* folder, const std::string& name) const;
  // Under Lock().
  void Add(std::unique_ptr<TqbSrTable> table);
  // Frees the tables without cursors and openers; takes Lock().
  void CloseUnused();
  // Under Lock(): frees the table when unused; answers whether it is gone.
  bool CloseIfUnused(TqbSrTable* table);
  size_t Count() const;

 private:
  mutable TqbPadlock lock_;
  std::vector<std::unique_ptr<TqbSrTable>> tables_;  // lock_
};
