/*
 * Holds both XOR tables in one function-local static. A block is scrambled by walking a table
 * position that moves 16 bytes per group and wraps to 0 at the end of the table.
 */
#include "storage/qbtbcryp.h"

#include <cstring>

namespace {

// xorshift32 with fixed seeds: cheap, deterministic and good enough to hide
// the structure of a block; it is not meant to resist an attacker.
struct TqbScrambleTables {
  uint8_t Table[2][QB_SCRAMBLE_TABLE_SIZE];

  TqbScrambleTables() {
    const uint32_t seeds[2] = {0x2F6B1D93u, 0x9E3779B9u};
    for (int t = 0; t < 2; ++t) {
      uint32_t x = seeds[t];
      for (uint32_t i = 0; i < QB_SCRAMBLE_TABLE_SIZE; i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        std::memcpy(&Table[t][i], &x, 4);
      }
    }
  }
  ~TqbScrambleTables() { std::memset(Table, 0, sizeof Table); }
};

const TqbScrambleTables& Tables() {
  // The tables are built on the first call, and C++ runs this initialisation once even when
  // callers arrive concurrently.
  static const TqbScrambleTables tables;
  return tables;
}

}  // namespace

const uint8_t* QBScrambleTable(bool forServer) { return Tables().Table[forServer ? 1 : 0]; }

void QBScrambleBlock(void* block, uint32_t length, uint32_t offsetLow, bool forServer) {
  const uint8_t* table = QBScrambleTable(forServer);
  // k is a multiple of 16 in 0..4080, so p stays 16-aligned and the check below meets 4096
  // exactly. For example, offsetLow 0x3000 gives k 48 and p 4048, which wraps to 0 after three
  // groups. When k is 0, p must start at 0, because 4096 is past the end of the table.
  uint32_t k = (offsetLow >> 8) & 0xFF0;
  uint32_t p = k == 0 ? 0 : QB_SCRAMBLE_TABLE_SIZE - k;
  auto* bytes = static_cast<uint8_t*>(block);
  uint32_t groups = length / 16;
  for (uint32_t g = 0; g < groups; ++g, bytes += 16) {
    uint32_t data[4], key[4];
    std::memcpy(data, bytes, 16);
    std::memcpy(key, table + p, 16);
    for (int w = 0; w < 4; ++w) data[w] ^= key[w];
    std::memcpy(bytes, data, 16);
    p += 16;
    if (p == QB_SCRAMBLE_TABLE_SIZE) p = 0;
  }
}
