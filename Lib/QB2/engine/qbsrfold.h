#pragma once
// Folders: one object per distinct folder in use, with the folder's lock
// manager and transaction manager. Databases share the folder object of
// their path; it lives while any of them references it.
//
// Thread-safe: the list and the reference counts are guarded by the list's
// padlock.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/qbllbase_padlock.h"
#include "engine/qbsrhash.h"

class TqbBufferManager;
class TqbLockManager;
class TqbSrTransactionMgr;


// What tells folders apart: the device and inode of the directory, so that
// every name of one directory gives the same key and names that differ
// only in case give different keys where the file system tells them
// apart; the canonical path for a folder that cannot be looked at.
std::string QBFolderKey(const std::string& path);

class TqbSrFolder {
 public:
  // Runs the journal recovery of the folder first, so that no transaction
  // manager or table sees a half-committed file.
  TqbSrFolder(const std::string& path, TqbBufferManager* bufferManager, bool readOnly);
  ~TqbSrFolder();
  TqbSrFolder(const TqbSrFolder&) = delete;
  TqbSrFolder& operator=(const TqbSrFolder&) = delete;

  // The canonical path as on disk (file names here are case-sensitive), and
  // the key (QBFolderKey) with its hash that the list compares.
  const std::string& Path() const { return path_; }
  const std::string& Key() const { return key_; }
  uint32_t Hash() const { return hash_; }
  TqbLockManager* LockManager() const { return lockManager_.get(); }
  TqbSrTransactionMgr* TransactionMgr() const { return transactionMgr_.get(); }
  int32_t RefCount() const { return refCount_; }

 private:
  friend class TqbSrFolderList;
  std::string path_;
  std::string key_;
  uint32_t hash_;
  std::unique_ptr<TqbLockManager> lockManager_;
  std::unique_ptr<TqbSrTransactionMgr> transactionMgr_;  // after the lock manager: ends first
  int32_t refCount_ = 0;  // the list's padlock
};

class TqbSrFolderList {
 public:
  explicit TqbSrFolderList(TqbBufferManager* bufferManager) : bufferManager_(bufferManager) {}
  ~TqbSrFolderList();
  // The folder of the path, made when new; one reference more either way.
  TqbSrFolder* Get(const std::string& path, bool readOnly);
  // One reference less; the folder is freed when none remains, unless
  // `keep` (the collector frees unused folders later).
  void Release(TqbSrFolder* folder);
  // Frees folders nobody references.
  void FreeUnused();
  size_t Count() const;
  // The folder of the path when it is in use, else nullptr (no reference).
  TqbSrFolder* Find(const std::string& path) const;

 private:
  TqbBufferManager* const bufferManager_;
  mutable TqbPadlock lock_;
  std::vector<std::unique_ptr<TqbSrFolder>> folders_;  // lock_
};
