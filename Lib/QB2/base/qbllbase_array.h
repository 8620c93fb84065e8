#pragma once
// TqbPoolArray: a growable array of plain values kept in pooled memory.
// Capacity starts at 64 on the first insertion and grows by 64. An array
// made with a smaller first capacity (for lists that usually hold one or
// two values, of which there may be millions) doubles up to 64 first. Pool
// items are only 2-byte aligned, so values are copied in and out bytewise.
#include <cassert>
#include <cstring>
#include <type_traits>

#include "base/qbllbase_pool.h"

template <class T>
class TqbPoolArray {
  static_assert(std::is_trivially_copyable_v<T>, "pooled arrays hold plain values");

 public:
  static constexpr int Delta = 64;

  TqbPoolArray() = default;
  explicit TqbPoolArray(int firstCapacity) : first_(firstCapacity > 0 ? firstCapacity : Delta) {}
  ~TqbPoolArray() { qbPoolFree(data_, Bytes(capacity_)); }
  TqbPoolArray(const TqbPoolArray&) = delete;
  TqbPoolArray& operator=(const TqbPoolArray&) = delete;

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }

  T Get(int index) const {
    assert(index >= 0 && index < count_);
    T value;
    std::memcpy(&value, data_ + Bytes(index), sizeof(T));
    return value;
  }
  void Set(int index, T value) {
    assert(index >= 0 && index < count_);
    std::memcpy(data_ + Bytes(index), &value, sizeof(T));
  }

  // Inserts before `index` (0 <= index <= Count()).
  void Insert(int index, T value) {
    assert(index >= 0 && index <= count_);
    if (count_ == capacity_) Grow();
    std::memmove(data_ + Bytes(index + 1), data_ + Bytes(index), Bytes(count_ - index));
    ++count_;
    Set(index, value);
  }
  void Append(T value) { Insert(count_, value); }

  void Erase(int index) {
    assert(index >= 0 && index < count_);
    --count_;
    std::memmove(data_ + Bytes(index), data_ + Bytes(index + 1), Bytes(count_ - index));
  }

  // Forgets every value; the storage is kept for reuse.
  void Clear() { count_ = 0; }

 private:
  static size_t Bytes(int n) { return static_cast<size_t>(n) * sizeof(T); }

  void Grow() {
    const int capacity = capacity_ == 0       ? first_
                         : capacity_ < Delta ? (2 * capacity_ < Delta ? 2 * capacity_ : Delta)
                                             : capacity_ + Delta;
    auto* data = static_cast<unsigned char*>(qbPoolAlloc(Bytes(capacity)));
    if (count_ > 0) std::memcpy(data, data_, Bytes(count_));
    qbPoolFree(data_, Bytes(capacity_));
    data_ = data;
    capacity_ = capacity;
  }

  // Invariant: data_ holds capacity_ slots (nullptr when 0), the first
  // count_ of them in use.
  unsigned char* data_ = nullptr;
  int count_ = 0;
  int capacity_ = 0;
  int first_ = Delta;
};
