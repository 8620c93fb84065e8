/*
 * Computes CRC-32 a byte at a time through a 256-entry table built at compile time from the
 * reflected polynomial.
 */
#include "base/qbchecksum.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t QBCrc32(const void* data, size_t size, uint32_t previous) noexcept {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Inverting on entry and exit lets a prior result chain in as previous.
  uint32_t c = ~previous;
  for (size_t i = 0; i < size; ++i) c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}
