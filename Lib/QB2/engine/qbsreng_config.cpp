// The engine's configuration: loading it from the configuration tables and
// scripts, the buffer manager it sets up, and the save protocol.
#include <filesystem>

#include "engine/qbsrcfg_tables.h"
#include "engine/qbsreng_with.h"
#include "storage/qbsrbase.h"
#include "storage/qbsrlock_deadline.h"

// Must run before LoadConfiguration and ApplyBufferSettings, which use bufferManager_ without
// checking it; a second call keeps the existing manager and folder list.
void TqbServerEngine::EnsureBufferManager() {
  if (bufferManager_) return;
  MakeConfigFolder();
  const TqbGeneralInfo info = config_.GeneralInfo();
  bufferManager_ = std::make_unique<TqbBufferManager>(ConfigFolder(), info.TempStoreSize);
  bufferManager_->SetMaxRAM(static_cast<int32_t>(info.MaxRAM));
  folders_ = std::make_unique<TqbSrFolderList>(bufferManager_.get());
}

void TqbServerEngine::ApplyBufferSettings() {
  const TqbGeneralInfo info = config_.GeneralInfo();
  bufferManager_->SetMaxRAM(static_cast<int32_t>(info.MaxRAM));
  if (info.TempStoreSize != bufferManager_->GetTempStoreSize()) bufferManager_->SetTempStoreSize(info.TempStoreSize);
}

void TqbServerEngine::LoadConfiguration() {
  // The lock makes concurrent calls wait, and the flag set at once makes every later call return;
  // the catch clears it so a failed load can be tried again.
  std::lock_guard loading(configLoadLock_);
  if (configLoaded_) return;
  configLoaded_ = true;
  const int64_t deadline = QBGetRetryDeadline();
  const uint32_t remaining = QBGetRemainingTime();
  try {
    const std::string folder = ConfigFolder();
    TqbConfigTables tables(folder, bufferManager_.get());
    tables.ReadGeneralInfo(config_);
    // Buffer limits from the stored general info take effect before the other tables are read
    // through the buffer manager.
    ApplyBufferSettings();
    tables.ReadAliases(config_);
    tables.ReadUsers(config_);
    // With no stored user, the default administrator with all rights is the only user.
    if (config_.UserCount() == 0) {
      // In memory only: the user table is never written for it.
      TqbUserItem admin;
      admin.UserID = QB_DEFAULT_ADMIN_ID;
      admin.LastName = "Administrator";
      admin.PasswordHash = DefaultAdminPasswordHash;
      admin.Rights = QB_ALL_RIGHTS;
      config_.AddUser(admin);
    }
    // Cleared first so that reading the table replaces the procedures held instead of adding to
    // them.
    config_.ClearKeyProcs();
    tables.ReadKeyProcs(config_);
    const std::string aliasScript = folder + "/QBAlias.sc$";
    std::error_code ec;
    // A missing alias script, or an error while checking for it, skips the script.
    if (std::filesystem::exists(aliasScript, ec)) config_.ApplyAliasScript(aliasScript);
    if (!ScriptFile.empty()) config_.ApplySettingsScript(ScriptFile, Name);
    // Applied again because the settings script may change the general info.
    ApplyBufferSettings();
    SaveGeneralInfo();
    SaveAliases();
  } catch (...) {
    configLoaded_ = false;
    // The retry deadline from entry is restored on both paths; a negative one is restored as 0.
    QBSetRetryDeadline(deadline < 0 ? 0 : static_cast<int32_t>(remaining));
    throw;
  }
  QBSetRetryDeadline(deadline < 0 ? 0 : static_cast<int32_t>(remaining));
}

// Either flag turns every Save method below into a silent no-op.
bool TqbServerEngine::SaveAllowed() const {
  const TqbGeneralInfo info = config_.GeneralInfo();
  return !info.ReadOnly && !info.NoAutoSaveCfg;
}

void TqbServerEngine::SaveAliases() {
  if (!SaveAllowed()) return;
  TqbConfigTables(ConfigFolder(), bufferManager_.get()).WriteAliases(config_);
}

void TqbServerEngine::SaveUsers() {
  if (!SaveAllowed()) return;
  TqbConfigTables(ConfigFolder(), bufferManager_.get()).WriteUsers(config_);
}

void TqbServerEngine::SaveGeneralInfo() {
  if (!SaveAllowed()) return;
  TqbConfigTables(ConfigFolder(), bufferManager_.get()).WriteGeneralInfo(config_);
}
