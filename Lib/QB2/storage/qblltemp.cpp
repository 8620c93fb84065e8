#include "storage/qblltemp.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

constexpr int64_t kSizeGranule = 524288;
constexpr int64_t kMegabyte = 1048576;

[[noreturn]] void RaiseMapError(int32_t code, const std::string& name, int64_t size, int err) {
  RaiseEngineError(QBGeneralStrings(), code,
                   {name, size, static_cast<int64_t>(err), static_cast<int64_t>(err),
                    std::string(std::strerror(err))});
}

}  // namespace

TqbTempStorageMM::~TqbTempStorageMM() {
  if (Fd_ >= 0) {
    ::close(Fd_);
    ::unlink(FileName_.c_str());
  }
}

void TqbTempStorageMM::Create(const std::string& folder, int32_t slotSize, int64_t sizeBytes) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(Fd_ < 0 && slotSize > 0 && sizeBytes >= 0, "qblltemp", "Temp storage created twice");
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  FileName_ = prefix + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".TMP";
  SlotSize_ = slotSize;
  Size_ = (sizeBytes + kSizeGranule - 1) / kSizeGranule * kSizeGranule;
  BlockCount_ = static_cast<int32_t>(Size_ / slotSize);
  Bitmap_.assign((static_cast<size_t>(BlockCount_) + 7) / 8, 0);
  NextSearch_ = 0;
  Used_ = 0;
}

bool TqbTempStorageMM::IsFull() const {
  TqbPadlockGuard guard(Lock_);
  return Used_ == BlockCount_;
}

bool TqbTempStorageMM::HasSpaceFor(int32_t count) const {
  TqbPadlockGuard guard(Lock_);
  return BlockCount_ - Used_ >= count;
}

int32_t TqbTempStorageMM::UsedCount() const {
  TqbPadlockGuard guard(Lock_);
  return Used_;
}

void TqbTempStorageMM::CreateFile() {
  int fd = ::open(FileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) RaiseMapError(258, FileName_, Size_, errno);
  // The space is reserved now: a mapped page that the file system cannot
  // back would kill the process (SIGBUS) at the first write into it, where
  // a full disk must be an error the caller can handle.
  int err = ::posix_fallocate(fd, 0, static_cast<off_t>(Size_));
  if (err == EOPNOTSUPP || err == EINVAL)  // file system without reservation
    err = ::ftruncate(fd, static_cast<off_t>(Size_)) == 0 ? 0 : errno;
  if (err != 0) {
    ::close(fd);
    ::unlink(FileName_.c_str());
    RaiseMapError(259, FileName_, Size_, err);
  }
  Fd_ = fd;
}

uint8_t* TqbTempStorageMM::MapSlot(int32_t slot, const char* operation) {
  void* view = ::mmap(nullptr, static_cast<size_t>(SlotSize_), PROT_READ | PROT_WRITE, MAP_SHARED,
                      Fd_, static_cast<off_t>(slot) * SlotSize_);
  if (view == MAP_FAILED) {
    int err = errno;
    RaiseEngineError(QBGeneralStrings(), 260,
                     {std::string(operation), static_cast<int64_t>(slot), FileName_,
                      static_cast<int64_t>(err), static_cast<int64_t>(err),
                      std::string(std::strerror(err))});
  }
  return static_cast<uint8_t*>(view);
}

void TqbTempStorageMM::UnmapSlot(uint8_t* view) { ::munmap(view, static_cast<size_t>(SlotSize_)); }

void TqbTempStorageMM::FreeSlot(int32_t slot) {
  uint8_t& byte = Bitmap_[static_cast<size_t>(slot) / 8];
  uint8_t bit = static_cast<uint8_t>(1u << (slot % 8));
  QBAssert((byte & bit) != 0, "qblltemp", "Temp storage slot is not in use");
  byte = static_cast<uint8_t>(byte & ~bit);
  NextSearch_ = static_cast<size_t>(slot) / 8;
  --Used_;
}

int32_t TqbTempStorageMM::WriteBlock(const void* buffer, int32_t size) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(size > 0 && size <= SlotSize_, "qblltemp", "Block larger than a temp storage slot");
  if (Used_ >= BlockCount_)
    RaiseEngineError(QBGeneralStrings(), 257, {static_cast<int64_t>(Size_ / kMegabyte)});
  if (Fd_ < 0) CreateFile();
  int32_t slot = -1;
  const size_t bytes = Bitmap_.size();
  for (size_t i = 0; i < bytes && slot < 0; ++i) {
    size_t at = (NextSearch_ + i) % bytes;  // from the search point, wrapping once
    if (Bitmap_[at] == 0xFF) continue;
    for (int bit = 0; bit < 8; ++bit) {
      int32_t candidate = static_cast<int32_t>(at * 8) + bit;
      if (candidate < BlockCount_ && (Bitmap_[at] & (1u << bit)) == 0) {
        slot = candidate;
        NextSearch_ = at;
        break;
      }
    }
  }
  QBAssert(slot >= 0, "qblltemp", "Temp storage bitmap disagrees with its used count");
  uint8_t* view = MapSlot(slot, "WriteBlock");
  std::memcpy(view, buffer, static_cast<size_t>(size));
  UnmapSlot(view);
  Bitmap_[static_cast<size_t>(slot) / 8] |= static_cast<uint8_t>(1u << (slot % 8));
  ++Used_;
  return slot;
}

void TqbTempStorageMM::ReadBlock(int32_t slot, void* buffer, int32_t size) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(Used_ > 0, "qblltemp", "Temp storage is empty");
  QBAssert(slot >= 0 && slot < BlockCount_ && size > 0 && size <= SlotSize_, "qblltemp",
           "Temp storage slot out of range");
  uint8_t* view = MapSlot(slot, "ReadBlock");
  std::memcpy(buffer, view, static_cast<size_t>(size));
  std::memset(view, 0, static_cast<size_t>(size));
  UnmapSlot(view);
  FreeSlot(slot);
}

void TqbTempStorageMM::ReleaseBlock(int32_t slot) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(Used_ > 0, "qblltemp", "Temp storage is empty");
  QBAssert(slot >= 0 && slot < BlockCount_, "qblltemp", "Temp storage slot out of range");
  FreeSlot(slot);
}
