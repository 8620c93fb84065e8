// Block scrambling: fixed tables, an operation that is its own inverse, and
// a start position that depends on the block's offset.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/qbtbcryp.h"

namespace {

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bytes;
}

TEST(ScrambleTest, TablesAreFixedAndDistinct) {
  const uint8_t* client = QBScrambleTable(false);
  const uint8_t* server = QBScrambleTable(true);
  EXPECT_NE(std::memcmp(client, server, QB_SCRAMBLE_TABLE_SIZE), 0);
  // The tables are part of the file format: these bytes may never change.
  EXPECT_EQ(client[0] | client[1] << 8 | client[2] << 16 | uint32_t(client[3]) << 24, 0xD7F2241Fu);
  int zeros = 0;
  for (uint32_t i = 0; i < QB_SCRAMBLE_TABLE_SIZE; ++i) zeros += client[i] == 0;
  EXPECT_LT(zeros, 64);
}

TEST(ScrambleTest, ScramblingTwiceRestoresTheBlockAtEveryOffset) {
  for (uint32_t offset : {4096u, 8192u, 0x10000u, 0xFFFFF000u, 65536u * 300}) {
    for (bool server : {false, true}) {
      std::vector<uint8_t> block = Pattern(4096);
      QBScrambleBlock(block.data(), 4096, offset, server);
      EXPECT_NE(block, Pattern(4096));
      QBScrambleBlock(block.data(), 4096, offset, server);
      EXPECT_EQ(block, Pattern(4096)) << offset;
    }
  }
}

TEST(ScrambleTest, StartPositionFollowsTheOffset) {
  // Offsets whose (offset >> 8) & 0xFF0 is k start at table position
  // 4096 - k; k = 0 starts at 0. Checked on the first 16-byte group.
  const uint8_t* table = QBScrambleTable(false);
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0x0000u, 0}, {0x1000u, 4096 - 0x10}, {0x2000u, 4096 - 0x20}, {0xFF000u, 4096 - 0xFF0},
      {0x100000u, 0}, {0x12345678u, 4096 - ((0x12345678u >> 8) & 0xFF0)}};
  for (auto [offset, position] : cases) {
    std::vector<uint8_t> block(32, 0);
    QBScrambleBlock(block.data(), 32, offset, false);
    EXPECT_EQ(std::memcmp(block.data(), table + position, 16), 0) << std::hex << offset;
    // The second group follows, wrapping from the table's end to its start.
    EXPECT_EQ(std::memcmp(block.data() + 16, table + (position + 16) % 4096, 16), 0);
  }
}

TEST(ScrambleTest, BytesBeyondTheLastWholeGroupStayPlain) {
  std::vector<uint8_t> block = Pattern(40);
  QBScrambleBlock(block.data(), 40, 4096, false);
  std::vector<uint8_t> plain = Pattern(40);
  EXPECT_TRUE(std::equal(block.begin() + 32, block.end(), plain.begin() + 32));
  EXPECT_FALSE(std::equal(block.begin(), block.begin() + 32, plain.begin()));
}

}  // namespace
