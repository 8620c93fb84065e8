#pragma once
// A growable in-memory byte stream: what a dictionary is serialised into
// before it goes to stream blocks, and read back from after.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class TqbMemoryStream {
 public:
  TqbMemoryStream() = default;
  explicit TqbMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Writes at the position, growing the stream as needed.
  void Write(const void* buffer, size_t count) {
    if (count == 0) return;
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
  }
  // Reads up to count bytes; returns how many were there.
  size_t Read(void* buffer, size_t count) {
    const size_t n = std::min(count, Remaining());
    if (n) std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }

  size_t Size() const { return bytes_.size(); }
  size_t Position() const { return position_; }
  size_t Remaining() const { return bytes_.size() - position_; }
  // Positions beyond the end are clamped to it.
  void Seek(size_t position) { position_ = std::min(position, bytes_.size()); }
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;  // invariant: position_ <= bytes_.size()
};
