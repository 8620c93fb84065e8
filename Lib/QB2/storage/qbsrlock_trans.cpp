/*
 * Keeps one transaction's lock books under its own padlock. Content locks are a list with one
 * entry per container, updated in place when a new type is granted. Record locks are a set of
 * (reference, owner) pairs per file. Note and Forget adjust the books as locks are granted and
 * released. The Take methods empty a list in one step under the padlock and hand back what it
 * held, leaving the books empty.
 */
#include "storage/qbsrlock_trans.h"

#include <algorithm>

#include "storage/qbsrbase_trans.h"
#include "storage/qbsrlock_item.h"

TqbTransContainer::TqbTransContainer(TqbLockManager* lockManager, TqbSrTransaction* transaction)
    : TqbIntListItem(QBLockOwnerOf(transaction), /*tracked=*/false),
      lockManager_(lockManager),
      transaction_(transaction) {}

TqbTransContainer::~TqbTransContainer() {
  // The field is cleared only while it still names this container, so books that already replaced
  // it stay in place.
  if (transaction_ != nullptr && transaction_->TransContainer == this) transaction_->TransContainer = nullptr;
}

void TqbTransContainer::NoteContentLock(TqbLockContainer* container, TqbSrBaseTable* table,
                                        TqbSrLockType lockType) {
  TqbPadlockGuard hold(padlock_);
  for (TqbContentLockEntry& entry : contentLocks_) {
    if (entry.Container != container) continue;
    entry.LockType = lockType;
    // A known container only takes the new type; a null table keeps the table noted earlier.
    if (table != nullptr) entry.Table = table;
    return;
  }
  contentLocks_.push_back(TqbContentLockEntry{container, table, lockType});
}

void TqbTransContainer::ForgetContentLock(TqbLockContainer* container) {
  TqbPadlockGuard hold(padlock_);
  std::erase_if(contentLocks_, [&](const TqbContentLockEntry& e) { return e.Container == container; });
}

std::vector<TqbContentLockEntry> TqbTransContainer::ContentLocks() const {
  TqbPadlockGuard hold(padlock_);
  return contentLocks_;
}

std::vector<TqbContentLockEntry> TqbTransContainer::TakeContentLocks() {
  TqbPadlockGuard hold(padlock_);
  return std::exchange(contentLocks_, {});
}

void TqbTransContainer::NoteRecordLock(TbtdFileInfo* fileInfo, uint64_t refNr, TqbLockOwner owner) {
  TqbPadlockGuard hold(padlock_);
  // operator[] makes the file's set on its first record lock, and a pair already noted is not
  // added twice.
  recordLocks_[fileInfo].insert(TqbRecordLockEntry{refNr, owner});
}

void TqbTransContainer::ForgetRecordLock(TbtdFileInfo* fileInfo, uint64_t refNr, TqbLockOwner owner) {
  TqbPadlockGuard hold(padlock_);
  const auto file = recordLocks_.find(fileInfo);
  if (file == recordLocks_.end()) return;
  // The file's (now perhaps empty) set stays until the transaction's locks
  // are released: the next record lock in the file would only make it again.
  file->second.erase(TqbRecordLockEntry{refNr, owner});
}

int32_t TqbTransContainer::RecordLockCount() const {
  TqbPadlockGuard hold(padlock_);
  size_t count = 0;
  for (const auto& [file, entries] : recordLocks_) count += entries.size();
  return static_cast<int32_t>(count);
}

std::vector<std::pair<TbtdFileInfo*, TqbRecordLockSet>> TqbTransContainer::TakeRecordLocks() {
  TqbPadlockGuard hold(padlock_);
  std::vector<std::pair<TbtdFileInfo*, TqbRecordLockSet>> taken;
  taken.reserve(recordLocks_.size());
  for (auto& [file, entries] : recordLocks_) taken.emplace_back(file, std::move(entries));
  recordLocks_.clear();
  return taken;
}
