#pragma once
// What crosses the engine interface besides result codes: the handles that
// name engine-side objects, the enumerations, and the records the engine
// fills for its callers. Everything here lives in memory only.
#include <cstdint>
#include <string>

#include "base/qbresult.h"
#include "storage/qbtbindx_path.h"  // TqbSearchKeyAction

// A handle is a 32-bit value issued by the engine's handle registry, never an
// address: a stale or forged handle can be checked without touching memory.
// 0 names nothing.
using TqbClientID = uint32_t;
using TqbSessionID = uint32_t;
using TqbDatabaseID = uint32_t;
using TqbCursorID = uint32_t;
using TqbRebuildID = uint32_t;
using TqbSqlStatementID = uint32_t;

enum class TqbOpenMode : uint8_t { ReadOnly = 0, ReadWrite = 1 };
enum class TqbShareMode : uint8_t { Exclusive = 0, Shared = 1 };
enum class TqbLockType : uint8_t { NoLock = 0, ReadLock = 1, WriteLock = 2 };

// The classes of server objects that handles name and monitors watch.
enum class TqbServerObjectClass : uint8_t { None = 0, Client, Session, Database, Cursor, Rebuild };

// Progress of a pack, reindex or restructure.
struct TqbRebuildStatus {
  uint32_t StartTime = 0;     // tick count when the rebuild started
  uint32_t SnapshotTime = 0;  // tick count of the last progress update
  int32_t TotalRecords = 0;
  int32_t RecordsRead = 0;
  int32_t RecordsWritten = 0;
  int32_t PercentDone = 0;
  TqbResultCode ErrorCode = 0;  // meaningful once Finished is set
  bool Finished = false;
};

// One alias, as DatabaseAliasList hands it out (the caller owns it).
struct TqbAliasDescriptor {
  std::string Alias;  // at most 31 characters
  std::string Path;   // at most 219 characters
};

// One table of a folder, as DatabaseTableList hands it out.
struct TqbTableDescriptor {
  std::string Name;       // file name without extension, at most 31 characters
  std::string Extension;  // at most 3 characters
  uint64_t Size = 0;      // bytes
  uint32_t Time = 0;      // last write, local time in DOS packed form (date high, time low)
};

// The fixed head of a bookmark; the key of the cursor's index follows it.
#pragma pack(push, 1)
struct TqbBookmarkHeader {
  uint32_t CheckValue;  // hash over everything after it, key included
  int32_t IndexNumber;
  uint8_t PositionState;
  uint8_t KeyValid;
  uint64_t Reference;
  int32_t KeyLength;
};
#pragma pack(pop)
static_assert(sizeof(TqbBookmarkHeader) == 22, "the bookmark head is packed");

// Limits of names and paths that cross the interface.
constexpr size_t QB_MAX_NAME_LENGTH = 31;
constexpr size_t QB_MAX_PATH_LENGTH = 219;
