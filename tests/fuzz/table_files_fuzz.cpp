// Fuzz target: a table whose indexes and BLOBs live in files of their own,
// as someone might hand the three files to the program. The input is split
// into the data file, its index file and its BLOB file: each part but the
// last is preceded by its 32-bit little-endian length. The data file is
// opened read-only and shared and its dictionary read; every further file
// the dictionary names gets the next part under the extension it gives (a
// file with no part left is not there, and the table is refused). Then the
// records are walked both ways, every index in every file is walked both
// ways and searched, every BLOB the records name is read, and the
// consistency check runs over every file.
//
// Asserts: an engine error is the only way out (anything else, a sanitizer
// report, a hang or a leak is a fault), and no file is changed by reading.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/qbllexcp.h"
#include "fuzz_support.h"
#include "storage/qbfile.h"
#include "storage/qbsrbase.h"
#include "table_walk.h"

namespace {

constexpr int kParts = 3;

// The table's files opened read-only with a buffer manager of its own;
// everything is read inside one read-only transaction rolled back at the end.
// Owns the file descriptors; closes and frees them in reverse order.
// The files written, with the part each holds; kept by the caller, so that
// they are checked even when the table is refused half-way through opening.
struct TWritten {
  std::string Path;
  int32_t Part;
};

class TSplitTable {
 public:
  TSplitTable(const std::string& folder, const std::vector<std::vector<uint8_t>>& parts,
              std::vector<TWritten>& written)
      : Manager_(folder, 1) {
    TransInfo_.Transaction = &Transaction_;
    Transaction_.ReadOnly = true;
    const std::string base = folder + "/FUZZ";
    fuzz_support::WriteWholeFile(base + ".QB2", parts[0].data(), parts[0].size());
    written.push_back({base + ".QB2", 0});
    try {
      Open(base, "QB2");
      Dictionary_ = std::make_unique<TqbServerDataDict>(Files_[0]->BlockSize);
      Dictionary_->ReadFromFile(Files_[0], &TransInfo_);
      Dictionary_->SetBaseName("FUZZ");
      for (int32_t f = 1; f < Dictionary_->FileCount(); ++f) {
        const std::string& extension = Dictionary_->FileExtension(f);
        if (f < kParts) {
          const std::string path = base + "." + extension;
          fuzz_support::WriteWholeFile(path, parts[size_t(f)].data(), parts[size_t(f)].size());
          written.push_back({path, f});
        }
        Open(base, extension);
      }
    } catch (...) {
      Close();
      throw;
    }
  }
  ~TSplitTable() { Close(); }
  TSplitTable(const TSplitTable&) = delete;
  TSplitTable& operator=(const TSplitTable&) = delete;

  table_walk::TOpenTable Table() const {
    table_walk::TOpenTable t;
    t.Dictionary = Dictionary_.get();
    t.Trans = &TransInfo_;
    t.Files = Files_;
    return t;
  }

 private:
  void Open(const std::string& base, const std::string& extension) {
    TbtdFileInfo* info = QBAllocFileInfo(base, extension, &Manager_);
    try {
      QBOpenFile(info, false, true, false, false);
    } catch (...) {
      QBFreeFileInfo(info);
      throw;
    }
    Files_.push_back(info);
    Registered_.push_back(false);
    TqbReleaseMethod release;
    uint8_t* header = Manager_.AddFile(info, nullptr, false, release);
    release.Release(header);
    Registered_.back() = true;
  }

  void Close() noexcept {
    try {
      Manager_.RollbackTransaction(&Transaction_);
    } catch (...) {
      // Nothing was written, so a failing rollback loses nothing.
    }
    while (!Files_.empty()) {
      TbtdFileInfo* info = Files_.back();
      try {
        if (Registered_.back()) Manager_.RemoveFile(info);
        if (QBFileIsOpen(info)) QBCloseFile(info);
      } catch (...) {
        // As above: a read-only file loses nothing when its close fails.
      }
      QBFreeFileInfo(info);
      Files_.pop_back();
      Registered_.pop_back();
    }
  }

  TqbBufferManager Manager_;
  TqbSrTransaction Transaction_;
  TqbTransInfo TransInfo_;
  std::vector<TbtdFileInfo*> Files_;
  std::vector<bool> Registered_;
  std::unique_ptr<TqbServerDataDict> Dictionary_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A folder of its own per run, emptied first, so that no file of an
  // earlier input stands in for a part this one lacks.
  static const std::string folder = fuzz_support::ScratchFolder() + "/split";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::filesystem::create_directories(folder);
  const std::vector<std::vector<uint8_t>> parts = fuzz_support::SplitInput(data, size, kParts);
  std::vector<TWritten> written;
  try {
    TSplitTable split(folder, parts, written);
    const table_walk::TOpenTable t = split.Table();
    table_walk::WalkRecords(t, true);
    table_walk::WalkRecords(t, false);
    for (int32_t f = 0; f < int32_t(t.Files.size()); ++f) table_walk::WalkIndexes(t, f, data, size);
    table_walk::CheckOpenTable(t);
  } catch (const EqbException&) {
    // Refused as damaged: the expected way out.
  }
  for (const TWritten& w : written)
    fuzz_support::RequireUnchanged(w.Path, parts[size_t(w.Part)].data(), parts[size_t(w.Part)].size());
  return 0;
}
