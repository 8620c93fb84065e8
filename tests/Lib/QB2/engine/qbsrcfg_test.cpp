// The configuration: script entries and scripts, the configuration tables
// read at start and written by the save protocol.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrbde.h"
#include "engine/qbsrcfg.h"
#include "engine/qbsrcfg_tables.h"
#include "engine_fixture.h"
#include "storage/qbsrbase.h"

using engine_test::EngineTest;

// Each case feeds one name and value to ApplyScriptEntry and reads one field back; a value outside
// what the setting takes leaves the default. For example, AliveRetries keeps 5 for "0" and "101"
// but takes "100"; CollectFreq keeps 300000 for "30000" and "3600000" but takes "30001". Names
// match in any case ("maxram", "MAXRAM").
TEST(ScriptEntries, ValidValuesChangeTheirSettingAndOthersLeaveIt) {
  struct Case {
    const char* name;
    const char* value;
    // Picks the field that this case checks, widened to int64_t so that boolean, unsigned and
    // signed settings all compare against one expected number.
    std::function<int64_t(const TqbGeneralInfo&)> read;
    int64_t expected;
  } cases[] = {
      {"MaxRAM", "64", [](auto& i) { return i.MaxRAM; }, 64},
      {"maxram", "0", [](auto& i) { return i.MaxRAM; }, 10},
      {"MAXRAM", "12MB", [](auto& i) { return i.MaxRAM; }, 10},
      {"AliveRetries", "0", [](auto& i) { return i.KARetries; }, 5},
      {"AliveRetries", "100", [](auto& i) { return i.KARetries; }, 100},
      {"AliveRetries", "101", [](auto& i) { return i.KARetries; }, 5},
      {"CollectFreq", "30000", [](auto& i) { return i.CollectFreq; }, 300000},
      {"CollectFreq", "30001", [](auto& i) { return i.CollectFreq; }, 30001},
      {"CollectFreq", "3600000", [](auto& i) { return i.CollectFreq; }, 300000},
      {"LastMsgIntVal", "999", [](auto& i) { return i.LstMsgIntvl; }, 30000},
      {"AliveInterval", "86400000", [](auto& i) { return i.KAInterval; }, 86400000},
      {"TempStoreSize", "2049", [](auto& i) { return i.TempStoreSize; }, 20},
      {"TempStoreSize", "1", [](auto& i) { return i.TempStoreSize; }, 1},
      {"UseLogin", "yes", [](auto& i) { return i.IsSecure; }, 1},
      {"UseLogin", "maybe", [](auto& i) { return i.IsSecure; }, 0},
      {"UseSingleUser", "FALSE", [](auto& i) { return i.UseSingleUser; }, 0},
      {"AllowEncrypt", "0", [](auto& i) { return i.UseEncrypt; }, 0},
      {"ReadOnly", "true", [](auto& i) { return i.ReadOnly; }, 1},
      {"NoAutoSaveCfg", "1", [](auto& i) { return i.NoAutoSaveCfg; }, 1},
      {"CollectEnabld", "Yes", [](auto& i) { return i.CollectEnabld; }, 1},
      {"Priority", "below normal", [](auto& i) { return i.Priority; }, -1},
      {"Priority", "HIGHEST", [](auto& i) { return i.Priority; }, 2},
      {"Priority", "urgent", [](auto& i) { return i.Priority; }, 0},
      {"TCPInterface", "-3", [](auto& i) { return i.TCPInterface; }, -3},
      {"TCPInterface", "x", [](auto& i) { return i.TCPInterface; }, 0},
  };
  // A fresh configuration for each case, so a value an earlier case accepted cannot hide a default
  // that this case should keep.
  for (const Case& c : cases) {
    TqbServerConfiguration config;
    config.ApplyScriptEntry(c.name, c.value);
    EXPECT_EQ(c.read(config.GeneralInfo()), c.expected) << c.name << "=" << c.value;
  }
  // An over-long ServerName is cut to its first 31 characters rather than refused, unlike the
  // numeric settings above.
  TqbServerConfiguration config;
  config.ApplyScriptEntry("ServerName", std::string(40, 'n'));
  EXPECT_EQ(config.GeneralInfo().ServerName, std::string(31, 'n'));
}

// Only a name the configuration does not know, whose value is an existing folder, becomes an
// alias; a missing path or a wildcard adds nothing. A name already taken, compared without case
// ("TABLES" against "Tables"), is ignored. The stored path is canonical.
TEST(ScriptEntries, UnknownNamesWithAFolderBecomeAliases) {
  table_test::ScratchFolder folder;
  TqbServerConfiguration config;
  config.ApplyScriptEntry("Tables", folder.Path());
  config.ApplyScriptEntry("Missing", folder.Path() + "/nope");
  config.ApplyScriptEntry("Wild", folder.Path() + "/*");
  config.ApplyScriptEntry("TABLES", "/");  // taken: nothing happens
  ASSERT_EQ(config.Aliases().size(), 1u);
  EXPECT_EQ(config.Aliases()[0].Name, "Tables");
  EXPECT_EQ(config.Aliases()[0].Path, std::filesystem::canonical(folder.Path()).string());
}

TEST(Scripts, SettingsScriptAppliesItsSectionAndSkipsJunk) {
  table_test::ScratchFolder folder;
  const std::string script = folder.File("settings.ini");
  // Lines before any section header apply to every reader. Lines with no '=', an empty name or an
  // empty value are skipped. Section headers and keys are trimmed, and the section is matched
  // without case ("[QBSESINGLE]" for "QBSESingle"); "[Other]" is skipped. DeleteScript removes the
  // file once it has been read.
  std::ofstream(script) << "MaxRAM=20\n"
                           "junk line without equals\n"
                           "=5\n"
                           "AliveRetries=\n"
                           "  [Other]  \n"
                           "MaxRAM=99\n"
                           "[QBSESINGLE]\n"
                           "  AliveRetries = 7 \n"
                           "DeleteScript=yes\n";
  TqbServerConfiguration config;
  config.ApplySettingsScript(script, "QBSESingle");
  EXPECT_EQ(config.GeneralInfo().MaxRAM, 20u) << "the other section does not apply";
  EXPECT_EQ(config.GeneralInfo().KARetries, 7);
  EXPECT_FALSE(std::filesystem::exists(script)) << "DeleteScript removed it";
}

TEST(Scripts, AliasScriptTakesNameSemicolonPath) {
  table_test::ScratchFolder folder;
  const std::string script = folder.File("QBAlias.sc$");
  // Each line is "name;path", and CRLF endings are accepted. Lines with no name, no semicolon or
  // no path give no alias. A name that is a setting key, like MaxRAM, changes that setting
  // instead.
  std::ofstream(script) << "Data;" << folder.Path() << "\r\n;nameless\nab\nNoPath;\nMaxRAM;33\n";
  TqbServerConfiguration config;
  config.ApplyAliasScript(script);
  ASSERT_EQ(config.Aliases().size(), 1u);
  EXPECT_EQ(config.Aliases()[0].Name, "Data");
  EXPECT_EQ(config.GeneralInfo().MaxRAM, 33u) << "setting keys work in the alias script too";
}

TEST(ConfigTableNames, PrefixAndKind) {
  // A name counts when it is a QBS, SAV or XXS prefix, in any case, followed by a known kind
  // (ALIAS, USER, INFO, INDEX). "QBSALIA" cuts the kind short, "ABCALIAS" has another prefix, and
  // "QBSPEOPLE" names no kind.
  for (const char* yes : {"QBSALIAS", "savuser", "XXSINFO", "QBSINDEX"}) EXPECT_TRUE(QBIsConfigTableName(yes)) << yes;
  for (const char* no : {"QBSALIA", "ABCALIAS", "QBS", "QBSPEOPLE", "Orders"})
    EXPECT_FALSE(QBIsConfigTableName(no)) << no;
}

// ---- The configuration at start ----

TEST_F(EngineTest, MissingConfigurationLeavesDefaultsAndTheAdministrator) {
  // The folder holds no configuration tables, so the start keeps every default and adds the
  // built-in administrator with all rights as the only user.
  Engine->ConfigDir = Scratch.Path() + "/nowhere";
  Start();
  const TqbGeneralInfo info = Engine->Configuration().GeneralInfo();
  EXPECT_EQ(info.MaxRAM, 10u);
  EXPECT_EQ(info.CollectFreq, 300000);
  ASSERT_EQ(Engine->Configuration().Users().size(), 1u);
  const TqbUserItem admin = Engine->Configuration().Users()[0];
  EXPECT_EQ(admin.UserID, QB_DEFAULT_ADMIN_ID);
  EXPECT_EQ(admin.LastName, "Administrator");
  EXPECT_EQ(admin.Rights, QB_ALL_RIGHTS);
  EXPECT_EQ(admin.PasswordHash, QB_DEFAULT_ADMIN_PASSWORD_HASH);
}

TEST_F(EngineTest, AdministratorPasswordIsASettingOfTheEngine) {
  Engine->ConfigDir = Scratch.Path() + "/nowhere";
  // A hash set on the engine before the start replaces the built-in administrator password hash.
  Engine->DefaultAdminPasswordHash = QBPasswordHash(QB_DEFAULT_ADMIN_ID, "changed");
  Start();
  ASSERT_EQ(Engine->Configuration().Users().size(), 1u);
  EXPECT_EQ(Engine->Configuration().Users()[0].PasswordHash, QBPasswordHash("ADMIN", "changed"));
}

TEST_F(EngineTest, ConfigurationTablesAreWrittenAndReadBack) {
  // With auto-save on, the start writes QBSINFO, and each later change (alias added or deleted,
  // MaxRAM) is saved.
  Engine->SetNoAutoSaveCfg(false);
  Start();
  EXPECT_TRUE(std::filesystem::exists(ConfigFolder() + "/QBSINFO.QB2"));
  const TqbClientID client = AddClient();
  ASSERT_EQ(Engine->DatabaseAddAlias("Data", DataFolder(), client), 0);
  ASSERT_EQ(Engine->DatabaseAddAlias("Cfg", ConfigFolder(), client), 0);
  ASSERT_EQ(Engine->DatabaseDeleteAlias("Cfg", client), 0);
  Engine->SetMaxRAM(33);
  // The save protocol removes its SAV and XXS working copies once each save completes.
  for (const char* leftover : {"SAVALIAS.QB2", "XXSALIAS.QB2", "SAVINFO.QB2", "XXSINFO.QB2"})
    EXPECT_FALSE(std::filesystem::exists(ConfigFolder() + "/" + leftover)) << leftover;
  Engine.reset();

  // A second engine on the same folder sees only the surviving alias, and the saved MaxRAM reaches
  // its buffer manager as well as the configuration.
  TqbServerEngine again;
  again.ConfigDir = ConfigFolder();
  again.SetState(TqbEngineState::Started);
  const auto aliases = again.Configuration().Aliases();
  ASSERT_EQ(aliases.size(), 1u);
  EXPECT_EQ(aliases[0].Name, "Data");
  EXPECT_EQ(aliases[0].Path, std::filesystem::canonical(DataFolder()).string());
  EXPECT_EQ(again.GetMaxRAM(), 33);
  EXPECT_EQ(again.BufferManager()->GetMaxRAM(), 33);
}

TEST_F(EngineTest, UsersComeFromTheUserTable) {
  Start();
  TqbServerConfiguration users;
  users.AddUser({"Ann", "Lee", "Ann", QBPasswordHash("ANN", "secret"), 3});
  // Writes the user table straight to the configuration folder; the first engine is reset so that
  // the next engine reads a settled folder.
  TqbConfigTables(ConfigFolder(), Engine->BufferManager()).WriteUsers(users);
  Engine.reset();

  TqbServerEngine again;
  again.ConfigDir = ConfigFolder();
  // IsSecure is set before the start so that ClientAdd looks up users. The configured user
  // replaces the default administrator, so the administrator is unknown, and "ann" finds "Ann"
  // regardless of case.
  again.Configuration().UpdateGeneralInfo([](TqbGeneralInfo& i) { i.IsSecure = true; });
  again.SetState(TqbEngineState::Started);
  ASSERT_EQ(again.Configuration().Users().size(), 1u) << "no default administrator beside configured users";
  TqbClientID client = 0;
  uint32_t hash = 0;
  EXPECT_EQ(again.ClientAdd(client, "C", QB_DEFAULT_ADMIN_ID, 0, hash), qbrcUnknownUser);
  ASSERT_EQ(again.ClientAdd(client, "C", "ann", 0, hash), 0);
  EXPECT_EQ(hash, QBPasswordHash("ANN", "secret"));
}

TEST_F(EngineTest, DamagedConfigurationTableStopsTheStartAndChangesNothing) {
  // 5000 bytes of 'x' make the alias table unreadable. The start throws, the state stays Inactive,
  // no alias is half-loaded, and ConfigurationLoaded stays false, so a start after the file is
  // removed succeeds.
  std::ofstream(ConfigFolder() + "/QBSALIAS.QB2") << std::string(5000, 'x');
  EXPECT_ANY_THROW(Start());
  EXPECT_EQ(Engine->State(), TqbEngineState::Inactive);
  EXPECT_FALSE(Engine->ConfigurationLoaded()) << "the next start tries again";
  EXPECT_TRUE(Engine->Configuration().Aliases().empty());
  std::filesystem::remove(ConfigFolder() + "/QBSALIAS.QB2");
  Start();
  EXPECT_EQ(Engine->State(), TqbEngineState::Started);
}

TEST_F(EngineTest, ReadOnlyEngineWritesNoConfiguration) {
  Engine->SetNoAutoSaveCfg(false);
  // Even with auto-save on, a read-only engine adds the alias in memory and leaves the
  // configuration folder empty.
  Engine->SetIsReadOnly(true);
  Start();
  const TqbClientID client = AddClient();
  ASSERT_EQ(Engine->DatabaseAddAlias("Data", DataFolder(), client), 0);
  EXPECT_TRUE(std::filesystem::is_empty(ConfigFolder()));
}

TEST_F(EngineTest, ScriptFileIsAppliedWhileLoading) {
  // The engine's Name selects the section, matched without case. "Data=" names a folder, so it
  // becomes an alias, and QBAlias.sc$ in the configuration folder adds "Cfg": two aliases in all.
  Engine->Name = "QBSESingle";
  Engine->ScriptFile = Scratch.File("engine.ini");
  std::ofstream(Engine->ScriptFile) << "[qbsesingle]\nMaxRAM=48\nData=" << DataFolder() << "\n";
  std::ofstream(ConfigFolder() + "/QBAlias.sc$") << "Cfg;" << ConfigFolder() << "\n";
  Start();
  EXPECT_EQ(Engine->BufferManager()->GetMaxRAM(), 48);
  EXPECT_EQ(Engine->Configuration().Aliases().size(), 2u);
}

// The engine's folder is made when the engine starts, so that the first
// rebuild or large transaction finds a place for its temporary storage; a
// folder that cannot be made stops the start with the folder and the reason.
TEST_F(EngineTest, EngineFolderIsMadeAtStartOrTheStartSaysWhy) {
  // Every missing level of the nested path is made at the start.
  Engine->ConfigDir = Scratch.Path() + "/fresh/Rowlens/engine";
  Start();
  EXPECT_TRUE(std::filesystem::is_directory(Scratch.Path() + "/fresh/Rowlens/engine"));
  Engine.reset();

  // A plain file stands where a parent folder must be, so making the folder fails. The exception
  // carries qbgEngineFolder, the folder and the system's reason, and the engine stays Inactive.
  std::ofstream(Scratch.Path() + "/plain") << "a file where a folder should be";
  TqbServerEngine blocked;
  blocked.ConfigDir = Scratch.Path() + "/plain/Rowlens/engine";
  try {
    blocked.SetState(TqbEngineState::Started);
    FAIL() << "started without its folder";
  } catch (const EqbException& e) {
    EXPECT_EQ(e.ErrorCode, qbgEngineFolder);
    EXPECT_NE(std::string(e.what()).find(blocked.ConfigDir), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
  }
  EXPECT_EQ(blocked.State(), TqbEngineState::Inactive);
}
