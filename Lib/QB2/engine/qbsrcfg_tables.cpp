/*
 * Moves the server configuration to and from the QBS* tables in a folder. Field lists give each
 * table's expected layout, and TRecord reads and writes one record buffer by field number through
 * a data dictionary. ReadTable checks a table's field types and collects every record inside a
 * transaction it then rolls back. Only after that does it hand the records to the Read* methods,
 * which fill TqbServerConfiguration. WriteTable builds a fresh XXS table, fills it in a committed
 * transaction and swaps it in by renaming, keeping the old table as SAV until the swap succeeds.
 */
#include "engine/qbsrcfg_tables.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/qbconst.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "engine/qbsrfold.h"
#include "engine/qbsrtran.h"
#include "storage/qbfile.h"
#include "storage/qbllunc.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbdata.h"
#include "storage/qbtbdict.h"

namespace {

// Units is passed to AddField as the field's size; numeric fields use 0.
struct TFieldSpec {
  const char* Name;
  int Type;
  int32_t Units;
};

// Fields are matched by position, so the order of each list fixes the field numbers the readers
// and writers use.
const std::vector<TFieldSpec> kAliasFields = {{"Alias", qbtShortString, 31}, {"Path", qbtShortString, 219}};
const std::vector<TFieldSpec> kUserFields = {{"User", qbtShortString, 31},
                                             {"LastName", qbtShortString, 31},
                                             {"FirstName", qbtShortString, 31},
                                             {"PwdHash", qbtWord32, 0},
                                             {"Rights", qbtByteArray, 1}};
// These entries follow TqbGeneralInfo's field order; ReadGeneralInfo and WriteGeneralInfo walk
// them with a running counter, so adding or reordering an entry means changing both.
const std::vector<TFieldSpec> kInfoFields = {
    {"ServerName", qbtShortString, 31}, {"MaxRAM", qbtWord32, 0},      {"IsSecure", qbtBoolean, 0},
    {"AutoUp", qbtBoolean, 0},          {"AutoMini", qbtBoolean, 0},   {"DebugLog", qbtBoolean, 0},
    {"UseSingleUser", qbtBoolean, 0},   {"UseIPXSPX", qbtBoolean, 0},  {"IPXSPXLFB", qbtBoolean, 0},
    {"UseTCPIP", qbtBoolean, 0},        {"TCPIPLFB", qbtBoolean, 0},   {"TCPPort", qbtInt32, 0},
    {"UDPPortSr", qbtInt32, 0},         {"UDPPortCl", qbtInt32, 0},    {"IPXSocketSr", qbtInt32, 0},
    {"IPXSocketCl", qbtInt32, 0},       {"SPXSocket", qbtInt32, 0},    {"UseEncrypt", qbtBoolean, 0},
    {"ReadOnly", qbtBoolean, 0},        {"LstMsgIntvl", qbtInt32, 0},  {"KAInterval", qbtInt32, 0},
    {"KARetries", qbtInt32, 0},         {"Priority", qbtInt32, 0},     {"TCPInterface", qbtInt32, 0},
    {"NoAutoSaveCfg", qbtBoolean, 0},   {"TempStoreSize", qbtInt16, 0}, {"CollectEnabld", qbtBoolean, 0},
    {"CollectFreq", qbtInt32, 0},
};
const std::vector<TFieldSpec> kIndexFields = {{"Folder", qbtShortString, 219}, {"Table", qbtShortString, 31},
                                              {"Index", qbtInt32, 0},           {"Library", qbtShortString, 219},
                                              {"BuildKey", qbtShortString, 63}, {"CompareKey", qbtShortString, 63}};

// A record of a configuration table with typed access by field number.
class TRecord {
 public:
  // The dictionary sizes and initialises the buffer; it is held by reference, so a TRecord must
  // not outlive its dictionary.
  explicit TRecord(const TqbDataDictionary& dict) : dict_(dict), bytes_(dict.RecordLength()) { dict.InitRecord(bytes_.data()); }
  void* Data() { return bytes_.data(); }
  const void* Data() const { return bytes_.data(); }

  // A short string is read as a length byte followed by its characters.
  std::string Text(int32_t field) const {
    std::vector<uint8_t> buffer(dict_.FieldLength(field));
    bool isNull = false;
    dict_.GetRecordField(field, bytes_.data(), isNull, buffer.data());
    if (isNull || buffer.empty()) return {};
    // The length byte is capped to the buffer, e.g. a 32-byte field whose first byte says 40
    // yields 31 characters.
    const size_t length = std::min<size_t>(buffer[0], buffer.size() - 1);
    return std::string(reinterpret_cast<const char*>(buffer.data() + 1), length);
  }
  // Text longer than the field is cut, e.g. 40 characters in a 32-byte field store 31 with a
  // length byte of 31; the rest is zero-filled.
  void SetText(int32_t field, const std::string& text) {
    std::vector<uint8_t> buffer(dict_.FieldLength(field), 0);
    const size_t length = std::min(text.size(), buffer.size() - 1);
    buffer[0] = static_cast<uint8_t>(length);
    std::memcpy(buffer.data() + 1, text.data(), length);
    dict_.SetRecordField(field, bytes_.data(), buffer.data());
  }
  // A null field reads as 0. The width and sign come from the field's type.
  int64_t Number(int32_t field) const {
    uint8_t buffer[8] = {};
    bool isNull = false;
    dict_.GetRecordField(field, bytes_.data(), isNull, buffer);
    if (isNull) return 0;
    switch (dict_.FieldType(field)) {
      case qbtBoolean:
      case qbtByte:
      case qbtByteArray: return buffer[0];
      case qbtInt16: { int16_t v; std::memcpy(&v, buffer, 2); return v; }
      // Word32 is read unsigned, so a stored 0xFFFFFFFF gives 4294967295 rather than -1.
      case qbtWord32: { uint32_t v; std::memcpy(&v, buffer, 4); return v; }
      // Every other type, including Int32, is read as a signed 32-bit value.
      default: { int32_t v; std::memcpy(&v, buffer, 4); return v; }
    }
  }
  // Whatever the field's width, the value sits at the start of the buffer, e.g. 300 is bytes 0x2C,
  // 0x01 in positions 0 and 1.
  void SetNumber(int32_t field, int64_t value) {
    uint8_t buffer[8] = {};
    std::memcpy(buffer, &value, 8);  // little-endian: the low bytes first
    dict_.SetRecordField(field, bytes_.data(), buffer);
  }

 private:
  const TqbDataDictionary& dict_;
  std::vector<uint8_t> bytes_;
};

// Raises the dictionary error of a layout that is not the expected one.
[[noreturn]] void RaiseBadLayout(const std::string& table) {
  // The table name and 0 are passed as the message arguments.
  RaiseEngineError(QBGeneralStrings(), qbgNoSuchDictItem, {table, int64_t{0}});
}

// Fields are taken by position, so only their types must match.
void CheckLayout(const TqbDataDictionary& dict, const std::vector<TFieldSpec>& fields, const std::string& table) {
  // A table may have more fields than expected, but not fewer; only the types of the expected ones
  // are compared.
  if (dict.FieldCount() < static_cast<int32_t>(fields.size())) RaiseBadLayout(table);
  for (int32_t i = 0; i < static_cast<int32_t>(fields.size()); ++i) {
    if (dict.FieldType(i) != fields[i].Type) RaiseBadLayout(table);
  }
}

// One open configuration table, registered with the buffer manager while it
// lives.
class TOpenTable {
 public:
  // If any step throws, Close runs here, because a constructor that throws never gets its
  // destructor.
  TOpenTable(const std::string& path, TqbBufferManager* bufferManager, bool readWrite)
      : bufferManager_(bufferManager) {
    info_ = QBAllocFileInfo(path, "QB2", bufferManager);
    try {
      QBOpenFile(info_, readWrite, false, false, false);
      TqbReleaseMethod release;
      // The header block that AddFile returns is released at once; the call only needs to register
      // the file.
      uint8_t* header = bufferManager_->AddFile(info_, nullptr, false, release);
      release.Release(header);
      // Set only after registration succeeds, so Close removes the file from the buffer manager
      // only when it was added.
      registered_ = true;
    } catch (...) {
      Close();
      throw;
    }
  }
  ~TOpenTable() { Close(); }
  TbtdFileInfo* Info() const { return info_; }

 private:
  // Errors are swallowed because this runs from the destructor; the file info is freed in every
  // case.
  void Close() noexcept {
    try {
      if (registered_) bufferManager_->RemoveFile(info_);
      if (QBFileIsOpen(info_)) QBCloseFile(info_);
    } catch (...) {
    }
    QBFreeFileInfo(info_);
  }
  TqbBufferManager* const bufferManager_;
  TbtdFileInfo* info_ = nullptr;
  bool registered_ = false;
};

std::string TablePath(const std::string& folder, const std::string& name) {
  return QBFindFileNoCase(folder + "/" + name + ".QB2");
}

bool TableExists(const std::string& folder, const std::string& name) {
  std::error_code ec;
  return std::filesystem::is_regular_file(TablePath(folder, name), ec);
}

// Reads every record of QBS<name> in physical order; nothing when the table
// does not exist.
void ReadTable(const std::string& folder, TqbBufferManager* bufferManager, const std::string& name,
               const std::vector<TFieldSpec>& fields, const std::function<void(const TRecord&)>& onRecord) {
  // A missing table is not an error: the configuration keeps what it already holds.
  if (!TableExists(folder, name)) return;
  // A private read-only folder object: the table is read in a transaction
  // of its own that is rolled back.
  TqbSrFolder privateFolder(folder, bufferManager, true);
  // The table is opened read-only.
  TOpenTable table(TablePath(folder, name), bufferManager, false);
  TqbSrTransaction trans;
  // The transaction pairs the private folder's lock manager with the local transaction object for
  // the table calls.
  TqbTransInfo transInfo{privateFolder.LockManager(), &trans};
  std::vector<std::vector<uint8_t>> records;
  try {
    TqbServerDataDict dict;
    dict.ReadFromFile(table.Info(), &transInfo);
    CheckLayout(dict, fields, name);
    TqbInt64 at{}, next{};
    std::vector<TRecord> read;
    // Reading starts at reference 0; each call gives the next reference, and a zero next reference
    // ends the loop.
    for (;;) {
      TRecord record(dict);
      QBTblNextRecord(table.Info(), &transInfo, at, next, record.Data());
      if (next == TqbInt64{}) break;
      read.push_back(std::move(record));
      at = next;
    }
    // The read transaction is rolled back before any callback runs, so the callbacks, which take
    // configuration locks, run outside it.
    bufferManager->RollbackTransaction(&trans);
    // This runs while dict is still in scope, which the records' dictionary references require.
    for (const TRecord& record : read) onRecord(record);
  } catch (...) {
    // The rollback also runs on failure before the error is passed on.
    bufferManager->RollbackTransaction(&trans);
    throw;
  }
}

// Replaces QBS<name> with a table of these records, through XXS<name> and
// SAV<name>.
void WriteTable(const std::string& folder, TqbBufferManager* bufferManager, const std::string& name,
                const std::vector<TFieldSpec>& fields, bool encrypted,
                const std::function<void(const TqbDataDictionary&, std::vector<TRecord>&)>& makeRecords) {
  // For name "USER" the files are QBSUSER, SAVUSER and XXSUSER; the callers pass the name without
  // the QBS prefix.
  const std::string current = "QBS" + name, saved = "SAV" + name, fresh = "XXS" + name;
  std::error_code ec;
  // Leftovers from an earlier write are removed first; a missing file is not an error.
  std::filesystem::remove(TablePath(folder, saved), ec);
  std::filesystem::remove(TablePath(folder, fresh), ec);

  TqbServerDataDict dict;
  dict.SetBaseName(fresh);
  dict.SetIsEncrypted(encrypted);
  // The new table's dictionary comes from the field list, in list order, so its layout always
  // passes CheckLayout when read back.
  for (const TFieldSpec& f : fields) dict.AddField(f.Name, "", f.Type, f.Units, 0, false);
  dict.CheckValid();

  const std::string freshPath = folder + "/" + fresh + ".QB2";
  try {
    {
      // This scope ends before the rename, so the private folder and the open table are released
      // before the file is moved.
      TqbSrFolder privateFolder(folder, bufferManager, false);
      TqbFileHeaderInit init;
      init.BlockSize = dict.BlockSize();
      init.IsEncrypted = dict.IsEncrypted();
      init.RecordLength = dict.RecordLength();
      init.IndexCount = dict.IndexCount();
      init.FieldCount = dict.FieldCount();
      std::vector<uint8_t> header(static_cast<size_t>(init.BlockSize));
      QBInitFileHeader(header.data(), init);
      {
        TbtdFileInfo* created = QBAllocFileInfo(freshPath, "QB2", bufferManager);
        try {
          // The file is created, given its header block at offset 0 and closed again, then
          // reopened below as a registered table.
          QBOpenFile(created, true, false, true, false);
          QBWriteFileExact(created, TqbInt64{}, init.BlockSize, header.data());
          QBCloseFile(created);
        } catch (...) {
          if (QBFileIsOpen(created)) QBCloseFile(created);
          QBFreeFileInfo(created);
          throw;
        }
        QBFreeFileInfo(created);
      }
      TOpenTable table(freshPath, bufferManager, true);
      bool nested = false;
      // All records go into one transaction, so either every record is committed or none is.
      TqbSrEngineTransaction* trans = privateFolder.TransactionMgr()->Start(&table, false, true, nested);
      TqbTransInfo transInfo{privateFolder.LockManager(), trans};
      try {
        dict.WriteToFile(table.Info(), &transInfo);
        std::vector<TRecord> records;
        makeRecords(dict, records);
        for (const TRecord& record : records) {
          TqbInt64 ref{};
          QBTblAddRecord(table.Info(), &transInfo, ref, record.Data());
        }
        // Commit only after every record is added; any failure rolls back instead.
        privateFolder.TransactionMgr()->Commit(trans);
      } catch (...) {
        privateFolder.TransactionMgr()->Rollback(trans);
        throw;
      }
    }
  } catch (...) {
    // A half-built fresh table is removed before the error goes on; the current table was never
    // touched.
    std::filesystem::remove(freshPath, ec);
    throw;
  }
  // Swap the tables; a failure puts the old one back.
  const std::string currentPath = folder + "/" + current + ".QB2";
  const std::string savedPath = folder + "/" + saved + ".QB2";
  // When there was no current table, the fresh one is just renamed into place.
  const bool hadCurrent = TableExists(folder, current);
  try {
    if (hadCurrent) QBRenameFile(TablePath(folder, current), savedPath);
    QBRenameFile(freshPath, currentPath);
  } catch (...) {
    // If the current table was moved to SAV but the fresh one did not take its place, the saved
    // one is renamed back.
    if (hadCurrent && !TableExists(folder, current)) std::filesystem::rename(savedPath, currentPath, ec);
    std::filesystem::remove(freshPath, ec);
    throw;
  }
  // The saved copy is removed only after the swap succeeds.
  std::filesystem::remove(savedPath, ec);
}

}  // namespace

// The check ignores case and accepts a SAV, QBS or XXS prefix followed by one of the table names.
bool QBIsConfigTableName(const std::string& tableName) {
  std::string upper = tableName;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  // Seven characters is the shortest match, e.g. "QBSINFO" or "XXSUSER".
  if (upper.size() < 7) return false;
  // Up to five characters follow the prefix, so "QBSALIAS" matches, while "QBSINFOX" does not,
  // because its rest is "INFOX".
  const std::string prefix = upper.substr(0, 3), rest = upper.substr(3, 5);
  return (prefix == "SAV" || prefix == "QBS" || prefix == "XXS") &&
         (rest == "ALIAS" || rest == "INDEX" || rest == "INFO" || rest == "USER");
}

void TqbConfigTables::ReadGeneralInfo(TqbServerConfiguration& config) {
  // Each record replaces the whole settings struct, so with several records the last one wins, and
  // with none the settings stay as they were.
  ReadTable(folder_, bufferManager_, "QBSINFO", kInfoFields, [&](const TRecord& r) {
    TqbGeneralInfo i;
    // f advances once per field, in kInfoFields order.
    int32_t f = 0;
    i.ServerName = r.Text(f++);
    i.MaxRAM = static_cast<uint32_t>(r.Number(f++));
    bool* flags1[] = {&i.IsSecure, &i.AutoUp, &i.AutoMini, &i.DebugLog, &i.UseSingleUser,
                      &i.UseIPXSPX, &i.IPXSPXLFB, &i.UseTCPIP, &i.TCPIPLFB};
    for (bool* b : flags1) *b = r.Number(f++) != 0;
    int32_t* ports[] = {&i.TCPPort, &i.UDPPortSr, &i.UDPPortCl, &i.IPXSocketSr, &i.IPXSocketCl, &i.SPXSocket};
    for (int32_t* p : ports) *p = static_cast<int32_t>(r.Number(f++));
    i.UseEncrypt = r.Number(f++) != 0;
    i.ReadOnly = r.Number(f++) != 0;
    int32_t* numbers[] = {&i.LstMsgIntvl, &i.KAInterval, &i.KARetries, &i.Priority, &i.TCPInterface};
    for (int32_t* n : numbers) *n = static_cast<int32_t>(r.Number(f++));
    i.NoAutoSaveCfg = r.Number(f++) != 0;
    i.TempStoreSize = static_cast<int16_t>(r.Number(f++));
    i.CollectEnabld = r.Number(f++) != 0;
    i.CollectFreq = static_cast<int32_t>(r.Number(f++));
    // Values a damaged record could hold that no setter would take keep
    // their defaults.
    const TqbGeneralInfo defaults;
    // Zero values, sizes outside 1..2048 and priorities outside -2..2 fall back to the struct's
    // defaults, e.g. a stored priority of 7 becomes 2.
    if (i.MaxRAM == 0) i.MaxRAM = defaults.MaxRAM;
    if (i.TempStoreSize < 1 || i.TempStoreSize > 2048) i.TempStoreSize = defaults.TempStoreSize;
    if (i.CollectFreq <= 0) i.CollectFreq = defaults.CollectFreq;
    if (i.Priority < -2 || i.Priority > 2) i.Priority = defaults.Priority;
    // All fields are set in one call under the settings lock, so readers never see a half-read
    // struct.
    config.SetGeneralInfo(i);
  });
}

void TqbConfigTables::ReadAliases(TqbServerConfiguration& config) {
  std::vector<TqbAliasItem> aliases;
  // Records are collected first and added after ReadTable returns, outside its transaction.
  ReadTable(folder_, bufferManager_, "QBSALIAS", kAliasFields,
            [&](const TRecord& r) { aliases.push_back({r.Text(0), r.Text(1)}); });
  // Rows with an empty name are skipped; for a name repeated in any case, only the first row is
  // kept, because AddAlias refuses the rest.
  for (const auto& a : aliases)
    if (!a.Name.empty()) config.AddAlias(a.Name, a.Path);
}

void TqbConfigTables::ReadUsers(TqbServerConfiguration& config) {
  std::vector<TqbUserItem> users;
  ReadTable(folder_, bufferManager_, "QBSUSER", kUserFields, [&](const TRecord& r) {
    TqbUserItem u;
    u.UserID = r.Text(0);
    u.LastName = r.Text(1);
    u.FirstName = r.Text(2);
    u.PasswordHash = static_cast<uint32_t>(r.Number(3));
    u.Rights = static_cast<uint8_t>(r.Number(4));
    users.push_back(u);
  });
  // Rows with an empty ID are skipped; a later row with the same ID, in any case, replaces the
  // earlier one.
  for (const auto& u : users)
    if (!u.UserID.empty()) config.AddUser(u);
}

void TqbConfigTables::ReadKeyProcs(TqbServerConfiguration& config) {
  std::vector<TqbKeyProcItem> items;
  ReadTable(folder_, bufferManager_, "QBSINDEX", kIndexFields, [&](const TRecord& r) {
    TqbKeyProcItem k;
    k.Folder = r.Text(0);
    k.TableName = r.Text(1);
    k.IndexNumber = static_cast<int32_t>(r.Number(2));
    k.Library = r.Text(3);
    k.BuildKeyName = r.Text(4);
    k.CompareKeyName = r.Text(5);
    // The key always uses the "QB2" extension, so lookups must pass that extension to match these
    // entries.
    k.Key = TqbServerConfiguration::KeyProcKey(k.Folder, k.TableName, "QB2", k.IndexNumber);
    items.push_back(k);
  });
  // No duplicate check: FindKeyProc returns the first entry with a matching key.
  for (const auto& k : items) config.AddKeyProc(k);
}

void TqbConfigTables::WriteGeneralInfo(const TqbServerConfiguration& config) {
  // A copy is taken once, so changes made while the table is written are not in it.
  const TqbGeneralInfo i = config.GeneralInfo();
  // The table is encrypted when the UseEncrypt setting is on.
  WriteTable(folder_, bufferManager_, "INFO", kInfoFields, i.UseEncrypt,
             [&](const TqbDataDictionary& dict, std::vector<TRecord>& records) {
               TRecord r(dict);
               int32_t f = 0;
               r.SetText(f++, i.ServerName);
               r.SetNumber(f++, i.MaxRAM);
               for (bool b : {i.IsSecure, i.AutoUp, i.AutoMini, i.DebugLog, i.UseSingleUser, i.UseIPXSPX,
                              i.IPXSPXLFB, i.UseTCPIP, i.TCPIPLFB})
                 r.SetNumber(f++, b ? 1 : 0);
               for (int32_t p : {i.TCPPort, i.UDPPortSr, i.UDPPortCl, i.IPXSocketSr, i.IPXSocketCl, i.SPXSocket})
                 r.SetNumber(f++, p);
               r.SetNumber(f++, i.UseEncrypt ? 1 : 0);
               r.SetNumber(f++, i.ReadOnly ? 1 : 0);
               for (int32_t n : {i.LstMsgIntvl, i.KAInterval, i.KARetries, i.Priority, i.TCPInterface})
                 r.SetNumber(f++, n);
               r.SetNumber(f++, i.NoAutoSaveCfg ? 1 : 0);
               r.SetNumber(f++, i.TempStoreSize);
               r.SetNumber(f++, i.CollectEnabld ? 1 : 0);
               r.SetNumber(f++, i.CollectFreq);
               records.push_back(std::move(r));
             });
}

void TqbConfigTables::WriteAliases(const TqbServerConfiguration& config) {
  // Each write takes its own snapshot of the list, and encryption follows the current UseEncrypt
  // setting.
  const auto aliases = config.Aliases();
  WriteTable(folder_, bufferManager_, "ALIAS", kAliasFields, config.GeneralInfo().UseEncrypt,
             [&](const TqbDataDictionary& dict, std::vector<TRecord>& records) {
               for (const auto& a : aliases) {
                 TRecord r(dict);
                 r.SetText(0, a.Name);
                 r.SetText(1, a.Path);
                 records.push_back(std::move(r));
               }
             });
}

void TqbConfigTables::WriteUsers(const TqbServerConfiguration& config) {
  const auto users = config.Users();
  WriteTable(folder_, bufferManager_, "USER", kUserFields, config.GeneralInfo().UseEncrypt,
             [&](const TqbDataDictionary& dict, std::vector<TRecord>& records) {
               for (const auto& u : users) {
                 TRecord r(dict);
                 r.SetText(0, u.UserID);
                 r.SetText(1, u.LastName);
                 r.SetText(2, u.FirstName);
                 r.SetNumber(3, u.PasswordHash);
                 r.SetNumber(4, u.Rights);
                 records.push_back(std::move(r));
               }
             });
}
