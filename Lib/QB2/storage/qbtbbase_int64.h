#pragma once
// A 64-bit file offset as table files store it: two unsigned 32-bit halves,
// low half first. Record references and BLOB numbers are such offsets.
#include <cstdint>

struct TqbInt64 {
  uint32_t Lo = 0;
  uint32_t Hi = 0;

  static constexpr TqbInt64 FromU64(uint64_t value) {
    return TqbInt64{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
  }
  constexpr uint64_t AsU64() const { return (static_cast<uint64_t>(Hi) << 32) | Lo; }
  friend constexpr bool operator==(const TqbInt64&, const TqbInt64&) = default;
};
static_assert(sizeof(TqbInt64) == 8, "TqbInt64 is stored as 8 bytes");
