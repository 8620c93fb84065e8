#include "engine/qbsrfold.h"

#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "engine/qbsrtran.h"
#include "storage/qbllunc.h"
#include "storage/qbsrjrnl.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbtbleftover.h"
#include "storage/qbtbswap.h"

std::string QBFolderKey(const std::string& path) {
  std::string expanded;
  QBExpandUNCFileName(path, expanded);
  while (expanded.size() > 1 && expanded.back() == '/') expanded.pop_back();
  // Names that differ only in case are different folders here, and one
  // folder may have several names (a volume that ignores case, a link):
  // the directory itself is the identity.
  struct stat info {};
  if (::stat(expanded.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    return "dev " + std::to_string(static_cast<uint64_t>(info.st_dev)) + " ino " +
           std::to_string(static_cast<uint64_t>(info.st_ino));
  return expanded;
}

TqbSrFolder::TqbSrFolder(const std::string& path, TqbBufferManager* bufferManager, bool readOnly) {
  QBExpandUNCFileName(path, path_);
  while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
  key_ = QBFolderKey(path_);
  hash_ = QBElfHash(key_);
  // A journal that cannot be applied is reported when a table it names is
  // opened; the folder's other tables stay usable.
  QBSrRecoverFolderReport(path_);
  // A table swap cut short by a crash is settled before any table is read;
  // then the temporary tables of rebuilds killed before their swap go.
  if (!readOnly) {
    QBTblRecoverSwaps(path_);
    QBTblRemoveLeftoverTables(path_);
  }
  lockManager_ = std::make_unique<TqbLockManager>();
  transactionMgr_ = std::make_unique<TqbSrTransactionMgr>(bufferManager, lockManager_.get(), path_, readOnly);
}

TqbSrFolder::~TqbSrFolder() {
  transactionMgr_.reset();
  lockManager_.reset();
}

TqbSrFolderList::~TqbSrFolderList() {
  TqbPadlockGuard hold(lock_);
  folders_.clear();
}

TqbSrFolder* TqbSrFolderList::Get(const std::string& path, bool readOnly) {
  const std::string key = QBFolderKey(path);
  const uint32_t hash = QBElfHash(key);
  TqbPadlockGuard hold(lock_);
  for (const auto& f : folders_)
    if (f->hash_ == hash && f->key_ == key) {
      ++f->refCount_;
      return f.get();
    }
  folders_.push_back(std::make_unique<TqbSrFolder>(path, bufferManager_, readOnly));
  TqbSrFolder* folder = folders_.back().get();
  folder->refCount_ = 1;
  return folder;
}

void TqbSrFolderList::Release(TqbSrFolder* folder) {
  if (folder == nullptr) return;
  std::unique_ptr<TqbSrFolder> dropped;  // freed after the list's lock
  TqbPadlockGuard hold(lock_);
  if (--folder->refCount_ > 0) return;
  auto it = std::find_if(folders_.begin(), folders_.end(), [&](const auto& f) { return f.get() == folder; });
  if (it == folders_.end()) return;
  dropped = std::move(*it);
  folders_.erase(it);
}

void TqbSrFolderList::FreeUnused() {
  std::vector<std::unique_ptr<TqbSrFolder>> dropped;
  TqbPadlockGuard hold(lock_);
  for (auto it = folders_.begin(); it != folders_.end();) {
    if ((*it)->refCount_ <= 0) {
      dropped.push_back(std::move(*it));
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t TqbSrFolderList::Count() const {
  TqbPadlockGuard hold(lock_);
  return folders_.size();
}

TqbSrFolder* TqbSrFolderList::Find(const std::string& path) const {
  const std::string key = QBFolderKey(path);
  TqbPadlockGuard hold(lock_);
  for (const auto& f : folders_)
    if (f->key_ == key) return f.get();
  return nullptr;
}
