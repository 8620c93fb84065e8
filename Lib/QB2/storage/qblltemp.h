#pragma once
// Temporary storage: fixed-size slots in a memory-mapped file, where the
// buffer manager parks pages of temporary (in-memory) tables when RAM runs
// short. A slot holds one block; only the block's own size is copied.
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
  // Frees the slot without reading it.
  virtual void ReleaseBlock(int32_t slot) = 0;
  // Stores the block in a free slot and returns the slot.
  virtual int32_t WriteBlock(const void* buffer, int32_t size) = 0;
  virtual int32_t UsedCount() const = 0;
};

class TqbTempStorageMM : public TqbBaseTempStorage {
 public:
  TqbTempStorageMM() = default;
  // Unmaps, closes and deletes the file.
  ~TqbTempStorageMM() override;
  TqbTempStorageMM(const TqbTempStorageMM&) = delete;
  TqbTempStorageMM& operator=(const TqbTempStorageMM&) = delete;

  int32_t BlockCount() const override { return BlockCount_; }
  int64_t Size() const override { return Size_; }
  // Size is rounded up to a multiple of 512 KB; the file is made on the
  // first write.
  void Create(const std::string& folder, int32_t slotSize, int64_t sizeBytes) override;
  bool IsFull() const override;
  bool HasSpaceFor(int32_t count) const override;
  void ReadBlock(int32_t slot, void* buffer, int32_t size) override;
  void ReleaseBlock(int32_t slot) override;
  int32_t WriteBlock(const void* buffer, int32_t size) override;
  int32_t UsedCount() const override;
  const std::string& FileName() const { return FileName_; }

 private:
  void CreateFile();
  uint8_t* MapSlot(int32_t slot, const char* operation);
  void UnmapSlot(uint8_t* view);
  void FreeSlot(int32_t slot);

  mutable TqbPadlock Lock_;
  std::string FileName_;
  int Fd_ = -1;
  int32_t SlotSize_ = 0;
  int64_t Size_ = 0;
  int32_t BlockCount_ = 0;
  std::vector<uint8_t> Bitmap_;  // bit set = slot in use
  size_t NextSearch_ = 0;        // byte where the search for a free slot starts
  int32_t Used_ = 0;
};
