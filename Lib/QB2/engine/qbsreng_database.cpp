// Aliases and databases.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <fnmatch.h>

#include "base/qbllcomp.h"
#include "engine/qbsreng_with.h"
#include "engine/qbsrtran.h"
#include "storage/qbllunc.h"

namespace {

// An empty name counts as too long, so every caller rejects it along with names over the limit.
bool NameTooLong(const std::string& name) { return name.empty() || name.size() > QB_MAX_NAME_LENGTH; }
// An empty path passes this check; callers that must refuse it check for it themselves.
bool PathTooLong(const std::string& path) { return path.size() > QB_MAX_PATH_LENGTH; }

// An existing folder; a name with wildcards never is.
bool IsFolder(const std::string& path) {
  // Wildcards are refused before the file system is asked. Any error from the check counts as no
  // folder.
  if (path.empty() || path.find_first_of("*?") != std::string::npos) return false;
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// A table name names a file in the folder and nothing outside it.
bool PlainTableName(const std::string& name) {
  // Without separators and without "." or "..", the name cannot reach outside the database folder.
  return !name.empty() && name.size() <= QB_MAX_NAME_LENGTH && name.find_first_of("/\\") == std::string::npos &&
         name != "." && name != "..";
}

// Only a to z change, so bytes outside ASCII keep their case and matches on them stay
// case-sensitive.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

// ---- Aliases ----

TqbResultCode TqbServerEngine::DatabaseAddAlias(const std::string& alias, const std::string& path,
                                                TqbClientID client) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (NameTooLong(alias) || PathTooLong(path)) return qbrcInvalidParameter;
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasAdd, qbeaAliasAddUndo)) return rc;
    // The add was already announced to the extenders, so a duplicate name sends them the undo
    // notice before the call fails.
    if (!config_.AddAlias(alias, path)) {
      c.Extenders.Notify(qbeaAliasAddUndo, qbeaNoUndo);
      return qbrcNameNotUnique;
    }
    SaveAliases();
    return 0;
  });
}

// Entries are appended, so whatever the caller's list already holds stays in front of them.
TqbResultCode TqbServerEngine::DatabaseAliasList(std::vector<TqbAliasDescriptor>& list, TqbClientID client) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasRead, qbeaNone)) return rc;
    for (const auto& a : config_.Aliases()) list.push_back({a.Name, a.Path});
    return 0;
  });
}

// No extender is notified here, unlike DatabaseAliasList.
TqbResultCode TqbServerEngine::RecoveryAliasList(std::vector<TqbAliasDescriptor>& list, TqbClientID client) {
  // Usable before the engine has started: only the handle's class is checked.
  if (!registry_.Find(client, TqbServerObjectClass::Client)) return qbrcUnknownClient;
  for (const auto& a : config_.Aliases()) list.push_back({a.Name, a.Path});
  return 0;
}

// Only the length of the new path is checked; an empty path is accepted.
TqbResultCode TqbServerEngine::DatabaseChgAliasPath(const std::string& alias, const std::string& path,
                                                    TqbClientID client) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (PathTooLong(path)) return qbrcInvalidParameter;
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasChange, qbeaAliasChangeUndo)) return rc;
    const auto old = config_.AliasPath(alias);
    if (!old) {
      c.Extenders.Notify(qbeaAliasChangeUndo, qbeaNoUndo);
      return qbrcUnknownDatabase;
    }
    // Delete and then add replaces the path while keeping the alias under the name the caller
    // gave.
    config_.DeleteAlias(alias);
    config_.AddAlias(alias, path);
    SaveAliases();
    return 0;
  });
}

TqbResultCode TqbServerEngine::DatabaseDeleteAlias(const std::string& alias, TqbClientID client) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasChange, qbeaAliasChangeUndo)) return rc;
    if (!config_.DeleteAlias(alias)) {
      c.Extenders.Notify(qbeaAliasChangeUndo, qbeaNoUndo);
      return qbrcUnknownDatabase;
    }
    SaveAliases();
    return 0;
  });
}

// An unknown alias is not an error: the path comes back empty with result 0. It is cleared first,
// so a failed call also leaves it empty.
TqbResultCode TqbServerEngine::DatabaseGetAliasPath(const std::string& alias, std::string& path,
                                                    TqbClientID client) {
  path.clear();
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasRead, qbeaNone)) return rc;
    path = config_.AliasPath(alias).value_or(std::string());
    return 0;
  });
}

// An empty new name keeps the alias's name, and an empty new path keeps its old path. For example,
// renaming "Sales" to "SALES" with no path moves the old path over unchanged.
TqbResultCode TqbServerEngine::DatabaseModifyAlias(TqbClientID client, const std::string& alias,
                                                   const std::string& newName, const std::string& newPath) {
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (newName.size() > QB_MAX_NAME_LENGTH || PathTooLong(newPath)) return qbrcInvalidParameter;
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasChange, qbeaAliasChangeUndo)) return rc;
    const auto oldPath = config_.AliasPath(alias);
    const std::string name = newName.empty() ? alias : newName;
    const std::string path = newPath.empty() ? oldPath.value_or(std::string()) : newPath;
    // Both checks come before any change, so that a refused rename leaves
    // the old alias in place.
    TqbResultCode rc = 0;
    if (!oldPath) rc = qbrcUnknownDatabase;
    else if (!QBSameTextNoCase(name, alias) && config_.AliasPath(name)) rc = qbrcNameNotUnique;
    if (rc != 0) {
      c.Extenders.Notify(qbeaAliasChangeUndo, qbeaNoUndo);
      return rc;
    }
    config_.DeleteAlias(alias);
    config_.AddAlias(name, path);
    SaveAliases();
    return 0;
  });
}

// ---- Databases ----

TqbResultCode TqbServerEngine::DatabaseOpen(TqbClientID client, const std::string& alias, TqbOpenMode openMode,
                                            TqbShareMode shareMode, int32_t timeout, TqbDatabaseID& database) {
  // Cleared first so any failure leaves the caller with handle 0.
  database = 0;
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasRead, qbeaNone)) return rc;
    const auto path = config_.AliasPath(alias);
    if (!path) return qbrcUnknownDatabase;
    return OpenDatabasePrim(c, alias, *path, true, openMode, shareMode, timeout, database);
  });
}

TqbResultCode TqbServerEngine::DatabaseOpenNoAlias(TqbClientID client, const std::string& path,
                                                   TqbOpenMode openMode, TqbShareMode shareMode, int32_t timeout,
                                                   TqbDatabaseID& database) {
  database = 0;
  return WithClient(client, [&](TqbSrClient& c) -> TqbResultCode {
    if (TqbResultCode rc = c.Extenders.Notify(qbeaAliasRead, qbeaNone)) return rc;
    // A path open has no alias name of its own; it may take one from a database already open on
    // the folder.
    if (path.empty()) return qbrcInvalidDirectory;
    return OpenDatabasePrim(c, std::string(), path, false, openMode, shareMode, timeout, database);
  });
}

TqbResultCode TqbServerEngine::OpenDatabasePrim(TqbSrClient& client, const std::string& aliasName,
                                                const std::string& path, bool byAlias, TqbOpenMode openMode,
                                                TqbShareMode shareMode, int32_t timeout,
                                                TqbDatabaseID& databaseID) {
  TqbSrSession* session = client.CurrentSession;
  if (session == nullptr) return qbrcUnknownSession;
  // Both checks come before folders_->Get, so these refusals hold no folder reference that would
  // need releasing.
  if (PathTooLong(path) || !IsFolder(path)) return qbrcInvalidDirectory;
  // This takes a folder reference. Each failure below must give it back, either directly or
  // through FreeDatabase once the database is registered.
  TqbSrFolder* folder = folders_->Get(path, GetIsReadOnly());
  std::shared_ptr<TqbSrDatabase> database;
  try {
    // Held across the scan and the registration, so two opens on one folder cannot both miss each
    // other's exclusive mode.
    std::lock_guard hold(databaseOpenLock_);
    std::string name = aliasName;
    for (const auto& object : registry_.Objects(TqbServerObjectClass::Database)) {
      const auto& other = static_cast<const TqbSrDatabase&>(*object);
      // Databases that are closing do not count against a new open on the same folder.
      if (other.Folder != folder || other.State() == qbosClosing) continue;
      // Only the first database on the folder is checked.
      const bool exclusive = other.ShareMode == TqbShareMode::Exclusive || shareMode == TqbShareMode::Exclusive;
      // Owners are compared by address only: another client's session may
      // be going away meanwhile.
      if (exclusive && other.Session != session) {
        folders_->Release(folder);
        return qbrcNeedExclusive;
      }
      // For example, after "Sales" is opened on a folder, a later open of that folder by path is
      // named "Sales" too.
      if (!byAlias) name = other.AliasName;
      break;
    }
    database = std::make_shared<TqbSrDatabase>(client.SharedLock(), timeout, session, folder, name, openMode,
                                               shareMode);
    registry_.Add(database);
    session->Databases.push_back(database);
  } catch (...) {
    // Registered, the database frees itself with its folder reference;
    // otherwise only the reference is left.
    if (database && database->Handle != 0) {
      FreeDatabase(*database, true);
    } else {
      folders_->Release(folder);
    }
    throw;
  }
  // This runs after the open lock is released. A monitor that fails is only logged, and the open
  // still succeeds.
  CollectExtenders(TqbServerObjectClass::Database, database->Handle, database->Extenders,
                   [&](const std::string& monitor, const std::string& message) {
                     LogFormat("Monitor [%s] exception, seDatabaseOpenPrim: %s", {monitor, message});
                   });
  databaseID = database->Handle;
  return 0;
}

TqbResultCode TqbServerEngine::DatabaseClose(TqbDatabaseID databaseID) {
  if (!IsStarted()) return qbrcServerNotStarted;
  auto database = registry_.Find(databaseID, TqbServerObjectClass::Database);
  // A second close of the same handle finds the close already requested and reports an unknown
  // handle.
  if (!database || database->State() >= qbosCloseRequested) return qbrcUnknownDatabaseID;
  try {
    // Tables are closed only when the database actually closed now, not when only a close was
    // requested.
    if (CloseOrRequest(database)) CloseUnusedTables();
  } catch (...) {
    // Errors raised while closing come back as a result code and are not thrown to the caller.
    return ConvertEngineException(std::current_exception());
  }
  return 0;
}

TqbResultCode TqbServerEngine::DatabaseSetTimeout(TqbDatabaseID database, int32_t timeout) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    d.Timeout = timeout;
    return 0;
  });
}

TqbResultCode TqbServerEngine::DatabaseGetFreeSpace(TqbDatabaseID database, int64_t& freeSpaceKB) {
  // A failing statvfs leaves -1 while the call still returns 0. For example, 1000 available blocks
  // of 4096 bytes give 4096000 / 1024 = 4000 KB.
  freeSpaceKB = -1;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    struct statvfs info {};
    if (::statvfs(d.Folder->Path().c_str(), &info) == 0)
      freeSpaceKB = static_cast<int64_t>(static_cast<uint64_t>(info.f_bavail) * info.f_frsize / 1024);
    return 0;
  });
}

TqbResultCode TqbServerEngine::DatabaseTableExists(TqbDatabaseID database, const std::string& tableName,
                                                   bool& exists) {
  exists = false;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    // A name that could leave the folder just gives false, not an error.
    if (!PlainTableName(tableName)) return 0;
    const std::string file = QBFindFileNoCase(d.Folder->Path() + "/" + tableName + ".QB2");
    std::error_code ec;
    exists = std::filesystem::is_regular_file(file, ec);
    return 0;
  });
}

TqbResultCode TqbServerEngine::DatabaseTableList(TqbDatabaseID database, const std::string& mask,
                                                 std::vector<TqbTableDescriptor>& list) {
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    // A mask and the file names are both upper-cased, so matching ignores ASCII case. For example,
    // "cust*" becomes "CUST*.QB2" and matches "Customers.qb2"; an empty mask lists every table.
    const std::string pattern = UpperAscii((mask.empty() ? std::string("*") : mask) + ".QB2");
    std::error_code ec;
    // If the folder cannot be read, the loop does not run and the result is an empty list with 0.
    for (const auto& entry : std::filesystem::directory_iterator(d.Folder->Path(), ec)) {
      const std::string fileName = entry.path().filename().string();
      // With FNM_NOESCAPE a backslash in the mask is matched as itself.
      if (::fnmatch(pattern.c_str(), UpperAscii(fileName).c_str(), FNM_NOESCAPE) != 0) continue;
      struct stat info {};
      // stat follows links, so a link to a regular file is listed; anything that is not a regular
      // file is skipped.
      if (::stat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      TqbTableDescriptor descriptor;
      // The name is cut to the name-length limit.
      descriptor.Name = entry.path().stem().string().substr(0, QB_MAX_NAME_LENGTH);
      // The dot is dropped and at most three characters are kept, in the file's own case, for
      // example "qb2".
      descriptor.Extension = entry.path().extension().string().substr(1, 3);
      descriptor.Size = static_cast<uint64_t>(info.st_size);
      descriptor.Time = QBDosDateTime(info.st_mtime);
      list.push_back(descriptor);
    }
    return 0;
  });
}

TqbResultCode TqbServerEngine::DatabaseTableLockedExclusive(TqbDatabaseID database, const std::string& tableName,
                                                            bool& locked) {
  locked = false;
  return WithDatabase(database, [&](TqbSrDatabase& d) -> TqbResultCode {
    if (TqbResultCode rc = d.Extenders.Notify(qbeaRead, qbeaNone)) return rc;
    // A table the engine has not opened yields lock type 0, so it never counts as locked here.
    locked = OpenTableLockType(d.Folder, tableName) == 6;
    return 0;
  });
}

TqbResultCode TqbServerEngine::RebuildGetStatus(TqbRebuildID rebuild, TqbClientID client, bool& present,
                                                TqbRebuildStatus& status) {
  present = false;
  // As in RecoveryAliasList, only the client handle's class is checked. When no status is taken,
  // present stays false and the result is still 0.
  if (!registry_.Find(client, TqbServerObjectClass::Client)) return qbrcUnknownClient;
  present = rebuildStatus_.Take(rebuild, client, status);
  return 0;
}
