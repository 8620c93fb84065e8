#pragma once
// TqbServerConfiguration: the engine's general settings, aliases, users and
// user-defined key routines, and the script entries that change them.
//
// Thread-safe: the alias list and the user list each have their own
// reader/writer lock; the general settings are changed only while the
// configuration loads or by the engine's property setters (under the
// settings lock).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/qbsrhash.h"

// The general settings, in the field order of the settings table.
struct TqbGeneralInfo {
  std::string ServerName;       // 0
  uint32_t MaxRAM = 10;         // 1, megabytes
  bool IsSecure = false;        // 2
  bool AutoUp = false;          // 3
  bool AutoMini = false;        // 4
  bool DebugLog = false;        // 5
  bool UseSingleUser = true;    // 6
  bool UseIPXSPX = false;       // 7
  bool IPXSPXLFB = true;        // 8
  bool UseTCPIP = false;        // 9
  bool TCPIPLFB = true;         // 10
  int32_t TCPPort = 0;          // 11..16: transport defaults (none here)
  int32_t UDPPortSr = 0;
  int32_t UDPPortCl = 0;
  int32_t IPXSocketSr = 0;
  int32_t IPXSocketCl = 0;
  int32_t SPXSocket = 0;
  bool UseEncrypt = true;       // 17
  bool ReadOnly = false;        // 18
  int32_t LstMsgIntvl = 30000;  // 19
  int32_t KAInterval = 5000;    // 20
  int32_t KARetries = 5;        // 21
  int32_t Priority = 2;         // 22, -2..2
  int32_t TCPInterface = 0;     // 23
  bool NoAutoSaveCfg = false;   // 24
  int16_t TempStoreSize = 20;   // 25, megabytes
  bool CollectEnabld = false;   // 26
  int32_t CollectFreq = 300000; // 27, milliseconds
};

struct TqbAliasItem {
  std::string Name;  // unique without regard to case, at most 31 characters
  std::string Path;  // canonical, at most 219 characters
};

struct TqbUserItem {
  std::string UserID;  // the key, at most 31 characters
  std::string LastName;
  std::string FirstName;
  uint32_t PasswordHash = 0;
  uint8_t Rights = 0;  // 31: all rights
};

// A user-defined key routine pair for one index of one table. No library is
// ever loaded: a table that needs one finds it missing.
struct TqbKeyProcItem {
  std::string Key;  // folder "\" table "." extension "|" index number
  std::string Folder, TableName, Library, BuildKeyName, CompareKeyName;
  int32_t IndexNumber = 0;
};

// The default administrator, present in memory while no user is configured.
// Its password is a setting of the engine (DefaultAdminPasswordHash), kept
// only as its salted hash; this is the value it has until its owner sets it.
constexpr const char* QB_DEFAULT_ADMIN_ID = "ADMIN";
constexpr uint32_t QB_DEFAULT_ADMIN_PASSWORD_HASH = QBPasswordHash("ADMIN", "Rowlens");
constexpr uint8_t QB_ALL_RIGHTS = 31;

class TqbServerConfiguration {
 public:
  // ---- General settings ----
  TqbGeneralInfo GeneralInfo() const;
  void SetGeneralInfo(const TqbGeneralInfo& info);
  // Changes one part of the settings under the lock.
  void UpdateGeneralInfo(const std::function<void(TqbGeneralInfo&)>& change);

  // ---- Aliases ----
  // False when the name is taken.
  bool AddAlias(const std::string& name, const std::string& path);
  bool DeleteAlias(const std::string& name);
  std::optional<std::string> AliasPath(const std::string& name) const;
  std::vector<TqbAliasItem> Aliases() const;
  void ClearAliases();

  // ---- Users ----
  void AddUser(const TqbUserItem& user);  // replaces one with the same ID
  std::optional<TqbUserItem> FindUser(const std::string& userID) const;
  std::vector<TqbUserItem> Users() const;
  size_t UserCount() const;
  void ClearUsers();

  // ---- Key routines ----
  void AddKeyProc(const TqbKeyProcItem& item);
  std::optional<TqbKeyProcItem> FindKeyProc(const std::string& folder, const std::string& tableName,
                                            const std::string& extension, int32_t indexNumber) const;
  void ClearKeyProcs();
  static std::string KeyProcKey(const std::string& folder, const std::string& tableName,
                                const std::string& extension, int32_t indexNumber);

  // ---- Script entries ----
  // Applies one "name;value" or "name=value" entry: a known setting key
  // changes its setting when the value is valid for it; any other name whose
  // value is an existing folder becomes an alias (nothing when the name is
  // taken). Answers true when the entry asked for the script to be deleted.
  bool ApplyScriptEntry(const std::string& name, const std::string& value);
  // The alias script: lines "name;value".
  void ApplyAliasScript(const std::string& path);
  // The settings script: "[section]" lines and "key=value" entries; entries
  // apply before the first section and in the section named `componentName`.
  void ApplySettingsScript(const std::string& path, const std::string& componentName);

 private:
  mutable std::mutex infoLock_;
  TqbGeneralInfo info_;  // infoLock_

  mutable std::shared_mutex aliasLock_;
  std::vector<TqbAliasItem> aliases_;  // aliasLock_, in insertion order

  mutable std::shared_mutex userLock_;
  std::vector<TqbUserItem> users_;  // userLock_

  mutable std::mutex keyProcLock_;
  std::vector<TqbKeyProcItem> keyProcs_;  // keyProcLock_
};

// Script values: "0", "NO", "FALSE" / "1", "YES", "TRUE" (any case); nothing
// for anything else.
std::optional<bool> QBScriptBoolean(const std::string& value);
std::optional<int64_t> QBScriptNumber(const std::string& value);
