#pragma once
// A disk that fills up after a given number of writes: while a
// TFullDiskAfter lives, the replaceable file primitive lets that many
// writes through and fails every later one as a full disk does (ENOSPC,
// with the system's words). The primitives are restored when it goes.
// One at a time; the count is shared by every thread.
#include <cerrno>
#include <cstring>
#include <string>

#include "base/qbsrmgr.h"
#include "storage/qbfile.h"

namespace full_disk_test {

class TFullDiskAfter {
 public:
  explicit TFullDiskAfter(int32_t writes) {
    WritesLeft() = writes;
    QBWriteFileAtPrim = &Write;
  }
  ~TFullDiskAfter() { QBRestoreFilePrims(); }
  TFullDiskAfter(const TFullDiskAfter&) = delete;
  TFullDiskAfter& operator=(const TFullDiskAfter&) = delete;

 private:
  static int32_t& WritesLeft() {
    static int32_t left = 0;
    return left;
  }
  static int32_t Write(TbtdFileInfo* info, TqbInt64 offset, int32_t count, const void* buffer) {
    if (WritesLeft()-- <= 0) {
      errno = ENOSPC;
      RaiseEngineError(QBServerStrings(), 6, {info->Name, int64_t{ENOSPC}, std::string(std::strerror(ENOSPC))});
    }
    return QBWriteFileAtPosix(info, offset, count, buffer);
  }
};

}  // namespace full_disk_test
