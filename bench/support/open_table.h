#pragma once
// A table file opened read-write and registered with a buffer manager (its
// header read and checked), unregistered and closed at the end of its life.
#include <cstdint>
#include <string>

#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "storage/qbtbbase.h"

namespace bench {

struct OpenTable {
  OpenTable(TqbBufferManager& manager, const std::string& path, bool writeThrough) : Manager(manager) {
    Info = QBAllocFileInfo(path, "QB2", &manager);
    QBOpenFile(Info, true, false, false, writeThrough);
    TqbReleaseMethod release;
    uint8_t* header = manager.AddFile(Info, nullptr, false, release);
    release.Release(header);
  }
  ~OpenTable() {
    Manager.RemoveFile(Info);
    QBCloseFile(Info);
    QBFreeFileInfo(Info);
  }
  OpenTable(const OpenTable&) = delete;
  OpenTable& operator=(const OpenTable&) = delete;

  TqbBufferManager& Manager;
  TbtdFileInfo* Info;
};

}  // namespace bench
