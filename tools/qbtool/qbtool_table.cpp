/*
 * Opens one table file for read-only inspection and hands out its file info, transaction,
 * dictionary and a copy of its header block. The constructor builds a private buffer manager in
 * the system temp folder and links a read-only transaction through TransInfo_. It then opens the
 * file, registers it with the manager and reads its dictionary. If any step throws, the steps
 * already done are undone in reverse and the exception is rethrown. The destructor does the same
 * teardown. QbtoolRunGuarded turns a caught exception into a message and exit status 1.
 */
#include "qbtool_table.h"

#include <cstdio>
#include <exception>
#include <filesystem>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "storage/qbllunc.h"
#include "storage/qbtbbase.h"

namespace {

std::string ScratchFolder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  // Falls back to "/tmp" when the system temp folder cannot be determined.
  return ec ? std::string("/tmp") : folder.string();
}

}  // namespace

// The temporary storage is created only when temporary tables swap out,
// which never happens here; it gets the smallest size.
TQbtoolTable::TQbtoolTable(const std::string& given) : Manager_(ScratchFolder(), 1) {
  const std::string path = QBTableFileTarget(given);
  // Every block read passes TransInfo_, so it must point at the transaction before the first read
  // below.
  TransInfo_.Transaction = &Transaction_;
  Transaction_.ReadOnly = true;
  // The file's own name: the extension is not replaced by "QB2".
  const std::string extension = std::filesystem::path(path).extension().string();
  // The extension is passed without its dot: "orders.dat" gives "dat", and a path with no
  // extension gives an empty string.
  Info_ = QBAllocFileInfo(path, extension.empty() ? std::string() : extension.substr(1), &Manager_);
  try {
    QBOpenFile(Info_, false, true, false, false);
    TqbReleaseMethod release;
    // The header block is loaded only to register the file and is released at once.
    uint8_t* header = Manager_.AddFile(Info_, nullptr, false, release);
    release.Release(header);
    Registered_ = true;
    Dictionary_ = std::make_unique<TqbServerDataDict>(Info_->BlockSize);
    Dictionary_->ReadFromFile(Info_, &TransInfo_);
    Dictionary_->SetBaseName(std::filesystem::path(path).stem().string());
  } catch (...) {
    // Registered_ is set only after AddFile succeeds, so the manager is never asked to roll back
    // or remove a file it does not hold.
    if (Registered_) {
      Manager_.RollbackTransaction(&Transaction_);
      Manager_.RemoveFile(Info_);
    }
    if (QBFileIsOpen(Info_)) QBCloseFile(Info_);
    QBFreeFileInfo(Info_);
    throw;
  }
}

TQbtoolTable::~TQbtoolTable() {
  try {
    Manager_.RollbackTransaction(&Transaction_);
    Manager_.RemoveFile(Info_);
    QBCloseFile(Info_);
  } catch (...) {
    // Nothing was written, so a failing close loses nothing.
  }
  // This sits outside the try, so the file info is freed even when the rollback, removal or close
  // throws.
  QBFreeFileInfo(Info_);
}

std::vector<uint8_t> TQbtoolTable::Header() const {
  TqbReleaseMethod release;
  uint8_t* header = QBBMGetBlock(Info_, &TransInfo_, 0, false, release);
  // Copies the whole BlockSize before the release, so the caller never holds the managed buffer.
  std::vector<uint8_t> copy(header, header + Info_->BlockSize);
  release.Release(header);
  return copy;
}

int QbtoolRunGuarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const EqbException& e) {
    std::fprintf(stderr, "qbtool: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qbtool: %s\n", e.what());
  }
  return 1;
}
