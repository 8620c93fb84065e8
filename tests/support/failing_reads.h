#pragma once
// A file that cannot be read from some point on: while a TFailReadsAfter
// lives, the replaceable file primitive lets that many reads of files whose
// name ends with the suffix through and fails every later one as a bad
// block does (EIO). The primitives are restored when it goes. One at a
// time; the count is shared by every thread.
#include <cstdint>
#include <string>

#include "base/qbsrmgr.h"
#include "storage/qbfile.h"

namespace failing_reads_test {

class TFailReadsAfter {
 public:
  TFailReadsAfter(const std::string& suffix, int32_t reads) {
    Suffix() = suffix;
    ReadsLeft() = reads;
    QBReadFileAtPrim = &Read;
  }
  ~TFailReadsAfter() { QBRestoreFilePrims(); }
  TFailReadsAfter(const TFailReadsAfter&) = delete;
  TFailReadsAfter& operator=(const TFailReadsAfter&) = delete;

 private:
  static int32_t& ReadsLeft() {
    static int32_t left = 0;
    return left;
  }
  static std::string& Suffix() {
    static std::string suffix;
    return suffix;
  }
  static int32_t Read(TbtdFileInfo* info, TqbInt64 offset, int32_t count, void* buffer) {
    if (info->Name.ends_with(Suffix()) && ReadsLeft()-- <= 0)
      RaiseEngineError(QBServerStrings(), 4, {info->Name, 5, "EIO"});
    return QBReadFileAtPosix(info, offset, count, buffer);
  }
};

}  // namespace failing_reads_test
