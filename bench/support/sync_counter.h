#pragma once
// Counts the syncs (of files and of folders) that the engine makes while it
// lives, through the replaceable file primitives.
#include <cstdint>
#include <string>

#include "storage/qbfile.h"

namespace bench {

struct SyncCounter {
  static inline int64_t Count = 0;
  static void Flush(TbtdFileInfo* f) {
    ++Count;
    QBFlushFilePosix(f);
  }
  static void FlushFolder(const std::string& folder) {
    ++Count;
    QBFlushFolderPosix(folder);
  }
  SyncCounter() {
    Count = 0;
    QBFlushFilePrim = &Flush;
    QBFlushFolderPrim = &FlushFolder;
  }
  ~SyncCounter() { QBRestoreFilePrims(); }
  SyncCounter(const SyncCounter&) = delete;
  SyncCounter& operator=(const SyncCounter&) = delete;
};

}  // namespace bench
