#pragma once
// Test support for BLOB storage: a table file whose records carry one BLOB
// field, transactions that settle the file's free BLOB segments with their
// outcome, and direct access to segments and raw file bytes.
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/qbtbblob.h"
#include "table_file.h"

namespace blob_test {

// A dictionary with a short string and a BLOB memo field.
inline TqbServerDataDict BLOBDictionary(int32_t blockSize = 4096) {
  TqbServerDataDict d(blockSize);
  d.SetBaseName("BLOBS");
  d.AddField("Name", "", qbtShortString, 10, 0, false);
  d.AddField("Memo", "", qbtBLOBMemo, 0, 0, false);
  return d;
}

class BLOBTable {
 public:
  explicit BLOBTable(const std::string& path, int32_t blockSize = 4096) : Path_(path) {
    TqbServerDataDict d = BLOBDictionary(blockSize);
    table_test::CreateTableFile(path, d);
    Reopen();
  }
  void Reopen() {
    Table.reset();
    Table = std::make_unique<table_test::TableFile>(Path_);
    Table->Register();
  }
  void Close() { Table.reset(); }
  TbtdFileInfo* Info() const { return Table->Info; }

  // Commits when body returns, rolls back when it raises; the file's free
  // segment list follows either way.
  void Commit(const std::function<void(const TqbTransInfo*)>& body) {
    try {
      Table->InTransaction(body);
    } catch (...) {
      QBTblRollbackBLOBSegments(Table->Info);
      throw;
    }
    QBTblCommitBLOBSegments(Table->Info);
  }
  // Runs body, then rolls the transaction back.
  void Rollback(const std::function<void(const TqbTransInfo*)>& body) {
    try {
      Table->Reading(body);
    } catch (...) {
      QBTblRollbackBLOBSegments(Table->Info);
      throw;
    }
    QBTblRollbackBLOBSegments(Table->Info);
  }
  void Read(const std::function<void(const TqbTransInfo*)>& body) { Rollback(body); }

  int32_t HeaderField(int offset) {
    int32_t v = 0;
    Read([&](const TqbTransInfo* t) {
      TqbReleaseMethod r;
      uint8_t* b = QBBMGetBlock(Table->Info, t, 0, false, r);
      v = QBGetInt32(b, offset);
      r.Release(b);
    });
    return v;
  }

  std::unique_ptr<table_test::TableFile> Table;

 private:
  std::string Path_;
};

// Writes raw bytes at a file offset of a closed file.
inline void PatchBytes(const std::string& path, uint64_t offset, const void* bytes, size_t count) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
  ::close(fd);
}

}  // namespace blob_test
