#pragma once
// Shared helpers of the storage tests: a temporary folder per test, table
// files written byte by byte, and failure injection through the file
// primitives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"
#include "storage/qbtbcryp.h"

namespace storage_test {

// Runs `body` and returns the ErrorCode of the EqbException it raised, or
// -1 when it raised nothing.
inline int32_t ErrorCodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const EqbException& e) {
    return e.ErrorCode;
  }
  return -1;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/rowlens-storage-XXXXXX";
    Path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(Path_, ec);
  }
  const std::string& Path() const { return Path_; }
  std::string File(const std::string& name) const { return Path_ + "/" + name; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path_))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::string Path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A table file of `blocks` blocks: a fresh header (UsedBlocks = blocks), and
// data blocks whose body bytes are the block number (scrambled on disk when
// the header says so).
inline std::vector<uint8_t> MakeTableImage(int32_t blocks, TqbFileHeaderInit init = {}) {
  std::vector<uint8_t> image(static_cast<size_t>(blocks) * init.BlockSize);
  QBInitFileHeader(image.data(), init);
  QBSetInt32(image.data(), QB_FH_UsedBlocks, blocks);
  for (int32_t n = 1; n < blocks; ++n) {
    uint8_t* block = image.data() + static_cast<size_t>(n) * init.BlockSize;
    std::memset(block, n & 0xFF, static_cast<size_t>(init.BlockSize));
    QBSetUInt32(block, QB_BH_Signature, QB_SIG_DATA);
    QBSetInt32(block, QB_BH_NextBlock, -1);
    QBSetInt32(block, QB_BH_ThisBlock, n);
    QBSetUInt32(block, QB_BH_LSN, 0);
    if (init.IsEncrypted)
      QBScrambleBlock(block, static_cast<uint32_t>(init.BlockSize),
                      static_cast<uint32_t>(n) * static_cast<uint32_t>(init.BlockSize), false);
  }
  return image;
}

// Restores the platform primitives when the test ends, whatever happens.
class PrimsGuard {
 public:
  PrimsGuard() = default;
  ~PrimsGuard() { QBRestoreFilePrims(); }
  PrimsGuard(const PrimsGuard&) = delete;
  PrimsGuard& operator=(const PrimsGuard&) = delete;
};

// A write primitive that fails the n-th write from now on in one of three
// ways; the other writes go through.
enum class WriteFault { ShortWrite, IoError, NoSpace };
struct WriteInjection {
  static inline int Countdown = -1;
  static inline WriteFault Fault = WriteFault::IoError;
  static inline int Writes = 0;

  static void Arm(int nthWrite, WriteFault fault) {
    Countdown = nthWrite;
    Fault = fault;
    Writes = 0;
    QBWriteFileAtPrim = &Write;
  }
  static int32_t Write(TbtdFileInfo* fileInfo, TqbInt64 offset, int32_t count, const void* buffer) {
    ++Writes;
    if (Countdown > 0 && --Countdown == 0) {
      switch (Fault) {
        case WriteFault::ShortWrite:
          return QBWriteFileAtPosix(fileInfo, offset, count / 2, buffer);
        case WriteFault::IoError:
          errno = EIO;
          break;
        case WriteFault::NoSpace:
          errno = ENOSPC;
          break;
      }
      RaiseEngineError(QBServerStrings(), 6, {fileInfo->Name, static_cast<int64_t>(errno),
                                              std::string(std::strerror(errno))});
    }
    return QBWriteFileAtPosix(fileInfo, offset, count, buffer);
  }
};

// An open table file registered with a buffer manager.
class OpenTable {
 public:
  // Opened shared, so that a second manager may read the same file.
  OpenTable(TqbBufferManager& manager, const std::string& path, bool create = false)
      : Manager_(manager) {
    Info = QBAllocFileInfo(path, "QB2", &manager);
    try {
      QBOpenFile(Info, true, true, create, true);
    } catch (...) {
      QBFreeFileInfo(Info);
      throw;
    }
  }
  // Registers the file (reads and checks its header).
  void Register() {
    TqbReleaseMethod release;
    uint8_t* header = Manager_.AddFile(Info, nullptr, false, release);
    release.Release(header);
  }
  ~OpenTable() {
    if (QBFileIsOpen(Info)) {
      Manager_.RemoveFile(Info);
      QBCloseFile(Info);
    }
    QBFreeFileInfo(Info);
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  TbtdFileInfo* Info = nullptr;

 private:
  TqbBufferManager& Manager_;
};

// A transaction with its TqbTransInfo.
struct Trans {
  explicit Trans(uint32_t lsn = 1) { T.LSN = lsn; Info.Transaction = &T; }
  TqbSrTransaction T;
  TqbTransInfo Info;
};

}  // namespace storage_test
