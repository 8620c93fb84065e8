#pragma once
// TqbSrTransactionMgr: one per folder. It hands out log sequence numbers,
// keeps the running transactions and which database each belongs to, drives
// the buffer manager's transaction operations and releases the lock
// manager's locks when a transaction ends.
//
// "QBSTRAN.CFG" in the folder keeps the numbering across runs, and only
// where the file already exists:
//   bytes 0-3   the next LSN (little-endian)
//   bytes 4-11  the time of the last restart of the numbering (days since
//               30 December 1899 as an 8-byte IEEE number, little-endian)
// It is trusted only when no data file of the folder was written after it;
// otherwise the next LSN comes from a scan of the data files' headers.
//
// Thread-safe: the LSN fields are guarded by a reader/writer portal, the
// lists by their own padlock (taken after the portal, never before).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/qbllbase_padlock.h"
#include "base/qbllbase_portal.h"
#include "storage/qbsrbase_trans.h"

class TqbBufferManager;
class TqbLockManager;
struct TbtdFileInfo;

constexpr const char* QB_TRANS_CFG_NAME = "QBSTRAN.CFG";
constexpr uint32_t QB_LSN_LIMIT = 0xFFFFFFFFu;

// The engine's transaction: the storage transaction plus what the engine
// keeps about it. Its address is its ID (see TqbSrTransaction).
class TqbSrEngineTransaction : public TqbSrTransaction {
 public:
  TqbSrEngineTransaction(const void* database, bool implicit) : Database(database), Implicit(implicit) {}
  const void* const Database;  // the key of the owning database
  const bool Implicit;
  // A failure inside the transaction left its changes unusable: it can only
  // be rolled back.
  bool Corrupt = false;
};

class TqbSrTransactionMgr {
 public:
  // A read-only manager neither reads nor writes "QBSTRAN.CFG" and starts
  // numbering at 1.
  TqbSrTransactionMgr(TqbBufferManager* bufferManager, TqbLockManager* lockManager, const std::string& folder,
                      bool readOnly);
  // Writes the numbering back when the file was opened; running
  // transactions must have ended.
  ~TqbSrTransactionMgr();
  TqbSrTransactionMgr(const TqbSrTransactionMgr&) = delete;
  TqbSrTransactionMgr& operator=(const TqbSrTransactionMgr&) = delete;

  // Starts a transaction for the database, or nests into the one it runs
  // (the level rises). `nested` tells which happened.
  TqbSrEngineTransaction* Start(const void* database, bool failSafe, bool implicit, bool& nested);
  // Commits the current level. An outermost commit then releases every lock
  // and ends the transaction (it is freed). When the buffer manager raises,
  // nothing else happens: the transaction keeps its level, changes and locks.
  // Answers true when the transaction ended.
  bool Commit(TqbSrEngineTransaction* trans);
  // Commits the changes so far without ending; record locks go, content
  // locks stay (for long rebuilds).
  void CommitKeepOpen(TqbSrEngineTransaction* trans);
  // Rolls the current level back; the outermost rollback releases the locks
  // and ends the transaction. Answers true when it ended.
  bool Rollback(TqbSrEngineTransaction* trans);

  TqbSrEngineTransaction* TransactionOf(const void* database) const;
  int32_t RunningCount() const;

  uint32_t NextLSN() const;
  // -1 when no transaction runs.
  int64_t OldestLSN() const;
  double RestartTime() const;
  bool ReadOnly() const { return readOnly_; }
  // Whether the numbering came from a trusted "QBSTRAN.CFG".
  bool TrustedConfig() const { return trusted_; }
  const std::string& Folder() const { return folder_; }

  // For tests: make the next start meet the end of the numbering.
  void SetNextLSNForTest(uint32_t next);

 private:
  void LoadNumbering();
  bool ConfigTrusted(const std::string& cfgPath) const;
  void ScanDataFiles();
  void SaveNumbering();
  void RestartNumbering();          // under the portal's write side
  void RecomputeOldest();           // under the portal's write side
  void EndTransaction(TqbSrEngineTransaction* trans);

  TqbBufferManager* const bufferManager_;
  TqbLockManager* const lockManager_;
  const std::string folder_;
  const bool readOnly_;
  bool trusted_ = false;
  TbtdFileInfo* cfgFile_ = nullptr;  // open "QBSTRAN.CFG", when it exists

  mutable TqbReadWritePortal portal_;  // guards the three LSN fields below
  uint32_t nextLSN_ = 1;
  int64_t oldestLSN_ = -1;
  double restartTime_ = 0;

  mutable TqbPadlock listLock_;  // guards the two lists below
  std::vector<std::unique_ptr<TqbSrEngineTransaction>> running_;
  std::unordered_map<const void*, TqbSrEngineTransaction*> byDatabase_;
};

// The local date and time as days since 30 December 1899.
double QBNowAsDateTime();
// A file time (seconds since the epoch) as local time in DOS packed form:
// date in the high 16 bits, time (2-second steps) in the low.
uint32_t QBDosDateTime(int64_t unixSeconds);
