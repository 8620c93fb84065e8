#pragma once
// The configuration tables: ordinary table files (QBSALIAS, QBSUSER, QBSINFO,
// QBSINDEX) in the engine's configuration folder. They hold records in
// physical order only, so they are read and written with the storage
// layer's record and dictionary routines directly, through the engine's
// buffer manager and a private folder object of the configuration folder
// (its own lock and transaction managers).
//
// Layouts (field, type, units):
//   QBSALIAS  Alias ShortString 31; Path ShortString 219
//   QBSUSER   User, LastName, FirstName ShortString 31; PwdHash Word32;
//             Rights ByteArray 1
//   QBSINFO   one record, the 28 general settings in their order
//   QBSINDEX  Folder ShortString 219; Table ShortString 31; Index Int32;
//             Library ShortString 219; BuildKey, CompareKey ShortString 63
// A table that does not exist is skipped. A table whose layout is not the
// expected one raises (code 320) before anything of it is applied.
//
// Writing replaces a table as a whole: the new content goes to XXS<name>,
// then QBS<name> becomes SAV<name>, XXS<name> becomes QBS<name> and
// SAV<name> is deleted; a failure puts the old table back.
#include <string>

#include "engine/qbsrcfg.h"

class TqbBufferManager;

// A configuration table name: "SAV", "QBS" or "XXS", then "ALIAS", "INDEX",
// "INFO" or "USER" (any case).
bool QBIsConfigTableName(const std::string& tableName);

class TqbConfigTables {
 public:
  TqbConfigTables(const std::string& folder, TqbBufferManager* bufferManager)
      : folder_(folder), bufferManager_(bufferManager) {}

  void ReadGeneralInfo(TqbServerConfiguration& config);
  void ReadAliases(TqbServerConfiguration& config);
  void ReadUsers(TqbServerConfiguration& config);
  void ReadKeyProcs(TqbServerConfiguration& config);

  void WriteGeneralInfo(const TqbServerConfiguration& config);
  void WriteAliases(const TqbServerConfiguration& config);
  void WriteUsers(const TqbServerConfiguration& config);

 private:
  const std::string folder_;
  TqbBufferManager* const bufferManager_;
};
