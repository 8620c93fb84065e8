#pragma once
// TbtdFileInfo: the in-memory descriptor of one open table file. The table
// object owns it; the buffer manager owns the page lookup kept inside it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class TqbBufferManager;
class TqbBaseTempStorage;
class TqbBLOBResourceMgr;
struct TqbbmRAMPage;
struct TqbbmLookupNode;

constexpr uint32_t QB_FILEINFO_VERIFIER = 0xFF15FABB;

// Flags: the file lives only in temporary storage and is never on disk.
constexpr uint8_t QB_FILE_TEMPORARY = 2;
// Flags: a file on disk that only its creator uses and deletes on failure
// (a rebuild's new table). Its blocks are written without journal and
// without sync; its owner makes it durable before anyone else sees it.
// After a failed commit its blocks on disk are undefined: the owner deletes
// it.
constexpr uint8_t QB_FILE_PRIVATE = 8;

// A POSIX descriptor, or the descriptor's own address for a temporary file.
using TqbFileHandle = intptr_t;
constexpr TqbFileHandle QB_INVALID_HANDLE = -1;

// Fan-out of each level of the per-file page lookup tree.
constexpr int QB_LOOKUP_FANOUT = 256;

struct TbtdFileInfo {
  uint32_t Verifier = 0;
  TqbFileHandle Handle = QB_INVALID_HANDLE;
  int32_t BlockSize = 0;
  int32_t Log2BlockSize = 0;
  int32_t UsedBlocks = 0;  // mirrors the header's UsedBlocks
  int32_t RecordLength = 0;
  int32_t SlotLength = 0;
  TqbBufferManager* BufferManager = nullptr;
  std::string Name;  // full path
  uint8_t OpenMode = 0;      // 1 = read/write
  uint8_t ShareMode = 0;     // 1 = shared
  uint8_t WriteThrough = 0;
  uint8_t ForServer = 0;     // also selects the scramble table
  bool IsEncrypted = false;
  std::shared_ptr<TqbBLOBResourceMgr> BLOBResourceMgr;  // created lazily, freed at close
  int32_t MaxBlocks = 0;  // 0 = no limit from the file system
  int32_t MaxBLOBSegSize = 0;

  // Page lookup, owned by the buffer manager: block 0 directly, every other
  // block through a four-level radix tree on the bytes of its number.
  TqbbmRAMPage* Block0Page = nullptr;
  TqbbmLookupNode* LookupRoot[QB_LOOKUP_FANOUT] = {};
  TqbbmRAMPage* FirstPage = nullptr;      // all pages of the file, newest first
  TqbbmLookupNode* FirstNode = nullptr;   // all allocated lookup nodes

  // Record lock containers of this file; the lock manager decides the type.
  // Created lazily, freed at close.
  std::shared_ptr<void> RecordLocks;
  int32_t FileVersion = 0;
  int32_t ExclusiveOwner = -1;
  uint8_t Flags = 0;
  TqbBaseTempStorage* TempStorage = nullptr;

  // In memory only (qbsrbase_views.h): ViewVersion moves whenever a commit
  // or rollback changes what some transaction sees of the file,
  // IndexVersions[i] whenever the tree of index slot i changes. Key paths
  // and cursors' slot snapshots made under other versions are out of date.
  std::atomic<uint32_t> ViewVersion{1};
  std::atomic<uint32_t> IndexVersions[256] = {};

  bool IsTemporary() const { return (Flags & QB_FILE_TEMPORARY) != 0; }
  bool IsPrivate() const { return (Flags & QB_FILE_PRIVATE) != 0; }
};
