#pragma once
// Builds STR0 blocks for tests, and keeps the narrow code page for a scope.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/qbcodepage.h"

// Entries are written in the order given (so tests can build unsorted blocks);
// texts follow the entry table back to back.
inline std::vector<uint8_t> BuildStr0(const std::vector<std::pair<uint32_t, std::u16string>>& entries) {
  std::vector<uint8_t> block{'S', 'T', 'R', '0'};
  auto put = [&block](size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) block[at + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * k));
  };
  block.resize(8 + 12 * entries.size());
  put(4, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    put(8 + 12 * i, entries[i].first);
    put(8 + 12 * i + 4, static_cast<uint32_t>(block.size()));
    put(8 + 12 * i + 8, static_cast<uint32_t>(entries[i].second.size()));
    for (char16_t u : entries[i].second) {
      block.push_back(static_cast<uint8_t>(u & 0xFF));
      block.push_back(static_cast<uint8_t>(u >> 8));
    }
  }
  return block;
}

inline uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

class ScopedCodePage {
 public:
  explicit ScopedCodePage(std::string_view name) : saved_(QBCodePage()) { ok_ = QBSetCodePage(name); }
  ~ScopedCodePage() { QBSetCodePage(saved_); }
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};
