#pragma once
// Temporary storage: fixed-size slots in a scratch file, where the buffer
// manager parks pages when RAM runs short: pages of temporary (in-memory)
// tables, and the changed pages of a transaction too large for the cache.
// A slot holds one block; only the block's own size is copied.
//
// Slots are read and written with positioned reads and writes, not through
// a mapping: mapped pages would count against the process's resident
// memory, which is what the storage exists to bound.
#include <cstdint>
#include <string>
#include <vector>

#include "base/qbllbase_padlock.h"

class TqbBaseTempStorage {
 public:
  virtual ~TqbBaseTempStorage() = default;
  virtual int32_t BlockCount() const = 0;
  virtual int64_t Size() const = 0;
  virtual void Create(const std::string& folder, int32_t slotSize, int64_t sizeBytes) = 0;
  virtual bool IsFull() const = 0;
  virtual bool HasSpaceFor(int32_t count) const = 0;
  // Copies the slot out and frees it.
  virtual void ReadBlock(int32_t slot, void* buffer, int32_t size) = 0;
  // Copies the slot out and keeps it.
  virtual void PeekBlock(int32_t slot, void* buffer, int32_t size) = 0;
  // Frees the slot without reading it.
  virtual void ReleaseBlock(int32_t slot) = 0;
  // Stores the block in a free slot and returns the slot.
  virtual int32_t WriteBlock(const void* buffer, int32_t size) = 0;
  virtual int32_t UsedCount() const = 0;
};

// The scratch file; nothing is mapped, whatever "MM" says. Thread-safe: each operation takes its lock.
class TqbTempStorageMM : public TqbBaseTempStorage {
 public:
  TqbTempStorageMM() = default;
  // Closes and deletes the file.
  ~TqbTempStorageMM() override;
  TqbTempStorageMM(const TqbTempStorageMM&) = delete;
  TqbTempStorageMM& operator=(const TqbTempStorageMM&) = delete;

  int32_t BlockCount() const override;
  int64_t Size() const override;
  // Size is rounded up to a multiple of 512 KB; the file is made on the
  // first write.
  void Create(const std::string& folder, int32_t slotSize, int64_t sizeBytes) override;
  // Lets the storage grow past its size when full, up to `limitBytes` in
  // all (0: never grows). Each growth reserves its space on disk at once.
  void SetGrowthLimit(int64_t limitBytes);
  bool IsFull() const override;
  bool HasSpaceFor(int32_t count) const override;
  void ReadBlock(int32_t slot, void* buffer, int32_t size) override;
  void PeekBlock(int32_t slot, void* buffer, int32_t size) override;
  void ReleaseBlock(int32_t slot) override;
  int32_t WriteBlock(const void* buffer, int32_t size) override;
  int32_t UsedCount() const override;
  const std::string& FileName() const { return FileName_; }

 private:
  void CreateFile();
  bool Grow();
  void Shrink();
  void CopyOut(int32_t slot, void* buffer, int32_t size);
  void FreeSlot(int32_t slot);
  int64_t Room() const;  // free slots now, plus what growth may add

  mutable TqbPadlock Lock_;  // guards every member below
  std::string FileName_;
  int Fd_ = -1;
  int32_t SlotSize_ = 0;
  int64_t Size_ = 0;
  int64_t Reserved_ = 0;     // bytes of the file reserved on disk so far
  int64_t GrowthLimit_ = 0;  // 0: fixed at Size_
  int64_t CreatedSize_ = 0;  // what a grown storage shrinks back to once empty
  int32_t BlockCount_ = 0;
  std::vector<uint8_t> Bitmap_;  // bit set = slot in use
  size_t NextSearch_ = 0;        // byte where the search for a free slot starts
  int32_t Used_ = 0;
};
