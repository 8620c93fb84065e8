/*
 * Hands out log sequence numbers and keeps the running transactions of one folder, at most one per
 * database, each with a nesting level. The next number and a restart time are kept in a 12-byte
 * config file. At start that file is trusted only if no data file was modified well after it;
 * otherwise the number is rebuilt from the header LSN of each data file. Start, Commit, Rollback
 * and EndTransaction keep the running list, the per-database map and the oldest number in step and
 * pass that number to the buffer manager as CommitLSN. When both locks are taken, portal_ is taken
 * before listLock_.
 */
#include "engine/qbsrtran.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "base/qbllcomp.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_manager.h"
#include "storage/qbtbbase_block.h"

namespace {

// Four bytes of next LSN followed by the eight-byte restart time, the layout LoadNumbering and
// SaveNumbering share.
constexpr int kCfgSize = 12;

bool IsDataFileName(const std::filesystem::path& p) { return QBSameTextNoCase(p.extension().string(), ".QB2"); }

}  // namespace

double QBNowAsDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Days from 1899-12-30 to 1970-01-01 is 25569; local time as if UTC.
  const int64_t localSeconds = static_cast<int64_t>(now) + local.tm_gmtoff;
  // A day count with the time of day as its fraction, taken from local wall-clock time:
  // localSeconds of 129600 gives 25569 + 1.5 = 25570.5.
  return 25569.0 + static_cast<double>(localSeconds) / 86400.0;
}

uint32_t QBDosDateTime(int64_t unixSeconds) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  // The year is clamped to what a 7-bit field from 1980 can hold. The date goes in the high 16
  // bits and hour, minute and seconds/2 in the low 16, so a later time packs to a larger integer.
  const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
  const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  const uint32_t time = static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  return (date << 16) | time;
}

TqbSrTransactionMgr::TqbSrTransactionMgr(TqbBufferManager* bufferManager, TqbLockManager* lockManager,
                                         const std::string& folder, bool readOnly)
    : bufferManager_(bufferManager), lockManager_(lockManager), folder_(folder), readOnly_(readOnly) {
  if (!readOnly_) LoadNumbering();
}

TqbSrTransactionMgr::~TqbSrTransactionMgr() {
  // Transactions still running here are rolled back by their databases
  // first; whatever is left is only forgotten.
  if (cfgFile_ != nullptr) {
    try {
      if (QBFileIsOpen(cfgFile_)) {
        SaveNumbering();
        QBCloseFile(cfgFile_);
      }
    } catch (...) {
      // The numbering is only a hint: a scan at the next start repairs it.
    }
    QBFreeFileInfo(cfgFile_);
  }
}

void TqbSrTransactionMgr::LoadNumbering() {
  const std::string cfgPath = folder_ + "/" + QB_TRANS_CFG_NAME;
  if (ConfigTrusted(cfgPath)) {
    try {
      cfgFile_ = QBAllocFileInfo(cfgPath, "CFG", nullptr);
      QBOpenFile(cfgFile_, true, false, false, true);
      uint8_t bytes[kCfgSize];
      QBReadFileExact(cfgFile_, TqbInt64{}, kCfgSize, bytes);
      nextLSN_ = QBGetUInt32(bytes, 0);
      // The restart time is copied as the raw in-memory double, the same way SaveNumbering writes
      // it. A stored next number of 0 is raised to 1.
      std::memcpy(&restartTime_, bytes + 4, sizeof restartTime_);
      if (nextLSN_ == 0) nextLSN_ = 1;
      trusted_ = true;
      return;
    } catch (...) {
      // Unreadable: the scan below decides. The file stays open (when it
      // opened) so that the numbering is written back at the end.
      trusted_ = false;
    }
  } else if (std::filesystem::exists(cfgPath)) {
    // Not trusted, but kept up to date from now on.
    try {
      cfgFile_ = QBAllocFileInfo(cfgPath, "CFG", nullptr);
      QBOpenFile(cfgFile_, true, false, false, true);
    } catch (...) {
    }
  }
  if (cfgFile_ != nullptr && !QBFileIsOpen(cfgFile_)) QBFreeFileInfo(cfgFile_);
  // Without a trusted, readable file, the next number comes from the data files themselves.
  ScanDataFiles();
}

bool TqbSrTransactionMgr::ConfigTrusted(const std::string& cfgPath) const {
  // Trusted only if the config and every .QB2 file can be stat'ed, no data file's DOS date-time
  // exceeds the config's by more than 1000, and the directory walk ends without error.
  struct stat cfgStat {};
  if (::stat(cfgPath.c_str(), &cfgStat) != 0) return false;
  const uint32_t cfgTime = QBDosDateTime(cfgStat.st_mtime);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    if (!IsDataFileName(entry.path())) continue;
    struct stat dataStat {};
    if (::stat(entry.path().c_str(), &dataStat) != 0) return false;
    if (QBDosDateTime(dataStat.st_mtime) > static_cast<uint64_t>(cfgTime) + 1000) return false;
  }
  return !ec;
}

void TqbSrTransactionMgr::ScanDataFiles() {
  uint32_t largest = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    // Only regular files: opening a FIFO of a table's name would wait for
    // a writer for ever.
    std::error_code kind;
    if (!IsDataFileName(entry.path()) || !entry.is_regular_file(kind)) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    uint8_t lsn[4];
    if (!file.seekg(QB_BH_LSN) || !file.read(reinterpret_cast<char*>(lsn), 4)) continue;
    largest = std::max(largest, QBGetUInt32(lsn, 0));
  }
  // The next number follows the largest header LSN found. At QB_LSN_LIMIT it stays there, so the
  // first Start restarts the numbering. A file too short to read is skipped.
  nextLSN_ = largest == QB_LSN_LIMIT ? QB_LSN_LIMIT : largest + 1;
  restartTime_ = 0;
}

void TqbSrTransactionMgr::SaveNumbering() {
  uint8_t bytes[kCfgSize];
  {
    TqbReadGuard hold(portal_);
    std::memcpy(bytes, &nextLSN_, 4);
    std::memcpy(bytes + 4, &restartTime_, 8);
  }
  QBWriteFileExact(cfgFile_, TqbInt64{}, kCfgSize, bytes);
  QBFlushFile(cfgFile_);
}

TqbSrEngineTransaction* TqbSrTransactionMgr::Start(const void* database, bool failSafe, bool implicit,
                                                  bool& nested) {
  {
    // A database that already has a transaction only goes one nesting level deeper and gets the
    // same object back; no number is taken.
    TqbPadlockGuard hold(listLock_);
    auto it = byDatabase_.find(database);
    if (it != byDatabase_.end()) {
      ++it->second->TransLevel;
      nested = true;
      return it->second;
    }
  }
  nested = false;
  auto owned = std::make_unique<TqbSrEngineTransaction>(database, implicit);
  TqbSrEngineTransaction* trans = owned.get();
  {
    TqbWriteGuard lsnHold(portal_);
    TqbPadlockGuard hold(listLock_);
    running_.push_back(std::move(owned));
    byDatabase_[database] = trans;
    // The number is taken before the counter moves. At the limit the numbering restarts instead,
    // and since this transaction is already in running_, it is shifted along with the others.
    trans->LSN = nextLSN_;
    if (nextLSN_ == QB_LSN_LIMIT)
      RestartNumbering();
    else
      ++nextLSN_;
    oldestLSN_ = oldestLSN_ < 0 ? trans->LSN : std::min<int64_t>(oldestLSN_, trans->LSN);
    bufferManager_->CommitLSN = static_cast<int32_t>(oldestLSN_);
  }
  try {
    const std::string journal = failSafe ? QBJournalName(folder_, trans) : std::string();
    // If the buffer manager cannot start the transaction, it is taken out of the lists again
    // before the error propagates, so no entry for the database is left.
    bufferManager_->StartTransaction(trans, failSafe, journal);
  } catch (...) {
    EndTransaction(trans);
    throw;
  }
  return trans;
}

void TqbSrTransactionMgr::RestartNumbering() {
  // Every running transaction moves down so that the oldest gets 2; pages
  // already on disk keep their numbers but count as older than any new one
  // once the clean pages are reset.
  uint32_t oldest = QB_LSN_LIMIT;
  for (const auto& t : running_) oldest = std::min(oldest, t->LSN);
  // Worked: running LSNs 500 and 510 give a shift of 498, so they become 2 and 12 and the next
  // number is 13. If the oldest is 2 or below, nothing shifts.
  const uint32_t shift = oldest > 2 ? oldest - 2 : 0;
  restartTime_ = QBNowAsDateTime();
  uint32_t largest = 1;
  // The buffer manager is locked across the shift and ResetPageLSNs, so it sees both as one step.
  bufferManager_->Lock();
  for (const auto& t : running_) {
    t->LSN -= shift;
    largest = std::max(largest, t->LSN);
  }
  nextLSN_ = largest + 1;
  oldestLSN_ = -1;
  RecomputeOldest();
  bufferManager_->ResetPageLSNs();
  bufferManager_->Unlock();
}

void TqbSrTransactionMgr::RecomputeOldest() {
  int64_t oldest = -1;
  for (const auto& t : running_)
    if (!t->ReadOnly && (oldest < 0 || t->LSN < oldest)) oldest = t->LSN;
  oldestLSN_ = oldest;
  bufferManager_->CommitLSN = static_cast<int32_t>(oldest);
}

void TqbSrTransactionMgr::EndTransaction(TqbSrEngineTransaction* trans) {
  // dropped is declared before the guards, so the transaction is destroyed only after both locks
  // are released.
  std::unique_ptr<TqbSrEngineTransaction> dropped;
  TqbWriteGuard lsnHold(portal_);
  TqbPadlockGuard hold(listLock_);
  byDatabase_.erase(trans->Database);
  for (auto it = running_.begin(); it != running_.end(); ++it)
    if (it->get() == trans) {
      dropped = std::move(*it);
      running_.erase(it);
      break;
    }
  RecomputeOldest();
}

bool TqbSrTransactionMgr::Commit(TqbSrEngineTransaction* trans) {
  bufferManager_->CommitTransaction(trans);  // a raise leaves everything as it was
  // A nested level only steps the level down and returns false. Locks are released and the
  // transaction ended only when the outermost level commits.
  if (trans->TransLevel > 0) {
    --trans->TransLevel;
    return false;
  }
  lockManager_->ReleaseTransactionLocks(trans, false);
  EndTransaction(trans);
  return true;
}

void TqbSrTransactionMgr::CommitKeepOpen(TqbSrEngineTransaction* trans) {
  bufferManager_->CommitTransactionSubset(trans);
  // The transaction stays running; its locks are released, with true as the second argument, only
  // at nesting level 0.
  if (trans->TransLevel == 0) lockManager_->ReleaseTransactionLocks(trans, true);
}

bool TqbSrTransactionMgr::Rollback(TqbSrEngineTransaction* trans) {
  bufferManager_->RollbackTransaction(trans);
  if (trans->TransLevel > 0) {
    --trans->TransLevel;
    return false;
  }
  lockManager_->ReleaseTransactionLocks(trans, false);
  EndTransaction(trans);
  return true;
}

TqbSrEngineTransaction* TqbSrTransactionMgr::TransactionOf(const void* database) const {
  TqbPadlockGuard hold(listLock_);
  auto it = byDatabase_.find(database);
  return it == byDatabase_.end() ? nullptr : it->second;
}

int32_t TqbSrTransactionMgr::RunningCount() const {
  TqbPadlockGuard hold(listLock_);
  return static_cast<int32_t>(running_.size());
}

uint32_t TqbSrTransactionMgr::NextLSN() const {
  TqbReadGuard hold(portal_);
  return nextLSN_;
}

int64_t TqbSrTransactionMgr::OldestLSN() const {
  TqbReadGuard hold(portal_);
  return oldestLSN_;
}

double TqbSrTransactionMgr::RestartTime() const {
  TqbReadGuard hold(portal_);
  return restartTime_;
}

void TqbSrTransactionMgr::SetNextLSNForTest(uint32_t next) {
  TqbWriteGuard hold(portal_);
  nextLSN_ = next;
}
