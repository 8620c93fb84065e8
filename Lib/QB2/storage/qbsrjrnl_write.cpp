// Writing a commit journal: create under a fresh name, gather records,
// seal (durable records, then Complete = 1, durable), neutralise.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/qbchecksum.h"
#include "storage/qbfile.h"
#include "storage/qbsrjrnl.h"
#include "storage/qbtbbase_block.h"

namespace {

// Records are written in pieces of this size: large enough that a commit of
// many blocks costs few system calls, small enough to stay in the cache.
constexpr size_t kWriteChunk = 1 << 20;

bool Exists(const std::string& name) {
  struct stat st {};
  return ::stat(name.c_str(), &st) == 0;
}

std::string FolderOf(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

uint32_t QBJournalRecordCheck(const uint8_t* header, const uint8_t* image, int32_t blockSize) {
  return QBCrc32(image, static_cast<size_t>(blockSize), QBCrc32(header, QB_JOURNAL_CHECK_OFFSET));
}

TqbJournal* TqbJournal::Create(const std::string& baseName) {
  const size_t slash = baseName.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : baseName.substr(0, slash + 1);
  const std::string stem = slash == std::string::npos ? baseName : baseName.substr(slash + 1);
  const bool numeric = !stem.empty() && stem.size() < 20 &&
                       std::all_of(stem.begin(), stem.end(), [](char c) { return c >= '0' && c <= '9'; });
  uint64_t number = numeric ? std::stoull(stem) : 0;
  for (int attempt = 0;; ++attempt) {
    const std::string candidate =
        numeric ? folder + std::to_string(number + static_cast<uint64_t>(attempt))
                : baseName + (attempt ? std::to_string(attempt) : std::string());
    TbtdFileInfo* file = QBAllocFileInfo(candidate, QB_JOURNAL_EXTENSION, nullptr);
    // A leftover journal of that name belongs to recovery: never reuse it.
    if (Exists(file->Name) && attempt < 1000) {
      QBFreeFileInfo(file);
      continue;
    }
    try {
      QBOpenFile(file, true, false, true, true);
      uint8_t head[QB_JOURNAL_HEAD_SIZE];
      QBSetUInt32(head, 0, QB_JOURNAL_SIGNATURE);
      QBSetUInt32(head, QB_JOURNAL_COMPLETE_OFFSET, 0);
      QBWriteFileExact(file, TqbInt64{}, QB_JOURNAL_HEAD_SIZE, head);
    } catch (...) {
      if (QBFileIsOpen(file)) {
        try {
          QBCloseFile(file);
          QBDeleteFile(file->Name);
        } catch (...) {
        }
      }
      QBFreeFileInfo(file);
      throw;
    }
    return new TqbJournal(file);
  }
}

TqbJournal::~TqbJournal() {
  if (QBFileIsOpen(File_)) {
    try {
      QBCloseFile(File_);
    } catch (...) {
    }
  }
  QBFreeFileInfo(File_);
}

const std::string& TqbJournal::Name() const { return File_->Name; }

void TqbJournal::WriteComplete(uint32_t value) {
  uint8_t field[4];
  QBSetUInt32(field, 0, value);
  QBWriteFileExact(File_, TqbInt64::FromU64(QB_JOURNAL_COMPLETE_OFFSET), 4, field);
}

void TqbJournal::Begin() {
  if (MayBeComplete_) {
    WriteComplete(0);
    QBFlushFile(File_);
    MayBeComplete_ = false;
  }
  Buffer_.clear();
  Position_ = QB_JOURNAL_HEAD_SIZE;
}

void TqbJournal::Append(const std::string& fileName, int32_t blockNumber, int32_t blockSize,
                        bool beforeImage, const uint8_t* image) {
  const size_t at = Buffer_.size();
  Buffer_.resize(at + QB_JOURNAL_RECORD_HEADER_SIZE + static_cast<size_t>(blockSize), 0);
  uint8_t* record = Buffer_.data() + at;
  QBSetUInt32(record, 0, QB_JOURNAL_RECORD_SIGNATURE);
  QBSetInt32(record, 4, blockNumber);
  QBSetInt32(record, 8, blockSize);
  QBSetInt32(record, 12, beforeImage ? 1 : 0);
  // Recovery needs only the file's own name: a path too long for the field
  // keeps that part whole rather than losing it.
  constexpr size_t room = QB_JOURNAL_CHECK_OFFSET - QB_JOURNAL_NAME_OFFSET - 1;
  std::string name = fileName;
  if (name.size() > room) name = name.substr(name.find_last_of('/') + 1);
  std::memcpy(record + QB_JOURNAL_NAME_OFFSET, name.data(), std::min(name.size(), room));
  std::memcpy(record + QB_JOURNAL_RECORD_HEADER_SIZE, image, static_cast<size_t>(blockSize));
  QBSetUInt32(record, QB_JOURNAL_CHECK_OFFSET, QBJournalRecordCheck(record, image, blockSize));
  if (Buffer_.size() >= kWriteChunk) FlushBuffer();
}

void TqbJournal::FlushBuffer() {
  if (Buffer_.empty()) return;
  QBWriteFileExact(File_, TqbInt64::FromU64(static_cast<uint64_t>(Position_)),
                   static_cast<int32_t>(Buffer_.size()), Buffer_.data());
  Position_ += static_cast<int64_t>(Buffer_.size());
  Buffer_.clear();
}

void TqbJournal::Seal() {
  SealRecords();
  MarkComplete();
}

void TqbJournal::SealRecords() {
  FlushBuffer();
  // Records of an earlier, longer attempt must not trail the new ones.
  QBSetEOF(File_, TqbInt64::FromU64(static_cast<uint64_t>(Position_)));
  QBFlushFile(File_);
  if (!FolderSynced_) {
    // The journal's name must survive a power cut as surely as its records.
    QBFlushFolderPrim(FolderOf(File_->Name));
    FolderSynced_ = true;
  }
}

void TqbJournal::MarkComplete() {
  MayBeComplete_ = true;
  WriteComplete(1);
  QBFlushFile(File_);
}

void TqbJournal::Neutralise() {
  QBSetEOF(File_, TqbInt64::FromU64(QB_JOURNAL_HEAD_SIZE));
  WriteComplete(0);
  QBFlushFile(File_);
  MayBeComplete_ = false;
  Position_ = QB_JOURNAL_HEAD_SIZE;
}

void TqbJournal::CloseAndDelete() noexcept {
  const std::string name = File_->Name;
  try {
    if (QBFileIsOpen(File_)) QBCloseFile(File_);
  } catch (...) {
  }
  // A delete that a power cut undoes leaves a neutral journal, which the
  // next recovery removes; so the folder is not synced here.
  try {
    QBDeleteFile(name);
  } catch (...) {
  }
}
