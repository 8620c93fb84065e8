#pragma once
// TqbPoolBuffer: owns n bytes from the size-class pools and gives them back
// when it ends, so a record or key buffer cannot leak on an exception.
#include <cstddef>
#include <utility>

#include "base/qbllbase_pool.h"

class TqbPoolBuffer {
 public:
  TqbPoolBuffer() = default;
  explicit TqbPoolBuffer(size_t size, bool zeroed = false)
      : data_(static_cast<unsigned char*>(zeroed ? qbPoolAllocZero(size) : qbPoolAlloc(size))), size_(size) {}
  ~TqbPoolBuffer() { qbPoolFree(data_, size_); }

  TqbPoolBuffer(TqbPoolBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  TqbPoolBuffer& operator=(TqbPoolBuffer&& other) noexcept {
    if (this != &other) {
      qbPoolFree(data_, size_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  TqbPoolBuffer(const TqbPoolBuffer&) = delete;
  TqbPoolBuffer& operator=(const TqbPoolBuffer&) = delete;

  // Only 2-byte aligned: see qbllbase_pool.h.
  unsigned char* Data() const { return data_; }
  char* Chars() const { return reinterpret_cast<char*>(data_); }
  size_t Size() const { return size_; }
  bool Empty() const { return data_ == nullptr; }

  // Gives the bytes back and holds `size` new ones (none for 0).
  void Reset(size_t size = 0, bool zeroed = false) { *this = TqbPoolBuffer(size, zeroed); }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};
