/*
 * Runs the server engine's lifecycle through its state hooks. Initializing loads the configuration
 * and may start a timer that drives garbage collection; preparing for shutdown stops the timer,
 * collects once, warns the registered dependents and then closes every client, waiting a bounded
 * time before freeing the remainder by force. Garbage collection frees registry objects marked as
 * closing whose lock can be taken without waiting, then unused tables and folders, and at longer
 * intervals it also trims lock and memory pools. The property setters write into the
 * configuration's general info and save it only once a configuration has been loaded. Every SQL
 * entry point sets a retry deadline and reports that no SQL engine is available.
 */
#include "engine/qbsreng.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/qbconst.h"
#include "base/qbsrbde.h"
#include "base/qbsrcvex.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrtran.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_deadline.h"
#include "storage/qbsrlock_pool.h"
#include "base/qbllthrd_pools.h"

namespace {

// Deep collections (pools, caches) at most this often.
constexpr uint64_t kDeepCollectInterval = 300000;
// kShutdownWait is how long ShutdownClients waits on its event; kSqlDeadline is the retry deadline
// that every SQL entry point sets.
constexpr uint32_t kShutdownWait = 10000;
constexpr int32_t kSqlDeadline = 5000;

}  // namespace

// XDG_CONFIG_HOME counts only when it is an absolute path. Otherwise HOME plus "/.config" is used,
// and an unset HOME gives "/.config". For example, XDG_CONFIG_HOME="/tmp/c" yields "/tmp/c"
// followed by the engine subfolder, while a relative value falls back to the HOME form.
std::string QBDefaultEngineFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/Rowlens/engine";
}

TqbServerEngine::TqbServerEngine() = default;

// Stops rebuild threads, dependents and the timer before the state change, so that none of them
// acts on the engine while it is torn down. Clients are then freed under their own locks, and the
// tables, folders and buffer manager are released last.
TqbServerEngine::~TqbServerEngine() {
  rebuildThreads_.StopAll();
  NotifyDependents(true);
  StopTimer();
  try {
    SetState(TqbEngineState::Inactive);
  } catch (...) {
    // Teardown goes on: what is left is freed below.
  }
  // Whatever the shutdown could not close (a hung request cannot exist any
  // more: the owner destroys the engine) is rolled back and freed now.
  for (const auto& object : registry_.Objects(TqbServerObjectClass::Client)) {
    auto client = std::static_pointer_cast<TqbSrClient>(object);
    TqbPadlockGuard hold(client->Lock());
    try {
      FreeClient(*client);
    } catch (...) {
    }
  }
  // These are released only after every client has been freed.
  tables_.reset();
  folders_.reset();
  bufferManager_.reset();
}

// ---- Properties ----

bool TqbServerEngine::GetNoAutoSaveCfg() const { return config_.GeneralInfo().NoAutoSaveCfg; }
bool TqbServerEngine::GetIsReadOnly() const { return config_.GeneralInfo().ReadOnly; }
void TqbServerEngine::SetNoAutoSaveCfg(bool value) {
  config_.UpdateGeneralInfo([&](TqbGeneralInfo& i) { i.NoAutoSaveCfg = value; });
}
void TqbServerEngine::SetIsReadOnly(bool value) {
  config_.UpdateGeneralInfo([&](TqbGeneralInfo& i) { i.ReadOnly = value; });
}
// This setter only records and saves the flag; the timer itself is started only from scInitialize
// when the flag is set there.
bool TqbServerEngine::GetCollectGarbage() const { return config_.GeneralInfo().CollectEnabld; }
void TqbServerEngine::SetCollectGarbage(bool value) {
  config_.UpdateGeneralInfo([&](TqbGeneralInfo& i) { i.CollectEnabld = value; });
  // Changes made before the configuration is loaded stay in memory and are not written out.
  if (configLoaded_) SaveGeneralInfo();
}
int32_t TqbServerEngine::GetCollectFrequency() const { return config_.GeneralInfo().CollectFreq; }
void TqbServerEngine::SetCollectFrequency(int32_t milliseconds) {
  config_.UpdateGeneralInfo([&](TqbGeneralInfo& i) { i.CollectFreq = milliseconds; });
  if (configLoaded_) SaveGeneralInfo();
}
int32_t TqbServerEngine::GetMaxRAM() const { return static_cast<int32_t>(config_.GeneralInfo().MaxRAM); }
void TqbServerEngine::SetMaxRAM(int32_t megabytes) {
  // Zero or negative sizes are ignored. A buffer manager that already exists takes the new limit
  // at once.
  if (megabytes <= 0) return;
  config_.UpdateGeneralInfo([&](TqbGeneralInfo& i) { i.MaxRAM = static_cast<uint32_t>(megabytes); });
  if (bufferManager_) bufferManager_->SetMaxRAM(megabytes);
  if (configLoaded_) SaveGeneralInfo();
}

std::string TqbServerEngine::ConfigFolder() const {
  // An empty ConfigDir selects the default folder.
  return ConfigDir.empty() ? QBDefaultEngineFolder() : ConfigDir;
}

// The folder must exist before the first rebuild or large transaction needs
// temporary storage there; a folder that cannot be made stops the start
// with its reason instead of failing some later command halfway.
void TqbServerEngine::MakeConfigFolder() const {
  const std::string folder = ConfigFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // create_directories also succeeds when the path already exists, so the path is then checked to
  // be a directory. A plain file there reports not_a_directory.
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  // The folder must also be writable and searchable; the errno from access becomes the reported
  // reason.
  if (!ec && ::access(folder.c_str(), W_OK | X_OK) != 0) ec = std::error_code(errno, std::generic_category());
  if (ec) RaiseEngineError(QBGeneralStrings(), qbgEngineFolder, {folder, ec.message()});
}

bool TqbServerEngine::LoggingOn() const {
  // A read-only engine does not log through this check, even when the base class has logging on.
  return TqbIntermediateServerEngine::LoggingOn() && !config_.GeneralInfo().ReadOnly;
}

// ---- State hooks ----

void TqbServerEngine::scInitialize() {
  // The buffer manager exists before the configuration is loaded. The deep-collection clock starts
  // here, so the first deep collection waits a full interval.
  WriteLog("QB Server initializing...");
  WriteLog(QBFormat("  Version: %5.4f %s", {QB_ENGINE_VERSION / 10000.0, QB_ENGINE_BUILD_LABEL}));
  EnsureBufferManager();
  LoadConfiguration();
  if (OnRecoveryCheck) {
    WriteLog("Performing recovery check...");
    OnRecoveryCheck(*this);
    WriteLog("Finished recovery check...");
  } else {
    WriteLog("No recovery check handler specified...");
  }
  if (config_.GeneralInfo().CollectEnabld) StartTimer();
  lastDeepCollect_ = QBTickCountPrim();
}

void TqbServerEngine::scStartup() { WriteLog("QB Server started."); }

// The timer stops first so that no timed collection starts during shutdown. A final collection
// runs only while clients exist, and dependents hear of it before the clients are closed.
void TqbServerEngine::scPrepareForShutdown() {
  WriteLog("QB Server preparing for shutdown.");
  StopTimer();
  if (registry_.Count(TqbServerObjectClass::Client) != 0) CollectGarbage();
  NotifyDependents(false);
  ShutdownClients();
}

void TqbServerEngine::scShutdown() { WriteLog("QB Server shutting down."); }

void TqbServerEngine::ShutdownClients() {
  if (registry_.Count(TqbServerObjectClass::Client) == 0) return;
  {
    std::lock_guard hold(shutdownLock_);
    // The event exists before any client is removed, so the last client to leave has something to
    // signal.
    shutdownEvent_ = std::make_unique<TqbEvent>();
  }
  // Clients that are idle now go at once; busy ones go when their request
  // leaves, and the last one to go signals the event.
  for (const auto& object : registry_.Objects(TqbServerObjectClass::Client)) {
    {
      std::lock_guard hold(knownClientsLock_);
      knownClients_.erase(object->Handle);
    }
    // Idle clients go at once; a busy client is freed when its request ends.
    RemoveClientPrim(std::static_pointer_cast<TqbSrClient>(object));
  }
  if (registry_.Count(TqbServerObjectClass::Client) != 0) {
    TqbEvent* event;
    {
      std::lock_guard hold(shutdownLock_);
      event = shutdownEvent_.get();
    }
    // The count is checked again because the last client may have left between the two checks. If
    // the wait does not end signaled, each remaining client is freed while its lock is held.
    if (registry_.Count(TqbServerObjectClass::Client) != 0 && event->WaitFor(kShutdownWait) != TqbWaitResult::Signaled) {
      // The wait ran out: whatever is left is closed by force, waiting for
      // each client's running request to end.
      for (const auto& object : registry_.Objects(TqbServerObjectClass::Client)) {
        auto client = std::static_pointer_cast<TqbSrClient>(object);
        TqbPadlockGuard lock(client->Lock());
        FreeClient(*client);
      }
    }
  }
  std::lock_guard hold(shutdownLock_);
  // The event is dropped under the lock because departing clients read it under the same lock.
  shutdownEvent_.reset();
}

void TqbServerEngine::AddDependent(TqbEngineDependent* dependent) {
  std::lock_guard hold(dependentsLock_);
  // A dependent added twice is stored once.
  if (std::find(dependents_.begin(), dependents_.end(), dependent) == dependents_.end())
    dependents_.push_back(dependent);
}

void TqbServerEngine::RemoveDependent(TqbEngineDependent* dependent) {
  std::lock_guard hold(dependentsLock_);
  std::erase(dependents_, dependent);
}

void TqbServerEngine::NotifyDependents(bool destroying) {
  std::vector<TqbEngineDependent*> dependents;
  {
    std::lock_guard hold(dependentsLock_);
    // A copy is taken so the callbacks below run without dependentsLock_ held.
    dependents = dependents_;
  }
  for (TqbEngineDependent* d : dependents) {
    if (destroying)
      d->EngineDestroying();
    else
      d->EngineShuttingDown();
  }
}

void TqbServerEngine::RequireKeyRoutines(const std::string& folder, const std::string& tableName,
                                         const std::string& extension, int32_t indexNumber) const {
  (void)config_.FindKeyProc(folder, tableName, extension, indexNumber);
  // Whatever the lookup returns is not used; the call always ends by raising
  // qbeMissingUserRoutines.
  RaiseEngineErrorNoArgs(QBServerStrings(), qbeMissingUserRoutines);
}

// ---- Timer and garbage collection ----

void TqbServerEngine::StartTimer() {
  std::lock_guard hold(timerLock_);
  if (timer_) return;
  const int32_t period = config_.GeneralInfo().CollectFreq;
  // A collection frequency of zero or less falls back to 300000.
  timer_ = std::make_unique<TqbTimerThread>(static_cast<uint32_t>(period > 0 ? period : 300000),
                                            [this](void*, intptr_t) { CollectGarbage(); });
}

void TqbServerEngine::StopTimer() {
  std::unique_ptr<TqbTimerThread> timer;
  {
    std::lock_guard hold(timerLock_);
    // The timer is moved out under the lock and stopped outside it, so StartTimer and TimerRunning
    // are not blocked while Stop runs.
    timer = std::move(timer_);
  }
  if (timer) timer->Stop();
}

bool TqbServerEngine::TimerRunning() const {
  std::lock_guard hold(timerLock_);
  return timer_ != nullptr;
}

void TqbServerEngine::CollectGarbage() {
  // collectLock_ keeps the timer's rounds and the shutdown's round from running at the same time.
  std::lock_guard collecting(collectLock_);
  try {
    // Objects whose close was requested and that nothing uses any more. An
    // object of a busy client waits for the next round.
    for (auto objectClass : {TqbServerObjectClass::Client, TqbServerObjectClass::Session,
                             TqbServerObjectClass::Database, TqbServerObjectClass::Cursor}) {
      for (const auto& object : registry_.Objects(objectClass)) {
        // ShouldClose looks at what the client lock guards; without the
        // lock only the atomic state may be read.
        if (object->State() != qbosClosing) continue;
        TqbPadlock& lock = object->Lock();
        // An object whose lock is held is skipped and tried again in a later round.
        if (!lock.TryLock()) continue;
        try {
          // Still registered and still closing: nobody freed it meanwhile.
          if (registry_.Find(object->Handle, objectClass) == object && object->ShouldClose()) FreeObject(*object);
        } catch (...) {
          // The lock is released before the exception leaves, so the object stays usable.
          lock.Unlock();
          throw;
        }
        lock.Unlock();
      }
    }
    CloseUnusedTables();
    if (folders_) folders_->FreeUnused();
    const uint64_t now = QBTickCountPrim();
    // Tick counts are unsigned, so the difference is the time elapsed since the last deep
    // collection.
    if (now - lastDeepCollect_.load() >= kDeepCollectInterval) {
      // Lock containers, events and pooled memory go back to the system
      // once the locks that used them are gone.
      QBCollectLockGarbage();
      QBSemaphorePool().Trim();
      if (bufferManager_) bufferManager_->FlushPools(0);
      lastDeepCollect_ = now;
    }
  } catch (const std::exception& e) {
    // Errors are logged and not thrown, so a failing round does not stop the timer thread.
    LogFormat("Error in garbage collection: %s", {e.what()});
  } catch (...) {
    LogFormat("Error in garbage collection: %s", {"unknown exception"});
  }
}

// ---- Logging ----

void TqbServerEngine::LogString(const std::string& text) { WriteLog(text); }
void TqbServerEngine::LogStrings(const std::vector<std::string>& list, int32_t count) {
  // Writes at most count entries and never reads past the end of the list.
  for (int32_t i = 0; i < count && i < static_cast<int32_t>(list.size()); ++i) WriteLog(list[i]);
}
void TqbServerEngine::LogFormat(const std::string& format, std::initializer_list<TqbFormatArg> args) {
  // LogFormat depends on LoggingOn; LogFormatAlways below logs regardless.
  if (LoggingOn()) WriteLog(QBFormat(format, args));
}
void TqbServerEngine::LogFormatAlways(const std::string& format, std::initializer_list<TqbFormatArg> args) {
  WriteLogAlways(QBFormat(format, args));
}

// ---- Server, time and SQL ----

TqbResultCode TqbServerEngine::GetServerNames(TqbStringList& list, int32_t) {
  list.Clear();
  // The list always holds the single entry "Direct".
  list.Add("Direct");
  return 0;
}

TqbResultCode TqbServerEngine::GetServerDateTime(double& dateTime) {
  dateTime = QBNowAsDateTime();
  return 0;
}

namespace {
// Raises the no-SQL error naming the configured server, then turns the exception into a result
// code.
TqbResultCode NoSqlEngine(const TqbServerConfiguration& config) {
  try {
    RaiseEngineError(QBServerStrings(), qbeNoSqlEngine, {config.GeneralInfo().ServerName});
  } catch (const std::exception& e) {
    return ConvertEngineException(e);
  }
}
}  // namespace

TqbResultCode TqbServerEngine::SQLAlloc(TqbClientID client, TqbDatabaseID database, int32_t,
                                        TqbSqlStatementID& statement) {
  statement = 0;
  std::shared_ptr<TqbServerObject> c;
  if (TqbResultCode rc = EnterObject(client, TqbServerObjectClass::Client, qbrcUnknownClient, c)) return rc;
  QBSetRetryDeadline(kSqlDeadline);
  // A database that is known gets the no-SQL code; an unknown one gets qbrcUnknownDatabaseID. The
  // client is left again in either case.
  TqbResultCode rc = registry_.Find(database, TqbServerObjectClass::Database) ? NoSqlEngine(config_)
                                                                              : qbrcUnknownDatabaseID;
  LeaveObject(c);
  return rc;
}

TqbResultCode TqbServerEngine::SQLExecDirect(TqbClientID client, TqbDatabaseID database, const std::string& query,
                                             int32_t timeout, TqbOpenMode, TqbCursorID& cursor, TqbMemoryStream*) {
  cursor = 0;
  TqbSqlStatementID unused;
  // SQLExecDirect goes through SQLAlloc, so it reports the same client and database checks and
  // opens no cursor.
  return SQLAlloc(client, database, timeout, unused);
}

TqbResultCode TqbServerEngine::SQLExec(TqbSqlStatementID, TqbOpenMode, TqbCursorID& cursor, TqbMemoryStream*) {
  cursor = 0;
  QBSetRetryDeadline(kSqlDeadline);
  return NoSqlEngine(config_);
}

TqbResultCode TqbServerEngine::SQLFree(TqbSqlStatementID) {
  QBSetRetryDeadline(kSqlDeadline);
  return NoSqlEngine(config_);
}

TqbResultCode TqbServerEngine::SQLPrepare(TqbSqlStatementID, const std::string&, TqbMemoryStream*) {
  QBSetRetryDeadline(kSqlDeadline);
  return NoSqlEngine(config_);
}

TqbResultCode TqbServerEngine::SQLSetParams(TqbSqlStatementID, int32_t, const void*, const void*, int32_t,
                                            TqbMemoryStream*) {
  QBSetRetryDeadline(kSqlDeadline);
  return NoSqlEngine(config_);
}
