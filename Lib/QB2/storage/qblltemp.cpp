/*
 * Keeps fixed-size blocks in the slots of a scratch file that is created on the first write and
 * deleted with the object. A bitmap marks which slots are in use, and Used_ counts them.
 * WriteBlock looks for a clear bit starting at NextSearch_, writes the block with pwrite, then
 * sets the bit. ReadBlock and PeekBlock copy a block out; ReadBlock and ReleaseBlock also clear
 * its bit. When every slot is taken, Grow extends the file within the growth limit, and FreeSlot
 * shrinks it back to its created size once the last slot empties. Each public method except
 * FileName takes Lock_, and the private helpers expect it to be held.
 */
#include "storage/qblltemp.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/qbconst.h"
#include "storage/qbfile.h"
#include "base/qbllexcp.h"
#include "base/qbsrmgr.h"

namespace {

// Sizes and growth steps are whole multiples of this granule: Create rounds up to it and Grow
// rounds the limit down to it.
constexpr int64_t kSizeGranule = 524288;
constexpr int64_t kMegabyte = 1048576;
// A growing storage adds what it has (it doubles) but never more than this
// at a time, so that a large storage does not reserve far more disk than
// it will use.
constexpr int64_t kMaxGrowthStep = 64 * kMegabyte;

[[noreturn]] void RaiseMapError(int32_t code, const std::string& name, int64_t size, int err) {
  RaiseEngineError(QBGeneralStrings(), code,
                   {name, size, static_cast<int64_t>(err), static_cast<int64_t>(err),
                    std::string(std::strerror(err))});
}

[[noreturn]] void RaiseSlotError(const char* operation, int32_t slot, const std::string& name, int err) {
  RaiseEngineError(QBGeneralStrings(), qbgMapFileView,
                   {std::string(operation), static_cast<int64_t>(slot), name, static_cast<int64_t>(err),
                    static_cast<int64_t>(err), std::string(std::strerror(err))});
}

// Reserves [from, to) of the file: a full disk is then an error here, at
// a place the caller can handle, rather than at some later write.
int Reserve(int fd, int64_t from, int64_t to) {
  // posix_fallocate returns its error number rather than setting errno. Where reservation is not
  // supported, ftruncate only sets the file's length to `to`, and its failure comes from errno.
  int err = ::posix_fallocate(fd, static_cast<off_t>(from), static_cast<off_t>(to - from));
  if (err == EOPNOTSUPP || err == EINVAL)  // file system without reservation
    err = ::ftruncate(fd, static_cast<off_t>(to)) == 0 ? 0 : errno;
  return err;
}

}  // namespace

TqbTempStorageMM::~TqbTempStorageMM() {
  // Fd_ is set only after CreateFile succeeds, so a storage that was never written has no file to
  // close or remove.
  if (Fd_ >= 0) {
    ::close(Fd_);
    ::unlink(FileName_.c_str());
  }
}

void TqbTempStorageMM::Create(const std::string& folder, int32_t slotSize, int64_t sizeBytes) {
  TqbPadlockGuard guard(Lock_);
  // Create may run only once per object, and the slot size must be positive.
  QBAssert(Fd_ < 0 && slotSize > 0 && sizeBytes >= 0, "qblltemp", "Temp storage created twice");
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  // The object's address keeps the name distinct among storages that are alive at the same time in
  // one process.
  FileName_ = prefix + std::to_string(reinterpret_cast<uintptr_t>(this)) + ".TMP";
  SlotSize_ = slotSize;
  // Rounded up to the granule: 1,000,000 bytes becomes 1,048,576, which is two granules. With
  // 65,536-byte slots that gives 16 blocks and a 2-byte bitmap.
  Size_ = (sizeBytes + kSizeGranule - 1) / kSizeGranule * kSizeGranule;
  // CreatedSize_ is the size Shrink returns to after the storage has grown.
  CreatedSize_ = Size_;
  BlockCount_ = static_cast<int32_t>(Size_ / slotSize);
  Bitmap_.assign((static_cast<size_t>(BlockCount_) + 7) / 8, 0);
  NextSearch_ = 0;
  Used_ = 0;
}

void TqbTempStorageMM::SetGrowthLimit(int64_t limitBytes) {
  TqbPadlockGuard guard(Lock_);
  // A negative limit counts as 0, which makes Room add nothing and Grow refuse.
  GrowthLimit_ = std::max<int64_t>(limitBytes, 0);
}

int32_t TqbTempStorageMM::BlockCount() const {
  TqbPadlockGuard guard(Lock_);
  return BlockCount_;
}

int64_t TqbTempStorageMM::Size() const {
  TqbPadlockGuard guard(Lock_);
  return Size_;
}

int64_t TqbTempStorageMM::Room() const {
  // The caller holds Lock_. The result is the free slots plus the whole slots the remaining growth
  // limit would add. For example, 10 of 16 slots used, with a 2 MB limit over a 1 MB storage of 64
  // KB slots, gives 6 + 16 = 22.
  int64_t room = BlockCount_ - Used_;
  if (GrowthLimit_ > Size_ && SlotSize_ > 0) room += (GrowthLimit_ - Size_) / SlotSize_;
  return room;
}

bool TqbTempStorageMM::IsFull() const {
  TqbPadlockGuard guard(Lock_);
  return Room() <= 0;
}

bool TqbTempStorageMM::HasSpaceFor(int32_t count) const {
  TqbPadlockGuard guard(Lock_);
  return Room() >= count;
}

int32_t TqbTempStorageMM::UsedCount() const {
  TqbPadlockGuard guard(Lock_);
  return Used_;
}

void TqbTempStorageMM::CreateFile() {
  int fd = ::open(FileName_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Mode 0600 limits the file to its owner, and O_TRUNC empties any leftover file with the same
  // name.
  if (fd < 0) RaiseMapError(qbgMapFileCreate, FileName_, Size_, errno);
  // If the reservation fails, the file is closed and removed and Fd_ stays -1, so the next write
  // tries to create it again.
  if (const int err = Reserve(fd, 0, Size_); err != 0) {
    ::close(fd);
    ::unlink(FileName_.c_str());
    RaiseMapError(qbgMapFileOpen, FileName_, Size_, err);
  }
  Fd_ = fd;
  Reserved_ = Size_;
}

// Adds slots; false when the limit allows none. A disk without room for
// them raises 259 and leaves the storage as it was.
bool TqbTempStorageMM::Grow() {
  // The limit is rounded down to the granule. Each step is the current size rounded down to the
  // granule, at least one granule and at most 64 MB, and the result is capped at the limit. So 1
  // MB grows to 2 MB, and 200 MB grows to 264 MB.
  const int64_t limit = GrowthLimit_ / kSizeGranule * kSizeGranule;
  if (limit <= Size_) return false;
  const int64_t step = std::max(kSizeGranule, std::min(Size_, kMaxGrowthStep) / kSizeGranule * kSizeGranule);
  const int64_t grown = std::min(limit, Size_ + step);
  const int64_t count = grown / SlotSize_;
  // If growth would gain no whole slot, or the count would not fit an int32, nothing grows.
  if (count <= BlockCount_ || count > INT32_MAX) return false;
  // Before the file exists only the counters grow, and CreateFile later reserves the whole Size_.
  if (Fd_ >= 0 && grown > Reserved_) {
    if (const int err = Reserve(Fd_, Reserved_, grown); err != 0) RaiseMapError(qbgMapFileOpen, FileName_, grown, err);
    Reserved_ = grown;
  }
  Size_ = grown;
  BlockCount_ = static_cast<int32_t>(count);
  // New bitmap bytes start clear, and existing bits keep their slots.
  Bitmap_.resize((static_cast<size_t>(BlockCount_) + 7) / 8, 0);
  return true;
}

void TqbTempStorageMM::FreeSlot(int32_t slot) {
  uint8_t& byte = Bitmap_[static_cast<size_t>(slot) / 8];
  uint8_t bit = static_cast<uint8_t>(1u << (slot % 8));
  QBAssert((byte & bit) != 0, "qblltemp", "Temp storage slot is not in use");
  byte = static_cast<uint8_t>(byte & ~bit);
  // The next write starts its search at the freed slot's byte.
  NextSearch_ = static_cast<size_t>(slot) / 8;
  // Shrink runs only when the last slot has been freed and the storage had grown, so no stored
  // block is lost.
  if (--Used_ == 0 && Size_ > CreatedSize_) Shrink();
}

// An emptied storage that had grown gives its disk space back.
void TqbTempStorageMM::Shrink() {
  // If truncation fails, nothing changes and the storage keeps its grown size.
  if (Fd_ >= 0 && ::ftruncate(Fd_, static_cast<off_t>(CreatedSize_)) != 0) return;
  Reserved_ = std::min(Reserved_, CreatedSize_);
  Size_ = CreatedSize_;
  BlockCount_ = static_cast<int32_t>(Size_ / SlotSize_);
  // Clearing every bit is correct here because Used_ is zero.
  Bitmap_.assign((static_cast<size_t>(BlockCount_) + 7) / 8, 0);
  NextSearch_ = 0;
}

int32_t TqbTempStorageMM::WriteBlock(const void* buffer, int32_t size) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(size > 0 && size <= SlotSize_, "qblltemp", "Block larger than a temp storage slot");
  // Growth is tried only when every slot is used. The error reports the size in whole megabytes.
  if (Used_ >= BlockCount_ && !Grow())
    RaiseEngineError(QBGeneralStrings(), qbgTempStorageFull, {static_cast<int64_t>(Size_ / kMegabyte)});
  // The file is made only after the size is final, so CreateFile reserves any growth too.
  if (Fd_ < 0) CreateFile();
  int32_t slot = -1;
  const size_t bytes = Bitmap_.size();
  // Full bytes are skipped whole, and bits past BlockCount_ in the last byte never count as free.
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
  // Used_ is below BlockCount_ at this point, so a clear bit must exist.
  QBAssert(slot >= 0, "qblltemp", "Temp storage bitmap disagrees with its used count");
  const auto* from = static_cast<const uint8_t*>(buffer);
  const off_t at = static_cast<off_t>(slot) * SlotSize_;
  for (int32_t done = 0; done < size;) {
    // A short write continues from where it stopped, and EINTR retries. A write of zero bytes is
    // reported as ENOSPC.
    const ssize_t n = ::pwrite(Fd_, from + done, static_cast<size_t>(size - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) RaiseSlotError("WriteBlock", slot, FileName_, n < 0 ? errno : ENOSPC);
    done += static_cast<int32_t>(n);
  }
  // The bit and the count change only after the whole block is written, so a failed write leaves
  // the slot free.
  Bitmap_[static_cast<size_t>(slot) / 8] |= static_cast<uint8_t>(1u << (slot % 8));
  ++Used_;
  return slot;
}

// The caller holds Lock_. The slot must be in range and in use, and a short read continues from
// where it stopped.
void TqbTempStorageMM::CopyOut(int32_t slot, void* buffer, int32_t size) {
  QBAssert(Used_ > 0, "qblltemp", "Temp storage is empty");
  QBAssert(slot >= 0 && slot < BlockCount_ && size > 0 && size <= SlotSize_, "qblltemp",
           "Temp storage slot out of range");
  QBAssert((Bitmap_[static_cast<size_t>(slot) / 8] & (1u << (slot % 8))) != 0, "qblltemp",
           "Temp storage slot is not in use");
  auto* to = static_cast<uint8_t*>(buffer);
  const off_t at = static_cast<off_t>(slot) * SlotSize_;
  for (int32_t done = 0; done < size;) {
    const ssize_t n = ::pread(Fd_, to + done, static_cast<size_t>(size - done), at + done);
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes, as past the file's end, is reported as EIO.
    if (n <= 0) RaiseSlotError("ReadBlock", slot, FileName_, n < 0 ? errno : EIO);
    done += static_cast<int32_t>(n);
  }
}

// Copies the block out, then frees its slot, which may shrink a storage that is now empty.
void TqbTempStorageMM::ReadBlock(int32_t slot, void* buffer, int32_t size) {
  TqbPadlockGuard guard(Lock_);
  CopyOut(slot, buffer, size);
  FreeSlot(slot);
}

void TqbTempStorageMM::PeekBlock(int32_t slot, void* buffer, int32_t size) {
  TqbPadlockGuard guard(Lock_);
  CopyOut(slot, buffer, size);
}

void TqbTempStorageMM::ReleaseBlock(int32_t slot) {
  TqbPadlockGuard guard(Lock_);
  QBAssert(Used_ > 0, "qblltemp", "Temp storage is empty");
  QBAssert(slot >= 0 && slot < BlockCount_, "qblltemp", "Temp storage slot out of range");
  FreeSlot(slot);
}
