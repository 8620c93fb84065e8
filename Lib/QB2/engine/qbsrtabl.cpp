// Server tables: opening, building and closing their files, and the
// engine's list of open tables.
#include "engine/qbsrtabl.h"

#include <algorithm>

#include "engine/qbsrcur.h"
#include "engine/qbsrfold.h"
#include "storage/qbfile.h"
#include "storage/qbllunc.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbindx.h"

namespace {

// Only ASCII letters are raised; all other bytes stay as they are, so Find and TableLockID ignore
// ASCII case only.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// FNV-1a over the upper-cased name: the lock manager is per folder, so the
// name alone identifies the table there.
uint64_t TableLockID(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  // Names that differ only in ASCII case get the same lock ID.
  for (char c : UpperAscii(name)) {
    h ^= static_cast<uint8_t>(c);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool QBIsValidTableName(const std::string& name) {
  if (name.empty() || name.size() > qbMaxNameLength) return false;
  if (name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == '.' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

std::string QBTableDataFile(const std::string& folder, const std::string& tableName) {
  return QBFindFileNoCase(folder + "/" + tableName + ".QB2");
}

TqbSrReadingTransaction::TqbSrReadingTransaction(TqbBufferManager* bufferManager, TqbLockManager* lockManager)
    : bufferManager_(bufferManager) {
  // Marked read-only, so the rollback in the destructor has nothing to undo.
  trans_.ReadOnly = true;
  info_.LockManager = lockManager;
  info_.Transaction = &trans_;
}

TqbSrReadingTransaction::~TqbSrReadingTransaction() {
  try {
    bufferManager_->RollbackTransaction(&trans_);
  } catch (...) {
    // Nothing was changed through it: there is nothing to put back.
  }
}

TqbSrTable::TqbSrTable(TqbSrFolder* folder, std::string name, TqbBufferManager* bufferManager, bool forServer)
    : folder_(folder),
      name_(std::move(name)),
      bufferManager_(bufferManager),
      forServer_(forServer),
      lockID_(TableLockID(name_)) {}

TqbSrTable::~TqbSrTable() { CloseFiles(); }

void TqbSrTable::OpenOneFile(int32_t fileNo, const std::string& extension, bool readWrite, bool create) {
  // If opening throws, the info is freed here and files_ is left unchanged; only an opened file is
  // pushed, and CloseFiles frees it later.
  TbtdFileInfo* info = QBAllocFileInfo(folder_->Path() + "/" + name_, extension, bufferManager_);
  try {
    QBOpenFile(info, readWrite, false, create, forServer_);
  } catch (...) {
    QBFreeFileInfo(info);
    throw;
  }
  info->ForServer = forServer_ ? 1 : 0;
  files_.push_back(info);
  (void)fileNo;
}

void TqbSrTable::OpenFiles(bool readWrite, const TqbTransInfo* reading) {
  try {
    // File 0 must already exist, because create is false; its dictionary gives the count and
    // extensions of the other files.
    OpenOneFile(0, "QB2", readWrite, false);
    TbtdFileInfo* file0 = files_[0];
    {
      TqbReleaseMethod release;
      // Registering the file returns its header block pinned; it is released at once and only the
      // registration is kept.
      uint8_t* header = bufferManager_->AddFile(file0, nullptr, false, release);
      release.Release(header);
    }
    auto dictionary = std::make_unique<TqbServerDataDict>();
    dictionary->ReadFromFile(file0, reading);
    dictionary->BindIndexHelpers();
    // The other files follow file 0's mode: a read-only data file makes the
    // whole table read-only.
    const bool writable = file0->OpenMode == 1;
    for (int32_t f = 1; f < dictionary->FileCount(); ++f) {
      OpenOneFile(f, dictionary->FileExtension(f), writable, false);
      TqbReleaseMethod release;
      uint8_t* header = bufferManager_->AddFile(files_.back(), nullptr, false, release);
      release.Release(header);
    }
    // The dictionary is installed only after every file has opened. The generation is raised so
    // that an opener made from an older dictionary can tell.
    dictionary_ = std::move(dictionary);
    ++dictionaryGeneration_;
  } catch (...) {
    CloseFiles();
    throw;
  }
}

void TqbSrTable::BuildFiles(const TqbServerDataDict& dictionary, bool encrypt, const TqbTransInfo* trans) {
  // The build uses its own copy of the caller's dictionary, with lock state cleared and validity
  // checked before any file is touched.
  auto own = std::make_unique<TqbServerDataDict>();
  own->Assign(dictionary);
  own->ClearLocked();
  own->CheckValid();
  try {
    for (int32_t f = 0; f < own->FileCount(); ++f) {
      // create is true, so files with these names are replaced; file 0 always gets the QB2
      // extension.
      OpenOneFile(f, f == 0 ? std::string("QB2") : own->FileExtension(f), true, true);
      TbtdFileInfo* info = files_.back();
      TqbFileHeaderInit init;
      init.BlockSize = f == 0 ? own->BlockSize() : own->FileBlockSize(f);
      init.IsEncrypted = encrypt && own->IsEncrypted();
      init.RecordLength = f == 0 ? own->RecordLength() : 0;
      init.IndexCount = own->IndexCount();
      init.FieldCount = own->FieldCount();
      // The header block is written directly to the emptied file at offset 0. Only then is the
      // file registered with the buffer manager.
      std::vector<uint8_t> header(static_cast<size_t>(init.BlockSize));
      QBInitFileHeader(header.data(), init);
      QBSetEOF(info, TqbInt64{});
      QBWriteFileExact(info, TqbInt64{}, init.BlockSize, header.data());
      TqbReleaseMethod release;
      uint8_t* block0 = bufferManager_->AddFile(info, nullptr, false, release);
      release.Release(block0);
      QBTblPrepareIndexes(info, trans);
    }
    // The dictionary goes into file 0 only after every file exists. Each index is then registered
    // empty in its file; index 0 is passed true for the flag and a key length of 8 instead of its
    // dictionary length.
    own->WriteToFile(files_[0], trans);
    for (int32_t i = 0; i < own->IndexCount(); ++i)
      QBTblAddIndex(files_.at(static_cast<size_t>(own->IndexFileNumber(i))), trans, i, i == 0,
                    own->IndexAllowDups(i), i == 0 ? 8 : own->IndexKeyLength(i));
    own->BindIndexHelpers();
    dictionary_ = std::move(own);
    ++dictionaryGeneration_;
  } catch (...) {
    CloseFiles();
    throw;
  }
}

void TqbSrTable::CloseFiles() noexcept {
  // Files are closed in reverse order of opening. Each file is removed from the buffer manager
  // before it is closed, and its info is freed even if either step throws, so the loop always
  // empties files_.
  while (!files_.empty()) {
    TbtdFileInfo* info = files_.back();
    files_.pop_back();
    try {
      if (QBFileIsOpen(info)) {
        bufferManager_->RemoveFile(info);
        QBCloseFile(info);
      }
    } catch (...) {
      // Closing goes on with the other files; the buffer manager has
      // written what it could.
    }
    QBFreeFileInfo(info);
  }
}

std::unique_ptr<TqbServerDataDict> TqbSrTable::ReplaceDictionary(std::unique_ptr<TqbServerDataDict> dictionary) {
  // The swap hands the old dictionary back, so it lives as long as the caller keeps it.
  std::swap(dictionary_, dictionary);
  ++dictionaryGeneration_;
  return dictionary;
}

void TqbSrTable::ForceFiles() {
  for (TbtdFileInfo* info : files_) QBForceFlushFile(info);
}

// A table with no open files counts as not writable; OpenMode 1 is the read/write mode that
// OpenFiles also tests.
bool TqbSrTable::Writable() const { return !files_.empty() && files_[0]->OpenMode == 1; }

const std::string& TqbSrTable::DataFileName() const { return files_.at(0)->Name; }

void TqbSrTable::AddCursor(TqbSrCursor* cursor) {
  std::lock_guard hold(cursorsLock_);
  cursors_.push_back(cursor);
}

void TqbSrTable::RemoveCursor(TqbSrCursor* cursor) {
  std::lock_guard hold(cursorsLock_);
  std::erase(cursors_, cursor);
}

size_t TqbSrTable::CursorCount() const {
  std::lock_guard hold(cursorsLock_);
  return cursors_.size();
}

std::vector<TqbSrCursor*> TqbSrTable::Cursors() const {
  std::lock_guard hold(cursorsLock_);
  // Returned by value, so callers can walk it without holding cursorsLock_.
  return cursors_;
}

void TqbSrTable::ClearForeignKeyPaths(const TqbSrDatabase* committer) {
  std::lock_guard hold(cursorsLock_);
  // Cursors of the committing database keep their key paths; every other cursor forgets its own.
  for (TqbSrCursor* cursor : cursors_)
    if (cursor->Database != committer) cursor->ForgetKeyPath();
}

// ---- The table list ----

TqbSrTableList::~TqbSrTableList() {
  // Clearing frees every table, and each table's destructor closes its files.
  TqbPadlockGuard hold(lock_);
  tables_.clear();
}

TqbSrTable* TqbSrTableList::Find(const TqbSrFolder* folder, const std::string& name) const {
  // Linear search on folder pointer and upper-cased name: "orders" finds an open "ORDERS" of the
  // same folder, but not one of another folder.
  const std::string key = UpperAscii(name);
  for (const auto& table : tables_)
    if (table->Folder() == folder && UpperAscii(table->Name()) == key) return table.get();
  return nullptr;
}

void TqbSrTableList::Add(std::unique_ptr<TqbSrTable> table) { tables_.push_back(std::move(table)); }

void TqbSrTableList::CloseUnused() {
  TqbPadlockGuard hold(lock_);
  // A table stays while it has a cursor or an opener in progress.
  std::erase_if(tables_, [](const auto& t) { return t->CursorCount() == 0 && t->OpeningCount == 0; });
}

bool TqbSrTableList::CloseIfUnused(TqbSrTable* table) {
  auto it = std::find_if(tables_.begin(), tables_.end(), [&](const auto& t) { return t.get() == table; });
  // A table that is not in the list is already gone, so the answer is true.
  if (it == tables_.end()) return true;
  if ((*it)->CursorCount() != 0 || (*it)->OpeningCount != 0) return false;
  tables_.erase(it);
  return true;
}

size_t TqbSrTableList::Count() const {
  TqbPadlockGuard hold(lock_);
  return tables_.size();
}
