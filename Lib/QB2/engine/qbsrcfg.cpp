/*
 * Holds the engine's general settings, aliases, users and key-routine entries, each in its own
 * list or struct behind its own lock, and applies script entries to them. Readers get copies, so
 * callers never hold a reference into guarded state. Both script readers split each line into name
 * and value and pass them to ApplyScriptEntry. That method changes the matching setting inside
 * UpdateGeneralInfo; a name it does not know may instead become an alias. Only the settings script
 * acts on a deletion request.
 */
#include "engine/qbsrcfg.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "base/qbllcomp.h"
#include "storage/qbllunc.h"

namespace {

// Only ASCII a-z change, so bytes outside that range keep their case.
std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Strips spaces, tabs, CR and LF at both ends, e.g. "  ab \r" becomes "ab"; an all-whitespace
// string gives an empty one.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// An empty optional is out of range, and both bounds are inclusive, e.g. 1000 and 86400000 both
// pass for the interval keys.
bool InRange(const std::optional<int64_t>& v, int64_t low, int64_t high) { return v && *v >= low && *v <= high; }

}  // namespace

// The value is trimmed and uppercased first, so " yes " gives true, while "2" or "on" gives
// nothing.
std::optional<bool> QBScriptBoolean(const std::string& value) {
  const std::string v = Upper(Trim(value));
  if (v == "0" || v == "NO" || v == "FALSE") return false;
  if (v == "1" || v == "YES" || v == "TRUE") return true;
  return std::nullopt;
}

// from_chars takes an optional minus but no plus sign or spaces, so after trimming " 42 " gives
// 42, while "42ms" and "+5" give nothing because parsing stops early or fails.
std::optional<int64_t> QBScriptNumber(const std::string& value) {
  const std::string v = Trim(value);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

// Returns a copy taken under the lock, so later changes never show through it.
TqbGeneralInfo TqbServerConfiguration::GeneralInfo() const {
  std::lock_guard hold(infoLock_);
  return info_;
}

void TqbServerConfiguration::SetGeneralInfo(const TqbGeneralInfo& info) {
  std::lock_guard hold(infoLock_);
  info_ = info;
}

// The callback runs with infoLock_ held; it must not call GeneralInfo, SetGeneralInfo or
// UpdateGeneralInfo, since std::mutex is not recursive.
void TqbServerConfiguration::UpdateGeneralInfo(const std::function<void(TqbGeneralInfo&)>& change) {
  std::lock_guard hold(infoLock_);
  change(info_);
}

// The name check ignores case, so "Data" blocks a later "DATA"; the stored path is the expanded
// form, not the text given.
bool TqbServerConfiguration::AddAlias(const std::string& name, const std::string& path) {
  std::unique_lock hold(aliasLock_);
  for (const auto& a : aliases_)
    if (QBSameTextNoCase(a.Name, name)) return false;
  std::string expanded;
  QBExpandUNCFileName(path, expanded);
  aliases_.push_back({name, expanded});
  return true;
}

// At most one entry can match, because AddAlias refuses a name that is already taken.
bool TqbServerConfiguration::DeleteAlias(const std::string& name) {
  std::unique_lock hold(aliasLock_);
  auto it = std::find_if(aliases_.begin(), aliases_.end(),
                         [&](const TqbAliasItem& a) { return QBSameTextNoCase(a.Name, name); });
  if (it == aliases_.end()) return false;
  aliases_.erase(it);
  return true;
}

// A shared lock lets many lookups run at once; only changes take the exclusive lock.
std::optional<std::string> TqbServerConfiguration::AliasPath(const std::string& name) const {
  std::shared_lock hold(aliasLock_);
  for (const auto& a : aliases_)
    if (QBSameTextNoCase(a.Name, name)) return a.Path;
  return std::nullopt;
}

std::vector<TqbAliasItem> TqbServerConfiguration::Aliases() const {
  std::shared_lock hold(aliasLock_);
  return aliases_;
}

void TqbServerConfiguration::ClearAliases() {
  std::unique_lock hold(aliasLock_);
  aliases_.clear();
}

// The ID match ignores case, and a match is overwritten in place, so it keeps its position in the
// list.
void TqbServerConfiguration::AddUser(const TqbUserItem& user) {
  std::unique_lock hold(userLock_);
  for (auto& u : users_)
    if (QBSameTextNoCase(u.UserID, user.UserID)) {
      u = user;
      return;
    }
  users_.push_back(user);
}

std::optional<TqbUserItem> TqbServerConfiguration::FindUser(const std::string& userID) const {
  std::shared_lock hold(userLock_);
  for (const auto& u : users_)
    if (QBSameTextNoCase(u.UserID, userID)) return u;
  return std::nullopt;
}

std::vector<TqbUserItem> TqbServerConfiguration::Users() const {
  std::shared_lock hold(userLock_);
  return users_;
}

size_t TqbServerConfiguration::UserCount() const {
  std::shared_lock hold(userLock_);
  return users_.size();
}

void TqbServerConfiguration::ClearUsers() {
  std::unique_lock hold(userLock_);
  users_.clear();
}

// The folder is expanded first and everything is uppercased, so the key ignores case: folder
// "C:\data", table "Cust", extension "qb2", index 3 gives "C:\DATA\CUST.QB2|3".
std::string TqbServerConfiguration::KeyProcKey(const std::string& folder, const std::string& tableName,
                                               const std::string& extension, int32_t indexNumber) {
  std::string expanded;
  QBExpandUNCFileName(folder, expanded);
  return Upper(expanded + "\\" + tableName + "." + extension + "|" + std::to_string(indexNumber));
}

void TqbServerConfiguration::AddKeyProc(const TqbKeyProcItem& item) {
  std::lock_guard hold(keyProcLock_);
  keyProcs_.push_back(item);
}

std::optional<TqbKeyProcItem> TqbServerConfiguration::FindKeyProc(const std::string& folder,
                                                                  const std::string& tableName,
                                                                  const std::string& extension,
                                                                  int32_t indexNumber) const {
  // The key is built before taking the lock, since it needs no shared state; the comparison is
  // then an exact string match.
  const std::string key = KeyProcKey(folder, tableName, extension, indexNumber);
  std::lock_guard hold(keyProcLock_);
  for (const auto& k : keyProcs_)
    if (k.Key == key) return k;
  return std::nullopt;
}

void TqbServerConfiguration::ClearKeyProcs() {
  std::lock_guard hold(keyProcLock_);
  keyProcs_.clear();
}

// The value is parsed as both a flag and a number once, up front; each key uses the form it needs,
// and an invalid value leaves its setting unchanged.
bool TqbServerConfiguration::ApplyScriptEntry(const std::string& rawName, const std::string& rawValue) {
  const std::string name = Upper(Trim(rawName));
  const std::string value = Trim(rawValue);
  const std::optional<bool> flag = QBScriptBoolean(value);
  const std::optional<int64_t> number = QBScriptNumber(value);
  bool deleteScript = false;
  bool known = true;
  UpdateGeneralInfo([&](TqbGeneralInfo& info) {
    auto setFlag = [&](bool& setting) {
      if (flag) setting = *flag;
    };
    // Longer names are cut to their first 31 characters.
    if (name == "SERVERNAME") info.ServerName = value.substr(0, 31);
    else if (name == "MAXRAM") { if (InRange(number, 1, UINT32_MAX)) info.MaxRAM = static_cast<uint32_t>(*number); }
    else if (name == "USESINGLEUSER") setFlag(info.UseSingleUser);
    else if (name == "USEIPXSPX") setFlag(info.UseIPXSPX);
    else if (name == "USETCPIP") setFlag(info.UseTCPIP);
    else if (name == "USELOGIN") setFlag(info.IsSecure);
    else if (name == "AUTOUPSERVER") setFlag(info.AutoUp);
    else if (name == "AUTOMINIMIZE") setFlag(info.AutoMini);
    else if (name == "IPXSPXLFB") setFlag(info.IPXSPXLFB);
    else if (name == "TCPIPLFB") setFlag(info.TCPIPLFB);
    else if (name == "ALLOWENCRYPT") setFlag(info.UseEncrypt);
    else if (name == "READONLY") setFlag(info.ReadOnly);
    else if (name == "LASTMSGINTVAL") { if (InRange(number, 1000, 86400000)) info.LstMsgIntvl = static_cast<int32_t>(*number); }
    else if (name == "ALIVEINTERVAL") { if (InRange(number, 1000, 86400000)) info.KAInterval = static_cast<int32_t>(*number); }
    else if (name == "ALIVERETRIES") { if (InRange(number, 1, 100)) info.KARetries = static_cast<int32_t>(*number); }
    else if (name == "PRIORITY") {
      // Any other text, such as "High", sets the normal priority 0.
      const std::string p = Upper(value);
      info.Priority = p == "LOWEST" ? -2
                      : (p == "BELOW NORMAL" || p == "BELOWNORMAL") ? -1
                      : (p == "ABOVE NORMAL" || p == "ABOVENORMAL") ? 1
                      : p == "HIGHEST" ? 2
                      : 0;
    }
    else if (name == "DELETESCRIPT") deleteScript = flag.value_or(false);
    else if (name == "TCPINTERFACE") { if (InRange(number, INT32_MIN, INT32_MAX)) info.TCPInterface = static_cast<int32_t>(*number); }
    else if (name == "NOAUTOSAVECFG") setFlag(info.NoAutoSaveCfg);
    else if (name == "TEMPSTORESIZE") { if (InRange(number, 1, 2048)) info.TempStoreSize = static_cast<int16_t>(*number); }
    else if (name == "COLLECTENABLD") setFlag(info.CollectEnabld);
    else if (name == "COLLECTFREQ") { if (number && *number > 30000 && *number < 3600000) info.CollectFreq = static_cast<int32_t>(*number); }
    else known = false;
  });
  // This runs after the settings lock is released, so infoLock_ and aliasLock_ are never held
  // together. The length limits match the alias limits, and names with "*" or "?" are refused. The
  // untrimmed-case name keeps the case the script gave it.
  if (!known && !name.empty() && name.size() <= 31 && value.size() <= 219 && value.find_first_of("*?") == std::string::npos) {
    std::error_code ec;
    // With an error_code, a missing or unreadable path gives false instead of throwing.
    if (std::filesystem::is_directory(value, ec)) AddAlias(Trim(rawName), value);
  }
  // Only a DELETESCRIPT entry with a true value makes this true.
  return deleteScript;
}

void TqbServerConfiguration::ApplyAliasScript(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // Drops a CR left by CRLF line endings before the length check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= 2) continue;
    // Searching from position 1 keeps the name non-empty: "DATA;C:\x" splits into "DATA" and
    // "C:\x", while ";x" is skipped, and so is "AB;" with nothing after the separator.
    const auto at = line.find(';', 1);
    if (at == std::string::npos || at + 1 >= line.size()) continue;
    // The deletion answer is discarded, so this method never removes the alias script.
    ApplyScriptEntry(line.substr(0, at), line.substr(at + 1));
  }
}

void TqbServerConfiguration::ApplySettingsScript(const std::string& path, const std::string& componentName) {
  std::ifstream file(path);
  // A missing or unopenable file changes nothing.
  if (!file) return;
  const std::string wanted = Upper(componentName);
  bool applies = true;
  bool deleteScript = false;
  std::string line;
  while (std::getline(file, line)) {
    line = Trim(line);
    // "[]" is too short to be a header. "[Srv]" matches componentName "srv" because both sides are
    // uppercased, and a header for any other name stops entries from applying until a matching
    // one.
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      applies = Upper(line.substr(1, line.size() - 2)) == wanted;
      continue;
    }
    if (!applies) continue;
    const auto at = line.find('=', 1);
    if (at == std::string::npos || at + 1 >= line.size()) continue;
    // The entry is applied before the OR, so every later entry still takes effect after a
    // DELETESCRIPT=1 entry.
    deleteScript = ApplyScriptEntry(line.substr(0, at), line.substr(at + 1)) || deleteScript;
  }
  // The stream is closed first, so the file is no longer held open when it is removed.
  file.close();
  if (deleteScript) {
    std::error_code ec;
    // A failed removal is ignored through the error_code.
    std::filesystem::remove(path, ec);
  }
}
